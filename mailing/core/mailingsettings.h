#pragma once
// The mailer's settings file emailing.ini in each mailing directory. The mailing
// dialog uses it at three moments: when it is shown (control and click-through
// addresses), before the control run (message settings and recipient condition)
// and once the campaign is named (campaign keys; the recipient source read back).
// Every other section and key of the file belongs to the mailer and stays as it is.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

namespace mailing {

// The mailing directory of a MailingType: DataDir followed by the type, without a
// trailing separator.
QString MailingDir(const QString& typ);
// DataDir + typ + "/emailing.ini".
QString SettingsPath(const QString& typ);

// Where the program keeps its files in the user's data folder (DataDir is not AppDir: the
// program was installed from the package), makes at its start what is missing there: the
// folder and the four mailing directories (made with mode 0700: only the user may read
// them, their settings hold passwords), each with a first emailing.ini (its list's table,
// condition and footer line; the server and the sender are the user's to fill in) and the
// link "emailing" to the installed mailer, which the mailer follows back to its mailing
// directory. A link to another mailer is made anew; every other file and folder stays as
// it is. Nothing happens where the program keeps its files in its own folder. Returns what
// could not be made, for the user; empty when all is there.
QString PrepareDataDir();

// The mailer of a mailing directory, and its command lines: the campaign run and the
// control run to an address; testSuffix is " /TEST" for a dry run, else empty. The control
// e-mail is in `language` (a code, /JAZYK) when given, else in the language of its guest.
QString MailerPath(const QString& typ);
QString CampaignCommandLine(const QString& typ, const QString& testSuffix);
QString ControlCommandLine(const QString& typ, const QString& address, const QString& testSuffix,
                           const QString& language = {});

// The dialog's control address field: one address, or several separated by ", " or ";"
// (one control e-mail to each). Empty when it passes, else the Czech message for the
// user, naming the bad address when there are several.
QString ControlAddressError(const QString& field);

// Moment 1: Email/Kontrolni and Email/Proklik, empty when missing.
struct DialogDefaults {
    QString kontrolni;
    QString proklik;
};
DialogDefaults ReadDialogDefaults(const QString& typ);

// The selection of the address list window as the user left it: the hotel view's
// condition and the group field of the imported lists (its value and displayed text).
struct ListFilter {
    QString hotelCondition;
    int group = 0;
    QString groupText;
};

// Moment 2: the four Email keys in this order, then Data/Podminka where the mailing
// type calls for it (see RecipientCondition). Throws WriteError.
struct MessageSettings {
    QString predmet;
    QString picture;
    QString kontrolni;
    QString proklik;
    // The control e-mail's language (cs, sk, de, pl, en); empty: its guest's. Not written
    // to the settings: the control run's command line carries it.
    QString kontrolniJazyk;
};
void WriteMessageSettings(const QString& typ, const MessageSettings& settings,
                          const ListFilter& filter);

// The condition written for a mailing type: the hotel view's, or the imported lists'
// (ImportedFilter::Condition of the group field); nothing for the wellness type (its
// condition is the installation's).
std::optional<QString> RecipientCondition(const QString& typ, const ListFilter& filter);

// Moment 3: writes Kampan/Nazev, Kampan/Vlozeno (the given time stamp, or the
// current local time when it is empty) and Kampan/Typ, then reads Data/Tabulka,
// Data/Sloupec and Data/Podminka. Throws WriteError.
struct RecipientSource {
    QString tabulka;
    QString sloupec;
    QString podminka;
};
RecipientSource WriteCampaign(const QString& typ, const QString& nazev, const QString& vlozeno);

// "yyyy-mm-dd hh:nn:ss".
QString FormatTimestamp(const QDateTime& dt);

}  // namespace mailing
