/*
 * Turns what a finished mailer run left behind into the Czech text that the mailing dialog shows.
 * ReadResult fills only the file part of a MailerResult. The caller then adds whether the process
 * started, its exit code, its last error lines, the stop request and the invalid addresses, and
 * passes it to ControlSent, ControlStopped, ControlFailureText or CampaignReportFor. Both texts
 * weigh their cases in the same order: not started, no result file, stopped, a cause this program
 * knows, the mailer's own message, and last the bare exit code. Cause texts come from kCauseTexts,
 * indexed by the Cause value and checked at compile time against contract::causes.
 */
#include "mailerresult.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <cstddef>
#include <iterator>
#include <optional>

#include "mailercontract.h"
#include "mailingsettings.h"
#include "profile.h"
#include "settings.h"

namespace mailing {

namespace {

using contract::Cause;

QString Native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// Shared by the control and the campaign texts when the mailer could not be started at all;
// mailerPath is shown as the caller passes it.
QString NotStartedText(const QString& mailerPath) {
    return QStringLiteral("Program pro rozesílání nelze spustit: ") + mailerPath +
           QStringLiteral("\nZkontrolujte, zda v této složce program je a zda se smí spouštět.");
}

// Used when the mailer exited without writing its result file: the exit code, then the caller's
// last standard-error lines after a blank line, but only when there are any.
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
    // A stop needs the interrupted exit code together with a result file, and then either the file
    // names the stop as its cause or the user asked for one. So exit kExitInterrupted with cause
    // databaseLost counts as a stop only when stopRequested is set; without it the database text
    // is shown.
    return r.started && r.hasFile && r.exitCode == contract::kExitInterrupted &&
           (r.file.cause() == Cause::stopped || r.stopRequested);
}

// The SMTP server as the settings file of the mailing directory names it.
QString SmtpServer(const QString& typ) {
    namespace smtp = contract::smtp;
    const QString path = SettingsPath(typ);
    const QString server = profile::readString(path, smtp::section, smtp::server, QString());
    const QString port = profile::readString(path, smtp::section, smtp::port, QString());
    // When no server is named the result is empty, so the texts read just "Server SMTP"; a port
    // without a server is dropped too.
    if (server.isEmpty()) return QString();
    // The leading blank lets %1 follow "SMTP" directly: server mail with port 587 gives "
    // mail:587", and server mail without a port gives " mail".
    return QStringLiteral(" ") + server + (port.isEmpty() ? QString() : u':' + port);
}

// Where the mailer takes its database connection from: its own [MySql] when that names
// a server, else the program's settings file.
QString DatabaseSettings(const QString& typ) {
    const QString own = SettingsPath(typ);
    // Only the ip key decides, so a [MySql] section with a user and password but no ip still
    // points the user at the program's settings file.
    if (!profile::readString(own, contract::database::section, contract::database::ip, QString())
             .isEmpty()) {
        return Native(own);
    }
    return Native(SettingsFile());
}

// "klíč A v oddílu [S]", "klíče A a B v oddílu [S]", "klíče A, B a C v oddílu [S]".
QString Keys(const QString& section, const QStringList& keys) {
    // keys must hold at least one name, because last() is taken unconditionally; each call in
    // kCauseTexts passes one or more.
    QString names = keys.last();
    // For {A, B, C} the first two are joined into "A, B" and then " a C" is added; for {A, B} the
    // result is just "A a B".
    if (keys.size() > 1)
        names =
            keys.first(keys.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" a ") + names;
    return (keys.size() > 1 ? QStringLiteral("klíče ") : QStringLiteral("klíč ")) + names +
           QStringLiteral(" v oddílu [") + section + u']';
}

// What a cause's text names: the mailing directory's settings file and SMTP server, and
// whether the user pressed "zastavit".
struct Where {
    QString typ;
    QString ini;   // the mailing directory's settings file, native
    QString smtp;  // " server:port", or empty
    // Chooses between the two texts of Cause::stopped; no other text reads it.
    bool stopRequested = false;
};

// The Czech text of every cause, in the order of contract::Cause.
struct CauseTextRow {
    Cause cause;
    // A plain function pointer: the captureless lambdas below convert to it, which lets the table
    // be constexpr and checked by CauseTextsComplete.
    QString (*text)(const Where&);
};
namespace db = contract::database;
namespace ini = contract::settings;
namespace smtp = contract::smtp;
// Row i must hold Cause(i), because CauseText indexes this array by the cause value. A new or
// reordered Cause needs its row at the same place, or the static_assert below fails. Each text is
// built only when it is called, so the settings it names are read at that moment.
constexpr CauseTextRow kCauseTexts[] = {
    {Cause::databaseUnreachable,
     [](const Where& w) {
         // DatabaseSettings picks the file whose ip and port the user should check: the mailer's
         // own file or the program's.
         return QStringLiteral(
                    "Program pro rozesílání se nespojil s databázovým serverem. Zkontrolujte, "
                    "zda server běží, a %1 souboru %2.")
             .arg(Keys(db::section, {db::ip, db::port}), DatabaseSettings(w.typ));
     }},
    {Cause::databaseLost,
     [](const Where&) {
         return QStringLiteral(
             "Spojení programu pro rozesílání s databázovým serverem se přerušilo. Až server "
             "poběží, spusťte rozesílání znovu; kdo už email dostal, nedostane ho podruhé.");
     }},
    {Cause::databaseAccess,
     [](const Where& w) {
         // %1 is the sent-log table, %2 its user and password keys, and %3 the file that holds
         // them.
         return QStringLiteral(
                    "Databázový server odmítl program pro rozesílání: chybný uživatel nebo "
                    "heslo, nebo chybí právo zapisovat do tabulky %1 (či ji založit). "
                    "Zkontrolujte %2 souboru %3, případně požádejte správce serveru o práva.")
             .arg(contract::sentlog::table, Keys(db::section, {db::user, db::password}),
                  DatabaseSettings(w.typ));
     }},
    {Cause::databaseUnknown,
     [](const Where& w) {
         // Two files are named: the table key in the mailing directory's settings file, and the
         // server keys in whichever file DatabaseSettings picks.
         return QStringLiteral(
                    "Databáze nebo tabulka, kterou rozesílání používá, neexistuje. Zkontrolujte "
                    "%1 souboru %2 a %3 souboru %4.")
             .arg(Keys(ini::data, {ini::tabulka}), w.ini, Keys(db::section, {db::ip, db::port}),
                  DatabaseSettings(w.typ));
     }},
    {Cause::condition,
     [](const Where& w) {
         return QStringLiteral("Databázový server odmítl výběr adres. Zkontrolujte %1 souboru %2.")
             .arg(Keys(ini::data, {ini::tabulka, ini::sloupec, ini::podminka}), w.ini);
     }},
    {Cause::smtpUnreachable,
     [](const Where& w) {
         return QStringLiteral(
                    "Server SMTP%1 nepřijímá spojení. Zkontrolujte, zda běží a je dostupný ze "
                    "sítě, a %2 souboru %3.")
             .arg(w.smtp, Keys(smtp::section, {smtp::server, smtp::port}), w.ini);
     }},
    {Cause::smtpLogin,
     [](const Where& w) {
         return QStringLiteral("Server SMTP%1 odmítl přihlášení. Zkontrolujte %2 souboru %3.")
             .arg(w.smtp, Keys(smtp::section, {smtp::user, smtp::password}), w.ini);
     }},
    {Cause::smtpTls,
     [](const Where& w) {
         return QStringLiteral(
                    "Zabezpečené spojení se serverem SMTP%1 se nepodařilo navázat (certifikát "
                    "nebo šifrování). Zkontrolujte %2 souboru %3 a platnost certifikátu "
                    "serveru.")
             .arg(w.smtp, Keys(smtp::section, {smtp::security, smtp::caFile}), w.ini);
     }},
    {Cause::smtpTimeout,
     [](const Where& w) {
         return QStringLiteral(
                    "Server SMTP%1 přestal odpovídat. Zkontrolujte, zda běží a není přetížený a "
                    "zda %2 souboru %3 ukazují na server SMTP.")
             .arg(w.smtp, Keys(smtp::section, {smtp::server, smtp::port}), w.ini);
     }},
    {Cause::smtpRefuses,
     [](const Where& w) {
         return QStringLiteral(
                    "Server SMTP%1 odmítá zprávy všem příjemcům (nedovolí odesílatele nebo "
                    "přeposílání). Zkontrolujte %2 souboru %3, případně se obraťte na správce "
                    "serveru.")
             .arg(w.smtp, Keys(smtp::section, {smtp::sender, smtp::user, smtp::password}), w.ini);
     }},
    {Cause::file,
     [](const Where& w) {
         return QStringLiteral(
                    "Program pro rozesílání nenašel nebo nepřečetl soubor (obrázek, šablonu nebo "
                    "nastavení). Zkontrolujte obrázek v poli „JPG pro vložení do emailu“ a %1 "
                    "souboru %2.")
             .arg(Keys(ini::email, {ini::textTemplate, ini::htmlTemplate}), w.ini);
     }},
    {Cause::settings,
     [](const Where& w) {
         // The key itself is left to the mailer's message, which ControlFailureText and
         // CampaignReportFor place after this text as its last line.
         return QStringLiteral(
                    "V souboru %1 je chybné nastavení; který klíč, říká poslední řádek této "
                    "zprávy.")
             .arg(w.ini);
     }},
    {Cause::write,
     [](const Where& w) {
         // Names the mailing directory itself, not the settings file, because the write that
         // failed is the mailer's own into that directory.
         return QStringLiteral(
                    "Program pro rozesílání nemůže zapisovat do své složky %1. Zkontrolujte, "
                    "zda do ní smí zapisovat a zda není plný disk.")
             .arg(Native(MailingDir(w.typ)));
     }},
    {Cause::runsElsewhere,
     [](const Where&) {
         return QStringLiteral(
             "Tato kampaň už běží jinde (na jiném počítači nebo z jiného okna). Počkejte, až "
             "tam doběhne, nebo ji tam zastavte.");
     }},
    {Cause::stopped,
     [](const Where& w) {
         // Only the user's press of "zastavit" gets the short text. A stop by the stop file, or by
         // the mailer being ended otherwise, names the stop file and its directory.
         if (w.stopRequested) return QStringLiteral("Zastavili jste ho tlačítkem „zastavit“.");
         return QStringLiteral(
                    "Zastavil ho soubor %1 ve složce %2 nebo ukončení programu pro rozesílání; "
                    "tlačítko „zastavit“ stisknuto nebylo.")
             .arg(contract::file::stop, Native(MailingDir(w.typ)));
     }},
    {Cause::smtpGreylisted,
     [](const Where& w) {
         return QStringLiteral(
                    "Server SMTP%1 odpovídá, ale kontrolní email zatím odmítá a žádá o pozdější "
                    "doručení (greylisting: nového odesílatele přijme až po několika minutách). "
                    "Časový limit kontrolního emailu (%2 souboru %3) vypršel dřív, než ho "
                    "přijal. Adresa a port serveru jsou v pořádku: spusťte rozesílání za několik "
                    "minut znovu, nebo limit prodlužte.")
             .arg(w.smtp, Keys(smtp::section, {smtp::controlTimeLimit}), w.ini);
     }},
    {Cause::databaseReadOnly,
     [](const Where&) {
         return QStringLiteral(
             "Databázový server je jen pro čtení (nejspíš replika), kampaň se na něm nedá "
             "zaznamenat. V nastavení databáze zadejte hlavní server.");
     }},
    {Cause::databaseEngine,
     [](const Where&) {
         // Needs no settings: the command the text refers to comes in the mailer's message, which
         // is shown last.
         return QStringLiteral(
             "Tabulku emladr_odeslano cluster databází nereplikuje (není typu InnoDB); "
             "příkaz, kterým ji správce převede, je v posledním řádku této zprávy.");
     }},
    {Cause::attachment,
     [](const Where& w) {
         // The size in the text comes from the contract's limit, so it follows any change of that
         // limit.
         return QStringLiteral(
                    "Příloha e-mailu chybí, nelze ji přečíst, není PDF, JPG ani PNG, nebo jsou "
                    "přílohy dohromady větší než %1. Zkontrolujte přílohy v okně „Text e-mailu“ "
                    "(%2 souboru %3); nic nebylo odesláno.")
             .arg(contract::attachment::sizeText(contract::attachment::limitBytes),
                  Keys(ini::email, {ini::attachments}), w.ini);
     }},
    {Cause::smtpCertificateAuthority,
     [](const Where& w) {
         return QStringLiteral(
                    "Certifikát serveru SMTP%1 nevydala autorita, které program důvěřuje. "
                    "Zkontrolujte %2 souboru %3: soubor s certifikátem autority, která "
                    "certifikát serveru vydala.")
             .arg(w.smtp, Keys(smtp::section, {smtp::caFile}), w.ini);
     }},
    {Cause::smtpCertificateName,
     [](const Where& w) {
         return QStringLiteral(
                    "Certifikát serveru SMTP%1 zní na jiné jméno serveru. Zkontrolujte %2 "
                    "souboru %3: jméno, na které certifikát zní.")
             .arg(w.smtp, Keys(smtp::section, {smtp::server}), w.ini);
     }},
    {Cause::smtpCertificateExpired,
     [](const Where& w) {
         return QStringLiteral(
                    "Certifikát serveru SMTP%1 už neplatí (vypršel). Obraťte se na správce "
                    "serveru, ať ho obnoví; nastavení rozesílání je v pořádku.")
             .arg(w.smtp);
     }},
    {Cause::smtpTlsRequired,
     [](const Where& w) {
         return QStringLiteral(
                    "Server SMTP%1 vyžaduje šifrované spojení. Zkontrolujte %2 souboru %3: "
                    "starttls (port 587) nebo tls (port 465).")
             .arg(w.smtp, Keys(smtp::section, {smtp::security}), w.ini);
     }},
    {Cause::smtpNoStartTls,
     [](const Where& w) {
         return QStringLiteral(
                    "Server SMTP%1 nenabízí šifrování STARTTLS. Zkontrolujte %2 souboru %3: tls "
                    "pro port 465, starttls pro port 587.")
             .arg(w.smtp, Keys(smtp::section, {smtp::security, smtp::port}), w.ini);
     }},
    {Cause::smtpClearPassword,
     [](const Where& w) {
         return QStringLiteral(
                    "Heslo k serveru SMTP%1 by šlo po síti nešifrované, proto se program "
                    "nepřihlásil a nic neposlal. Zkontrolujte %2 souboru %3 (starttls nebo tls).")
             .arg(w.smtp, Keys(smtp::section, {smtp::security}), w.ini);
     }},
    {Cause::imapUnreachable,
     [](const Where& w) {
         return QStringLiteral(
                    "Server schránky odhlášení (IMAP) nepřijímá spojení nebo neodpovídá. "
                    "Zkontrolujte %1 souboru %2 a zda server běží.")
             .arg(Keys(contract::mailbox::section,
                       {contract::mailbox::server, contract::mailbox::port}),
                  w.ini);
     }},
    {Cause::imapTls,
     [](const Where& w) {
         return QStringLiteral(
                    "Zabezpečené spojení se schránkou odhlášení (IMAP) se nepodařilo navázat. "
                    "Zkontrolujte %1 souboru %2 a platnost certifikátu serveru.")
             .arg(Keys(contract::mailbox::section,
                       {contract::mailbox::security, contract::mailbox::caFile}),
                  w.ini);
     }},
    {Cause::imapLogin,
     [](const Where& w) {
         return QStringLiteral(
                    "Server schránky odhlášení (IMAP) odmítl přihlášení. Zkontrolujte %1 "
                    "souboru %2.")
             .arg(Keys(contract::mailbox::section,
                       {contract::mailbox::user, contract::mailbox::password}),
                  w.ini);
     }},
    {Cause::imapNoFolder,
     [](const Where& w) {
         return QStringLiteral("Složka schránky odhlášení neexistuje. Zkontrolujte %1 souboru %2.")
             .arg(Keys(contract::mailbox::section, {contract::mailbox::folder}), w.ini);
     }},
    {Cause::dkimKey,
     [](const Where& w) {
         return QStringLiteral(
                    "Klíč pro podpis DKIM nelze přečíst nebo to není klíč RSA. Zkontrolujte %1 "
                    "souboru %2.")
             .arg(Keys(contract::dkim::section, {contract::dkim::key}), w.ini);
     }},
    {Cause::imapClearPassword,
     [](const Where& w) {
         return QStringLiteral(
                    "Heslo ke schránce odhlášení (IMAP) by šlo po síti nešifrované, proto se "
                    "program nepřihlásil. Zkontrolujte %1 souboru %2 (starttls nebo tls).")
             .arg(Keys(contract::mailbox::section, {contract::mailbox::security}), w.ini);
     }},
};

// Checks the count against contract::causes and also each row's position. A Cause without its row,
// or a row out of order, therefore stops compilation instead of showing another cause's text.
constexpr bool CauseTextsComplete() {
    if (std::size(kCauseTexts) != std::size(contract::causes)) return false;
    for (std::size_t i = 0; i < std::size(kCauseTexts); ++i)
        if (kCauseTexts[i].cause != Cause(i)) return false;
    return true;
}
static_assert(CauseTextsComplete(), "every contract::Cause has its text, in the order of Cause");

// The cause the result file names, in Czech; empty when it names none this program
// knows (a newer mailer's), so that the mailer's own words stand alone.
QString CauseTextOf(const MailerResult& r) {
    // A cause that the file names but this program does not know comes back empty, and the callers
    // then fall back to the mailer's message.
    const std::optional<Cause> cause = r.file.cause();
    return cause ? CauseText(*cause, r.typ, r.stopRequested) : QString();
}

}  // namespace

QString ResultPath(const QString& typ) {
    return MailingDir(typ) + QDir::separator() + contract::file::result;
}

QString StopPath(const QString& typ) {
    return MailingDir(typ) + QDir::separator() + contract::file::stop;
}

// Only typ, hasFile and file are set here. started stays false and exitCode stays -1 until the
// caller fills them in, so a result passed on unchanged reads as a mailer that never started.
MailerResult ReadResult(const QString& typ) {
    MailerResult r;
    r.typ = typ;
    const std::optional<contract::ResultFile> file = contract::ResultFile::read(ResultPath(typ));
    r.hasFile = file.has_value();
    // Without a file, file keeps its default value; every text checks hasFile before it reads
    // file.
    if (file) r.file = *file;
    return r;
}

QString CauseText(Cause cause, const QString& typ, bool stopRequested) {
    // Where is built anew on each call, so the settings file and SMTP server are read at that
    // moment and a changed file shows in the next text.
    const Where where{typ, Native(SettingsPath(typ)), SmtpServer(typ), stopRequested};
    // There is no bounds check: cause must be one of the enumerated values, which the
    // static_assert ties to the rows.
    return kCauseTexts[std::size_t(cause)].text(where);
}

bool ControlSent(const MailerResult& r) {
    // Exit kExitAllSent is not enough on its own: without the result file the run still counts as
    // failed.
    return r.started && r.hasFile && r.exitCode == contract::kExitAllSent;
}

bool ControlStopped(const MailerResult& r) {
    // ControlSent needs kExitAllSent and Stopped needs kExitInterrupted, so a sent control e-mail
    // is never reported as stopped.
    return !ControlSent(r) && Stopped(r);
}

QString ControlFailureText(const MailerResult& r, const QString& mailerPath) {
    QString reason;
    if (!r.started) {
        reason = NotStartedText(mailerPath);
    } else if (!r.hasFile) {
        reason = NoResultText(r);
    } else if (Stopped(r)) {
        // A stop shows only its own text; the mailer's message is dropped.
        reason = CauseText(Cause::stopped, r.typ, r.stopRequested);
    } else if (const QString cause = CauseTextOf(r); !cause.isEmpty()) {
        // The mailer's own words stay as the last line, for whoever looks after the servers.
        reason = cause;
        // The known cause comes first, then after a blank line the mailer's message, which cause
        // texts such as Cause::settings refer to as the last line.
        if (!r.file.zprava.isEmpty()) reason += QStringLiteral("\n\n") + r.file.zprava;
    } else if (!r.file.zprava.isEmpty()) {
        reason = r.file.zprava;
    } else {
        // With neither a known cause nor a message, only the exit code is left to show.
        reason = QStringLiteral("Program pro rozesílání skončil s kódem ") +
                 QString::number(r.exitCode) + '.';
    }
    return QStringLiteral("Kontrolní email nebyl odeslán.\n") + reason;
}

CampaignReport CampaignReportFor(const MailerResult& r, const QString& label, bool dryRun,
                                 const QString& mailerPath) {
    CampaignReport report;
    const int code = r.exitCode;
    // Exit kExitSomeRefused counts as finished too: the run reached its end even though some
    // addresses refused the e-mail.
    report.finished = r.started && r.hasFile &&
                      (code == contract::kExitAllSent || code == contract::kExitSomeRefused);
    // An interrupted run with a result file is shown as an information box although it did not
    // finish; every other unfinished run, including one that never started or left no file, is an
    // error. For example, exit kExitInterrupted with a file gives finished false and error false.
    report.error =
        !report.finished && !(r.started && r.hasFile && code == contract::kExitInterrupted);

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
        // The dry-run line comes first and stands in for the success lines of kExitAllSent and
        // kExitSomeRefused, which are skipped in a dry run.
        if (dryRun) {
            lines << QStringLiteral("Zkušební běh (/TEST) kampaně ") + label +
                         QStringLiteral(
                             ": emaily se jen zapsaly do souborů, nic nebylo "
                             "odesláno ani zaznamenáno.");
        }
        // The switch below only words the first line; the stop decides which cause line follows
        // it.
        const bool stopped = Stopped(r);
        switch (code) {
            case contract::kExitAllSent:
                if (!dryRun)
                    lines << QStringLiteral("Kampaň ") + label + QStringLiteral(" je rozeslána.");
                break;
            case contract::kExitSomeRefused:
                if (!dryRun) {
                    lines << QStringLiteral("Kampaň ") + label +
                                 QStringLiteral(
                                     " je rozeslána, některé adresy ale email "
                                     "nepřijaly.");
                }
                break;
            case contract::kExitBadSettings:
                lines << QStringLiteral("Kampaň ") + label + QStringLiteral(" nebyla rozeslána.");
                break;
            case contract::kExitUnusable:
                lines << QStringLiteral("Rozesílání kampaně ") + label +
                             QStringLiteral(" se přerušilo.");
                break;
            case contract::kExitInterrupted:
                lines << QStringLiteral("Rozesílání kampaně ") + label +
                             QStringLiteral(" bylo zastaveno.");
                break;
            // An exit code outside the contract's named values is shown as it is.
            default:
                lines << QStringLiteral("Rozesílání kampaně ") + label +
                             QStringLiteral(" skončilo s kódem ") + QString::number(code) + '.';
                break;
        }
        if (stopped) {
            // What the mailer says of a stop is the user's own doing, told in their words.
            lines << CauseText(Cause::stopped, r.typ, r.stopRequested);
        } else if (const QString cause = CauseTextOf(r); !cause.isEmpty()) {
            lines << cause;
            // The mailer's message moves to lastLine so that it ends the box, after the re-run
            // hint as well.
            lastLine = r.file.zprava;
        } else if (!r.file.zprava.isEmpty()) {
            // For a cause unknown to this program, the mailer's message takes the cause line's
            // place instead of going last.
            lines << r.file.zprava;
        }
        // The run took the campaign over from one that had fallen silent (a computer that
        // went off in the middle of its run): who that was.
        if (!r.file.prevzato.isEmpty()) lines << r.file.prevzato;
        lines << QString();  // a blank line before the counts
        // In a dry run odeslano counts the messages written to files.
        lines << (dryRun ? QStringLiteral("Zapsáno do souborů: ") : QStringLiteral("Odesláno: ")) +
                     QString::number(r.file.odeslano) + QStringLiteral(" z ") +
                     QString::number(r.file.celkem);
        lines << QStringLiteral("Odmítnuto serverem: ") + QString::number(r.file.odmitnuto);
        QString invalid = QStringLiteral("Neplatné adresy: ") + QString::number(r.file.neplatne);
        // The list holds the caller's first invalid addresses, and ", …" marks that the file
        // counts more: 25 invalid with 20 listed gives those 20 followed by ", …".
        if (r.file.neplatne > 0 && !r.invalidAddresses.isEmpty()) {
            invalid += QStringLiteral(" – ") + r.invalidAddresses.join(QStringLiteral(", "));
            if (r.file.neplatne > r.invalidAddresses.size()) invalid += QStringLiteral(", …");
        }
        lines << invalid;
        QString uncertain = QStringLiteral(
                                "Nejisté (spojení se přerušilo po odeslání, znovu se "
                                "neposílají): ") +
                            QString::number(r.file.nejiste);
        // nejisteAdresy is added as the file holds it, with no check against the count.
        if (r.file.nejiste > 0 && !r.file.nejisteAdresy.isEmpty())
            uncertain += QStringLiteral(" – ") + r.file.nejisteAdresy;
        lines << uncertain;
        // The suppressed and bounced counts appear only when they are above zero; the other counts
        // are shown even at zero.
        if (r.file.potlaceno > 0)
            lines << QStringLiteral("Potlačeno: ") + QString::number(r.file.potlaceno);
        // Messages of the campaign (all its runs) that the receiving servers sent back later.
        if (r.file.vraceno > 0)
            lines << QStringLiteral("Vráceno (nedoručeno, hlášeno později): ") +
                         QString::number(r.file.vraceno);
        lines << QStringLiteral("Neodesláno: ") + QString::number(r.file.neodeslano);
        // The statement is offered only when the list above was cut short, since otherwise every
        // invalid address is already shown.
        if (r.file.neplatne > r.invalidAddresses.size() && !r.invalidAddresses.isEmpty() &&
            !r.invalidStatement.isEmpty()) {
            lines << QString()
                  << QStringLiteral("Všechny neplatné adresy vypíše v databázi hotel dotaz:")
                  << r.invalidStatement;
        }
    }
    // Each unfinished run gets the re-run hint, stopped runs and runs that never started or left
    // no file included.
    if (!report.finished) {
        lines << QString()
              << QStringLiteral(
                     "Rozesílání dokončíte, když kampaň spustíte znovu se stejným "
                     "označením: ") +
                     label;
    }
    // The mailer's own words end the box, after the hint.
    if (!lastLine.isEmpty()) lines << QString() << lastLine;
    report.text = lines.join(QLatin1Char('\n'));
    return report;
}

}  // namespace mailing
