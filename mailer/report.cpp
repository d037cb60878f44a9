#include "report.h"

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

void writeResult(const QString& mailingDir, const Report& r, EventLog& log) {
    const QString path = QDir(mailingDir).filePath("vysledek.ini");
    const QString aside = path + ".novy";
    QFile::remove(aside);
    const int left =
        std::max(0, r.total - r.sent - r.refused - r.invalid - r.uncertain - r.suppressed);
    QStringList listed = r.uncertainAddresses.mid(0, kListedUncertain);
    QString addresses = listed.join(", ");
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
        {"Neodeslano", QString::number(left)},
        {"NejisteAdresy", oneLine(addresses)},
        {"Zprava", oneLine(r.message)},
    };
    try {
        for (const auto& [key, value] : keys)
            profile::writeString(aside, "Vysledek", QString::fromLatin1(key), value);
    } catch (const std::exception& e) {
        log.write("CHYBA vysledek.ini nelze zapsat: " + QString::fromUtf8(e.what()));
        QFile::remove(aside);
        return;
    }
    if (std::rename(QFile::encodeName(aside).constData(), QFile::encodeName(path).constData()) !=
        0) {
        log.write("CHYBA vysledek.ini nelze zapsat: " + path);
        QFile::remove(aside);
    }
}

Report finish(Run& run, std::FILE* out, const QString& what, int alreadySent, int invalid,
              int suppressed) {
    Report rep;
    rep.control = run.control;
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
    rep.code = rep.refused + rep.invalid + rep.uncertain + run.deferred.load() > 0
                   ? kExitSomeRefused
                   : kExitAllSent;
    if (run.fatal.load()) {
        rep.code = run.fatalCode;
        rep.message = run.fatalMessage;
        std::fputs(("emailing: " + run.fatalMessage + "\n").toUtf8().constData(), stderr);
    } else if (left > 0 && stopRequested()) {
        summary += " (" + stopReason() + ")";
        rep.code = kExitInterrupted;
        rep.message = QString::fromUtf8("Odesílání zastaveno (%1); neodesláno %2.")
                          .arg(stoppedByFile() ? QString::fromUtf8("soubor emailing.stop")
                                               : QString::fromUtf8("signál"))
                          .arg(left);
    }
    run.log.write(summary);
    say(out, summary);
    return rep;
}

}  // namespace mailer
