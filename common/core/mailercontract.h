#pragma once
// What the window program and the mailer `emailing` agree on, written once: the mailing
// directories and the mailer's command line, the sections and keys of its settings file
// emailing.ini, of the result file vysledek.ini and of the progress file prubeh.ini, the
// stop file, the exit codes, the database tables the mailer owns (the sent log, the
// suppression list and the corrected greetings) with their columns and values, and the
// database connection both take from the program's settings file. Both programs (and the
// tests' stand-in mailer) use these names, so that renaming one is a compile error on both
// sides. The result
// file itself is read and written through one type, ResultFile (resultfile.h).
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringTokenizer>
#include <QStringView>
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>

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
// A control e-mail to one address, or to each of several separated by ", " or ";"
// (controlAddresses below): /EML=<address>[, <address>...].
inline const QString control = QStringLiteral("/EML=");
// What the window program puts between the control addresses.
inline const QString controlSeparator = QStringLiteral(", ");
inline const QString test = QStringLiteral("/TEST");
inline const QString mailbox = QStringLiteral("/ODHLASENI");
// The message for one recipient written to the preview file, nothing sent or read from
// the database: /NAHLED=<address> [/JMENO=<name>] [/OSLOVENI=<greeting>].
inline const QString preview = QStringLiteral("/NAHLED=");
inline const QString previewName = QStringLiteral("/JMENO=");
// The row's corrected greeting (emladr_osloveni), which the preview cannot read itself.
inline const QString previewGreeting = QStringLiteral("/OSLOVENI=");
// A test of a connection for the settings window: /VYZKOUSET=smtp | imap | dkim. It
// connects for real (for dkim: reads the key), sends nothing, writes nothing to the
// database, answers within probeSeconds and writes its verdict to the result file (Beh
// result::probe; Kod 0 with what it found in Zprava, or the cause and the Czech sentence)
// and to standard output.
inline const QString probe = QStringLiteral("/VYZKOUSET=");
inline const QString probeSmtp = QStringLiteral("smtp");
inline const QString probeImap = QStringLiteral("imap");
inline const QString probeDkim = QStringLiteral("dkim");
inline constexpr int probeSeconds = 10;
// /HESLO=-: the password of the probed server is the first line of standard input (one
// not saved yet), never on the command line or in the environment.
inline const QString password = QStringLiteral("/HESLO=");
inline const QString passwordFromInput = QStringLiteral("-");
// The language of a preview or of the control e-mails (cs, sk, de, pl, en): /JAZYK=de.
// Without it a preview is Czech and a control e-mail is in the language of its guest.
inline const QString language = QStringLiteral("/JAZYK=");
}  // namespace argument

// The control addresses of /EML= (and of [Email] Kontrolni): the parts between commas and
// semicolons, without surrounding blanks, the empty ones left out, each once (without
// regard to letter case), in their order.
inline QStringList controlAddresses(QStringView text) {
    QStringList out;
    for (QStringView part : text.tokenize(u',')) {
        for (QStringView address : part.tokenize(u';')) {
            address = address.trimmed();
            if (address.isEmpty()) continue;
            if (!out.contains(address.toString(), Qt::CaseInsensitive)) out << address.toString();
        }
    }
    return out;
}

// The file names of [Email] Prilohy: the parts between semicolons without surrounding
// blanks and quotes, the empty ones left out, in their order.
inline QStringList attachmentNames(QStringView text) {
    QStringList out;
    for (QStringView part : text.tokenize(u';')) {
        part = part.trimmed();
        if (part.size() >= 2 && part.startsWith(u'"') && part.endsWith(u'"'))
            part = part.mid(1, part.size() - 2).trimmed();
        if (!part.isEmpty()) out << part.toString();
    }
    return out;
}

// How large the attachments of one message may be, all files together (their own bytes;
// base64 makes the message a third larger): above the warning most servers still take
// it, but many guests' mailboxes refuse it; above the limit the mailer sends nothing and
// the window program does not let the files be chosen.
namespace attachment {
constexpr qint64 warningBytes = 5 * 1024 * 1024;
constexpr qint64 limitBytes = 10 * 1024 * 1024;
// A size as the two programs show it: "850 kB", "1,2 MB" (1 MB = 1024 kB).
inline QString sizeText(qint64 bytes) {
    if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1024 * 1024) return QString::number((bytes + 1023) / 1024) + QStringLiteral(" kB");
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1).replace(u'.', u',') +
           QStringLiteral(" MB");
}
// The MIME type of a file the mailer attaches, by its first bytes: a PDF, a JPEG or a PNG;
// empty for any other kind, which the mailer refuses.
inline QByteArray typeOf(const QByteArray& start) {
    if (start.startsWith("%PDF-")) return QByteArrayLiteral("application/pdf");
    if (start.startsWith("\xFF\xD8\xFF")) return QByteArrayLiteral("image/jpeg");
    if (start.startsWith("\x89PNG\r\n\x1a\n")) return QByteArrayLiteral("image/png");
    return {};
}
}  // namespace attachment

// The mailer's exit codes.
enum ExitCode {
    kExitAllSent = 0,      // every recipient was sent (or there was nobody to send to)
    kExitSomeRefused = 1,  // the campaign finished, but some recipients were not mailed
    kExitBadSettings = 2,  // bad arguments, settings, picture or recipient condition, or the
                           // campaign already runs elsewhere: nothing sent
    kExitUnusable = 3,     // the SMTP server, the database or the mailing folder unusable
    kExitInterrupted = 4,  // stopped before the end
};

// emailing.ini: the sections [Email], [Data] and [Kampan] with their keys, which the
// window program writes and the mailer reads.
namespace settings {
inline const QString email = QStringLiteral("Email");
inline const QString predmet = QStringLiteral("Predmet");
inline const QString picture = QStringLiteral("Picture");
inline const QString kontrolni = QStringLiteral("Kontrolni");
inline const QString proklik = QStringLiteral("Proklik");
// The e-mail's own bodies: UTF-8 files in the mailing directory (optional).
inline const QString textTemplate = QStringLiteral("TextSablona");
inline const QString htmlTemplate = QStringLiteral("HtmlSablona");
inline const QString reason = QStringLiteral("Duvod");  // why the guest gets the message
// The greeting of {osloveni} where the guest's name does not tell a sure one.
inline const QString osloveni = QStringLiteral("Osloveni");
inline const QString defaultOsloveni = QStringLiteral("Dobrý den");  // Osloveni unset
// Files attached to every message (PDF, JPG, PNG): names separated by ";", each relative to
// the mailing directory or absolute, in quotes where it has blanks at its ends (optional).
inline const QString attachments = QStringLiteral("Prilohy");
inline const QString attachmentSeparator = QStringLiteral(";");
inline const QString data = QStringLiteral("Data");
inline const QString tabulka = QStringLiteral("Tabulka");
inline const QString sloupec = QStringLiteral("Sloupec");
inline const QString podminka = QStringLiteral("Podminka");
inline const QString kampan = QStringLiteral("Kampan");
inline const QString nazev = QStringLiteral("Nazev");
inline const QString vlozeno = QStringLiteral("Vlozeno");
inline const QString typ = QStringLiteral("Typ");
}  // namespace settings

// emailing.ini, [Smtp]: the server the mailer sends through and how. The window program
// names these keys in its explanations and makes CertifikatCA absolute for the preview.
namespace smtp {
inline const QString section = QStringLiteral("Smtp");
inline const QString server = QStringLiteral("Server");
inline const QString port = QStringLiteral("Port");
inline const QString security = QStringLiteral("Zabezpeceni");  // none | starttls | tls
inline const QString caFile = QStringLiteral("CertifikatCA");
inline const QString user = QStringLiteral("Uzivatel");
inline const QString password = QStringLiteral("Heslo");
inline const QString sender = QStringLiteral("Odesilatel");
inline const QString senderName = QStringLiteral("JmenoOdesilatele");
inline const QString replyTo = QStringLiteral("OdpovedetNa");
// The https: address of the unsubscribe service (emailing-odhlaseni), which the mailer
// gives each message with the guest's token; an older mailto: address still works.
inline const QString unsubscribe = QStringLiteral("Odhlaseni");
// The mailto: address of unsubscribe requests by e-mail (empty: [Odhlaseni] Uzivatel
// when it is an address, else OdpovedetNa, else Odesilatel).
inline const QString unsubscribeMail = QStringLiteral("OdhlaseniEmail");
inline const QString perMinute = QStringLiteral("ZpravZaMinutu");
inline const QString connections = QStringLiteral("Spojeni");
inline const QString retrySeconds = QStringLiteral("OpakovaniSekund");
inline const QString controlTimeLimit = QStringLiteral("LimitKontroly");
inline const QString reconnectWaits = QStringLiteral("OpakovaniSpojeni");
inline const QString ehlo = QStringLiteral("Ehlo");
// "ano": the password may go over an unencrypted connection (Zabezpeceni none); by
// default the mailer never sends it so.
inline const QString clearPassword = QStringLiteral("HesloBezSifrovani");
inline const QString yes = QStringLiteral("ano");
inline const QString no = QStringLiteral("ne");
}  // namespace smtp

// emailing.ini, [DKIM]: the signature of every message (optional).
namespace dkim {
inline const QString section = QStringLiteral("DKIM");
inline const QString domain = QStringLiteral("Domena");
inline const QString selector = QStringLiteral("Selektor");
inline const QString key = QStringLiteral("Klic");  // the private key's PEM file
}  // namespace dkim

// emailing.ini, [Odhlaseni]: the IMAP mailbox of unsubscribes and bounces (optional).
namespace mailbox {
inline const QString section = QStringLiteral("Odhlaseni");
inline const QString server = QStringLiteral("Server");
inline const QString port = QStringLiteral("Port");
inline const QString security = QStringLiteral("Zabezpeceni");
inline const QString caFile = QStringLiteral("CertifikatCA");
inline const QString user = QStringLiteral("Uzivatel");
inline const QString password = QStringLiteral("Heslo");
inline const QString folder = QStringLiteral("Slozka");
// "ano": the password may go over an unencrypted connection (Zabezpeceni none), as in
// [Smtp]; by default the mailer never sends it so.
inline const QString clearPassword = QStringLiteral("HesloBezSifrovani");
}  // namespace mailbox

// The database connection, section MySql of the program's settings file (the mailer's
// emailing.ini may name its own), and what both take when a key is missing.
namespace database {
inline const QString section = QStringLiteral("MySql");
inline const QString ip = QStringLiteral("IP");
inline const QString port = QStringLiteral("Port");
inline const QString user = QStringLiteral("User");
inline const QString password = QStringLiteral("Password");
// TLS=1: the connection is encrypted and the server's certificate checked against the CA
// file of CA (a PEM file, relative to the settings file's folder; empty: the system's).
inline const QString tls = QStringLiteral("TLS");
inline const QString caFile = QStringLiteral("CA");
inline const QString name = QStringLiteral("hotel");
inline constexpr int defaultPort = 3306;
inline const QString defaultUser = QStringLiteral("root");
inline const QString defaultPassword = QStringLiteral("resort");
}  // namespace database

// vysledek.ini, written by the mailer after every run.
// Each key of [Vysledek], in the order the file holds them: the field of
// contract::ResultFile that holds it (resultfile.h), the key's name and the field's kind
// (Code: the exit code, -1 when unreadable; Count: a number, 0 when missing; Text). A key
// added here is written by the mailer and read by the window program and the tests'
// stand-in mailer, which all go through ResultFile.
#define EMAILING_RESULT_KEYS(KEY)                                                        \
    KEY(kod, "Kod", Code)                                                                 \
    KEY(beh, "Beh", Text) /* result::control or result::campaign */                      \
    KEY(celkem, "Celkem", Count)                                                          \
    KEY(odeslano, "Odeslano", Count)                                                      \
    KEY(odmitnuto, "Odmitnuto", Count)                                                    \
    KEY(neplatne, "Neplatne", Count)                                                      \
    KEY(nejiste, "Nejiste", Count)                                                        \
    KEY(potlaceno, "Potlaceno", Count)                                                    \
    KEY(vraceno, "Vraceno", Count) /* reported back as not delivered */                  \
    KEY(neodeslano, "Neodeslano", Count)                                                  \
    KEY(nejisteAdresy, "NejisteAdresy", Text) /* the first uncertain, ", " between */    \
    KEY(zprava, "Zprava", Text)   /* the mailer's own words of what stopped the run */   \
    KEY(pricina, "Pricina", Text) /* causeKey() of what stopped it; empty: nothing */      \
    KEY(prevzato, "Prevzato", Text) /* taken over from a run fallen silent: from whom */

namespace result {
inline const QString section = QStringLiteral("Vysledek");
#define EMAILING_RESULT_KEY_NAME(field, name, kind) inline const QString field = QStringLiteral(name);
EMAILING_RESULT_KEYS(EMAILING_RESULT_KEY_NAME)
#undef EMAILING_RESULT_KEY_NAME
// Beh
inline const QString control = QStringLiteral("kontrola");
inline const QString campaign = QStringLiteral("kampan");
inline const QString probe = QStringLiteral("zkouska");  // /VYZKOUSET=
}  // namespace result

// Pricina: why a run ended early, for the window program's explanation. A new cause is
// a value here with its row in causes below, and its Czech text in the window program.
enum class Cause {
    databaseUnreachable,
    databaseLost,
    databaseAccess,
    databaseUnknown,
    condition,
    smtpUnreachable,
    smtpLogin,
    smtpTls,
    smtpTimeout,
    smtpRefuses,
    file,
    settings,
    write,
    runsElsewhere,
    stopped,
    // A control e-mail the server kept refusing for now (greylisting) until the time
    // limit passed: the server is there and answers, it only asks to try later.
    smtpGreylisted,
    // The database server takes no writes (read_only: a replica).
    databaseReadOnly,
    // The sent log's storage engine is not replicated by the cluster (not InnoDB).
    databaseEngine,
    // An attachment is missing, unreadable, of a kind the mailer does not send, or the
    // attachments together are too large: nothing sent.
    attachment,
    // The relay's certificate: of an authority not trusted (CertifikatCA), made out for
    // another name (Server), expired (the relay's administrator).
    smtpCertificateAuthority,
    smtpCertificateName,
    smtpCertificateExpired,
    // Zabezpeceni: the server wants STARTTLS and it is none; it is starttls and the server
    // offers none.
    smtpTlsRequired,
    smtpNoStartTls,
    // A password set with Zabezpeceni none, without HesloBezSifrovani=ano: not sent.
    smtpClearPassword,
    // /VYZKOUSET=imap: the mailbox's server cannot be reached (or does not answer), its
    // TLS fails, it refuses the login, its folder (Slozka) does not exist.
    imapUnreachable,
    imapTls,
    imapLogin,
    imapNoFolder,
    // /VYZKOUSET=dkim: the key cannot be read or is no RSA key.
    dkimKey,
    // The mailbox's password set with Zabezpeceni none, without its HesloBezSifrovani=ano:
    // the mailer does not log in.
    imapClearPassword,
};

// Each cause with its value of Pricina, in the order of Cause.
struct CauseName {
    Cause cause;
    QStringView key;
};
inline constexpr CauseName causes[] = {
    {Cause::databaseUnreachable, u"databaze_nedostupna"},
    {Cause::databaseLost, u"databaze_spojeni"},
    {Cause::databaseAccess, u"databaze_pristup"},
    {Cause::databaseUnknown, u"databaze_neznama"},
    {Cause::condition, u"podminka"},
    {Cause::smtpUnreachable, u"smtp_nedostupny"},
    {Cause::smtpLogin, u"smtp_prihlaseni"},
    {Cause::smtpTls, u"smtp_tls"},
    {Cause::smtpTimeout, u"smtp_casovy_limit"},
    {Cause::smtpRefuses, u"smtp_odmita"},
    {Cause::file, u"soubor"},
    {Cause::settings, u"nastaveni"},
    {Cause::write, u"zapis"},
    {Cause::runsElsewhere, u"bezi_jinde"},
    {Cause::stopped, u"zastaveno"},
    {Cause::smtpGreylisted, u"smtp_pozdeji"},
    {Cause::databaseReadOnly, u"databaze_jen_cteni"},
    {Cause::databaseEngine, u"databaze_typ_tabulky"},
    {Cause::attachment, u"priloha"},
    {Cause::smtpCertificateAuthority, u"smtp_certifikat_autorita"},
    {Cause::smtpCertificateName, u"smtp_certifikat_jmeno"},
    {Cause::smtpCertificateExpired, u"smtp_certifikat_platnost"},
    {Cause::smtpTlsRequired, u"smtp_vyzaduje_tls"},
    {Cause::smtpNoStartTls, u"smtp_bez_starttls"},
    {Cause::smtpClearPassword, u"smtp_heslo_nesifrovane"},
    {Cause::imapUnreachable, u"imap_nedostupny"},
    {Cause::imapTls, u"imap_tls"},
    {Cause::imapLogin, u"imap_prihlaseni"},
    {Cause::imapNoFolder, u"imap_slozka"},
    {Cause::dkimKey, u"dkim_klic"},
    {Cause::imapClearPassword, u"imap_heslo_nesifrovane"},
};

constexpr bool causesInOrder() {
    for (std::size_t i = 0; i < std::size(causes); ++i)
        if (causes[i].cause != Cause(i)) return false;
    return true;
}
static_assert(causesInOrder(), "contract::causes lists every Cause once, in its order");

// The value of Pricina for a cause.
inline QString causeKey(Cause cause) {
    return causes[std::size_t(cause)].key.toString();
}

// The cause Pricina names; nothing for an empty value or one this build does not know
// (a newer mailer's).
inline std::optional<Cause> causeFromKey(QStringView key) {
    for (const CauseName& c : causes)
        if (c.key == key) return c.cause;
    return std::nullopt;
}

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
// The table as whichever program needs it first creates it. The address column compares
// without regard to letter case and trailing blanks; the mailer stores and compares the
// lower-case form without blanks anyway.
inline QString createStatement() {
    return QStringLiteral("create table if not exists ") + table +
           QStringLiteral(
               " (\n"
               "  id int unsigned not null auto_increment primary key,\n"
               "  email varchar(255) not null,\n"
               "  kdy datetime not null,\n"
               "  duvod varchar(16) not null default 'rucne',\n"
               "  poznamka varchar(255) not null default '',\n"
               "  unique key email (email)\n"
               ") engine=InnoDB default character set utf8mb4 collate utf8mb4_general_ci");
}
}  // namespace suppression

// The installation's secrets, made by whichever program needs one first: the key of the
// unsubscribe links' tokens (32 random bytes as hexadecimal digits), which only the mailer
// and the unsubscribe service read and never put into a message.
namespace secret {
inline const QString table = QStringLiteral("emladr_tajemstvi");
inline const QString name = QStringLiteral("nazev");
inline const QString value = QStringLiteral("hodnota");
inline const QString kdy = QStringLiteral("kdy");
// nazev of the unsubscribe links' key
inline const QString unsubscribe = QStringLiteral("odhlaseni");
inline QString createStatement() {
    return QStringLiteral("create table if not exists ") + table +
           QStringLiteral(
               " (\n"
               "  nazev varchar(32) not null primary key,\n"
               "  hodnota varchar(255) not null,\n"
               "  kdy datetime not null\n"
               ") engine=InnoDB default character set ascii collate ascii_bin");
}
}  // namespace secret

// The unsubscribe service emailing-odhlaseni: the query parameter of its links that holds
// the token, and the body of a one-click request (RFC 8058).
namespace unsubscribeservice {
inline const QString tokenParameter = QStringLiteral("t");
inline const QString oneClickBody = QStringLiteral("List-Unsubscribe=One-Click");
}  // namespace unsubscribeservice

// Greetings corrected by hand: the {osloveni} of one address, which wins over the greeting
// the mailer reads from the name and over the mailing's own. Written by the window
// program's preview, read once per run by the mailer.
namespace greeting {
inline const QString table = QStringLiteral("emladr_osloveni");
inline const QString email = QStringLiteral("email");
inline const QString osloveni = QStringLiteral("osloveni");
inline const QString kdo = QStringLiteral("kdo");  // who wrote the correction
inline const QString kdy = QStringLiteral("kdy");
// The form an address is stored and looked up in: without surrounding blanks, in lower
// case, as the suppression list keeps it.
inline QString key(const QString& address) {
    return address.trimmed().toLower();
}
// The table as whichever program needs it first creates it.
inline QString createStatement() {
    return QStringLiteral("create table if not exists ") + table +
           QStringLiteral(
               " (\n"
               "  email varchar(255) not null primary key,\n"
               "  osloveni varchar(255) not null,\n"
               "  kdo varchar(64) not null default '',\n"
               "  kdy datetime not null\n"
               ") engine=InnoDB default character set utf8mb4 collate utf8mb4_general_ci");
}
}  // namespace greeting

// The languages of the campaign e-mail besides Czech (sk, de, pl, en). Czech keeps the keys
// and files it has; another language has its own subject, greeting and footer line under
// the Czech key with "_<code>" (Predmet_de, Osloveni_de, Duvod_de) and its own template
// files named as the Czech ones with ".<code>" before the extension (sablona.de.txt next
// to sablona.txt). A language counts as having a template when its subject is set;
// without one its guests get the Czech e-mail.
namespace language {
inline const QString czech = QStringLiteral("cs");
// [Email] <key>_<code>: the key of a language; Czech's is the key itself.
inline QString key(const QString& czechKey, const QString& code) {
    return code.isEmpty() || code == czech ? czechKey : czechKey + u'_' + code;
}
// The template file of a language: "sablona.txt" → "sablona.de.txt" (a name without an
// extension gets ".de" at its end); Czech's is the file itself.
inline QString templateFile(const QString& czechFile, const QString& code) {
    if (czechFile.isEmpty() || code.isEmpty() || code == czech) return czechFile;
    const qsizetype slash = std::max(czechFile.lastIndexOf(u'/'), czechFile.lastIndexOf(u'\\'));
    const qsizetype dot = czechFile.lastIndexOf(u'.');
    if (dot <= slash + 1) return czechFile + u'.' + code;
    return czechFile.left(dot) + u'.' + code + czechFile.mid(dot);
}
// The program's settings file, [Jazyky]: nationality (hotel.narod) = language code, "*"
// for the nationalities not named (SK=sk, D=de, A=de, CH=de, PL=pl, ČR=cs, CZ=cs, *=en
// when the section is missing). With the section the hotel list takes the guests of the
// nationalities it names (all of them with "*"), without it the Czech guests only.
inline const QString section = QStringLiteral("Jazyky");
inline const QString others = QStringLiteral("*");
// The language of each address: the hotel list writes it from the latest stay's
// nationality, the mailer reads it once per run. An address without a row is Czech.
inline const QString table = QStringLiteral("emladr_jazyk");
inline const QString email = QStringLiteral("email");  // as contract::greeting::key()
inline const QString jazyk = QStringLiteral("jazyk");
inline const QString kdy = QStringLiteral("kdy");
inline QString createStatement() {
    return QStringLiteral("create table if not exists ") + table +
           QStringLiteral(
               " (\n"
               "  email varchar(255) not null primary key,\n"
               "  jazyk char(2) not null,\n"
               "  kdy datetime not null\n"
               ") engine=InnoDB default character set utf8mb4 collate utf8mb4_general_ci");
}
}  // namespace language

}  // namespace contract
