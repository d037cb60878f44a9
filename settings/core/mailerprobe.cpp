/*
 * Runs the mailer on the window's unsaved values as a probe of the SMTP relay, the IMAP mailbox or
 * the DKIM key. probeMailer picks the mailer. probeWithMailer makes a temporary folder, links the
 * mailer into it, writes a password-free emailing.ini there through writeSettings, starts the
 * mailer with the argument from argumentOf, feeds a typed password on standard input and waits for
 * it at most kProbeKillSeconds. The verdict comes from the result file the mailer leaves in the
 * folder; when the mailer hung or left no message, it comes from serverOf's sentence, the exit
 * code and the mailer's output.
 */
#include "mailerprobe.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <utility>

#include "helpers.h"
#include "mailercontract.h"
#include "profile.h"
#include "resultfile.h"

namespace installation {
namespace {

namespace smtpKey = contract::smtp;
namespace imapKey = contract::mailbox;
namespace dkimKey = contract::dkim;

// The probe runs in a temporary folder, so a relative CA or key name is resolved here against the
// real mailing folder. For example, folder /opt/p/hotel and file dkim.pem give
// /opt/p/hotel/dkim.pem, while an absolute name stays as it is. An empty name stays empty, so
// writeSection leaves its key out.
QString absoluteIn(const QString& folder, const QString& file) {
    return file.isEmpty() ? QString() : QDir(folder).absoluteFilePath(file);
}

// Only keys with a value reach the file, so an empty field never writes an empty key. When every
// value is empty, profile::writeStrings is not called and no section is written.
void writeSection(const QString& ini, const QString& section,
                  const QList<std::pair<QString, QString>>& keys) {
    QList<std::pair<QString, QString>> out;
    for (const auto& [key, v] : keys)
        if (!v.isEmpty()) out.append({key, v});
    if (!out.isEmpty()) profile::writeStrings(ini, section, out);
}

// The mailer's settings of the probe: the keys of the window, file names absolute, no
// password.
void writeSettings(const QString& ini, ProbeKind kind, const Settings& s,
                   const QString& mailingDir) {
    switch (kind) {
        case ProbeKind::Smtp:
            writeSection(
                ini, smtpKey::section,
                {{smtpKey::server, s.smtp.server},
                 {smtpKey::port, s.smtp.port},
                 {smtpKey::security, s.smtp.security},
                 {smtpKey::caFile, absoluteIn(mailingDir, s.smtp.caFile)},
                 {smtpKey::user, s.smtp.user},
                 {smtpKey::sender, s.smtp.sender},
                 {smtpKey::clearPassword, s.smtp.clearPassword ? smtpKey::yes : QString()}});
            break;
        case ProbeKind::Mailbox:
            writeSection(
                ini, imapKey::section,
                {{imapKey::server, s.mailbox.server},
                 {imapKey::port, s.mailbox.port},
                 {imapKey::security, s.mailbox.security},
                 {imapKey::user, s.mailbox.user},
                 {imapKey::folder, s.mailbox.folder},
                 {imapKey::clearPassword, s.mailbox.clearPassword ? smtpKey::yes : QString()}});
            break;
        case ProbeKind::Dkim:
            writeSection(ini, dkimKey::section,
                         {{dkimKey::domain, s.dkim.domain},
                          {dkimKey::selector, s.dkim.selector},
                          {dkimKey::key, absoluteIn(mailingDir, s.dkim.keyFile)}});
            break;
    }
}

// Dkim and any value outside the enum leave the switch and take the DKIM argument, so every path
// returns a value.
QString argumentOf(ProbeKind kind) {
    switch (kind) {
        case ProbeKind::Smtp:
            return contract::argument::probeSmtp;
        case ProbeKind::Mailbox:
            return contract::argument::probeImap;
        case ProbeKind::Dkim:
            break;
    }
    return contract::argument::probeDkim;
}

// The server the probe talks to, for the sentence of a mailer that did not end.
QString serverOf(ProbeKind kind, const Settings& s) {
    // For example, server "relay" with port "587" gives "relay:587"; with an empty port it gives
    // just "relay".
    const auto named = [](const QString& server, const QString& port) {
        return port.isEmpty() ? server : server + ':' + port;
    };
    switch (kind) {
        case ProbeKind::Smtp:
            return QStringLiteral("Server SMTP %1").arg(named(s.smtp.server, s.smtp.port));
        case ProbeKind::Mailbox:
            return QStringLiteral("Schránka IMAP %1").arg(named(s.mailbox.server, s.mailbox.port));
        case ProbeKind::Dkim:
            break;
    }
    return QStringLiteral("Zkouška klíče DKIM");
}

}  // namespace

QString probeMailer(const Files& files) {
    // The mailer installed with the program wins; only without it are the mailing folders
    // searched, in mailingTypes() order.
    const QString installed = InstalledMailer();
    if (!installed.isEmpty()) return installed;
    for (int i = 0; i < mailingTypes().size(); ++i) {
        // The candidate sits in the folder of each type's emailing.ini. It counts only when it is
        // a regular executable file, so the first such folder decides.
        const QFileInfo mailer(QFileInfo(files.mailingSettings(i)).absolutePath() + '/' +
                               contract::file::mailer);
        if (mailer.isFile() && mailer.isExecutable()) return mailer.absoluteFilePath();
    }
    return QString();
}

ProbeVerdict probeWithMailer(const QString& mailer, ProbeKind kind, const Settings& s,
                             const QString& mailingDir,
                             const std::function<void(const QString& folder)>& beforeRemoval) {
    ProbeVerdict v;
    // An empty path is what probeMailer returns when no mailer was found, so the message points at
    // reinstalling.
    if (mailer.isEmpty()) {
        v.text = QStringLiteral(
            "Program pro rozesílání (emailing) nebyl nalezen vedle programu ani ve složce "
            "/usr/lib/emailing, zkoušku nelze provést. Přeinstalujte program.");
        return v;
    }
    // QTemporaryDir makes the folder with mode 0700: only the user sees into it.
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/emailing-zkouska-XXXXXX"));
    const QString link = folder.filePath(contract::file::mailer);
    // The mailer is started through this link, from inside the folder, beside the emailing.ini
    // written below.
    if (!folder.isValid() || !QFile::link(mailer, link)) {
        v.text = QStringLiteral("Pro zkoušku nelze připravit dočasnou složku v %1.")
                     .arg(QDir::toNativeSeparators(QDir::tempPath()));
        return v;
    }
    writeSettings(folder.filePath(contract::file::settings), kind, s, mailingDir);

    const QString user = kind == ProbeKind::Smtp      ? s.smtp.user
                         : kind == ProbeKind::Mailbox ? s.mailbox.user
                                                      : QString();
    // For Dkim this picks the mailbox password, but user is empty then, so withPassword is false
    // and the password is never sent.
    const QString password = kind == ProbeKind::Smtp ? s.smtp.password : s.mailbox.password;
    // The probe prefix and the kind's value form a single argument, as in /VYZKOUSET=smtp.
    QStringList arguments{contract::argument::probe + argumentOf(kind)};
    // With a user the password is the window's, also an empty one: never the store's.
    const bool withPassword = !user.isEmpty();
    if (withPassword)
        arguments << contract::argument::password + contract::argument::passwordFromInput;

    QProcess process;
    process.setWorkingDirectory(folder.path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(link, arguments);
    if (!process.waitForStarted(5000)) {
        v.text = QStringLiteral("Program pro rozesílání %1 nelze spustit. Technicky: %2")
                     .arg(QDir::toNativeSeparators(mailer), process.errorString());
        return v;
    }
    // The newline ends the password line. The write channel is closed in every case, so a mailer
    // reading its input sees the end of it.
    if (withPassword) process.write(password.toUtf8() + '\n');
    process.closeWriteChannel();
    // This waits 12 000 ms (12 s times 1000). A mailer still running is killed, then given 2 s to
    // end, so its output and result file are read after it has stopped.
    const bool ended = process.waitForFinished(kProbeKillSeconds * 1000);
    if (!ended) {
        process.kill();
        process.waitForFinished(2000);
    }
    // Standard output and error are merged, so this holds both. It is used only when the result
    // file gives no message.
    const QString said = QString::fromUtf8(process.readAll()).trimmed();
    // The result file and beforeRemoval's look at the folder both come before the return, because
    // the QTemporaryDir removes the folder when it goes out of scope.
    const auto result = contract::ResultFile::read(folder.filePath(contract::file::result));
    if (beforeRemoval) beforeRemoval(folder.path());
    if (!ended) {
        // The text names both waits: the time the mailer promises to answer in (probeSeconds) and
        // the 12 s after which it was killed.
        v.text = QStringLiteral(
                     "%1 neodpověděl do %2 s, zkouška byla ukončena. Zkontrolujte server a "
                     "port a zda server běží.\nTechnicky: program pro rozesílání neskončil do "
                     "%3 s")
                     .arg(serverOf(kind, s))
                     .arg(contract::argument::probeSeconds)
                     .arg(kProbeKillSeconds);
        return v;
    }
    // With no result file, or one without a message, the verdict falls back to the exit code and,
    // when there is any, the mailer's own output.
    if (!result || result->zprava.isEmpty()) {
        v.text = QStringLiteral("Program pro rozesílání skončil bez výsledku (kód %1).%2")
                     .arg(process.exitCode())
                     .arg(said.isEmpty() ? QString() : QStringLiteral("\nTechnicky: ") + said);
        return v;
    }
    // Only the exit kind meaning all was sent counts as success; any other code shows the mailer's
    // message as an error.
    v.ok = result->kod == contract::kExitAllSent;
    v.text = result->zprava;
    // The technical line on a line of its own, last.
    const qsizetype technical = v.text.indexOf(QStringLiteral(" Technicky: "));
    // For example, "Spojení selhalo. Technicky: timeout" has its space before "Technicky:"
    // replaced, giving two lines. A message that starts with the marker (index 0) or lacks it is
    // left as it is.
    if (technical > 0) v.text[technical] = u'\n';
    return v;
}

}  // namespace installation
