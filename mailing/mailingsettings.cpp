/*
 * Maps a mailing type to its directory under the application directory and to that directory's
 * emailing.ini, and reads and writes the file's Email, Data and Kampan sections. The dialog
 * defaults come from Email. WriteMessageSettings stores the message fields there and, for the
 * hotel and imported-list types, the recipient condition taken from Form2's current state.
 * WriteCampaign records the campaign and then reads the Data section back, so a condition written
 * by WriteMessageSettings beforehand is the one it returns.
 */
#include "mailingsettings.h"

#include <QDir>

#include "forms.h"
#include "helpers.h"
#include "profile.h"
#include "tform2.h"

namespace mailing {

namespace {
const QString kEmail = QStringLiteral("Email");
const QString kData = QStringLiteral("Data");
const QString kKampan = QStringLiteral("Kampan");
}  // namespace

// No separator is inserted: the result is AppDir() followed directly by the type's name.
QString MailingDir(const QString& typ) {
    return AppDir() + typ;
}

QString SettingsPath(const QString& typ) {
    return MailingDir(typ) + QDir::separator() + QStringLiteral("emailing.ini");
}

DialogDefaults ReadDialogDefaults(const QString& typ) {
    const QString path = SettingsPath(typ);
    DialogDefaults d;
    d.kontrolni = profile::readString(path, kEmail, QStringLiteral("Kontrolni"), QString());
    d.proklik = profile::readString(path, kEmail, QStringLiteral("Proklik"), QString());
    return d;
}

QString HotelCondition(const QStringList& filterSql) {
    QStringList lines;
    for (int i = 3; i <= 10; ++i) lines << filterSql.value(i);
    return lines.join(QLatin1Char(' '));
}

QString ImportedListCondition(int group, const QString& groupText) {
    QString condition = QStringLiteral("telefon = \"A\"");
    // Group 0 selects the whole imported list; any other group adds its text, e.g. group 2 shown
    // as "2" gives telefon = "A" and oznpokoje = "2".
    if (group != 0) condition += QStringLiteral(" and oznpokoje = \"") + groupText + '"';
    return condition;
}

std::optional<QString> RecipientCondition(const QString& typ) {
    if (typ == QLatin1String("emailing_hotel")) {
        return HotelCondition(Form2 && Form2->ZQuery1 ? Form2->ZQuery1->sql() : QStringList());
    }
    if (typ == QLatin1String("emailing_ostatni") || typ == QLatin1String("emailing_ostatni2")) {
        // Without Form2 or its spin edit, the imported-list types fall back to group 0, with no
        // group filter.
        if (!Form2 || !Form2->JvSpinEdit1) return ImportedListCondition(0, QString());
        return ImportedListCondition(Form2->JvSpinEdit1->value(), Form2->JvSpinEdit1->text());
    }
    // Other types have no condition, and WriteMessageSettings then leaves Data/Podminka as the
    // file has it.
    return std::nullopt;
}

void WriteMessageSettings(const QString& typ, const MessageSettings& settings) {
    const QString path = SettingsPath(typ);
    profile::writeString(path, kEmail, QStringLiteral("Predmet"), settings.predmet);
    profile::writeString(path, kEmail, QStringLiteral("Picture"), settings.picture);
    profile::writeString(path, kEmail, QStringLiteral("Kontrolni"), settings.kontrolni);
    profile::writeString(path, kEmail, QStringLiteral("Proklik"), settings.proklik);
    if (const auto condition = RecipientCondition(typ)) {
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
