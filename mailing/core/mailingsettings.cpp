#include "mailingsettings.h"

#include <QDir>

#include "helpers.h"
#include "importedfilter.h"
#include "listtypes.h"
#include "mailercontract.h"
#include "profile.h"

namespace mailing {

namespace {
namespace ini = contract::settings;
const QString& kEmail = ini::email;
const QString& kData = ini::data;
const QString& kKampan = ini::kampan;
}  // namespace

QString MailingDir(const QString& typ) {
    return AppDir() + typ;
}

QString SettingsPath(const QString& typ) {
    return MailingDir(typ) + QDir::separator() + contract::file::settings;
}

QString MailerPath(const QString& typ) {
    return MailingDir(typ) + QDir::separator() + contract::file::mailer;
}

QString CampaignCommandLine(const QString& typ, const QString& testSuffix) {
    return '"' + MailerPath(typ) + '"' + testSuffix;
}

QString ControlCommandLine(const QString& typ, const QString& address, const QString& testSuffix) {
    return '"' + MailerPath(typ) + '"' + QLatin1Char(' ') + contract::argument::control + '"' +
           address + '"' + testSuffix;
}

QString ControlAddressError(const QString& field) {
    const QString message = QStringLiteral("Chyba v adrese kontrolního emailu");
    // One address as typed: a blank around it is an error as ever.
    if (!field.contains(u',') && !field.contains(u';'))
        return field.isEmpty() || !IsValidEmail(field) ? message : QString();
    const QStringList addresses = contract::controlAddresses(field);
    if (addresses.isEmpty()) return message;
    for (const QString& address : addresses) {
        if (!IsValidEmail(address))
            return message + QStringLiteral(": „") + address +
                   QStringLiteral("“ (adresy oddělte čárkou nebo středníkem)");
    }
    return QString();
}

DialogDefaults ReadDialogDefaults(const QString& typ) {
    const QString path = SettingsPath(typ);
    DialogDefaults d;
    d.kontrolni = profile::readString(path, kEmail, ini::kontrolni, QString());
    d.proklik = profile::readString(path, kEmail, ini::proklik, QString());
    return d;
}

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
    if (const auto condition = RecipientCondition(typ, filter)) {
        profile::writeString(path, kData, ini::podminka, *condition);
    }
}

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
    RecipientSource source;
    source.tabulka = profile::readString(path, kData, ini::tabulka, QString());
    source.sloupec = profile::readString(path, kData, ini::sloupec, QString());
    source.podminka = profile::readString(path, kData, ini::podminka, QString());
    return source;
}

QString FormatTimestamp(const QDateTime& dt) {
    return dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace mailing
