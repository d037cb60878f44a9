/*
 * Sets up the per-type mailing directories under DataDir and supplies the paths, command lines and
 * settings that the mailing dialog and the mailer share. PrepareDataDir creates the four
 * directories, writes a first settings file for each one that lacks it, and places a link to the
 * installed mailer in each. The mailer finds its directory from the name it was started by. The
 * other functions derive their paths from MailingDir, and WriteMessageSettings and WriteCampaign
 * write into the settings file that the mailer reads when it runs.
 */
#include "mailingsettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "helpers.h"
#include "importedfilter.h"
#include "listtypes.h"
#include "mailercontract.h"
#include "profile.h"
#include "schema.h"

namespace mailing {

namespace {
namespace ini = contract::settings;
const QString& kEmail = ini::email;
const QString& kData = ini::data;
const QString& kKampan = ini::kampan;
}  // namespace

QString MailingDir(const QString& typ) {
    return DataDir() + typ;
}

namespace {

// Owner read, write and execute only, which is mode 0700.
constexpr QFile::Permissions kUserOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// A folder of the user's data folder, made with mode 0700 when missing; one that is there
// keeps the mode its user gave it.
bool MakeUserFolder(const QString& path) {
    if (QFileInfo(path).isDir()) return true;
    // A folder that gets made but whose mode cannot be set counts as a failure.
    return QDir().mkpath(path) && QFile::setPermissions(path, kUserOnly);
}

// The first emailing.ini of a mailing type: where its list comes from and why a guest
// gets the e-mail; the campaign's keys empty until the mailing dialog writes them.
void WriteFirstSettings(const QString& path, const QString& typ) {
    namespace table = schema::recipient;
    // Hotel and wellness keep the emladr table and change only the reason. ostatni takes
    // emladrOst, and any other type takes emladrOst2 with the general reason.
    QString tabulka = table::emladr;
    QString duvod = QStringLiteral(
        "Tento e-mail dostáváte, protože jste nám svou adresu dali pro zasílání "
        "nabídek resortu.");
    if (typ == contract::mailingtype::hotel) {
        duvod = QStringLiteral("Tento e-mail dostáváte, protože jste byli hostem našeho resortu.");
    } else if (typ == contract::mailingtype::wellness) {
        duvod = QStringLiteral(
            "Tento e-mail dostáváte, protože máte předplatné wellness v našem resortu.");
    } else if (typ == contract::mailingtype::ostatni) {
        tabulka = table::emladrOst;
    } else {
        tabulka = table::emladrOst2;
    }
    QList<std::pair<QString, QString>> data{{ini::tabulka, tabulka}, {ini::sloupec, table::email}};
    // The wellness list is the hotel list's table with every row that has an address.
    if (typ == contract::mailingtype::wellness)
        data.append({ini::podminka, QStringLiteral("email <> \"\"")});
    // The reason is written only here; WriteMessageSettings never touches it, so a changed reason
    // survives later runs.
    profile::writeStrings(path, kEmail,
                          {{ini::predmet, QString()},
                           {ini::picture, QString()},
                           {ini::kontrolni, QString()},
                           {ini::proklik, QString()},
                           {ini::reason, duvod}});
    profile::writeStrings(path, kData, data);
    profile::writeStrings(path, kKampan,
                          {{ini::nazev, QString()}, {ini::vlozeno, QString()}, {ini::typ, typ}});
}

}  // namespace

QString PrepareDataDir() {
    const QString data = DataDir();
    // When the data folder is the program's own folder, there is nothing to make and no link to
    // place.
    if (data == AppDir()) return QString();
    if (!MakeUserFolder(data))
        return QStringLiteral("Složku ") + QDir::toNativeSeparators(data) +
               QStringLiteral(" nelze vytvořit.");
    // An empty mailer path skips every link and is reported once, after the loop.
    const QString mailer = InstalledMailer();
    QStringList missing;
    namespace type = contract::mailingtype;
    for (const QString& typ : {type::hotel, type::wellness, type::ostatni, type::ostatni2}) {
        const QString dir = MailingDir(typ);
        if (!MakeUserFolder(dir)) {
            missing << QDir::toNativeSeparators(dir);
            // A folder that cannot be made is reported, and its settings file and link are not
            // tried.
            continue;
        }
        const QString ini = SettingsPath(typ);
        // An existing settings file is never overwritten, so the user's settings stay as they are.
        if (!QFileInfo::exists(ini)) {
            try {
                WriteFirstSettings(ini, typ);
            } catch (const std::exception&) {
                // A failed write is reported, and the remaining types are still prepared.
                missing << QDir::toNativeSeparators(ini);
            }
        }
        // The mailer finds its mailing directory through the name it was started by,
        // the link's; a link left by an earlier installation is made anew.
        const QString link = MailerPath(typ);
        const QFileInfo current(link);
        // The link is left alone when there is no mailer to point to, when a real file stands
        // where the link goes, or when the link already points to the mailer. Any other link is
        // removed and made anew.
        if (mailer.isEmpty() || (current.exists() && !current.isSymLink()) ||
            current.symLinkTarget() == mailer)
            continue;
        if (current.isSymLink()) QFile::remove(link);
        if (!QFile::link(mailer, link)) missing << QDir::toNativeSeparators(link);
    }
    if (mailer.isEmpty()) missing << QStringLiteral("program pro rozesílání vedle programu");
    if (missing.isEmpty()) return QString();
    return QStringLiteral("Nelze připravit: ") + missing.join(QStringLiteral(", ")) +
           QStringLiteral(".");
}

QString SettingsPath(const QString& typ) {
    return MailingDir(typ) + QDir::separator() + contract::file::settings;
}

QString MailerPath(const QString& typ) {
    return MailingDir(typ) + QDir::separator() + contract::file::mailer;
}

QString CampaignCommandLine(const QString& typ, const QString& testSuffix) {
    // The path is quoted in case it has blanks. testSuffix is appended as it is, so when it is not
    // empty it must carry its own leading blank.
    return '"' + MailerPath(typ) + '"' + testSuffix;
}

QString ControlCommandLine(const QString& typ, const QString& address, const QString& testSuffix,
                           const QString& language) {
    // The quoted address follows the control argument with no blank between them, so several
    // addresses separated by commas stay one argument.
    QString line = '"' + MailerPath(typ) + '"' + QLatin1Char(' ') + contract::argument::control +
                   '"' + address + '"';
    if (!language.isEmpty()) line += QLatin1Char(' ') + contract::argument::language + language;
    return line + testSuffix;
}

QString ControlAddressError(const QString& field) {
    const QString message = QStringLiteral("Chyba v adrese kontrolního emailu");
    // One address as typed: a blank around it is an error as ever.
    if (!field.contains(u',') && !field.contains(u';'))
        return field.isEmpty() || !IsValidEmail(field) ? message : QString();
    const QStringList addresses = contract::controlAddresses(field);
    // Separators alone, such as ",;", leave no address and give the plain message.
    if (addresses.isEmpty()) return message;
    for (const QString& address : addresses) {
        // The first invalid address is named, together with a hint on how to separate addresses.
        if (!IsValidEmail(address))
            return message + QStringLiteral(": „") + address +
                   QStringLiteral("“ (adresy oddělte čárkou nebo středníkem)");
    }
    return QString();
}

DialogDefaults ReadDialogDefaults(const QString& typ) {
    const QString path = SettingsPath(typ);
    DialogDefaults d;
    // Only the control address and the click-through value are taken back into the dialog.
    d.kontrolni = profile::readString(path, kEmail, ini::kontrolni, QString());
    d.proklik = profile::readString(path, kEmail, ini::proklik, QString());
    return d;
}

// Hotel takes the filter's hotel condition, imported types take one built from the group, and any
// other type gets none.
std::optional<QString> RecipientCondition(const QString& typ, const ListFilter& filter) {
    if (typ == contract::mailingtype::hotel) return filter.hotelCondition;
    if (listtype::IsImported(typ)) return ImportedFilter::Condition(filter.group, filter.groupText);
    return std::nullopt;
}

void WriteMessageSettings(const QString& typ, const MessageSettings& settings,
                          const ListFilter& filter) {
    const QString path = SettingsPath(typ);
    profile::writeStrings(path, kEmail,
                          {{ini::predmet, settings.predmet},
                           {ini::picture, settings.picture},
                           {ini::kontrolni, settings.kontrolni},
                           {ini::proklik, settings.proklik}});
    // When this type has no condition, the podminka key keeps whatever the file already holds.
    if (const auto condition = RecipientCondition(typ, filter)) {
        profile::writeString(path, kData, ini::podminka, *condition);
    }
}

// An empty vlozeno takes the current time, formatted by FormatTimestamp.
RecipientSource WriteCampaign(const QString& typ, const QString& nazev, const QString& vlozeno) {
    const QString path = SettingsPath(typ);
    // The label, its time stamp and its type in one write: a mailer that reads the file
    // meanwhile never finds a new label with the time stamp of the one before.
    profile::writeStrings(
        path, kKampan,
        {{ini::nazev, nazev},
         {ini::vlozeno,
          vlozeno.isEmpty() ? FormatTimestamp(QDateTime::currentDateTime()) : vlozeno},
         {ini::typ, typ}});
    // The recipient source is read back after the write, so it matches what the mailer will find
    // in the file.
    RecipientSource source;
    source.tabulka = profile::readString(path, kData, ini::tabulka, QString());
    source.sloupec = profile::readString(path, kData, ini::sloupec, QString());
    source.podminka = profile::readString(path, kData, ini::podminka, QString());
    return source;
}

QString FormatTimestamp(const QDateTime& dt) {
    // A fixed-width, zero-padded, 24-hour form in whatever time zone dt holds.
    return dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace mailing
