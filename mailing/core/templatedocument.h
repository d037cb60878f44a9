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

#include "templatefiles.h"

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

}  // namespace mailing
