/*
 * Reads and writes the Email/Prilohy list in a mailing directory's settings, and turns its entries
 * into files with their sizes and whether they can be read. AttachmentEntry makes the entry for a
 * chosen file, and AttachmentFiles resolves entries back to absolute paths. The problem, warning
 * and text functions all work on that resolved list, so a caller resolves the entries once and
 * passes the result to each of them.
 */
#include "attachments.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "mailercontract.h"
#include "profile.h"

namespace mailing {

namespace {

// The settings file named by the contract, inside the mailing directory.
QString SettingsOf(const QString& mailingDir) {
    return QDir(mailingDir).filePath(contract::file::settings);
}

// The first bytes of a file, which tell its kind; empty when it cannot be read.
QByteArray StartOf(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    // Reads at most 16 bytes, fewer for a short file; contract::attachment::typeOf judges the kind
    // from them.
    return f.read(16);
}

}  // namespace

QStringList ReadAttachmentEntries(const QString& mailingDir) {
    // The raw value of the key is split into entries by contract::attachmentNames.
    return contract::attachmentNames(
        profile::readString(SettingsOf(mailingDir), contract::settings::email,
                            contract::settings::attachments, QString()));
}

void WriteAttachmentEntries(const QString& mailingDir, const QStringList& entries) {
    // Entries are joined with the contract's separator, so an empty list writes an empty value.
    profile::writeString(SettingsOf(mailingDir), contract::settings::email,
                         contract::settings::attachments,
                         entries.join(contract::settings::attachmentSeparator));
}

QString AttachmentEntry(const QString& mailingDir, const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QString relative = QDir(mailingDir).relativeFilePath(absolute);
    // A path outside the directory comes back starting with "..", and relativeFilePath gives an
    // absolute one where no relative path exists; in both cases the entry is kept absolute, in
    // native form. With the directory C:/m, C:/m/p/a.pdf gives p/a.pdf and C:/x/a.pdf gives
    // C:\x\a.pdf.
    return relative.startsWith(QLatin1String("..")) || QDir::isAbsolutePath(relative)
               ? QDir::toNativeSeparators(absolute)
               : relative;
}

QList<AttachmentFile> AttachmentFiles(const QString& mailingDir, const QStringList& entries) {
    QList<AttachmentFile> files;
    for (const QString& entry : entries) {
        AttachmentFile f;
        f.entry = entry;
        // An absolute entry is kept as it is, and a relative one is resolved against the mailing
        // directory.
        f.path = QDir(mailingDir).absoluteFilePath(QDir::fromNativeSeparators(entry));
        const QFileInfo info(f.path);
        f.name = info.fileName();
        f.readable = info.isFile() && info.isReadable();
        // An unreadable file counts as 0 bytes, so TotalSize adds only files that can be read.
        f.size = f.readable ? info.size() : 0;
        files << f;
    }
    return files;
}

qint64 TotalSize(const QList<AttachmentFile>& files) {
    qint64 total = 0;
    for (const AttachmentFile& f : files) total += f.size;
    return total;
}

QString AttachmentsProblem(const QList<AttachmentFile>& files) {
    // Files are checked in list order and only the first trouble is reported. The total size is
    // checked only after every file is readable and of a known kind.
    for (const AttachmentFile& f : files) {
        if (!f.readable)
            return QStringLiteral(
                       "Přílohu %1 nelze přečíst (%2): soubor chybí nebo k němu "
                       "nemáte přístup. Vyberte ji znovu, nebo ji odeberte.")
                .arg(f.name, QDir::toNativeSeparators(f.path));
        if (contract::attachment::typeOf(StartOf(f.path)).isEmpty())
            return QStringLiteral(
                       "Příloha %1 není soubor PDF, JPG ani PNG: e-mail může nést "
                       "jen tyto přílohy.")
                .arg(f.name);
    }
    const qint64 total = TotalSize(files);
    if (total > contract::attachment::limitBytes)
        return QStringLiteral(
                   "Přílohy by měly celkem %1, víc než povolených %2: tak velký "
                   "e-mail mnoho schránek odmítne. Odeberte některou přílohu nebo ji "
                   "zmenšete.")
            .arg(contract::attachment::sizeText(total),
                 contract::attachment::sizeText(contract::attachment::limitBytes));
    return {};
}

QString AttachmentsWarning(const QList<AttachmentFile>& files) {
    const qint64 total = TotalSize(files);
    // A total exactly at warningBytes gives no warning.
    if (total <= contract::attachment::warningBytes) return {};
    return QStringLiteral(
               "Přílohy mají celkem %1, víc než %2: některé schránky hostů tak "
               "velký e-mail odmítnou.")
        .arg(contract::attachment::sizeText(total),
             contract::attachment::sizeText(contract::attachment::warningBytes));
}

QString AttachmentsText(const QList<AttachmentFile>& files) {
    QStringList parts;
    for (const AttachmentFile& f : files)
        parts << f.name + QStringLiteral(" (") + contract::attachment::sizeText(f.size) + ')';
    return parts.join(QStringLiteral(", "));
}

}  // namespace mailing
