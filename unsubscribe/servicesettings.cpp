/*
 * Turns the command line and the [MySql] section of a settings file into ServiceSettings.
 * parseArguments starts from the defaults, with the journal placed by STATE_DIRECTORY, then
 * applies option and value pairs. Only after the whole command line is accepted does it require
 * --nastaveni and call readDatabase to fill the database fields. Any failure gives std::nullopt
 * with a Czech reason in `error`.
 */
#include "servicesettings.h"

#include <QDir>
#include <QFileInfo>

#include "mailercontract.h"
#include "profile.h"

namespace unsubscribe {

namespace {

// Surrounding spaces are trimmed and both bounds are inclusive: " 8080 " gives 8080, while "70000"
// against 0..65535 or "8a" gives nothing.
std::optional<int> number(const QString& text, int low, int high) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok || value < low || value > high) return std::nullopt;
    return value;
}

// [MySql] of the settings file into the settings; false with the reason for a wrong value.
bool readDatabase(const QString& path, ServiceSettings& s, QString* error) {
    namespace db = contract::database;
    if (!QFileInfo(path).isReadable()) {
        *error = QString::fromUtf8("Soubor nastavení %1 nelze přečíst.").arg(path);
        return false;
    }
    const QString host =
        profile::readValue(path, db::section, db::ip).value_or(QString()).trimmed();
    if (host.isEmpty()) {
        *error = QString::fromUtf8("Soubor %1 nemá v oddílu [MySql] klíč IP.").arg(path);
        return false;
    }
    s.dbHost = host;
    const QString port = profile::readValue(path, db::section, db::port).value_or(QString());
    // The default is set first, so an empty or missing Port, or one of 0, keeps it: "0" passes the
    // range check below but changes nothing.
    s.dbPort = db::defaultPort;
    if (!port.trimmed().isEmpty()) {
        const auto p = number(port, 0, 65535);
        if (!p) {
            *error = QString::fromUtf8("Neplatná hodnota MySql/Port: \"%1\". Soubor %2.")
                         .arg(port, path);
            return false;
        }
        if (*p != 0) s.dbPort = *p;
    }
    s.dbUser = profile::readValue(path, db::section, db::user).value_or(db::defaultUser);
    // The service runs without a user's keyring: the password is the file's.
    s.dbPassword =
        profile::readValue(path, db::section, db::password).value_or(db::defaultPassword);
    // Any nonzero integer turns TLS on.
    s.dbTls = profile::readInteger(path, db::section, db::tls, 0) != 0;
    const QString ca = profile::readString(path, db::section, db::caFile, QString()).trimmed();
    // A relative CA path is taken from the settings file's folder: with
    // /etc/hotel/hotelemailing.INI and CA "ca.pem" the result is /etc/hotel/ca.pem.
    if (!ca.isEmpty()) s.dbCaFile = QFileInfo(path).dir().absoluteFilePath(ca);
    return true;
}

}  // namespace

QString usage() {
    return QString::fromUtf8(
        "Použití: emailing-odhlaseni --nastaveni <hotelemailing.INI> [volby]\n"
        "Služba odhlášení z odběru: přijímá odkazy odhlášení z e-mailů (POST One-Click\n"
        "podle RFC 8058 a stránku s tlačítkem pro GET) a zapisuje adresy do\n"
        "emladr_odhlaseno. Běží za webovým serverem hotelu (nginx, Apache).\n"
        "  --nastaveni <soubor>  soubor nastavení programu; databáze z oddílu [MySql]\n"
        "                        (IP, Port, User, Password, TLS, CA)\n"
        "  --adresa <IP>         kde naslouchat (výchozí 127.0.0.1)\n"
        "  --port <číslo>        port (výchozí 8025)\n"
        "  --denik <soubor>      deník žádostí, když databáze není dostupná (výchozí\n"
        "                        $STATE_DIRECTORY/denik, jinak emailing-odhlaseni.denik)\n"
        "  --spojeni <počet>     nejvýše spojení najednou (výchozí 64)\n"
        "  --limit <sekundy>     nečinné spojení se zavře po (výchozí 10)\n"
        "  --help                tato nápověda\n");
}

std::optional<ServiceSettings> parseArguments(const QStringList& arguments, QString* error,
                                              bool* help) {
    ServiceSettings s;
    QString settingsFile;
    *help = false;
    // STATE_DIRECTORY may name several folders joined by colons; only the first is used.
    const QString state = qEnvironmentVariable("STATE_DIRECTORY").section(':', 0, 0);
    s.journal = state.isEmpty() ? QStringLiteral("emailing-odhlaseni.denik")
                                : QDir(state).filePath(QStringLiteral("denik"));
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == "--help" || a == "-h") {
            *help = true;
            // Returns at once without reading the settings file; options before --help are already
            // applied and those after it are ignored.
            return s;
        }
        // Every option other than --help takes the next argument as its value, so an option in the
        // last place is refused.
        if (i + 1 >= arguments.size()) {
            *error = QString::fromUtf8("Neznámá volba nebo chybí hodnota: %1").arg(a);
            return std::nullopt;
        }
        const QString value = arguments[++i];
        std::optional<int> n;
        if (a == "--nastaveni") {
            settingsFile = value;
        } else if (a == "--adresa") {
            s.address = value;
        } else if (a == "--port" && (n = number(value, 0, 65535))) {
            s.port = *n;
        } else if (a == "--denik") {
            s.journal = value;
        } else if (a == "--spojeni" && (n = number(value, 1, 10000))) {
            s.connectionLimit = *n;
        } else if (a == "--limit" && (n = number(value, 1, 3600))) {
            s.timeoutSeconds = *n;
        } else {
            *error = QString::fromUtf8("Neznámá volba nebo neplatná hodnota: %1 %2").arg(a, value);
            return std::nullopt;
        }
    }
    if (settingsFile.isEmpty()) {
        *error = QString::fromUtf8("Chybí --nastaveni <hotelemailing.INI>.");
        return std::nullopt;
    }
    // The database fields come only from the file, since no option sets them.
    if (!readDatabase(settingsFile, s, error)) return std::nullopt;
    return s;
}

}  // namespace unsubscribe
