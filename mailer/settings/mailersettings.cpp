/*
 * Turns the command line and emailing.ini into the Arguments and MailerSettings a run works from,
 * refusing anything unusable with a SettingsError whose text is meant for the user. parseArguments
 * checks each argument, then the combinations of run modes. loadSettings takes those Arguments and
 * reads only the keys the chosen run needs, in a fixed order: the IMAP mailbox first (the mailbox
 * run stops there), then the e-mail texts and languages, then list, campaign and database for a
 * campaign run, then SMTP, DKIM and the waits, and last the sender and unsubscribe addresses.
 * mailtoOf gives the mailto: form of a setting, and mailingDirectory finds the program's
 * directory.
 */
#include "mailersettings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "message.h"
#include "profile.h"
#include "secrets.h"

namespace mailer {

// Accepts a table name, or a database and a table joined by one dot. Each part is either
// backquoted (any characters but a backquote, at least one) or made of ASCII letters, digits, _
// and $. So hotel.`guest list` passes, while guest list (a blank without quotes) and a.b.c (two
// dots) fail.
bool isTableName(const QString& name) {
    static const QRegularExpression tableName(
        "^(`[^`]+`|[A-Za-z0-9_$]+)(\\.(`[^`]+`|[A-Za-z0-9_$]+))?$");
    return tableName.match(name).hasMatch();
}

// Each argument goes to the first branch it fits, matched whole or by its prefix, without regard
// to letter case (--help, -h and /? only exactly); an argument no branch takes is refused. A
// repeated argument simply replaces the earlier value, except the control one, which may appear
// only once. The mode combinations are checked after all arguments are read, so their order on the
// line does not matter.
Arguments parseArguments(const QStringList& arguments) {
    Arguments a;
    bool sawControl = false;
    for (const QString& arg : arguments) {
        if (arg == "--help" || arg == "-h" || arg == "/?") {
            a.help = true;
        } else if (arg.compare(contract::argument::test, Qt::CaseInsensitive) == 0) {
            a.test = true;
        } else if (arg.compare(contract::argument::mailbox, Qt::CaseInsensitive) == 0) {
            a.mailbox = true;
        } else if (arg.startsWith(contract::argument::preview, Qt::CaseInsensitive)) {
            QString address = arg.mid(contract::argument::preview.size()).trimmed();
            if (address.size() >= 2 && address.startsWith('"') && address.endsWith('"'))
                address = address.mid(1, address.size() - 2).trimmed();
            if (!isUsableAddress(address)) throw SettingsError("Chybná adresa náhledu: " + address);
            a.preview = true;
            a.previewAddress = address;
        } else if (arg.startsWith(contract::argument::previewName, Qt::CaseInsensitive)) {
            // The name keeps its blanks, inside quotes or not, and is not checked.
            QString name = arg.mid(contract::argument::previewName.size());
            if (name.size() >= 2 && name.startsWith('"') && name.endsWith('"'))
                name = name.mid(1, name.size() - 2);
            a.previewName = name;
        } else if (arg.startsWith(contract::argument::previewGreeting, Qt::CaseInsensitive)) {
            QString greeting = arg.mid(contract::argument::previewGreeting.size());
            if (greeting.size() >= 2 && greeting.startsWith('"') && greeting.endsWith('"'))
                greeting = greeting.mid(1, greeting.size() - 2);
            // The greeting is trimmed only after the quotes are removed, so blanks inside the
            // quotes go too.
            a.previewGreeting = greeting.trimmed();
        } else if (arg.startsWith(contract::argument::probe, Qt::CaseInsensitive)) {
            // The probe name is trimmed and put in lower case before it is compared with the three
            // accepted names.
            a.probe = arg.mid(contract::argument::probe.size()).trimmed().toLower();
            if (a.probe != contract::argument::probeSmtp &&
                a.probe != contract::argument::probeImap &&
                a.probe != contract::argument::probeDkim)
                throw SettingsError("Neznámá zkouška " + arg + " (smtp, imap nebo dkim).");
        } else if (arg.startsWith(contract::argument::password, Qt::CaseInsensitive)) {
            // Never the password itself: a command line is seen by every user of the machine.
            if (arg.mid(contract::argument::password.size()) !=
                contract::argument::passwordFromInput)
                throw SettingsError("Parametr " + contract::argument::password +
                                    " přijímá jen \"-\" (heslo na standardním vstupu).");
            // Only the exact text after the prefix is accepted, without trimming; this records
            // that the password is to come from standard input.
            a.passwordFromInput = true;
        } else if (arg.startsWith(contract::argument::language, Qt::CaseInsensitive)) {
            QString code = arg.mid(contract::argument::language.size()).trimmed();
            if (code.size() >= 2 && code.startsWith('"') && code.endsWith('"'))
                code = code.mid(1, code.size() - 2);
            // The code is trimmed before the quotes are removed but not after. languageOfCode
            // gives a result that tests false for a code it does not know, and that is refused
            // here.
            a.language = languageOfCode(code);
            if (!a.language)
                throw SettingsError("Neznámý jazyk " + contract::argument::language + code +
                                    " (cs, sk, de, pl nebo en).");
        } else if (arg.startsWith(contract::argument::control, Qt::CaseInsensitive)) {
            if (sawControl)
                throw SettingsError("Parametr " + contract::argument::control +
                                    " je uveden vícekrát.");
            sawControl = true;
            QString value = arg.mid(contract::argument::control.size()).trimmed();
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
                value = value.mid(1, value.size() - 2).trimmed();
            // One address, or several: one control e-mail to each.
            const QStringList addresses = contract::controlAddresses(value);
            // An empty list, or any one unusable address in it, refuses the whole argument.
            if (addresses.isEmpty())
                throw SettingsError("Chybná adresa kontrolního e-mailu: " + value);
            for (const QString& address : addresses)
                if (!isUsableAddress(address))
                    throw SettingsError("Chybná adresa kontrolního e-mailu: " + address);
            a.control = true;
            a.controlAddresses = addresses;
        } else {
            throw SettingsError("Neznámý parametr: \"" + arg + "\" (nápověda: --help).");
        }
    }
    namespace argument = contract::argument;
    // The run modes exclude one another: the mailbox run takes neither a control address nor a
    // test run, a language belongs only to a preview or a control run, a preview stands alone, a
    // probe takes no other mode, and the password from input goes only with a probe. Control and
    // test are allowed together.
    if (a.mailbox && (a.control || a.test))
        throw SettingsError(QString("Parametr %1 nelze spojit s %2 ani %3.")
                                .arg(argument::mailbox, argument::control, argument::test));
    if (a.language && !a.preview && !a.control)
        throw SettingsError(QString("Parametr %1 patří jen k %2 nebo %3.")
                                .arg(argument::language, argument::preview, argument::control));
    if (a.preview && (a.mailbox || a.control || a.test))
        throw SettingsError(
            QString("Parametr %1 nelze spojit s %2, %3 ani %4.")
                .arg(argument::preview, argument::control, argument::test, argument::mailbox));
    if (!a.probe.isEmpty() && (a.preview || a.mailbox || a.control || a.test))
        throw SettingsError(QString("Parametr %1 nelze spojit s jinými.").arg(argument::probe));
    if (a.passwordFromInput && a.probe.isEmpty())
        throw SettingsError(QString("Parametr %1 patří jen ke zkoušce %2.")
                                .arg(argument::password, argument::probe));
    return a;
}

// The help text is converted with fromUtf8, so its Czech letters come out right as long as this
// source stays UTF-8.
QString usageText() {
    return QString::fromUtf8(
        "Použití: emailing [/EML=<adresa>] [/TEST] | /ODHLASENI | /NAHLED=<adresa>\n"
        "\n"
        "  /EML=<adresa>  kontrolní běh: jeden e-mail na danou adresu, nic se nezapisuje\n"
        "  (bez /EML)     kampaň: e-mail všem adresám Data/Tabulka vyhovujícím Data/Podminka,\n"
        "                 které ještě nejsou v emladr_odeslano pod Kampan/Nazev\n"
        "  /TEST          zkušební běh (velikost písmen nerozhoduje): žádné spojení se\n"
        "                 serverem SMTP, nic se nezapisuje, každý e-mail se uloží jako\n"
        "                 test/NNNNN-<adresa>.eml v adresáři programu\n"
        "  /NAHLED=<adresa> [/JMENO=<jméno>] [/OSLOVENI=<oslovení>] [/JAZYK=<jazyk>]\n"
        "                 náhled: e-mail pro tuto adresu (a jméno pro {jmeno}, opravené\n"
        "                 oslovení pro {osloveni}, jazyk cs, sk, de, pl nebo en) zapíše do\n"
        "                 souboru nahled.eml v adresáři programu; nic neposílá, nic nečte\n"
        "                 z databáze\n"
        "  /JAZYK=<jazyk> s /EML: kontrolní e-mail v tomto jazyce (bez něj v jazyce hosta)\n"
        "  /ODHLASENI     jen přečte schránku IMAP z oddílu [Odhlaseni]: žádosti o odhlášení\n"
        "                 a trvalé chyby doručení (5.x.x) zapíše do emladr_odhlaseno\n"
        "  /VYZKOUSET=smtp|imap|dkim [/HESLO=-]\n"
        "                 zkouška spojení pro okno nastavení: připojí se (smtp: EHLO, STARTTLS,\n"
        "                 přihlášení, QUIT; imap: přihlášení a složka; dkim: klíč), nic\n"
        "                 neposílá ani nezapisuje do databáze, výsledek do vysledek.ini;\n"
        "                 /HESLO=- vezme heslo z prvního řádku standardního vstupu\n"
        "  --help         tento text\n"
        "\n"
        "Nastavení: emailing.ini v adresáři programu (text ve Windows-1250):\n"
        "  [Email]  Predmet, Picture (JPG, cesta případně v uvozovkách, relativní k adresáři\n"
        "           programu), Kontrolni, Proklik (adresa prokliku),\n"
        "           TextSablona, HtmlSablona (nepovinné: vlastní text a HTML e-mailu, soubory\n"
        "           UTF-8 v adresáři programu, pole {jmeno} {email} {proklik} {odhlaseni}\n"
        "           {obrazek}), Duvod (řádek patičky: proč host e-mail dostává),\n"
        "           Prilohy (nepovinné: soubory PDF, JPG a PNG přiložené ke každému e-mailu,\n"
        "           oddělené středníkem; nejvýš 10 MB celkem),\n"
        "           Predmet_sk, Osloveni_sk, Duvod_sk (a _de, _pl, _en: e-mail hostům\n"
        "           v jejich jazyce, šablony sablona.sk.txt vedle sablona.txt; jazyk bez\n"
        "           předmětu dostane český e-mail; jazyk adresy v tabulce emladr_jazyk)\n"
        "  [Data]   Tabulka, Podminka (podmínka SQL bez slova where)\n"
        "  [Kampan] Nazev, Vlozeno (yyyy-mm-dd hh:nn:ss), Typ\n"
        "  [Smtp]   Server, Port (výchozí 25 / 587 / 465 podle zabezpečení),\n"
        "           Zabezpeceni (none | starttls | tls), CertifikatCA (soubor PEM s certifikáty,\n"
        "           kterým se věří; prázdné = certifikáty systému), Uzivatel, Heslo,\n"
        "           Odesilatel (adresa odesílatele), JmenoOdesilatele, OdpovedetNa,\n"
        "           Odhlaseni (https: adresa služby emailing-odhlaseni; každá zpráva ji\n"
        "           dostane s tokenem příjemce v List-Unsubscribe, patičce a {odhlaseni};\n"
        "           starší mailto: adresa funguje dál), OdhlaseniEmail (adresa mailto:\n"
        "           vedle ní; prázdné = Uzivatel z [Odhlaseni], OdpovedetNa, Odesilatel),\n"
        "           ZpravZaMinutu (0 = bez omezení), Spojeni (souběžná spojení, 1 až 16),\n"
        "           OpakovaniSekund (čekání před dalšími pokusy o adresáta odmítnutého\n"
        "           dočasně, výchozí 60, 300, 600, 1200), LimitKontroly (nejdéle sekund\n"
        "           na kontrolní e-mail i s čekáním na server s greylistingem, výchozí\n"
        "           600; na server, který neodpovídá, nejvýš 30), OpakovaniSpojeni (čekání před\n"
        "           dalším pokusem po přerušeném spojení, výchozí 1, 2, 4, 8, 16),\n"
        "           Ehlo (jméno v pozdravu serveru, výchozí doména odesílatele)\n"
        "  [DKIM]   nepovinný podpis každé zprávy: Domena, Selektor, Klic (soubor PEM se\n"
        "           soukromým klíčem RSA)\n"
        "  [Odhlaseni] nepovinná schránka IMAP s odhlášeními a nedoručenkami: Server, Port\n"
        "           (výchozí 143 / 993), Zabezpeceni (none | starttls | tls), CertifikatCA,\n"
        "           Uzivatel, Heslo, Slozka (výchozí INBOX); je-li Server vyplněn, čte se i\n"
        "           před každou kampaní\n"
        "  [MySql]  jen když má emailing.ini vlastní připojení: IP, Port, User, Password\n"
        "\n"
        "Databáze hotel: oddíl [MySql] (IP, Port, User, Password) souboru hotelemailing.INI\n"
        "o adresář výš, tedy nastavení okenního programu; [MySql] s klíčem IP v emailing.ini\n"
        "má přednost, ale liší-li se od hotelemailing.INI v IP, Port nebo User, běh skončí\n"
        "kódem 2. Časové limity: připojení 10 s, odpověď 90 s, čekání na zámek 60 s.\n"
        "\n"
        "emladr_odeslano: každá uložená podoba adresy se zapíše se stavem (sloupec stav):\n"
        "  odeslano   server zprávu přijal\n"
        "  odmitnuto  server adresáta trvale odmítl (5xx)\n"
        "  neplatna   adresu nelze nikdy poslat (chybný tvar)\n"
        "  nejiste    spojení se přerušilo, když závěrečná tečka mohla dojít k serveru;\n"
        "             znovu se neposílá\n"
        "  potlaceno  adresa je na seznamu odhlášených emladr_odhlaseno; neposílá se\n"
        "Adresy lišící se jen velikostí písmen nebo mezerami okolo jsou jeden adresát.\n"
        "emladr_odhlaseno (email, kdy, duvod: odhlaseni | trvala_chyba | rucne, poznamka):\n"
        "adresy, na které se nikdy nic neposílá; kontrolní e-mail na ně skončí kódem 2.\n"
        "Odmítnutí, která běh ukončí (5 po sobě), se nezapisují.\n"
        "\n"
        "Zastavení: soubor emailing.stop v adresáři programu (nebo SIGTERM, SIGINT); zpráva,\n"
        "která se právě posílá, se dokončí a zapíše, další se už neposílají.\n"
        "\n"
        "Záznam: emailing.log v adresáři programu, jeden řádek na událost.\n"
        "Výsledek: vysledek.ini v adresáři programu po každém běhu, oddíl [Vysledek]:\n"
        "  Kod, Beh (kontrola | kampan), Celkem, Odeslano, Odmitnuto, Neplatne, Nejiste,\n"
        "  Potlaceno, Neodeslano, NejisteAdresy, Zprava (co běh zastavilo nebo pokazilo)\n"
        "\n"
        "Návratové kódy:\n"
        "  0  vše odesláno (nebo nebylo komu)\n"
        "  1  některé adresy server odmítl, jsou neplatné nebo nejisté (kampaň doběhla)\n"
        "  2  chybné parametry, nastavení, obrázek nebo podmínka; nic neodesláno\n"
        "  3  server SMTP nebo databázi nelze použít; stejné označení kampaň dokončí\n"
        "  4  zastaveno (emailing.stop, SIGTERM, SIGINT) před koncem; rozeslaný e-mail byl\n"
        "     zapsán; stejné označení kampaň dokončí\n");
}

namespace {

// The sections and keys of emailing.ini (see mailercontract.h).
namespace ini = contract::settings;
namespace smtp = contract::smtp;
namespace dkim = contract::dkim;
namespace mailbox = contract::mailbox;

// A missing key and an empty one both give an empty string, so callers cannot tell them apart and
// need not.
QString read(const QString& path, const QString& section, const QString& key) {
    return profile::readString(path, section, key, QString());
}

// A whole number a key may hold: its value when the key is empty or missing, and the
// least and the greatest it takes.
struct NumberRange {
    // Returned as it is, without being checked against min and max.
    int byDefault;
    int min;
    int max;
};

// The value is trimmed first. An empty value gives the default; text that is not a whole number,
// or lies outside min..max, throws with the key and the range in the message. For a port with
// range 1..65535, " 587 " gives 587, while "0" and "smtp" both throw.
int readNumber(const QString& path, const QString& section, const QString& key,
               const NumberRange& range) {
    const QString text = read(path, section, key).trimmed();
    if (text.isEmpty()) return range.byDefault;
    const auto value = profile::parseInteger(text);
    if (!value || *value < range.min || *value > range.max)
        throw SettingsError(
            QString("Neplatná hodnota %1/%2: \"%3\" (očekáváno celé číslo %4 až %5).")
                .arg(section, key, text)
                .arg(range.min)
                .arg(range.max));
    return *value;
}

// "Section/Key", as the messages name a key.
QString name(const QString& section, const QString& key) {
    return section + '/' + key;
}

// A value made only of blanks counts as missing; the message names the settings file and the key
// as Section/Key.
void require(const QString& value, const QString& section, const QString& key) {
    if (value.trimmed().isEmpty())
        throw SettingsError(
            QString("V %1 chybí %2.").arg(contract::file::settings, name(section, key)));
}

}  // namespace

// The order of steps matters: each security setting is read before its port, whose default it
// decides, and each port before the keyring lookup, whose entry name includes it. Runs return as
// soon as they have what they need: the mailbox run after the mailbox keys and the database, and
// probes other than smtp before the address checks at the end.
MailerSettings loadSettings(const QString& mailingDir, const Arguments& arguments) {
    MailerSettings s;
    s.mailingDir = mailingDir;
    s.iniPath = QDir(mailingDir).filePath(contract::file::settings);
    const QString& ini = s.iniPath;
    const QFileInfo iniInfo(ini);
    // The file is checked in steps so the message says why it cannot be used: it is missing, is
    // not a regular file, lacks read permission, or fails to open (with the system's reason). The
    // QFile is closed again when the if ends.
    if (!iniInfo.exists()) throw SettingsError("Soubor " + ini + " nebyl nalezen.");
    // A file that cannot be read would look like one without any key.
    if (!iniInfo.isFile())
        throw SettingsError("Soubor " + ini + " nelze přečíst: není to obyčejný soubor.");
    if (!iniInfo.isReadable())
        throw SettingsError("Soubor " + ini + " nelze přečíst: chybí oprávnění ke čtení.");
    if (QFile file(ini); !file.open(QIODevice::ReadOnly))
        throw SettingsError("Soubor " + ini + " nelze přečíst: " + file.errorString());

    // The mailbox keys are read for every run; the unsubscribe fallback at the end also uses the
    // mailbox user. A security value of TLS becomes tls and gives port 993 by default; empty, none
    // and starttls give 143.
    const QString imapSecurity = read(ini, mailbox::section, mailbox::security).trimmed().toLower();
    if (imapSecurity.isEmpty() || imapSecurity == "none")
        s.mailbox.security = Security::None;
    else if (imapSecurity == "starttls")
        s.mailbox.security = Security::StartTls;
    else if (imapSecurity == "tls")
        s.mailbox.security = Security::Tls;
    else
        throw SettingsError("Neplatná hodnota " + name(mailbox::section, mailbox::security) +
                            ": \"" + imapSecurity + "\" (none, starttls nebo tls).");
    s.mailbox.server = read(ini, mailbox::section, mailbox::server).trimmed();
    s.mailbox.port = readNumber(ini, mailbox::section, mailbox::port,
                                {s.mailbox.security == Security::Tls ? 993 : 143, 1, 65535});
    s.mailbox.user = read(ini, mailbox::section, mailbox::user);
    s.mailbox.password = read(ini, mailbox::section, mailbox::password);
    // The keyring is asked only when the file gives no password and both user and server are set.
    // Its entry is named by user, server and the port just read, so a different port finds a
    // different stored password.
    if (s.mailbox.password.isEmpty() && !s.mailbox.user.isEmpty() && !s.mailbox.server.isEmpty())
        s.mailbox.password = secrets::read(secrets::name(secrets::imap, s.mailbox.user,
                                                         s.mailbox.server, s.mailbox.port))
                                 .value_or(QString());
    const QString imapClear =
        read(ini, mailbox::section, mailbox::clearPassword).trimmed().toLower();
    // Empty, or either yes/no word after trimming and lower-casing, is accepted. Anything but the
    // yes word leaves clear passwords disallowed.
    if (!imapClear.isEmpty() && imapClear != smtp::yes && imapClear != smtp::no)
        throw SettingsError("Neplatná hodnota " + name(mailbox::section, mailbox::clearPassword) +
                            ": \"" + imapClear + "\" (" + smtp::yes + " nebo " + smtp::no + ").");
    s.mailbox.clearPasswordAllowed = imapClear == smtp::yes;
    const QString folder = read(ini, mailbox::section, mailbox::folder).trimmed();
    // An empty folder leaves the value MailerSettings starts with.
    if (!folder.isEmpty()) s.mailbox.folder = folder;
    const QString imapCa = read(ini, mailbox::section, mailbox::caFile).trimmed();
    if (!imapCa.isEmpty()) {
        // A relative path is taken from the program's directory, and the file is checked for
        // reading now, so a wrong path fails while the settings are read.
        s.mailbox.caFile = QDir(mailingDir).absoluteFilePath(imapCa);
        if (!QFileInfo(s.mailbox.caFile).isReadable())
            throw SettingsError("Soubor " + name(mailbox::section, mailbox::caFile) + " " +
                                s.mailbox.caFile + " nelze přečíst.");
    }
    // The mailbox run needs only its server, the unsubscribe addresses and the database. It
    // returns before any e-mail or SMTP key is read, so those keep their starting values and none
    // of their checks runs. The mail setting, when set, is used in its mailto: form; otherwise the
    // unsubscribe address is used as written.
    if (arguments.mailbox) {
        require(s.mailbox.server, mailbox::section, mailbox::server);
        s.unsubscribe = read(ini, smtp::section, smtp::unsubscribe).trimmed();
        const QString mail = mailtoOf(read(ini, smtp::section, smtp::unsubscribeMail));
        s.unsubscribeRequests = mail.isEmpty() ? s.unsubscribe : mail;
        loadDatabaseSettings(s);
        return s;
    }

    // The subject is kept untrimmed; only the required-key check treats a blank one as missing.
    s.subject = read(ini, ini::email, ini::predmet);
    QString picture = read(ini, ini::email, ini::picture).trimmed();
    // The value is trimmed before the quotes are removed, so " a.jpg " keeps its inner blanks.
    if (picture.size() >= 2 && picture.startsWith('"') && picture.endsWith('"'))
        picture = picture.mid(1, picture.size() - 2);
    s.controlAddress = read(ini, ini::email, ini::kontrolni);
    s.clickUrl = read(ini, ini::email, ini::proklik).trimmed();
    // A test of a connection needs only that connection's keys.
    const bool probe = !arguments.probe.isEmpty();
    if (!probe) require(s.subject, ini::email, ini::predmet);
    // A longer subject would be cut where the settings file's values end.
    if (profile::readUncutValue(ini, ini::email, ini::predmet).value_or(QString()).size() >
        profile::kMaxValueLength)
        throw SettingsError(QString("Předmět %1 je delší než %2 znaků.")
                                .arg(name(ini::email, ini::predmet))
                                .arg(profile::kMaxValueLength));
    if (!probe) require(picture, ini::email, ini::picture);
    if (!probe) require(s.clickUrl, ini::email, ini::proklik);
    // A relative picture path is taken from the program's directory; the path is set even for a
    // probe.
    s.picturePath = QDir(mailingDir).absoluteFilePath(picture);
    // Each template key fills its path only when set; an empty key leaves the path as it was, and
    // then no language gets a template of that kind either.
    for (auto [key, path] : {std::pair{ini::textTemplate, &s.textTemplatePath},
                             std::pair{ini::htmlTemplate, &s.htmlTemplatePath}}) {
        QString name = read(ini, ini::email, key).trimmed();
        if (name.size() >= 2 && name.startsWith('"') && name.endsWith('"'))
            name = name.mid(1, name.size() - 2);
        if (!name.isEmpty()) *path = QDir(mailingDir).absoluteFilePath(name);
    }
    s.reason = read(ini, ini::email, ini::reason).trimmed();
    // Each file name attachmentNames gives for the setting is made absolute against the program's
    // directory; none is checked here.
    for (const QString& file : contract::attachmentNames(read(ini, ini::email, ini::attachments)))
        s.attachmentPaths << QDir(mailingDir).absoluteFilePath(file);
    s.greeting = read(ini, ini::email, ini::osloveni).trimmed();
    // A blank Czech greeting takes defaultGreeting, whereas the other languages fall back to
    // neutralGreeting.
    if (s.greeting.isEmpty()) s.greeting = defaultGreeting();
    // The other languages: each with its own subject has its own texts.
    for (const Language language : kLanguages) {
        if (language == Language::Czech) continue;
        const QString code = languageCode(language);
        namespace l = contract::language;
        LanguageSettings ls;
        ls.language = language;
        ls.subject = read(ini, ini::email, l::key(ini::predmet, code));
        if (ls.subject.trimmed().isEmpty()) continue;
        if (profile::readUncutValue(ini, ini::email, l::key(ini::predmet, code))
                .value_or(QString())
                .size() > profile::kMaxValueLength)
            throw SettingsError(QString("Předmět %1 je delší než %2 znaků.")
                                    .arg(name(ini::email, l::key(ini::predmet, code)))
                                    .arg(profile::kMaxValueLength));
        // A language's template paths are derived from the Czech ones through templateFile, and
        // only where a Czech template is set; the derived files are not checked here.
        for (auto [czech, path] : {std::pair{&s.textTemplatePath, &ls.textTemplatePath},
                                   std::pair{&s.htmlTemplatePath, &ls.htmlTemplatePath}})
            if (!czech->isEmpty()) *path = l::templateFile(*czech, code);
        ls.reason = read(ini, ini::email, l::key(ini::reason, code)).trimmed();
        ls.greeting = read(ini, ini::email, l::key(ini::osloveni, code)).trimmed();
        // The reason may stay empty, while a blank greeting takes the language's neutral one.
        if (ls.greeting.isEmpty()) ls.greeting = neutralGreeting(language);
        s.languages.push_back(ls);
    }

    // In a control run the list and the condition are read but neither required nor checked, and
    // no database settings are loaded here.
    if (arguments.control) {
        // The list the control e-mails take their guests' fields from, when it is given
        // (a control e-mail without them goes all the same).
        s.table = read(ini, ini::data, ini::tabulka).trimmed();
        s.condition = read(ini, ini::data, ini::podminka).trimmed();
    } else if (!arguments.preview && !probe) {
        s.table = read(ini, ini::data, ini::tabulka).trimmed();
        s.condition = read(ini, ini::data, ini::podminka).trimmed();
        // The label exactly as the window program wrote it, blanks and quotes included:
        // it counts and deletes the sent addresses with the label as typed.
        s.campaign = profile::readRawValue(ini, ini::kampan, ini::nazev).value_or(QString());
        s.inserted = read(ini, ini::kampan, ini::vlozeno).trimmed();
        s.type = read(ini, ini::kampan, ini::typ).trimmed();
        // All four keys are required only in a campaign run.
        require(s.table, ini::data, ini::tabulka);
        require(s.condition, ini::data, ini::podminka);
        require(s.campaign, ini::kampan, ini::nazev);
        require(s.inserted, ini::kampan, ini::vlozeno);
        // A name such as guests; drop, with blanks and no quotes, fails here before it can reach
        // any SQL.
        if (!isTableName(s.table))
            throw SettingsError("Neplatný název tabulky " + name(ini::data, ini::tabulka) + ": \"" +
                                s.table + "\".");
        // The label is measured raw, so its blanks and quotes count toward the 255 characters.
        if (s.campaign.size() > 255)
            throw SettingsError("Označení kampaně " + name(ini::kampan, ini::nazev) +
                                " je delší než 255 znaků.");
        // The time stamp must match the format exactly, seconds included; a value without seconds,
        // or with the day first, fails.
        const QDateTime stamp = QDateTime::fromString(s.inserted, "yyyy-MM-dd HH:mm:ss");
        if (!stamp.isValid())
            throw SettingsError("Neplatné datum " + name(ini::kampan, ini::vlozeno) + ": \"" +
                                s.inserted + "\" (očekáváno yyyy-mm-dd hh:nn:ss).");

        // Apart from the mailbox run, only a campaign run loads the database settings here;
        // preview, control and probe runs leave them unread.
        loadDatabaseSettings(s);
    }

    const QString security = read(ini, smtp::section, smtp::security).trimmed().toLower();
    if (security.isEmpty() || security == "none")
        s.smtp.security = Security::None;
    else if (security == "starttls")
        s.smtp.security = Security::StartTls;
    else if (security == "tls")
        s.smtp.security = Security::Tls;
    else
        throw SettingsError("Neplatná hodnota " + name(smtp::section, smtp::security) + ": \"" +
                            security + "\" (none, starttls nebo tls).");
    // The default port follows the security just read: tls gives 465, starttls 587, and none or
    // empty 25.
    const int defaultPort = s.smtp.security == Security::Tls        ? 465
                            : s.smtp.security == Security::StartTls ? 587
                                                                    : 25;
    s.smtp.server = read(ini, smtp::section, smtp::server).trimmed();
    s.smtp.port = readNumber(ini, smtp::section, smtp::port, {defaultPort, 1, 65535});
    s.smtp.user = read(ini, smtp::section, smtp::user);
    s.smtp.password = read(ini, smtp::section, smtp::password);
    // Heslo in the file wins; else the one the user's keyring (or own password file) keeps.
    if (s.smtp.password.isEmpty() && !s.smtp.user.isEmpty() && !s.smtp.server.isEmpty())
        s.smtp.password =
            secrets::read(secrets::name(secrets::smtp, s.smtp.user, s.smtp.server, s.smtp.port))
                .value_or(QString());
    // The SMTP section follows the same yes/no rule as the mailbox.
    const QString clear = read(ini, smtp::section, smtp::clearPassword).trimmed().toLower();
    if (!clear.isEmpty() && clear != smtp::yes && clear != smtp::no)
        throw SettingsError("Neplatná hodnota " + name(smtp::section, smtp::clearPassword) +
                            ": \"" + clear + "\" (" + smtp::yes + " nebo " + smtp::no + ").");
    s.smtp.clearPasswordAllowed = clear == smtp::yes;
    s.smtp.sender = read(ini, smtp::section, smtp::sender).trimmed();
    const QString ca = read(ini, smtp::section, smtp::caFile).trimmed();
    if (!ca.isEmpty()) {
        s.smtp.caFile = QDir(mailingDir).absoluteFilePath(ca);
        if (!QFileInfo(s.smtp.caFile).isReadable())
            throw SettingsError("Soubor " + name(smtp::section, smtp::caFile) + " " +
                                s.smtp.caFile + " nelze přečíst.");
    }
    s.senderName = read(ini, smtp::section, smtp::senderName).trimmed();
    s.replyTo = read(ini, smtp::section, smtp::replyTo).trimmed();
    s.unsubscribe = read(ini, smtp::section, smtp::unsubscribe).trimmed();
    // When unset, these give no limit per minute, one connection and 600 seconds for a control
    // e-mail; the accepted ranges are 0..1000000, 1..16 and 5..3600.
    s.perMinute = readNumber(ini, smtp::section, smtp::perMinute, {0, 0, 1000000});
    s.connections = readNumber(ini, smtp::section, smtp::connections, {1, 1, 16});
    s.controlTimeLimit = readNumber(ini, smtp::section, smtp::controlTimeLimit, {600, 5, 3600});
    // A set value replaces the default waits entirely. Parts are split at commas with empty parts
    // skipped; each is seconds with an optional fraction, from 0 to 3600, rounded to the nearest
    // millisecond. So "0.5, 1,,2" gives 500, 1000 and 2000 ms. The count is checked before each
    // part is added, so a 21st part throws.
    const QString reconnect = read(ini, smtp::section, smtp::reconnectWaits).trimmed();
    if (!reconnect.isEmpty()) {
        s.reconnectWaitsMs.clear();
        for (const QString& part : reconnect.split(',', Qt::SkipEmptyParts)) {
            bool ok = false;
            const double seconds = part.trimmed().toDouble(&ok);
            if (!ok || seconds < 0 || seconds > 3600 || s.reconnectWaitsMs.size() >= 20)
                throw SettingsError("Neplatná hodnota " +
                                    name(smtp::section, smtp::reconnectWaits) + ": \"" + reconnect +
                                    "\" (očekávány sekundy oddělené čárkou, např. 1, 2, 4, 8, "
                                    "16).");
            s.reconnectWaitsMs.push_back(int(seconds * 1000 + 0.5));
        }
    }
    // The EHLO name must work as the domain of an address (x@name must pass isUsableAddress) and
    // may not be localhost or end in .localhost, in any letter case. So mail.example.com passes
    // and Localhost fails.
    s.smtp.ehlo = read(ini, smtp::section, smtp::ehlo).trimmed();
    if (!s.smtp.ehlo.isEmpty() && (!isUsableAddress("x@" + s.smtp.ehlo) ||
                                   s.smtp.ehlo.compare("localhost", Qt::CaseInsensitive) == 0 ||
                                   s.smtp.ehlo.endsWith(".localhost", Qt::CaseInsensitive)))
        throw SettingsError("Neplatná hodnota " + name(smtp::section, smtp::ehlo) + ": \"" +
                            s.smtp.ehlo + "\" (jméno serveru odesílatele, např. hotel.cz).");
    // Setting any one of the three DKIM keys makes all three required and checked. Domain and
    // selector must be dot-separated labels of ASCII letters and digits, with hyphens only inside
    // a label, so s1 and mail.example.com pass while s_1 and -a fail. The key file is made
    // absolute but not checked for reading here.
    s.dkim.domain = read(ini, dkim::section, dkim::domain).trimmed();
    s.dkim.selector = read(ini, dkim::section, dkim::selector).trimmed();
    const QString dkimKey = read(ini, dkim::section, dkim::key).trimmed();
    if (!s.dkim.domain.isEmpty() || !s.dkim.selector.isEmpty() || !dkimKey.isEmpty()) {
        static const QRegularExpression label(
            "^[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*$");
        if (!label.match(s.dkim.domain).hasMatch())
            throw SettingsError("Neplatná hodnota " + name(dkim::section, dkim::domain) + ": \"" +
                                s.dkim.domain + "\".");
        if (!label.match(s.dkim.selector).hasMatch())
            throw SettingsError("Neplatná hodnota " + name(dkim::section, dkim::selector) + ": \"" +
                                s.dkim.selector + "\".");
        require(dkimKey, dkim::section, dkim::key);
        s.dkim.keyFile = QDir(mailingDir).absoluteFilePath(dkimKey);
    }
    // The same replacing rule as the reconnect waits, but in whole seconds from 1 to 86400, at
    // most 20; "60, 300" gives 60 and 300.
    const QString retries = read(ini, smtp::section, smtp::retrySeconds).trimmed();
    if (!retries.isEmpty()) {
        s.retrySeconds.clear();
        for (const QString& part : retries.split(',', Qt::SkipEmptyParts)) {
            const auto value = profile::parseInteger(part.trimmed());
            if (!value || *value < 1 || *value > 86400 || s.retrySeconds.size() >= 20)
                throw SettingsError("Neplatná hodnota " + name(smtp::section, smtp::retrySeconds) +
                                    ": \"" + retries +
                                    "\" (očekávány sekundy oddělené čárkou, např. 60, 300, "
                                    "600, 1200).");
            s.retrySeconds.push_back(*value);
        }
    }

    // Probes other than smtp return here, so the sender and unsubscribe checks below do not apply
    // to them; the smtp probe goes through them.
    if (probe && arguments.probe != contract::argument::probeSmtp) return s;
    // Test runs and previews need no server, but every run that gets this far needs a usable
    // sender.
    if (!arguments.test && !arguments.preview) require(s.smtp.server, smtp::section, smtp::server);
    require(s.smtp.sender, smtp::section, smtp::sender);
    if (!isUsableAddress(s.smtp.sender))
        throw SettingsError("Neplatná adresa odesílatele " + name(smtp::section, smtp::sender) +
                            ": \"" + s.smtp.sender + "\".");
    if (!s.replyTo.isEmpty() && !isUsableAddress(s.replyTo))
        throw SettingsError("Neplatná adresa " + name(smtp::section, smtp::replyTo) + ": \"" +
                            s.replyTo + "\".");
    // An unsubscribe address must begin with mailto: or https:, in any letter case, and contain no
    // blank, <, > or double quote. Then the header length applies to both kinds, and the service's
    // own, tighter limit applies to https.
    if (!s.unsubscribe.isEmpty()) {
        const bool mailto = s.unsubscribe.startsWith("mailto:", Qt::CaseInsensitive);
        const bool https = s.unsubscribe.startsWith("https://", Qt::CaseInsensitive);
        static const QRegularExpression unsafe("[\\s<>\"]");
        if ((!mailto && !https) || unsafe.match(s.unsubscribe).hasMatch())
            throw SettingsError("Neplatná adresa " + name(smtp::section, smtp::unsubscribe) +
                                ": \"" + s.unsubscribe + "\" (mailto: nebo https:).");
        // "List-Unsubscribe: <...>" cannot be folded and stays within a header line's limit.
        constexpr int kLongest = kHeaderLineMax - 21;
        constexpr int kLongestService = 512;
        if (s.unsubscribe.size() > kLongest)
            throw SettingsError(QString("Adresa %1 je delší než %2 znaků.")
                                    .arg(name(smtp::section, smtp::unsubscribe))
                                    .arg(kLongest));
        // The service's address gets the guest's token (up to 450 characters) on its line.
        if (https && s.unsubscribe.size() > kLongestService)
            throw SettingsError(QString("Adresa %1 je delší než %2 znaků.")
                                    .arg(name(smtp::section, smtp::unsubscribe))
                                    .arg(kLongestService));
    }
    const QString mailSetting = read(ini, smtp::section, smtp::unsubscribeMail).trimmed();
    const QString mail = mailtoOf(mailSetting);
    if (!mailSetting.isEmpty()) {
        static const QRegularExpression unsafe("[\\s<>\"]");
        const QString address = mail.mid(7).section('?', 0, 0);
        if (!isUsableAddress(address) || unsafe.match(mail).hasMatch() ||
            mail.size() > kHeaderLineMax - 21)
            throw SettingsError("Neplatná adresa " + name(smtp::section, smtp::unsubscribeMail) +
                                ": \"" + mailSetting + "\" (e-mailová adresa).");
    }
    // Requests take the mail setting when it is set, otherwise the unsubscribe address as written.
    s.unsubscribeRequests = mail.isEmpty() ? s.unsubscribe : mail;
    // For an https service without a mail setting, the mailto: goes to the mailbox user if that is
    // a usable address, else to the reply-to, else to the sender. A mailto: unsubscribe address
    // without a mail setting leaves unsubscribeMail as it is.
    if (!mail.isEmpty()) {
        s.unsubscribeMail = mail;
    } else if (s.unsubscribe.startsWith("https://", Qt::CaseInsensitive)) {
        const QString user = s.mailbox.user.trimmed();
        s.unsubscribeMail = "mailto:" + (isUsableAddress(user)  ? user
                                         : !s.replyTo.isEmpty() ? s.replyTo
                                                                : s.smtp.sender);
    }
    return s;
}

QString mailtoOf(const QString& setting) {
    const QString value = setting.trimmed();
    if (value.isEmpty()) return QString();
    if (value.startsWith("mailto:", Qt::CaseInsensitive)) return "mailto:" + value.mid(7);
    return "mailto:" + value;
}

// A path containing a slash is made absolute against the current directory, and when it names a
// file, that file's directory is the answer: ./emailing started in /opt/x gives /opt/x. A bare
// name found on the search path, a null argv0 or a path that is not a file falls back to the
// target of the Linux /proc/self/exe link, the running binary with its links resolved.
QString mailingDirectory(const char* argv0) {
    const QString invoked = argv0 ? QString::fromLocal8Bit(argv0) : QString();
    if (invoked.contains('/')) {
        // Made absolute against the current directory, links left as they are.
        const QString path = QDir::cleanPath(QDir::current().absoluteFilePath(invoked));
        if (QFileInfo(path).isFile()) return QFileInfo(path).absolutePath();
    }
    return QFileInfo(QFile::symLinkTarget("/proc/self/exe")).absolutePath();
}

}  // namespace mailer
