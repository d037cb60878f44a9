#pragma once
// The e-mail's body as the editor holds it (a rich-text document: paragraphs, bold,
// italic, links, bulleted lists and the recipient's fields as tokens) and as the mailer
// reads it: the HTML template, simple HTML with inline styles that mail programs
// render, and the text template, its readable plain form with links as "text (address)".
//
// Opening reads the templates of a mailing directory. HTML of other kinds than the
// editor writes (tables, styles, pictures, comments…) cannot be edited without losing
// them: such a template is shown as it is and left byte for byte unchanged unless the
// user chooses to rewrite it in the editor's form.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTextCharFormat>
#include <QTextFormat>
#include <optional>

class QTextCursor;
class QTextDocument;

namespace mailing {

// The fields the editor inserts, as the mailer names them ("jmeno"), with what the user
// reads on the token ("jméno hosta").
struct TemplateField {
    QString name;
    QString caption;
};
const QList<TemplateField>& TemplateFields();
QString FieldCaption(const QString& name);

// A field in the document: one object character with this type, its name in the
// property kFieldName.
inline constexpr int kFieldObject = QTextFormat::UserObject + 1;
inline constexpr int kFieldName = QTextFormat::UserProperty + 1;
QTextCharFormat FieldFormat(const QString& name, const QTextCharFormat& base = {});
// Inserts the field at the cursor.
void InsertField(QTextCursor& cursor, const QString& name);
// Replaces every "{name}" of a known field in the document's text by its token.
void MakeFieldTokens(QTextDocument& document);

// The HTML template of the document: a whole page (LF line ends).
QString DocumentToHtml(const QTextDocument& document);
// The text template of the document (CR LF line ends).
QString DocumentToText(const QTextDocument& document);
// Nothing written (blanks only): the mailer then sends the picture and the link.
bool DocumentIsEmpty(const QTextDocument& document);

// What of the HTML the editor cannot represent (each named once, e.g. "<table>",
// "atribut class u <p>", "komentář"); empty when it can edit the HTML without loss.
QStringList UnsupportedHtml(const QString& html);
// Fills the document from an HTML template (with field tokens).
void LoadHtml(QTextDocument& document, const QString& html);
// Fills the document from a text template: paragraphs at blank lines, lines starting
// with "- " or "* " as a bulleted list.
void LoadText(QTextDocument& document, const QString& text);
// Takes the type face and size out of every character and block format, so that the whole
// text is shown in the document's own font, as the editor writes it (one style for the
// body): read from HTML, text carries the body's face and size in its formats, and a
// paragraph typed where none is set (after the last block) came out in another face.
void UseDocumentFont(QTextDocument& document);

// The template files of a mailing directory: Email/TextSablona and Email/HtmlSablona of
// its emailing.ini (relative to the directory), sablona.txt and sablona.html where the
// keys are empty.
struct TemplateFiles {
    QString textPath;
    QString htmlPath;
    bool keysSet = false;  // both keys name a file
};
TemplateFiles TemplatePaths(const QString& mailingDir);

// A file's bytes; nothing when it does not exist. Throws Failure when it exists but
// cannot be read.
std::optional<QByteArray> ReadTemplateFile(const QString& path);
// Text of a template file as the mailer reads it (UTF-8, a byte-order mark skipped);
// nothing when the bytes are not UTF-8.
std::optional<QString> DecodeTemplate(const QByteArray& bytes);

// Writes both files, each aside and then renamed over the old one, the text file's
// rename undone when the HTML file's fails, so that the two always belong together; then
// names them in emailing.ini where its keys were empty. Throws Failure (Czech, naming the
// file).
void SaveTemplates(const QString& mailingDir, const TemplateFiles& files, const QByteArray& text,
                   const QByteArray& html);

}  // namespace mailing
