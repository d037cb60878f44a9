#include "mailerresult.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include "mailingsettings.h"
#include "profile.h"

namespace mailing {

namespace {

const QString kSection = QStringLiteral("Vysledek");

qlonglong ReadCount(const QString& path, const QString& key) {
    const std::optional<int> n =
        profile::parseInteger(profile::readString(path, kSection, key, QString()));
    return n && *n > 0 ? *n : 0;
}

QString NotStartedText(const QString& mailerPath) {
    return QStringLiteral("Program pro rozesílání nelze spustit: ") + mailerPath;
}

QString NoResultText(int exitCode) {
    return QStringLiteral("Program pro rozesílání skončil bez výsledku (kód ukončení ") +
           QString::number(exitCode) + QStringLiteral(").");
}

}  // namespace

QString ResultPath(const QString& typ) {
    return MailingDir(typ) + QDir::separator() + QStringLiteral("vysledek.ini");
}

QString StopPath(const QString& typ) {
    return MailingDir(typ) + QDir::separator() + QStringLiteral("emailing.stop");
}

MailerResult ReadResult(const QString& typ) {
    const QString path = ResultPath(typ);
    MailerResult r;
    r.hasFile = QFile::exists(path);
    if (!r.hasFile) return r;
    r.beh = profile::readString(path, kSection, QStringLiteral("Beh"), QString());
    r.celkem = ReadCount(path, QStringLiteral("Celkem"));
    r.odeslano = ReadCount(path, QStringLiteral("Odeslano"));
    r.odmitnuto = ReadCount(path, QStringLiteral("Odmitnuto"));
    r.neplatne = ReadCount(path, QStringLiteral("Neplatne"));
    r.nejiste = ReadCount(path, QStringLiteral("Nejiste"));
    r.potlaceno = ReadCount(path, QStringLiteral("Potlaceno"));
    r.neodeslano = ReadCount(path, QStringLiteral("Neodeslano"));
    r.nejisteAdresy = profile::readString(path, kSection, QStringLiteral("NejisteAdresy"), {});
    r.zprava = profile::readString(path, kSection, QStringLiteral("Zprava"), QString()).trimmed();
    return r;
}

bool ControlSent(const MailerResult& r) {
    return r.started && r.hasFile && r.exitCode == 0;
}

QString ControlFailureText(const MailerResult& r, const QString& mailerPath) {
    QString reason;
    if (!r.started) {
        reason = NotStartedText(mailerPath);
    } else if (!r.hasFile) {
        reason = NoResultText(r.exitCode);
    } else if (!r.zprava.isEmpty()) {
        reason = r.zprava;
    } else {
        reason = QStringLiteral("Program pro rozesílání skončil s kódem ") +
                 QString::number(r.exitCode) + '.';
    }
    return QStringLiteral("Kontrolní email nebyl odeslán.\n") + reason;
}

CampaignReport CampaignReportFor(const MailerResult& r, const QString& label, bool dryRun,
                                 const QString& mailerPath) {
    CampaignReport report;
    const int code = r.exitCode;
    report.finished = r.started && r.hasFile && (code == 0 || code == 1);
    report.error = !report.finished && !(r.started && r.hasFile && code == 4);

    QStringList lines;
    if (!r.started) {
        lines << QStringLiteral("Kampaň ") + label + QStringLiteral(" nebyla rozeslána.")
              << NotStartedText(mailerPath);
    } else if (!r.hasFile) {
        lines << QStringLiteral("Rozesílání kampaně ") + label +
                     QStringLiteral(" skončilo bez výsledku (kód ukončení ") +
                     QString::number(code) + QStringLiteral(").")
              << QStringLiteral(
                     "Kolik adres už email dostalo, ukáže další spuštění se stejným označením "
                     "kampaně.");
    } else {
        if (dryRun) {
            lines << QStringLiteral("Zkušební běh (/TEST) kampaně ") + label +
                         QStringLiteral(
                             ": emaily se jen zapsaly do souborů, nic nebylo "
                             "odesláno ani zaznamenáno.");
        }
        switch (code) {
            case 0:
                if (!dryRun)
                    lines << QStringLiteral("Kampaň ") + label + QStringLiteral(" je rozeslána.");
                break;
            case 1:
                if (!dryRun) {
                    lines << QStringLiteral("Kampaň ") + label +
                                 QStringLiteral(
                                     " je rozeslána, některé adresy ale email "
                                     "nepřijaly.");
                }
                break;
            case 2:
                lines << QStringLiteral("Kampaň ") + label + QStringLiteral(" nebyla rozeslána.");
                break;
            case 3:
                lines << QStringLiteral("Rozesílání kampaně ") + label +
                             QStringLiteral(" se přerušilo.");
                break;
            case 4:
                lines << QStringLiteral("Rozesílání kampaně ") + label +
                             QStringLiteral(" bylo zastaveno.");
                break;
            default:
                lines << QStringLiteral("Rozesílání kampaně ") + label +
                             QStringLiteral(" skončilo s kódem ") + QString::number(code) + '.';
                break;
        }
        if (!r.zprava.isEmpty()) lines << r.zprava;
        lines << QString();  // a blank line before the counts
        lines << (dryRun ? QStringLiteral("Zapsáno do souborů: ") : QStringLiteral("Odesláno: ")) +
                     QString::number(r.odeslano) + QStringLiteral(" z ") +
                     QString::number(r.celkem);
        lines << QStringLiteral("Odmítnuto serverem: ") + QString::number(r.odmitnuto);
        lines << QStringLiteral("Neplatné adresy: ") + QString::number(r.neplatne);
        QString uncertain = QStringLiteral(
                                "Nejisté (spojení se přerušilo po odeslání, znovu se "
                                "neposílají): ") +
                            QString::number(r.nejiste);
        if (r.nejiste > 0 && !r.nejisteAdresy.isEmpty())
            uncertain += QStringLiteral(" – ") + r.nejisteAdresy;
        lines << uncertain;
        if (r.potlaceno > 0) lines << QStringLiteral("Potlačeno: ") + QString::number(r.potlaceno);
        lines << QStringLiteral("Neodesláno: ") + QString::number(r.neodeslano);
    }
    if (!report.finished) {
        lines << QString()
              << QStringLiteral(
                     "Rozesílání dokončíte, když kampaň spustíte znovu se stejným "
                     "označením: ") +
                     label;
    }
    report.text = lines.join(QLatin1Char('\n'));
    return report;
}

}  // namespace mailing
