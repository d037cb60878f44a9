/*
 * Turns a failure into a Czech explanation for the user, placed before the failure's own text in
 * the report. FailureReportText calls ExplainFailure, which unwinds a nested chain to its
 * innermost exception and chooses by that exception's type. A SqlError goes to ExplainSqlError,
 * together with the settings file that holds the [MySql] section. A WriteError or ReadError gets a
 * message built round its path in native separators. Any other exception gets no explanation, and
 * the report then shows its text alone.
 */
#include "explain.h"

#include <QDir>
#include <QRegularExpression>

#include "database.h"
#include "failure.h"
#include "mailercontract.h"
#include "settings.h"

namespace {

// Uses backslashes on Windows and forward slashes elsewhere, so the path reads the way the user's
// system writes it.
QString Native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// "na serveru 127.0.0.1:3306" or nothing when the server is not known.
QString OnServer(const QString& server) {
    // Prepends a space so the result fits straight after a word at a message's %1; an unknown
    // server leaves the sentence without it.
    return server.isEmpty() ? QString() : QStringLiteral(" ") + server;
}

// Points the user at the exact place to check: the settings file's path, then the named keys of
// its [MySql] section.
QString ConnectionKeys(const QString& settingsFile, const QString& keys) {
    return QStringLiteral("v souboru nastavení %1, oddíl [MySql], klíče %2")
        .arg(Native(settingsFile), keys);
}

// The table of "Table 'hotel.emladr' doesn't exist": "emladr".
QString TableIn(const QString& text) {
    // The optional prefix, made of non-quote, non-dot characters ending in a dot, drops the
    // database name, so capture 1 is the table alone. A text without the pattern gives an empty
    // capture. The expression is static, so it is compiled only once.
    static const QRegularExpression table(QStringLiteral("Table '(?:[^'.]*\\.)?([^']*)'"));
    return table.match(text).captured(1);
}

// Follows std::nested_exception links down to the deepest std::exception. rethrow_if_nested throws
// only when e also derives from std::nested_exception. An inner exception that is not a
// std::exception is swallowed by catch (...), and the chain then stops at e.
const std::exception& Innermost(const std::exception& e) {
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& inner) {
        return Innermost(inner);
    } catch (...) {
    }
    return e;
}

}  // namespace

// Each message with %1 receives `at`, so the server appears only when it is known. Codes not
// listed fall to the default, which asks the user to send the report's last line (the failure's
// own text) to the server's administrator.
QString ExplainSqlError(int code, const QString& serverText, const QString& server,
                        const QString& settingsFile) {
    const QString at = OnServer(server);
    switch (code) {
        // Code 0 with a text marks a failure the program raised itself. Its Czech text needs no
        // explanation, so the empty result makes FailureReportText show that text alone. Code 0
        // with no text is treated as a failed connection.
        case 0:
            if (!serverText.isEmpty()) return {};  // the program's own text
            [[fallthrough]];
        case sqlerror::CR_CONNECTION_ERROR:
        case sqlerror::CR_CONN_HOST_ERROR:
        case sqlerror::CR_UNKNOWN_HOST:
            return QStringLiteral(
                       "Nelze se spojit s databázovým serverem%1. Zkontrolujte, zda server běží "
                       "a je dostupný ze sítě, a zda ho správně uvádí %2.")
                .arg(at, ConnectionKeys(settingsFile, QStringLiteral("IP a Port")));
        case sqlerror::CR_SERVER_GONE_ERROR:
        case sqlerror::CR_SERVER_LOST:
        case sqlerror::CR_SERVER_LOST_EXTENDED:
        case sqlerror::ER_SERVER_SHUTDOWN:
            return QStringLiteral(
                       "Spojení s databázovým serverem%1 se přerušilo (server se zastavil nebo "
                       "restartoval, nebo spojení přerušila síť). Rozdělaná akce nemusela "
                       "doběhnout: až server poběží, zopakujte ji; program se připojí znovu sám.")
                .arg(at);
        case sqlerror::CR_SSL_CONNECTION_ERROR:
            return QStringLiteral(
                       "Šifrované spojení (TLS) s databázovým serverem%1 se nepodařilo: "
                       "certifikátu serveru nelze věřit (nepodepsala ho certifikační autorita "
                       "ze zadaného souboru), zní na jiné jméno, nebo server TLS nenabízí. "
                       "Zkontrolujte %2 (okno Nastavení, tlačítko Vyzkoušet).")
                .arg(at, ConnectionKeys(settingsFile, QStringLiteral("IP, TLS a CA")));
        case sqlerror::ER_ACCESS_DENIED_ERROR:
            return QStringLiteral(
                       "Databázový server%1 odmítl přihlášení. Zkontrolujte uživatele a heslo "
                       "%2.")
                .arg(at, ConnectionKeys(settingsFile, QStringLiteral("User a Password")));
        case sqlerror::ER_HOST_NOT_PRIVILEGED:
        case sqlerror::ER_HOST_IS_BLOCKED:
            return QStringLiteral(
                       "Databázový server%1 nepřijímá spojení z tohoto počítače. Požádejte "
                       "správce serveru, aby ho povolil.")
                .arg(at);
        case sqlerror::ER_DBACCESS_DENIED_ERROR:
        case sqlerror::ER_TABLEACCESS_DENIED_ERROR:
        case sqlerror::ER_COLUMNACCESS_DENIED_ERROR:
        case sqlerror::ER_SPECIFIC_ACCESS_DENIED_ERROR:
            return QStringLiteral(
                       "Uživatel databáze nemá pro tuto akci oprávnění. Požádejte správce "
                       "databázového serveru%1 o potřebná práva k databázi hotel pro uživatele, "
                       "kterého uvádí %2.")
                .arg(at, ConnectionKeys(settingsFile, QStringLiteral("User")));
        case sqlerror::ER_BAD_DB_ERROR:
            return QStringLiteral(
                       "Na databázovém serveru%1 není databáze hotel. Zkontrolujte, zda program "
                       "míří na správný server: %2.")
                .arg(at, ConnectionKeys(settingsFile, QStringLiteral("IP a Port")));
        // The table's name comes from the server's English text and is added to the message. When
        // the text does not match the pattern, the name is left out and the sentence still reads
        // whole.
        case sqlerror::ER_NO_SUCH_TABLE: {
            const QString table = TableIn(serverText);
            QString text =
                QStringLiteral(
                    "V databázi hotel%1 chybí tabulka%2. Zkontrolujte, zda program míří na "
                    "správný server: %3.")
                    .arg(server.isEmpty() ? QString() : QStringLiteral(" na serveru ") + server,
                         table.isEmpty() ? QString() : QStringLiteral(" ") + table,
                         ConnectionKeys(settingsFile, QStringLiteral("IP a Port")));
            // The comparison ignores case, so a name reported in another case still matches. For
            // the sent-addresses table, the message adds that the mailer creates this table at its
            // first mailing.
            if (table.compare(contract::sentlog::table, Qt::CaseInsensitive) == 0) {
                text += QStringLiteral(
                    " Tabulku odeslaných adres emladr_odeslano založí program pro rozesílání "
                    "při prvním rozesílání kampaně.");
            }
            return text;
        }
        // Both codes share one message because either can come from the mailing's selection
        // condition in emailing.ini, or from tables lacking the columns the program expects.
        case sqlerror::ER_BAD_FIELD_ERROR:
        case sqlerror::ER_PARSE_ERROR:
            return QStringLiteral(
                "Databázový server odmítl příkaz jako chybný nebo s neznámým sloupcem. Stalo-li "
                "se to při rozesílání, zkontrolujte podmínku výběru adres: klíče Tabulka, "
                "Sloupec a Podminka v oddílu [Data] souboru emailing.ini ve složce rozesílání; "
                "jinak tabulky databáze hotel nemají sloupce, se kterými program počítá.");
        case sqlerror::ER_LOCK_WAIT_TIMEOUT:
        case sqlerror::ER_LOCK_DEADLOCK:
            return QStringLiteral(
                "Tytéž záznamy právě měnil jiný program nebo jiný počítač a akce se nedočkala. "
                "Zopakujte ji za chvíli.");
        case sqlerror::ER_CON_COUNT_ERROR:
            return QStringLiteral(
                       "Databázový server%1 má právě otevřeno nejvíc spojení, kolik dovoluje. "
                       "Zkuste to za chvíli znovu, případně se obraťte na správce serveru.")
                .arg(at);
        case sqlerror::ER_OPTION_PREVENTS_STATEMENT:
            return QStringLiteral(
                       "Databázový server%1 teď dovoluje jen čtení. Obraťte se na správce "
                       "serveru.")
                .arg(at);
        case sqlerror::ER_UNKNOWN_STORAGE_ENGINE:
            return QStringLiteral(
                "Databázový server nezná úložiště, které tabulka používá. Obraťte se na "
                "správce serveru.");
        default:
            return QStringLiteral(
                       "Databázový server%1 ohlásil chybu a akce se nedokončila. Zkuste ji "
                       "zopakovat; když se chyba vrací, pošlete poslední řádek této zprávy "
                       "správci serveru.")
                .arg(at);
    }
}

// Only the innermost exception is inspected, so a SqlError wrapped by std::throw_with_nested still
// gets its explanation. The casts are tried in the order SqlError, WriteError, ReadError.
QString ExplainFailure(const std::exception& failure) {
    const std::exception& e = Innermost(failure);
    if (const auto* sql = dynamic_cast<const SqlError*>(&e)) {
        return ExplainSqlError(sql->code(), sql->serverText(), sql->server(), SettingsFile());
    }
    if (const auto* write = dynamic_cast<const WriteError*>(&e)) {
        return QStringLiteral(
                   "Soubor %1 nelze zapsat. Zkontrolujte, zda jeho složka existuje, zda soubor "
                   "není jen pro čtení, zda do složky smíte zapisovat a zda není plný disk.")
            .arg(Native(write->path()));
    }
    // The cause was fixed when the ReadError was made, so the message reflects the file's state at
    // that moment, not now.
    if (const auto* read = dynamic_cast<const ReadError*>(&e)) {
        const QString path = Native(read->path());
        switch (read->cause()) {
            case ReadError::Cause::Missing:
                return QStringLiteral(
                           "Soubor %1 neexistuje. Zkontrolujte, zda nebyl přesunut, přejmenován "
                           "nebo smazán, a vyberte ho znovu.")
                    .arg(path);
            case ReadError::Cause::Directory:
                return QStringLiteral("%1 je složka, ne soubor. Vyberte soubor.").arg(path);
            case ReadError::Cause::NoAccess:
                return QStringLiteral(
                           "Soubor %1 nesmíte číst. Požádejte o právo ke čtení, nebo si soubor "
                           "zkopírujte jinam a vyberte kopii.")
                    .arg(path);
            // This is the remaining cause: the file exists, is not a folder and its permissions
            // allow reading, yet reading it failed.
            case ReadError::Cause::Unreadable:
                return QStringLiteral(
                           "Soubor %1 nelze přečíst: možná ho právě drží jiný program, nebo je "
                           "poškozený disk či přerušené síťové spojení. Zavřete ho v jiných "
                           "programech a zkuste to znovu.")
                    .arg(path);
        }
    }
    return {};
}

// For example, an access-denied SqlError gives the Czech explanation, a blank line, then the
// server's text with FailureText's full stop. Both calls unwind the chain independently and reach
// the same innermost failure.
QString FailureReportText(const std::exception& e) {
    const QString explanation = ExplainFailure(e);
    const QString text = FailureText(e);
    if (explanation.isEmpty()) return text;
    return explanation + QStringLiteral("\n\n") + text;
}
