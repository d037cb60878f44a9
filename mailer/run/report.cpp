/*
 * Turns a finished run into a Report and writes the result file vysledek.ini. finish reads the
 * Run's atomic counters, and the uncertain addresses under run.mutex, composes the KONEC summary
 * and picks the exit code, in this order: all sent, some refused, then a fatal error or a stop
 * overriding it. writeAside maps a Report onto contract::ResultFile in a per-process aside file.
 * writeResult renames that file over vysledek.ini, and canWriteResult writes a full-size trial
 * before sending to check the folder.
 */
#include "report.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdio>

#include "eventlog.h"
#include "mailercontract.h"
#include "resultfile.h"
#include "sending.h"
#include "stop.h"

namespace mailer {

namespace {

// Uncertain addresses listed in the result file.
constexpr int kListedUncertain = 20;

// Tells the user's stop file apart from a signal, using the flag that stopRequested latched.
QString stopReason() {
    return stoppedByFile() ? QString::fromUtf8("zastaveno souborem emailing.stop")
                           : QString::fromUtf8("přerušeno signálem");
}

// The result written aside, under a name of this process's own.
QString asidePath(const QString& mailingDir) {
    return QDir(mailingDir)
        .filePath(contract::file::result +
                  QStringLiteral(".%1.novy").arg(QCoreApplication::applicationPid()));
}

// The result file of a report, written aside; false, with the reason, when the file
// cannot be written.
bool writeAside(const QString& aside, const Report& r, QString* error) {
    contract::ResultFile file;
    file.kod = r.code;
    file.beh = r.probe     ? contract::result::probe
               : r.control ? contract::result::control
                           : contract::result::campaign;
    file.celkem = r.total;
    file.odeslano = r.sent;
    file.odmitnuto = r.refused;
    file.neplatne = r.invalid;
    file.nejiste = r.uncertain;
    file.potlaceno = r.suppressed;
    file.vraceno = r.bounced;
    // The count of not-sent recipients is clamped at zero. For example total 10, sent 6, refused
    // 1, invalid 1, uncertain 0 and suppressed 1 give 1 not sent.
    file.neodeslano =
        std::max(0, r.total - r.sent - r.refused - r.invalid - r.uncertain - r.suppressed);
    // Only the first 20 addresses are listed. With 21 or more, ", …" follows them.
    file.nejisteAdresy = r.uncertainAddresses.mid(0, kListedUncertain).join(", ");
    if (r.uncertainAddresses.size() > kListedUncertain)
        file.nejisteAdresy += QString::fromUtf8(", …");
    file.zprava = r.message;
    file.pricina = r.cause;
    file.prevzato = r.takenOver;
    // A leftover aside file from an earlier attempt is removed first. ResultFile::write reports
    // failure by throwing, and the text of the exception becomes the reason.
    QFile::remove(aside);
    try {
        file.write(aside);
    } catch (const std::exception& e) {
        if (error) *error = QString::fromUtf8(e.what());
        QFile::remove(aside);
        return false;
    }
    return true;
}

}  // namespace

bool writeResult(const QString& mailingDir, const Report& r, QString* error) {
    const QString path = QDir(mailingDir).filePath(contract::file::result);
    const QString aside = asidePath(mailingDir);
    if (!writeAside(aside, r, error)) return false;
    // If the rename fails, the aside file is removed and vysledek.ini keeps its previous content.
    if (std::rename(QFile::encodeName(aside).constData(), QFile::encodeName(path).constData()) !=
        0) {
        if (error) *error = "Unable to write to " + path;
        QFile::remove(aside);
        return false;
    }
    return true;
}

bool canWriteResult(const QString& mailingDir, QString* error) {
    // A report as long as a real one can be: a long message and every uncertain address.
    Report trial;
    // The trial uses 21 addresses, one more than are listed, so the ellipsis is written too and
    // the trial is as long as a real file can get.
    trial.message = QString(400, QLatin1Char('x'));
    for (int i = 0; i < kListedUncertain + 1; ++i)
        trial.uncertainAddresses << QStringLiteral("zkouska@zapisu.invalid");
    const QString aside = asidePath(mailingDir);
    const bool ok = writeAside(aside, trial, error);
    // The trial aside file is removed whether the write succeeded or not, and vysledek.ini itself
    // is never touched.
    QFile::remove(aside);
    return ok;
}

Report finish(Run& run, std::FILE* out, const QString& what, const LeftOut& leftOut) {
    const int invalid = leftOut.invalid;
    const int suppressed = leftOut.suppressed;
    Report rep;
    rep.control = run.control;
    // The total counts invalid and suppressed recipients although they never reached sending.
    // Already-sent ones are not counted and appear only as přeskočeno.
    rep.total = int(run.recipients.size()) + invalid + suppressed;
    rep.suppressed = suppressed;
    rep.sent = run.sent.load();
    rep.refused = run.refused.load();
    rep.invalid = invalid;
    rep.uncertain = run.uncertain.load();
    {
        std::lock_guard lock(run.mutex);
        rep.uncertainAddresses = run.uncertainAddresses;
    }
    // The recipients neither sent nor settled in any other way, which also means those never
    // reached because of a stop or a fatal error.
    const int left =
        rep.total - rep.sent - rep.refused - rep.invalid - rep.uncertain - rep.suppressed;
    QString summary = QString("KONEC %1: odesláno %2, odmítnuto %3, přeskočeno %4")
                          .arg(what)
                          .arg(rep.sent)
                          .arg(rep.refused)
                          .arg(leftOut.alreadySent);
    if (rep.invalid > 0) summary += QString(", neplatných %1").arg(rep.invalid);
    if (rep.suppressed > 0) summary += QString(", potlačeno %1").arg(rep.suppressed);
    if (rep.uncertain > 0) summary += QString(", nejistých %1").arg(rep.uncertain);
    if (left > 0) summary += QString(", neodesláno %1").arg(left);
    // Recipients given up on make the code kExitSomeRefused, although they appear in no count of
    // the summary.
    rep.code = rep.refused + rep.invalid + rep.uncertain + run.gaveUp.load() > 0 ? kExitSomeRefused
                                                                                 : kExitAllSent;
    // A fatal error overrides every other code, and the stop branch below is then never reached.
    if (run.fatal.load()) {
        rep.code = run.fatalCode;
        rep.cause = run.fatalCause;
        rep.message = run.fatalMessage;
        std::unique_lock lock(run.mutex);
        // Only with two or more unconfirmed addresses is fatalMessage replaced by the combined
        // sentence. With one, fatalMessage stays as it is.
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
            lock.unlock();  // the log takes locks of its own
            run.log.write("CHYBA " + rep.message);
        }
        // On a fatal error the message always goes to standard error as well, whether it was
        // replaced or not.
        std::fputs(("emailing: " + rep.message + "\n").toUtf8().constData(), stderr);
    } else if (left > 0 && stopRequested()) {
        // This runs only when recipients remain and a stop was asked for. A stop after the last
        // recipient keeps the normal code.
        summary += " (" + stopReason() + ")";
        rep.code = kExitInterrupted;
        rep.cause = cause::kStopped;
        rep.message =
            (stoppedByFile() ? QString::fromUtf8("Odesílání zastavil uživatel (tlačítko "
                                                 "„zastavit“); neodesláno %1. Kampaň lze dokončit "
                                                 "později pod stejným označením.")
                             : QString::fromUtf8("Odesílání bylo přerušeno (signál); neodesláno "
                                                 "%1. Kampaň lze dokončit později pod stejným "
                                                 "označením."))
                .arg(left);
    }
    // The summary is logged and printed on every path.
    run.log.write(summary);
    say(out, summary);
    return rep;
}

}  // namespace mailer
