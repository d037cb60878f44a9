#pragma once
// The template files of a mailing directory as the mailer reads them: which files they
// are, their bytes and text, and how both are written together.
#include <QByteArray>
#include <QString>
#include <optional>

namespace mailing {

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
