#pragma once
// The files attached to every message of a run ([Email] Prilohy): read and checked once
// before anything is sent, each base64-encoded once and shared by all messages.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "settingserror.h"

namespace mailer {

// A fault of the attachments: missing, unreadable, of a kind the mailer does not send,
// or too large together. The run stops with exit code 2 and its own cause.
class AttachmentError : public SettingsError {
public:
    using SettingsError::SettingsError;
};

struct Attachment {
    QString path;     // absolute
    QString name;     // the file name the guest sees, as it is written (diacritics and all)
    QByteArray type;  // its Content-Type: application/pdf, image/jpeg or image/png
    QByteArray data;  // the file's bytes
};

// The MIME type of a PDF, JPEG or PNG file by its first bytes; empty for anything else.
QByteArray attachmentType(const QByteArray& data);

// The files in their order. Throws AttachmentError (Czech, naming the file) for a file that
// is missing or cannot be read, is empty or no PDF, JPG or PNG, and when they are larger
// than contract::attachment::limitBytes together.
std::vector<Attachment> readAttachments(const QStringList& paths);
// The warning for attachments larger than contract::attachment::warningBytes together;
// empty when they are not.
QString attachmentSizeWarning(const std::vector<Attachment>& attachments);

// The header lines of an attachment's part, each ending in CRLF: Content-Type with a name
// in ASCII for old programs, base64, and Content-Disposition attachment with the file's
// own name as RFC 2231 gives it (filename*=UTF-8''…, continued over folded lines as
// filename*0*=…; filename*1*=… where it does not fit on one), every line within 78
// characters.
std::string attachmentHeaders(const Attachment& attachment);
// The name in ASCII: letters without their accents, dashes as "-", anything else outside plain
// ASCII, quotes and backslashes as "_".
std::string asciiFileName(const QString& name);

}  // namespace mailer
