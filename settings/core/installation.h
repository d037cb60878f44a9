#pragma once
// The settings an installation is set up with, as the window "Nastavení" shows them: the
// database connection of the program's settings file ([MySql] of hotelemailing.INI) and
// the mailer's servers of the four mailing folders' emailing.ini ([Smtp], [Odhlaseni],
// [DKIM]), shared by the four mailing types but for the sender, its name and the
// unsubscribe address, which each type may set apart. Read from the files as they stand
// (hand-edited ones too) and written back key by key: other keys and comments stay. The
// passwords live in the user's keyring (secrets.h), never in these files.
#include <QList>
#include <QString>
#include <QStringList>
#include <array>

namespace installation {

struct Database {
    QString host;
    QString port;  // as typed; empty: 3306
    QString user;
    QString password;
    bool tls = false;
    QString caFile;
    bool passwordInFile = false;  // the settings file holds Password in clear text
};

struct Smtp {
    QString server;
    QString port;
    QString security;  // none | starttls | tls
    QString caFile;
    QString user;
    QString password;
    QString sender;
    QString senderName;
    QString replyTo;
    QString unsubscribe;      // the service's https: address (or an older mailto:)
    QString unsubscribeMail;  // OdhlaseniEmail: the address of requests by e-mail
    QString perMinute;
    QString connections;
    // HesloBezSifrovani=ano: the password may go unencrypted (security none).
    bool clearPassword = false;
    bool passwordInFile = false;
};

struct Mailbox {
    QString server;
    QString port;
    QString security;
    QString user;
    QString password;
    QString folder;
    bool clearPassword = false;  // as Smtp's
    bool passwordInFile = false;
};

struct Dkim {
    QString domain;
    QString selector;
    QString keyFile;
};

// What one mailing type sets apart from the shared values; empty: the shared value.
struct TypeOverride {
    QString sender;
    QString senderName;
    QString unsubscribe;
};

// The four mailing types in their order: hotel, wellness, ostatni, ostatni2.
const QStringList& mailingTypes();

struct Settings {
    Database database;
    Smtp smtp;
    Mailbox mailbox;
    Dkim dkim;
    std::array<TypeOverride, 4> overrides;
};

// The program's folder holds the settings file and the four mailing folders.
struct Files {
    QString programSettings;  // hotelemailing.INI
    QString programDir;       // the mailing folders' parent
    QString mailingSettings(int type) const;
};

// The settings as the files hold them; the passwords the files do not name from the
// keyring.
Settings read(const Files& files);
// What is wrong with the settings, in Czech, the first fault only; empty when nothing.
QString check(const Settings& s, const Files& files);
// Writes the keys the window owns and keeps the passwords in the keyring. With
// movePasswords the clear-text passwords of the files are removed from them (and kept in
// the keyring); otherwise a password still in a file is written there, changed or not.
// Throws WriteError.
void write(const Settings& s, const Files& files, bool movePasswords);
// The password of the database login: Password of the settings file when it names one,
// else the keyring's, else the program's default.
QString databasePassword(const QString& settingsFile, const QString& user, const QString& host,
                         int port);
// CA of [MySql] made absolute against the settings file's folder (empty: none).
QString databaseCaFile(const QString& settingsFile);
// Whether the settings file names no database server: a program installed anew.
bool needsSetup(const QString& settingsFile);

}  // namespace installation
