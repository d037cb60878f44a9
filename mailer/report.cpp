/*
 * Turns a run's outcome into its report and result file. finish() reads the shared Run counters
 * into a Report, builds the summary line for the log and output, and picks the exit code; a fatal
 * failure or a requested stop overrides that code and adds a cause and message. writeResult()
 * writes the Report's entries into the Vysledek section of a per-process side file and renames it
 * over vysledek.ini, so a file is only put in place once every key was written. canWriteResult()
 * makes the same kind of side file beforehand, only to prove the directory takes it.
 */
#include "report.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdio>

#include "eventlog.h"
#include "profile.h"
#include "sending.h"
#include "stop.h"

namespace mailer {

namespace {

// Uncertain addresses listed in the result file.
constexpr int kListedUncertain = 20;

// Control characters below 0x20 and DEL become spaces, so an address list or message can never
// break its value onto another line of vysledek.ini.
QString oneLine(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) out += (c.unicode() < 0x20 || c.unicode() == 0x7f) ? QChar(' ') : c;
    return out;
}

QString stopReason() {
    return stoppedByFile() ? QString::fromUtf8("zastaveno souborem emailing.stop")
                           : QString::fromUtf8("přerušeno signálem");
}

}  // namespace

// The process id in the name keeps two runs in one directory from filling the same side file.
QString asidePath(const QString& mailingDir) {
    return QDir(mailingDir)
        .filePath(QStringLiteral("vysledek.ini.%1.novy").arg(QCoreApplication::applicationPid()));
}

bool writeResult(const QString& mailingDir, const Report& r, QString* error) {
    const QString path = QDir(mailingDir).filePath("vysledek.ini");
    const QString aside = asidePath(mailingDir);
    // Starts from no side file, so no keys from an earlier failed attempt under the same process
    // id are carried over.
    QFile::remove(aside);
    // Clamped at zero. For example, total 100, sent 90, refused 5, invalid 2, uncertain 1 and
    // suppressed 0 give 2 left.
    const int left =
        std::max(0, r.total - r.sent - r.refused - r.invalid - r.uncertain - r.suppressed);
    QStringList listed = r.uncertainAddresses.mid(0, kListedUncertain);
    QString addresses = listed.join(", ");
    // Only the first 20 addresses are written; a trailing ellipsis marks that there were more.
    if (r.uncertainAddresses.size() > kListedUncertain) addresses += QString::fromUtf8(", …");
    const QList<std::pair<const char*, QString>> keys = {
        {"Kod", QString::number(r.code)},
        {"Beh", r.control ? "kontrola" : "kampan"},
        {"Celkem", QString::number(r.total)},
        {"Odeslano", QString::number(r.sent)},
        {"Odmitnuto", QString::number(r.refused)},
        {"Neplatne", QString::number(r.invalid)},
        {"Nejiste", QString::number(r.uncertain)},
        {"Potlaceno", QString::number(r.suppressed)},
        {"Vraceno", QString::number(r.bounced)},
        {"Neodeslano", QString::number(left)},
        {"NejisteAdresy", oneLine(addresses)},
        {"Zprava", oneLine(r.message)},
        {"Pricina", r.cause},
    };
    try {
        for (const auto& [key, value] : keys)
            profile::writeString(aside, "Vysledek", QString::fromLatin1(key), value);
    } catch (const std::exception& e) {
        if (error) *error = QString::fromUtf8(e.what());
        QFile::remove(aside);
        return false;
    }
    // On failure the side file is removed and vysledek.ini keeps its previous content.
    if (std::rename(QFile::encodeName(aside).constData(), QFile::encodeName(path).constData()) !=
        0) {
        if (error) *error = "Unable to write to " + path;
        QFile::remove(aside);
        return false;
    }
    return true;
}

// Writes every result key with a 40-character value to the side file and then deletes it, so a
// full disk or missing write right shows before anything is sent.
bool canWriteResult(const QString& mailingDir, QString* error) {
    Report trial;
    trial.message = QStringLiteral("zkouška zápisu");
    const QString aside = asidePath(mailingDir);
    try {
        for (const char* key :
             {"Kod", "Beh", "Celkem", "Odeslano", "Odmitnuto", "Neplatne", "Nejiste", "Potlaceno",
              "Neodeslano", "NejisteAdresy", "Zprava", "Pricina"})
            profile::writeString(aside, "Vysledek", QString::fromLatin1(key),
                                 QStringLiteral("0000000000000000000000000000000000000000"));
    } catch (const std::exception& e) {
        if (error) *error = QString::fromUtf8(e.what());
        QFile::remove(aside);
        return false;
    }
    QFile::remove(aside);
    return true;
}

Report finish(Run& run, std::FILE* out, const QString& what, int alreadySent, int invalid,
              int suppressed) {
    Report rep;
    rep.control = run.control;
    // Recipients still selected for sending, plus the invalid and suppressed addresses that were
    // counted apart from them.
    rep.total = int(run.recipients.size()) + invalid + suppressed;
    rep.suppressed = suppressed;
    rep.sent = run.sent.load();
    rep.refused = run.refused.load();
    rep.invalid = invalid;
    rep.uncertain = run.uncertain.load();
    {
        // The address list is copied under run.mutex, the lock taken wherever this code reads the
        // run's lists.
        std::lock_guard lock(run.mutex);
        rep.uncertainAddresses = run.uncertainAddresses;
    }
    const int left =
        rep.total - rep.sent - rep.refused - rep.invalid - rep.uncertain - rep.suppressed;
    QString summary = QString("KONEC %1: odesláno %2, odmítnuto %3, přeskočeno %4")
                          .arg(what)
                          .arg(rep.sent)
                          .arg(rep.refused)
                          .arg(alreadySent);
    if (rep.invalid > 0) summary += QString(", neplatných %1").arg(rep.invalid);
    if (rep.suppressed > 0) summary += QString(", potlačeno %1").arg(rep.suppressed);
    if (rep.uncertain > 0) summary += QString(", nejistých %1").arg(rep.uncertain);
    if (left > 0) summary += QString(", neodesláno %1").arg(left);
    // Any refused, invalid or uncertain address, or a recipient given up on, makes the code
    // kExitSomeRefused; only a clean run gets kExitAllSent.
    rep.code = rep.refused + rep.invalid + rep.uncertain + run.gaveUp.load() > 0 ? kExitSomeRefused
                                                                                 : kExitAllSent;
    // A fatal failure replaces the code, cause and message worked out above.
    if (run.fatal.load()) {
        rep.code = run.fatalCode;
        rep.cause = run.fatalCause;
        rep.message = run.fatalMessage;
        std::lock_guard lock(run.mutex);
        // With two or more unconfirmed messages, the fatal message is replaced by one that lists
        // them all, with the reason.
        if (run.unconfirmed.size() > 1) {
            // Several connections had a message in flight when the database failed: each
            // of them may lack its record.
            rep.message =
                QString::fromUtf8(
                    "%1: %2 byly odeslány, ale jejich záznam v "
                    "emladr_odeslano nebyl potvrzen (%3).")
                    .arg(rep.code == kExitInterrupted
                             ? QString::fromUtf8("Zastaveno během čekání na databázi")
                             : QString::fromUtf8("Záznam do emladr_odeslano se nepodařil"))
                    .arg(run.unconfirmed.join(", "), run.unconfirmedReason);
            run.log.write("CHYBA " + rep.message);
        }
        std::fputs(("emailing: " + rep.message + "\n").toUtf8().constData(), stderr);
    } else if (left > 0 && stopRequested()) {
        // A stop is reported only when something was left unsent; a stop after the last message
        // leaves the normal code.
        summary += " (" + stopReason() + ")";
        rep.code = kExitInterrupted;
        rep.cause = QStringLiteral("zastaveno");
        rep.message =
            (stoppedByFile() ? QString::fromUtf8("Odesílání zastavil uživatel (tlačítko "
                                                 "„zastavit“); neodesláno %1. Kampaň lze dokončit "
                                                 "později pod stejným označením.")
                             : QString::fromUtf8("Odesílání bylo přerušeno (signál); neodesláno "
                                                 "%1. Kampaň lze dokončit později pod stejným "
                                                 "označením."))
                .arg(left);
    }
    run.log.write(summary);
    say(out, summary);
    return rep;
}

}  // namespace mailer
