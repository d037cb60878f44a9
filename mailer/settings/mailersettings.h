#pragma once
// The command line and the settings file emailing.ini of one mailing directory.
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "dkim.h"
#include "language.h"
#include "mailbox.h"
#include "mailercontract.h"
#include "settingserror.h"
#include "smtpclient.h"

namespace mailer {

// Exit codes of the mailer (see mailercontract.h).
using contract::ExitCode;
using contract::kExitAllSent;
using contract::kExitBadSettings;
using contract::kExitInterrupted;
using contract::kExitSomeRefused;
using contract::kExitUnusable;

struct Arguments {
    bool help = false;
    bool control = false;          // /EML=<address>[, <address>...]
    bool test = false;             // /TEST
    bool mailbox = false;          // /ODHLASENI: read the unsubscribe and bounce mailbox only
    bool preview = false;          // /NAHLED=<address>: write the message for one row to a file
    QStringList controlAddresses;  // one control e-mail to each
    QString previewAddress;
    QString previewName;  // /JMENO=<name>: the row's name for {jmeno}
    // /OSLOVENI=<greeting>: the row's corrected {osloveni}; empty: none
    QString previewGreeting;
    // /VYZKOUSET=smtp | imap | dkim: a test of that connection only; empty: none
    QString probe;
    bool passwordFromInput = false;  // /HESLO=-: the probed server's password on stdin
    // /JAZYK=<code>: the language of the preview or of the control e-mails; none: the
    // preview Czech, each control e-mail its guest's.
    std::optional<Language> language;
};

// A language other than Czech with its own subject ([Email] Predmet_<code>), and so its own
// texts.
struct LanguageSettings {
    Language language = Language::Czech;
    QString subject;           // Predmet_<code>
    QString textTemplatePath;  // the Czech template's name with .<code>; empty: none
    QString htmlTemplatePath;
    QString reason;    // Duvod_<code>; empty: the language's default
    QString greeting;  // Osloveni_<code>, else the language's neutral greeting
};

// Throws SettingsError for anything it does not know.
Arguments parseArguments(const QStringList& arguments);
// A name the recipient table may have in a statement: a name, or a quoted name,
// optionally with its database.
bool isTableName(const QString& name);
QString usageText();

struct MailerSettings {
    QString mailingDir;
    QString iniPath;

    // [Email]
    QString subject;         // Predmet
    QString picturePath;     // Picture, made absolute against the mailing directory
    QString controlAddress;  // Kontrolni
    QString clickUrl;        // Proklik
    // TextSablona, HtmlSablona: the resort's own bodies (optional), absolute paths;
    // Duvod: why the guest receives the message (the footer's line).
    QString textTemplatePath;
    QString htmlTemplatePath;
    QString reason;
    // Prilohy: files attached to every message (optional), absolute paths.
    QStringList attachmentPaths;
    // Osloveni: {osloveni} where the name gives no sure greeting ("Dobrý den" when unset).
    QString greeting;
    // The other languages with their own texts, in the order of kLanguages.
    std::vector<LanguageSettings> languages;
    // [Data]
    QString table;      // Tabulka
    QString condition;  // Podminka
    // [Kampan]
    QString campaign;  // Nazev
    QString inserted;  // Vlozeno, "yyyy-mm-dd hh:nn:ss"
    QString type;      // Typ
    // [Smtp]
    SmtpSettings smtp;
    QString senderName;   // JmenoOdesilatele
    QString replyTo;      // OdpovedetNa
    QString unsubscribe;  // Odhlaseni: the service's https: address, or an older mailto:
    // The mailto: address beside it ("mailto:<address>"): OdhlaseniEmail; without it, for
    // an https: Odhlaseni, [Odhlaseni] Uzivatel when it is an address, else OdpovedetNa,
    // else Odesilatel. Empty beside an older mailto: Odhlaseni.
    QString unsubscribeMail;
    // The mailto: address that the mailbox of unsubscribes reads requests to: OdhlaseniEmail
    // or a mailto: Odhlaseni, never one of the stand-ins above (replies to the sender
    // would unsubscribe their writers); else Odhlaseni as it is.
    QString unsubscribeRequests;
    int perMinute = 0;    // ZpravZaMinutu, 0 = no limit
    int connections = 1;  // Spojeni
    // OpakovaniSekund: the waits before the further attempts at a recipient refused for
    // now (4xx, as greylisting servers answer), 1, 5, 10 and 20 minutes by default.
    std::vector<int> retrySeconds{60, 300, 600, 1200};
    // LimitKontroly: the control run's verdict within, seconds, a greylisting server's
    // waits included (such servers take a new sender after one to five minutes).
    int controlTimeLimit = 600;
    // OpakovaniSpojeni: the waits before trying a message again over a new connection
    // after the old one broke off (or the server said 421), in milliseconds; 1, 2, 4, 8
    // and 16 seconds by default.
    std::vector<int> reconnectWaitsMs{1000, 2000, 4000, 8000, 16000};
    // [Odhlaseni]: the mailbox of unsubscribes and bounces (optional)
    MailboxSettings mailbox;
    // [DKIM]: the signature of every message (optional)
    DkimSettings dkim;
    // The database: [MySql] of ../hotelemailing.INI, or of emailing.ini when it has an
    // IP (see loadDatabaseSettings).
    QString dbSource;  // the file the settings came from
    QString dbHost;
    int dbPort = 3306;
    QString dbUser;
    QString dbPassword;
    bool dbTls = false;  // TLS=1: encrypted, the certificate checked against CA
    QString dbCaFile;    // CA, absolute; empty: the system's CAs
};

// Reads emailing.ini of the mailing directory and checks what the run needs: the
// message keys always, the SMTP keys unless `test`, the data and campaign keys for a
// campaign run. Throws SettingsError.
MailerSettings loadSettings(const QString& mailingDir, const Arguments& arguments);

// The database connection of a campaign run: section [MySql] (IP, Port, User,
// Password) of the program's settings file hotelemailing.INI one folder above the
// mailing directory (its name compared without regard to letter case), the file the
// window program reads too; emailing.ini's own [MySql] when it has an IP. When both
// name a connection and differ in IP, Port or User, or when neither names one:
// SettingsError. Missing keys: Port 3306, User root, Password as in the window program.
void loadDatabaseSettings(MailerSettings& settings);

// OdhlaseniEmail as a mailto: address ("adresa@hotel.cz" or "mailto:adresa@hotel.cz");
// empty when not set.
QString mailtoOf(const QString& setting);

// The directory of the executable as it was invoked (symbolic links not resolved).
QString mailingDirectory(const char* argv0);

}  // namespace mailer
