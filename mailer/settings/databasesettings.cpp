#include <QDir>
#include <QFileInfo>
#include <optional>

#include "mailersettings.h"
#include "profile.h"
#include "secrets.h"

namespace mailer {

namespace {

// The window program's settings file and its defaults for a key left out.
namespace databaseKey = contract::database;

struct DatabaseTarget {
    QString file;
    QString host;
    int port = databaseKey::defaultPort;
    QString user;
    QString password;
    bool tls = false;
    QString caFile;
};

// The [MySql] connection a file names, or nothing when it has no IP. Throws
// SettingsError for a Port that is not a number from 0 (3306) to 65535.
std::optional<DatabaseTarget> readTarget(const QString& path) {
    const QString& section = databaseKey::section;
    // A port that is no number is refused even where the file names no server.
    const QString port = profile::readValue(path, section, databaseKey::port).value_or(QString()).trimmed();
    std::optional<int> portNumber;
    if (!port.isEmpty()) {
        portNumber = profile::parseInteger(port);
        if (!portNumber || *portNumber < 0 || *portNumber > 65535)
            throw SettingsError(
                QString("Neplatná hodnota MySql/Port: \"%1\". Soubor %2.").arg(port, path));
    }
    const auto host = profile::readValue(path, section, databaseKey::ip);
    if (!host || host->trimmed().isEmpty()) return std::nullopt;
    DatabaseTarget t;
    t.file = path;
    t.host = host->trimmed();
    if (portNumber && *portNumber != 0) t.port = *portNumber;
    t.user = profile::readValue(path, section, databaseKey::user).value_or(databaseKey::defaultUser);
    // A password the file names wins; else the one the user's keyring (or the user's own
    // password file) keeps for this login.
    if (const auto password = profile::readValue(path, section, databaseKey::password))
        t.password = *password;
    else
        t.password = secrets::read(secrets::name(secrets::database, t.user, t.host, t.port))
                         .value_or(databaseKey::defaultPassword);
    t.tls = profile::readInteger(path, section, databaseKey::tls, 0) != 0;
    const QString ca = profile::readString(path, section, databaseKey::caFile, QString()).trimmed();
    if (!ca.isEmpty()) t.caFile = QFileInfo(path).dir().absoluteFilePath(ca);
    return t;
}

QString describe(const DatabaseTarget& t) {
    return QString("%1:%2, uživatel %3").arg(t.host).arg(t.port).arg(t.user);
}

}  // namespace

void loadDatabaseSettings(MailerSettings& s) {
    // The program's settings file, found without regard to the letter case of its name.
    const QDir above(QDir::cleanPath(QDir(s.mailingDir).absoluteFilePath("..")));
    QString programFile;
    for (const QString& name : above.entryList(QDir::Files | QDir::Hidden)) {
        if (name.compare(contract::file::programSettings, Qt::CaseInsensitive) == 0) {
            programFile = above.filePath(name);
            break;
        }
    }
    const std::optional<DatabaseTarget> program =
        programFile.isEmpty() ? std::nullopt : readTarget(programFile);
    const std::optional<DatabaseTarget> own = readTarget(s.iniPath);
    if (!program && !own)
        throw SettingsError(
            QString("Nastavení databáze chybí: ani %1 (oddíl [MySql], klíč IP), ani %2 "
                    "neuvádí připojení k databázi.")
                .arg(programFile.isEmpty() ? above.filePath(contract::file::programSettings)
                                           : programFile,
                     s.iniPath));
    if (program && own &&
        (program->host.compare(own->host, Qt::CaseInsensitive) != 0 || program->port != own->port ||
         program->user != own->user))
        throw SettingsError(QString("Nastavení databáze se liší: %1 uvádí %2, %3 uvádí %4. "
                                    "Sjednoťte oddíl [MySql] obou souborů (nebo jej z %3 "
                                    "odstraňte).")
                                .arg(program->file, describe(*program), own->file, describe(*own)));
    const DatabaseTarget& t = own ? *own : *program;
    s.dbSource = t.file;
    s.dbHost = t.host;
    s.dbPort = t.port;
    s.dbUser = t.user;
    s.dbPassword = t.password;
    s.dbTls = t.tls;
    s.dbCaFile = t.caFile;
}

}  // namespace mailer
