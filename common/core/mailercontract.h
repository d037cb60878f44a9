#pragma once
// What the window program and the mailer `emailing` agree on, written once: the mailing
// directories and the mailer's command line, the sections and keys of its settings file
// emailing.ini, of the result file vysledek.ini and of the progress file prubeh.ini, the
// stop file, the exit codes, the database tables the mailer owns (the sent log and the
// suppression list) with their columns and values, and the database connection both
// take from the program's settings file. Both programs (and the tests' stand-in mailer)
// use these names, so that renaming one is a compile error on both sides.
#include <QString>

namespace contract {

// The kinds of mailing: each is the name of its mailing directory next to the program,
// the value of Kampan/Typ and of the sent log's column typ.
namespace mailingtype {
inline const QString hotel = QStringLiteral("emailing_hotel");
inline const QString wellness = QStringLiteral("emailing_wellness");
inline const QString ostatni = QStringLiteral("emailing_ostatni");
inline const QString ostatni2 = QStringLiteral("emailing_ostatni2");
}  // namespace mailingtype

// The files of a mailing directory.
namespace file {
#ifdef Q_OS_WIN
inline const QString mailer = QStringLiteral("emailing.exe");
#else
inline const QString mailer = QStringLiteral("emailing");
#endif
inline const QString settings = QStringLiteral("emailing.ini");
inline const QString result = QStringLiteral("vysledek.ini");
inline const QString progress = QStringLiteral("prubeh.ini");
inline const QString stop = QStringLiteral("emailing.stop");  // its presence asks for a stop
inline const QString log = QStringLiteral("emailing.log");
inline const QString preview = QStringLiteral("nahled.eml");  // /NAHLED= writes it
// The program's own settings file, one folder above the mailing directories.
inline const QString programSettings = QStringLiteral("hotelemailing.INI");
}  // namespace file

// The mailer's command line: none (a campaign), a control e-mail, a dry run, the mailbox.
namespace argument {
inline const QString control = QStringLiteral("/EML=");  // followed by the address
inline const QString test = QStringLiteral("/TEST");
inline const QString mailbox = QStringLiteral("/ODHLASENI");
// The message for one recipient written to the preview file, nothing sent or read from
// the database: /NAHLED=<address> [/JMENO=<name>].
inline const QString preview = QStringLiteral("/NAHLED=");
inline const QString previewName = QStringLiteral("/JMENO=");
}  // namespace argument

// The mailer's exit codes.
enum ExitCode {
    kExitAllSent = 0,      // every recipient was sent (or there was nobody to send to)
    kExitSomeRefused = 1,  // the campaign finished, but some recipients were not mailed
    kExitBadSettings = 2,  // bad arguments, settings, picture or recipient condition, or the
                           // campaign already runs elsewhere: nothing sent
    kExitUnusable = 3,     // the SMTP server, the database or the mailing folder unusable
    kExitInterrupted = 4,  // stopped before the end
};

// emailing.ini: the keys the window program writes and reads (the mailer has more).
namespace settings {
inline const QString email = QStringLiteral("Email");
inline const QString predmet = QStringLiteral("Predmet");
inline const QString picture = QStringLiteral("Picture");
inline const QString kontrolni = QStringLiteral("Kontrolni");
inline const QString proklik = QStringLiteral("Proklik");
// The e-mail's own bodies: UTF-8 files in the mailing directory (optional).
inline const QString textTemplate = QStringLiteral("TextSablona");
inline const QString htmlTemplate = QStringLiteral("HtmlSablona");
inline const QString data = QStringLiteral("Data");
inline const QString tabulka = QStringLiteral("Tabulka");
inline const QString sloupec = QStringLiteral("Sloupec");
inline const QString podminka = QStringLiteral("Podminka");
inline const QString kampan = QStringLiteral("Kampan");
inline const QString nazev = QStringLiteral("Nazev");
inline const QString vlozeno = QStringLiteral("Vlozeno");
inline const QString typ = QStringLiteral("Typ");
}  // namespace settings

// The database connection, section MySql of the program's settings file (the mailer's
// emailing.ini may name its own), and what both take when a key is missing.
namespace database {
inline const QString section = QStringLiteral("MySql");
inline const QString ip = QStringLiteral("IP");
inline const QString port = QStringLiteral("Port");
inline const QString user = QStringLiteral("User");
inline const QString password = QStringLiteral("Password");
inline const QString name = QStringLiteral("hotel");
inline constexpr int defaultPort = 3306;
inline const QString defaultUser = QStringLiteral("root");
inline const QString defaultPassword = QStringLiteral("resort");
}  // namespace database

// vysledek.ini, written by the mailer after every run.
namespace result {
inline const QString section = QStringLiteral("Vysledek");
inline const QString kod = QStringLiteral("Kod");
inline const QString beh = QStringLiteral("Beh");  // kontrola | kampan
inline const QString celkem = QStringLiteral("Celkem");
inline const QString odeslano = QStringLiteral("Odeslano");
inline const QString odmitnuto = QStringLiteral("Odmitnuto");
inline const QString neplatne = QStringLiteral("Neplatne");
inline const QString nejiste = QStringLiteral("Nejiste");
inline const QString potlaceno = QStringLiteral("Potlaceno");
inline const QString vraceno = QStringLiteral("Vraceno");
inline const QString neodeslano = QStringLiteral("Neodeslano");
inline const QString nejisteAdresy = QStringLiteral("NejisteAdresy");
inline const QString zprava = QStringLiteral("Zprava");
inline const QString pricina = QStringLiteral("Pricina");
// Beh
inline const QString control = QStringLiteral("kontrola");
inline const QString campaign = QStringLiteral("kampan");
}  // namespace result

// Pricina: why a run ended early, for the window program's explanation.
namespace cause {
inline const QString databaseUnreachable = QStringLiteral("databaze_nedostupna");
inline const QString databaseLost = QStringLiteral("databaze_spojeni");
inline const QString databaseAccess = QStringLiteral("databaze_pristup");
inline const QString databaseUnknown = QStringLiteral("databaze_neznama");
inline const QString condition = QStringLiteral("podminka");
inline const QString smtpUnreachable = QStringLiteral("smtp_nedostupny");
inline const QString smtpLogin = QStringLiteral("smtp_prihlaseni");
inline const QString smtpTls = QStringLiteral("smtp_tls");
inline const QString smtpTimeout = QStringLiteral("smtp_casovy_limit");
inline const QString smtpRefuses = QStringLiteral("smtp_odmita");
inline const QString file = QStringLiteral("soubor");
inline const QString settings = QStringLiteral("nastaveni");
inline const QString write = QStringLiteral("zapis");
inline const QString runsElsewhere = QStringLiteral("bezi_jinde");
inline const QString stopped = QStringLiteral("zastaveno");
}  // namespace cause

// prubeh.ini, kept up to date by the mailer while it runs.
namespace progress {
inline const QString section = QStringLiteral("Prubeh");
inline const QString beh = QStringLiteral("Beh");
inline const QString pid = QStringLiteral("Pid");
inline const QString krok = QStringLiteral("Krok");
inline const QString celkem = QStringLiteral("Celkem");
inline const QString zpracovano = QStringLiteral("Zpracovano");
inline const QString odeslano = QStringLiteral("Odeslano");
inline const QString odlozeno = QStringLiteral("Odlozeno");
inline const QString dalsiPokus = QStringLiteral("DalsiPokus");
}  // namespace progress

// The sent log: one row per stored address a campaign dealt with.
namespace sentlog {
inline const QString table = QStringLiteral("emladr_odeslano");
inline const QString kampan = QStringLiteral("kampan");
inline const QString typ = QStringLiteral("typ");
inline const QString vlozeno = QStringLiteral("vlozeno");
inline const QString email = QStringLiteral("email");
inline const QString stav = QStringLiteral("stav");
inline const QString messageId = QStringLiteral("message_id");
inline const QString note = QStringLiteral("poznamka");  // the server's reply, or why
// When the row was written (rows of runs before the column came have none).
inline const QString sentAt = QStringLiteral("odeslano_kdy");
// The key on (typ, kampan, vlozeno) that finds a campaign's rows.
inline const QString campaignKey = QStringLiteral("kampane");
// stav
inline const QString sent = QStringLiteral("odeslano");
inline const QString refused = QStringLiteral("odmitnuto");
inline const QString invalid = QStringLiteral("neplatna");
inline const QString uncertain = QStringLiteral("nejiste");
inline const QString suppressed = QStringLiteral("potlaceno");
inline const QString bounced = QStringLiteral("vraceno");
}  // namespace sentlog

// The suppression list: addresses never mailed again.
namespace suppression {
inline const QString table = QStringLiteral("emladr_odhlaseno");
inline const QString email = QStringLiteral("email");
inline const QString kdy = QStringLiteral("kdy");
inline const QString duvod = QStringLiteral("duvod");
// duvod
inline const QString unsubscribed = QStringLiteral("odhlaseni");
inline const QString bounced = QStringLiteral("trvala_chyba");
inline const QString manual = QStringLiteral("rucne");
}  // namespace suppression

}  // namespace contract
