/*
 * Tests the database settings by connecting as the program would and turning the outcome into a
 * Czech verdict. checkDatabase builds a Connection from the settings, with default user and port
 * filling gaps and a relative CA file resolved against caFolder. It then reads the server and TLS
 * versions, confirms that the schema named by the contract is visible, and scans SHOW GRANTS for a
 * create right. Any SqlError thrown on the way is caught once and passed, with the elapsed time,
 * to failureSentence, which picks a sentence by error code, system error number and TLS state; the
 * library's own text follows on a second line.
 */
#include "databasecheck.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>

#include "database.h"
#include "mailercontract.h"
#include "profile.h"

namespace installation {
namespace {

// The system's error number the client library names in parentheses: "(111)".
int systemError(const QString& text) {
    // Matches a parenthesised number only at the very end of the text, after optional trailing
    // space: text ending in "(111)" gives 111, while text with no such ending, or with the number
    // elsewhere, gives 0, which no case below tests for.
    static const QRegularExpression number(QStringLiteral("\\((\\d+)\\)\\s*$"));
    const auto m = number.match(text);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

// fast: the connect failed well before its time limit (a refusal, not a silence).
QString failureSentence(const SqlError& e, const QString& host, int port, const QString& user,
                        bool tls, bool fast) {
    // The host:port form used by the sentences that name the server as a whole; the unknown-host
    // and unreachable sentences name the host alone.
    const QString server = QStringLiteral("%1:%2").arg(host).arg(port);
    const QString text = e.serverText();
    // Each listed case returns its sentence; TLS errors and unlisted codes break out to the TLS
    // test below.
    switch (e.code()) {
        case sqlerror::CR_UNKNOWN_HOST:
            return QStringLiteral(
                       "Server „%1“ není známý: jeho jméno nelze převést na adresu. "
                       "Zkontrolujte jméno serveru.")
                .arg(host);
        case sqlerror::CR_CONNECTION_ERROR:
        case sqlerror::CR_CONN_HOST_ERROR:
        case sqlerror::CR_SERVER_LOST:
        case sqlerror::CR_SERVER_GONE_ERROR: {
            // For these four connection codes the system error number decides between unreachable,
            // refused and timed out.
            const int errnum = systemError(text);
            // These two numbers are reported as the network not reaching the host, and they are
            // tested before any refusal.
            if (errnum == 113 || errnum == 101)
                return QStringLiteral(
                           "Server %1 není ze sítě dostupný. Zkontrolujte adresu "
                           "serveru a síť.")
                    .arg(host);
            // The library names the refusal (111) or, connecting without blocking, only
            // that the connect did not finish (115): a quick one was refused.
            if (errnum == 111 || (e.code() != sqlerror::CR_SERVER_LOST && fast))
                return QStringLiteral(
                           "Na serveru %1 nic nepřijímá spojení na portu %2 "
                           "(spojení odmítnuto). Zkontrolujte port a zda databázový "
                           "server běží.")
                    .arg(host)
                    .arg(port);
            // Everything else left here is reported as silence up to kDatabaseCheckSeconds (10).
            // This includes a lost server with no 111 and any slow failure.
            return QStringLiteral(
                       "Server %1 neodpověděl do %2 sekund. Zkontrolujte adresu a "
                       "port, a zda spojení nepropouští firewall.")
                .arg(server)
                .arg(kDatabaseCheckSeconds);
        }
        // Both access-denied codes give the same sentence, naming the user as sent, which is the
        // default user when the settings left it empty.
        case sqlerror::ER_ACCESS_DENIED_ERROR:
        case sqlerror::ER_ACCESS_DENIED_NO_PASSWORD_ERROR:
            return QStringLiteral(
                       "Server %1 odmítl přihlášení uživatele „%2“. Zkontrolujte "
                       "jméno uživatele a heslo.")
                .arg(server, user);
        case sqlerror::ER_HOST_NOT_PRIVILEGED:
        case sqlerror::ER_HOST_IS_BLOCKED:
            return QStringLiteral(
                       "Server %1 nepřijímá spojení z tohoto počítače. Požádejte "
                       "správce serveru, aby ho povolil.")
                .arg(server);
        // A TLS error code reaches the TLS sentences even when the settings did not ask for TLS.
        case sqlerror::CR_SSL_CONNECTION_ERROR:
        default:
            break;
    }
    if (tls || e.code() == sqlerror::CR_SSL_CONNECTION_ERROR) {
        // A message mentioning "name" or "match" in any case is read as a certificate issued for
        // another host name; any other TLS failure is read as an untrusted certificate or no TLS
        // offered.
        if (text.contains(QStringLiteral("name"), Qt::CaseInsensitive) ||
            text.contains(QStringLiteral("match"), Qt::CaseInsensitive))
            return QStringLiteral(
                       "Šifrované spojení (TLS) se serverem %1 odmítnuto: certifikát "
                       "serveru zní na jiné jméno než „%2“. Zadejte server jménem, "
                       "na které zní jeho certifikát.")
                .arg(server, host);
        return QStringLiteral(
                   "Šifrované spojení (TLS) se serverem %1 odmítnuto: certifikátu "
                   "serveru nelze věřit (nepodepsala ho certifikační autorita ze "
                   "zadaného souboru CA), nebo server TLS nenabízí.")
            .arg(server);
    }
    // The fallback when neither a known code nor TLS explains the failure.
    return QStringLiteral("Spojení s databázovým serverem %1 se nepodařilo.").arg(server);
}

// Whether a line of SHOW GRANTS gives the right to create tables in the database.
bool grantsCreate(const QString& grant, const QString& database) {
    // The greedy rights part backtracks to the last " ON <target> TO ". For example, "GRANT
    // SELECT, CREATE ON `hotel`.* TO `u`@`%`" gives the rights "SELECT, CREATE" and the target
    // "`hotel`.*".
    static const QRegularExpression pattern(QStringLiteral("^GRANT (.+) ON (\\S+) TO "),
                                            QRegularExpression::CaseInsensitiveOption);
    const auto m = pattern.match(grant);
    if (!m.hasMatch()) return false;
    const QString on = m.captured(2);
    // Only grants on *.* or on the whole named database in backticks count, compared without
    // regard to case; a grant on one table or on another database gives false.
    if (on != QStringLiteral("*.*") &&
        on.compare(QStringLiteral("`%1`.*").arg(database), Qt::CaseInsensitive) != 0)
        return false;
    // Rights are split at commas and compared trimmed and upper-cased. ALL PRIVILEGES, ALL or
    // CREATE is enough, so "GRANT USAGE ON *.* TO …" gives false.
    for (const QString& right : m.captured(1).split(',')) {
        const QString r = right.trimmed().toUpper();
        if (r == QStringLiteral("ALL PRIVILEGES") || r == QStringLiteral("ALL") ||
            r == QStringLiteral("CREATE"))
            return true;
    }
    return false;
}

}  // namespace

DatabaseCheck checkDatabase(const Database& d, const QString& caFolder) {
    namespace db = contract::database;
    // An empty user, or a port that is unparsable, zero or negative, falls back to the contract
    // defaults; for example, port "abc" or "0" becomes db::defaultPort.
    const QString user = d.user.isEmpty() ? db::defaultUser : d.user;
    const auto portNumber = profile::parseInteger(d.port.trimmed());
    const int port = portNumber && *portNumber > 0 ? *portNumber : db::defaultPort;
    Connection c;
    c.setHost(d.host);
    c.setPort(port);
    c.setUser(user);
    c.setPassword(d.password);
    // No default database is set. The schema is looked up by a query below instead, so a missing
    // database gets its own sentence rather than a connect error.
    c.setDatabase(QString());
    // All three time limits are kDatabaseCheckSeconds, the same value the catch compares the clock
    // against.
    c.setTimeouts(kDatabaseCheckSeconds, kDatabaseCheckSeconds, kDatabaseCheckSeconds);
    // A relative CA file is resolved against caFolder; an absolute one is kept as given by
    // QDir::absoluteFilePath.
    c.setTls(d.tls, d.caFile.isEmpty() ? QString() : QDir(caFolder).absoluteFilePath(d.caFile));
    // The clock starts before the first server call, so the catch can tell a quick failure from
    // one that used up the limit.
    QElapsedTimer clock;
    clock.start();
    try {
        // Any call in this block that throws SqlError ends in the catch below, whichever step it
        // was.
        const QString version = c.serverVersion();
        const QString tlsVersion = c.tlsVersion();
        const ResultSet schema =
            c.select(QStringLiteral("select schema_name from information_schema.schemata where "
                                    "schema_name = ") +
                     Connection::quote(db::name));
        // No row means the login works but the schema is missing or hidden from this user; the
        // server version is added to the message.
        if (schema.rowCount() == 0)
            return {false, QStringLiteral("Přihlášení funguje, ale na serveru není databáze "
                                          "„%1“ (nebo ji uživatel „%2“ nevidí).\nServer %3")
                               .arg(db::name, user, version)};
        const ResultSet grants = c.select(QStringLiteral("show grants"));
        bool create = false;
        QStringList lines;
        // Every grant line is scanned and collected for the failure message; create becomes true
        // once any line allows it.
        for (int row = 0; row < grants.rowCount(); ++row) {
            const QString grant = grants.value(row, 0);
            // The password's hash is no one's business here.
            lines << grant.section(QStringLiteral(" IDENTIFIED"), 0, 0);
            create = create || grantsCreate(grant, db::name);
        }
        if (!create)
            return {false,
                    QStringLiteral("Přihlášení funguje, ale uživatel „%1“ nemá právo vytvářet "
                                   "tabulky v databázi „%2“ (CREATE), které program pro své "
                                   "tabulky emladr_… potřebuje. Požádejte správce serveru o "
                                   "toto právo.\n%3")
                        .arg(user, db::name, lines.join(QStringLiteral("; ")))};
        // An empty TLS version means the connection is plain.
        const QString encryption =
            tlsVersion.isEmpty()
                ? QStringLiteral("Spojení není šifrované.")
                : QStringLiteral("Spojení je šifrované (%1), certifikát serveru ověřen.")
                      .arg(tlsVersion);
        // When TLS was asked for, the certificate-verified sentence is used. When the link is
        // encrypted without TLS being asked for, only the TLS version is named. Any TLS version is
        // also appended after the server version, separated by ", ".
        return {true,
                QStringLiteral("Spojení s databází funguje. %1\nServer %2%3")
                    .arg(tlsVersion.isEmpty() || d.tls ? encryption
                                                       : QStringLiteral("Spojení je "
                                                                        "šifrované (%1).")
                                                             .arg(tlsVersion),
                         version,
                         tlsVersion.isEmpty() ? QString() : QStringLiteral(", ") + tlsVersion)};
    } catch (const SqlError& e) {
        // A failure counts as fast under half the limit: with 10 seconds, a failure at 4999 ms is
        // fast and one at 5000 ms is not.
        const bool fast = clock.elapsed() < qint64(kDatabaseCheckSeconds) * 1000 / 2;
        // The Czech sentence comes first and the exception's own text follows on the next line,
        // the order DatabaseCheck::text describes.
        return {false, failureSentence(e, d.host, port, user, d.tls, fast) + '\n' +
                           QString::fromUtf8(e.what())};
    }
}

}  // namespace installation
