#include "mailerresult.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include "mailercontract.h"
#include "mailingsettings.h"
#include "profile.h"
#include "settings.h"

namespace mailing {

namespace {

namespace key = contract::result;
const QString& kSection = key::section;
const QString kStopped = QStringLiteral("zastaveno");

qlonglong ReadCount(const QString& path, const QString& key) {
    const std::optional<int> n =
        profile::parseInteger(profile::readString(path, kSection, key, QString()));
    return n && *n > 0 ? *n : 0;
}

QString Native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

QString NotStartedText(const QString& mailerPath) {
    return QStringLiteral("Program pro rozesílání nelze spustit: ") + mailerPath +
           QStringLiteral("\nZkontrolujte, zda v této složce program je a zda se smí spouštět.");
}

QString NoResultText(const MailerResult& r) {
    QString text = QStringLiteral("Program pro rozesílání skončil bez výsledku (kód ukončení ") +
                   QString::number(r.exitCode) + QStringLiteral(").");
    if (!r.errorTail.isEmpty()) {
        text += QStringLiteral("\n\nPoslední hlášení programu:\n") + r.errorTail.join(u'\n');
    }
    return text;
}

// The run ended on a stop (the user's, or the stop file's from elsewhere).
bool Stopped(const MailerResult& r) {
    return r.started && r.hasFile && r.exitCode == 4 && (r.pricina == kStopped || r.stopRequested);
}

// The SMTP server as the settings file of the mailing directory names it.
QString SmtpServer(const QString& typ) {
    const QString path = SettingsPath(typ);
    const QString server =
        profile::readString(path, QStringLiteral("Smtp"), QStringLiteral("Server"), QString());
    const QString port =
        profile::readString(path, QStringLiteral("Smtp"), QStringLiteral("Port"), QString());
    if (server.isEmpty()) return QString();
    return QStringLiteral(" ") + server + (port.isEmpty() ? QString() : u':' + port);
}

// Where the mailer takes its database connection from: its own [MySql] when that names
// a server, else the program's settings file.
QString DatabaseSettings(const QString& typ) {
    const QString own = SettingsPath(typ);
    if (!profile::readString(own, contract::database::section, contract::database::ip, QString())
             .isEmpty()) {
        return Native(own);
    }
    return Native(SettingsFile());
}

}  // namespace

QString ResultPath(const QString& typ) {
    return MailingDir(typ) + QDir::separator() + contract::file::result;
}

QString StopPath(const QString& typ) {
    return MailingDir(typ) + QDir::separator() + contract::file::stop;
}

MailerResult ReadResult(const QString& typ) {
    const QString path = ResultPath(typ);
    MailerResult r;
    r.typ = typ;
    r.hasFile = QFile::exists(path);
    if (!r.hasFile) return r;
    r.beh = profile::readString(path, kSection, key::beh, QString());
    r.celkem = ReadCount(path, key::celkem);
    r.odeslano = ReadCount(path, key::odeslano);
    r.odmitnuto = ReadCount(path, key::odmitnuto);
    r.neplatne = ReadCount(path, key::neplatne);
    r.nejiste = ReadCount(path, key::nejiste);
    r.potlaceno = ReadCount(path, key::potlaceno);
    r.vraceno = ReadCount(path, key::vraceno);
    r.neodeslano = ReadCount(path, key::neodeslano);
    r.nejisteAdresy = profile::readString(path, kSection, key::nejisteAdresy, {});
    r.zprava = profile::readString(path, kSection, key::zprava, QString()).trimmed();
    r.pricina = profile::readString(path, kSection, key::pricina, QString()).trimmed();
    return r;
}

QString CauseText(const QString& pricina, const QString& typ, bool stopRequested) {
    const QString ini = Native(SettingsPath(typ));
    const QString smtp = SmtpServer(typ);
    if (pricina == QLatin1String("databaze_nedostupna")) {
        return QStringLiteral(
                   "Program pro rozesílání se nespojil s databázovým serverem. Zkontrolujte, zda "
                   "server běží, a klíče IP a Port v oddílu [MySql] souboru %1.")
            .arg(DatabaseSettings(typ));
    }
    if (pricina == QLatin1String("databaze_spojeni")) {
        return QStringLiteral(
            "Spojení programu pro rozesílání s databázovým serverem se přerušilo. Až server "
            "poběží, spusťte rozesílání znovu; kdo už email dostal, nedostane ho podruhé.");
    }
    if (pricina == QLatin1String("databaze_pristup")) {
        return QStringLiteral(
                   "Databázový server odmítl program pro rozesílání: chybný uživatel nebo heslo, "
                   "nebo chybí právo zapisovat do tabulky emladr_odeslano (či ji založit). "
                   "Zkontrolujte klíče User a Password v oddílu [MySql] souboru %1, případně "
                   "požádejte správce serveru o práva.")
            .arg(DatabaseSettings(typ));
    }
    if (pricina == QLatin1String("databaze_neznama")) {
        return QStringLiteral(
                   "Databáze nebo tabulka, kterou rozesílání používá, neexistuje. Zkontrolujte "
                   "klíč Tabulka v oddílu [Data] souboru %1 a klíče IP a Port v oddílu [MySql] "
                   "souboru %2.")
            .arg(ini, DatabaseSettings(typ));
    }
    if (pricina == QLatin1String("podminka")) {
        return QStringLiteral(
                   "Databázový server odmítl výběr adres. Zkontrolujte klíče Tabulka, Sloupec a "
                   "Podminka v oddílu [Data] souboru %1.")
            .arg(ini);
    }
    if (pricina == QLatin1String("smtp_nedostupny")) {
        return QStringLiteral(
                   "Server SMTP%1 nepřijímá spojení. Zkontrolujte, zda běží a je dostupný ze "
                   "sítě, a klíče Server a Port v oddílu [Smtp] souboru %2.")
            .arg(smtp, ini);
    }
    if (pricina == QLatin1String("smtp_prihlaseni")) {
        return QStringLiteral(
                   "Server SMTP%1 odmítl přihlášení. Zkontrolujte klíče Uzivatel a Heslo v oddílu "
                   "[Smtp] souboru %2.")
            .arg(smtp, ini);
    }
    if (pricina == QLatin1String("smtp_tls")) {
        return QStringLiteral(
                   "Zabezpečené spojení se serverem SMTP%1 se nepodařilo navázat (certifikát "
                   "nebo šifrování). Zkontrolujte klíče Zabezpeceni a CertifikatCA v oddílu "
                   "[Smtp] souboru %2 a platnost certifikátu serveru.")
            .arg(smtp, ini);
    }
    if (pricina == QLatin1String("smtp_casovy_limit")) {
        return QStringLiteral(
                   "Server SMTP%1 přestal odpovídat. Zkontrolujte, zda běží a není přetížený a "
                   "zda klíče Server a Port v oddílu [Smtp] souboru %2 ukazují na server SMTP.")
            .arg(smtp, ini);
    }
    if (pricina == QLatin1String("smtp_odmita")) {
        return QStringLiteral(
                   "Server SMTP%1 odmítá zprávy všem příjemcům (nedovolí odesílatele nebo "
                   "přeposílání). Zkontrolujte klíče Odesilatel, Uzivatel a Heslo v oddílu [Smtp] "
                   "souboru %2, případně se obraťte na správce serveru.")
            .arg(smtp, ini);
    }
    if (pricina == QLatin1String("soubor")) {
        return QStringLiteral(
                   "Program pro rozesílání nenašel nebo nepřečetl soubor (obrázek, šablonu nebo "
                   "nastavení). Zkontrolujte obrázek v poli „JPG pro vložení do emailu“ a klíče "
                   "TextSablona a HtmlSablona v oddílu [Email] souboru %1.")
            .arg(ini);
    }
    if (pricina == QLatin1String("nastaveni")) {
        return QStringLiteral(
                   "V souboru %1 je chybné nastavení; který klíč, říká poslední řádek této "
                   "zprávy.")
            .arg(ini);
    }
    if (pricina == QLatin1String("zapis")) {
        return QStringLiteral(
                   "Program pro rozesílání nemůže zapisovat do své složky %1. Zkontrolujte, zda "
                   "do ní smí zapisovat a zda není plný disk.")
            .arg(Native(MailingDir(typ)));
    }
    if (pricina == QLatin1String("bezi_jinde")) {
        return QStringLiteral(
            "Tato kampaň už běží jinde (na jiném počítači nebo z jiného okna). Počkejte, až tam "
            "doběhne, nebo ji tam zastavte.");
    }
    if (pricina == kStopped) {
        if (stopRequested) return QStringLiteral("Zastavili jste ho tlačítkem „zastavit“.");
        return QStringLiteral(
                   "Zastavil ho soubor emailing.stop ve složce %1 nebo ukončení programu pro "
                   "rozesílání; tlačítko „zastavit“ stisknuto nebylo.")
            .arg(Native(MailingDir(typ)));
    }
    return {};
}

bool ControlSent(const MailerResult& r) {
    return r.started && r.hasFile && r.exitCode == 0;
}

bool ControlStopped(const MailerResult& r) {
    return !ControlSent(r) && Stopped(r);
}

QString ControlFailureText(const MailerResult& r, const QString& mailerPath) {
    QString reason;
    if (!r.started) {
        reason = NotStartedText(mailerPath);
    } else if (!r.hasFile) {
        reason = NoResultText(r);
    } else if (Stopped(r)) {
        reason = CauseText(kStopped, r.typ, r.stopRequested);
    } else if (const QString cause = CauseText(r.pricina, r.typ, r.stopRequested);
               !cause.isEmpty()) {
        // The mailer's own words stay as the last line, for whoever looks after the servers.
        reason = cause;
        if (!r.zprava.isEmpty()) reason += QStringLiteral("\n\n") + r.zprava;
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
    QString lastLine;  // the mailer's own words, after everything else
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
        if (!r.errorTail.isEmpty()) {
            lines << QString() << QStringLiteral("Poslední hlášení programu:") << r.errorTail;
        }
    } else {
        if (dryRun) {
            lines << QStringLiteral("Zkušební běh (/TEST) kampaně ") + label +
                         QStringLiteral(
                             ": emaily se jen zapsaly do souborů, nic nebylo "
                             "odesláno ani zaznamenáno.");
        }
        const bool stopped = Stopped(r);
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
        if (stopped) {
            // What the mailer says of a stop is the user's own doing, told in their words.
            lines << CauseText(kStopped, r.typ, r.stopRequested);
        } else if (const QString cause = CauseText(r.pricina, r.typ, r.stopRequested);
                   !cause.isEmpty()) {
            lines << cause;
            lastLine = r.zprava;
        } else if (!r.zprava.isEmpty()) {
            lines << r.zprava;
        }
        lines << QString();  // a blank line before the counts
        lines << (dryRun ? QStringLiteral("Zapsáno do souborů: ") : QStringLiteral("Odesláno: ")) +
                     QString::number(r.odeslano) + QStringLiteral(" z ") +
                     QString::number(r.celkem);
        lines << QStringLiteral("Odmítnuto serverem: ") + QString::number(r.odmitnuto);
        QString invalid = QStringLiteral("Neplatné adresy: ") + QString::number(r.neplatne);
        if (r.neplatne > 0 && !r.invalidAddresses.isEmpty()) {
            invalid += QStringLiteral(" – ") + r.invalidAddresses.join(QStringLiteral(", "));
            if (r.neplatne > r.invalidAddresses.size()) invalid += QStringLiteral(", …");
        }
        lines << invalid;
        QString uncertain = QStringLiteral(
                                "Nejisté (spojení se přerušilo po odeslání, znovu se "
                                "neposílají): ") +
                            QString::number(r.nejiste);
        if (r.nejiste > 0 && !r.nejisteAdresy.isEmpty())
            uncertain += QStringLiteral(" – ") + r.nejisteAdresy;
        lines << uncertain;
        if (r.potlaceno > 0) lines << QStringLiteral("Potlačeno: ") + QString::number(r.potlaceno);
        // Messages of the campaign (all its runs) that the receiving servers sent back later.
        if (r.vraceno > 0)
            lines << QStringLiteral("Vráceno (nedoručeno, hlášeno později): ") +
                         QString::number(r.vraceno);
        lines << QStringLiteral("Neodesláno: ") + QString::number(r.neodeslano);
        if (r.neplatne > r.invalidAddresses.size() && !r.invalidAddresses.isEmpty() &&
            !r.invalidStatement.isEmpty()) {
            lines << QString()
                  << QStringLiteral("Všechny neplatné adresy vypíše v databázi hotel dotaz:")
                  << r.invalidStatement;
        }
    }
    if (!report.finished) {
        lines << QString()
              << QStringLiteral(
                     "Rozesílání dokončíte, když kampaň spustíte znovu se stejným "
                     "označením: ") +
                     label;
    }
    if (!lastLine.isEmpty()) lines << QString() << lastLine;
    report.text = lines.join(QLatin1Char('\n'));
    return report;
}

}  // namespace mailing
