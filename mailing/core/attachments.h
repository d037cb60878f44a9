#pragma once
// The files attached to every message of a mailing type: Email/Prilohy of its emailing.ini
// (names separated by ";", relative to the mailing directory or absolute), as the window
// program lists, checks and writes them. The mailer reads the same key and checks the
// same limits (contract::attachment) before it sends anything.
#include <QList>
#include <QString>
#include <QStringList>

namespace mailing {

struct AttachmentFile {
    QString entry;  // as written in Email/Prilohy
    QString path;   // absolute
    QString name;   // the file name the guest sees
    qint64 size = 0;
    bool readable = false;
};

// Email/Prilohy of a mailing directory's settings, in its order.
QStringList ReadAttachmentEntries(const QString& mailingDir);
// Writes Email/Prilohy (empty: no attachments). Throws WriteError.
void WriteAttachmentEntries(const QString& mailingDir, const QStringList& entries);
// The entry of a chosen file: its path relative to the mailing directory when it lies in
// it, else absolute.
QString AttachmentEntry(const QString& mailingDir, const QString& path);
// The files of the entries with their sizes.
QList<AttachmentFile> AttachmentFiles(const QString& mailingDir, const QStringList& entries);
qint64 TotalSize(const QList<AttachmentFile>& files);
// What keeps the files from going with the e-mail, in Czech: one missing or unreadable,
// of a kind other than PDF, JPG and PNG, or all of them above the limit; empty when
// nothing does.
QString AttachmentsProblem(const QList<AttachmentFile>& files);
// The warning for files above contract::attachment::warningBytes together; empty below.
QString AttachmentsWarning(const QList<AttachmentFile>& files);
// "cenik.pdf (1,2 MB), mapa.png (20 kB)"; empty without files.
QString AttachmentsText(const QList<AttachmentFile>& files);

}  // namespace mailing
