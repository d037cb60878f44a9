#include "mailingsettings.h"

#include <QDir>

#include "helpers.h"
#include "listtypes.h"
#include "profile.h"

namespace mailing {

namespace {
#ifdef Q_OS_WIN
const QString kMailerFile = QStringLiteral("emailing.exe");
#else
const QString kMailerFile = QStringLiteral("emailing");
#endif
const QString kEmail = QStringLiteral("Email");
const QString kData = QStringLiteral("Data");
const QString kKampan = QStringLiteral("Kampan");
}  // namespace

QString MailingDir(const QString& typ) {
    return AppDir() + typ;
}

QString SettingsPath(const QString& typ) {
    return MailingDir(typ) + QDir::separator() + QStringLiteral("emailing.ini");
}

QString MailerPath(const QString& typ) {
    return MailingDir(typ) + QDir::separator() + kMailerFile;
}

QString CampaignCommandLine(const QString& typ, const QString& testSuffix) {
    return '"' + MailerPath(typ) + '"' + testSuffix;
}

QString ControlCommandLine(const QString& typ, const QString& address, const QString& testSuffix) {
    return '"' + MailerPath(typ) + '"' + QStringLiteral(" /EML=") + '"' + address + '"' +
           testSuffix;
}

DialogDefaults ReadDialogDefaults(const QString& typ) {
    const QString path = SettingsPath(typ);
    DialogDefaults d;
    d.kontrolni = profile::readString(path, kEmail, QStringLiteral("Kontrolni"), QString());
    d.proklik = profile::readString(path, kEmail, QStringLiteral("Proklik"), QString());
    return d;
}

QString ImportedListCondition(int group, const QString& groupText) {
    QString condition = QStringLiteral("telefon = \"A\"");
    if (group != 0) condition += QStringLiteral(" and oznpokoje = \"") + groupText + '"';
    return condition;
}

std::optional<QString> RecipientCondition(const QString& typ, const ListFilter& filter) {
    if (typ == mailingtype::hotel) return filter.hotelCondition;
    if (typ == mailingtype::ostatni || typ == mailingtype::ostatni2) {
        return ImportedListCondition(filter.group, filter.groupText);
    }
    return std::nullopt;
}

void WriteMessageSettings(const QString& typ, const MessageSettings& settings,
                          const ListFilter& filter) {
    const QString path = SettingsPath(typ);
    profile::writeString(path, kEmail, QStringLiteral("Predmet"), settings.predmet);
    profile::writeString(path, kEmail, QStringLiteral("Picture"), settings.picture);
    profile::writeString(path, kEmail, QStringLiteral("Kontrolni"), settings.kontrolni);
    profile::writeString(path, kEmail, QStringLiteral("Proklik"), settings.proklik);
    if (const auto condition = RecipientCondition(typ, filter)) {
        profile::writeString(path, kData, QStringLiteral("Podminka"), *condition);
    }
}

RecipientSource WriteCampaign(const QString& typ, const QString& nazev, const QString& vlozeno) {
    const QString path = SettingsPath(typ);
    profile::writeString(path, kKampan, QStringLiteral("Nazev"), nazev);
    profile::writeString(
        path, kKampan, QStringLiteral("Vlozeno"),
        vlozeno.isEmpty() ? FormatTimestamp(QDateTime::currentDateTime()) : vlozeno);
    profile::writeString(path, kKampan, QStringLiteral("Typ"), typ);
    RecipientSource source;
    source.tabulka = profile::readString(path, kData, QStringLiteral("Tabulka"), QString());
    source.sloupec = profile::readString(path, kData, QStringLiteral("Sloupec"), QString());
    source.podminka = profile::readString(path, kData, QStringLiteral("Podminka"), QString());
    return source;
}

QString FormatTimestamp(const QDateTime& dt) {
    return dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace mailing
