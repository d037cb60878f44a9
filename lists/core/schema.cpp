/*
 * Builds and runs the statements that shape the recipient tables. CreateWorkingTableStatement puts
 * a declared auto-increment `id` and optional keys on the address columns in front of the select
 * that CreateRecipientTable produces. CreateWorkingTable tries that statement with the keys, then
 * without them when the server refuses a key on the address column's type. EnsureAddressKey checks
 * whether an imported list's table already has a key led by email, adds one if not, and turns a
 * failure other than a lost connection into a Czech notice for the user.
 */
#include "schema.h"

#include "database.h"
#include "listtypes.h"
#include "statement.h"

namespace schema {

QString CreateWorkingTableStatement(bool addressKeys) {
    using namespace recipient;
    const QString keys =
        addressKeys ? QStringLiteral(", key %1 (%1), key %2 (%2)").arg(email, kemail) : QString();
    return QStringLiteral("create table %1 (`%2` INT(10) UNSIGNED PRIMARY KEY AUTO_INCREMENT%3) ")
               .arg(emladr, id, keys) +
           CreateRecipientTable(emladr, false).mid(QStringLiteral("create table emladr ").size());
}

void CreateWorkingTable(Connection& connection) {
    try {
        connection.execute(CreateWorkingTableStatement(true));
    } catch (const SqlError& e) {
        // An address column that a key cannot hold whole (a long text): the list without
        // the keys, as the table was before them.
        if (e.code() != sqlerror::ER_TOO_LONG_KEY &&
            e.code() != sqlerror::ER_BLOB_KEY_WITHOUT_LENGTH)
            throw;
        connection.execute(CreateWorkingTableStatement(false));
    }
}

QString EnsureAddressKey(Connection& connection, const QString& table) {
    const ResultSet rs = connection.select(
        QStringLiteral("select count(*) from information_schema.statistics where table_schema = "
                       "database() and table_name = %1 and column_name = %2 and seq_in_index = 1")
            .arg(Connection::quote(table), Connection::quote(recipient::email)));
    // seq_in_index = 1 counts only keys whose first column is email; a key with email in a later
    // position does not count.
    if (rs.rowCount() > 0 && rs.value(0, 0).toInt() > 0) return {};
    const QString add = QStringLiteral("alter table %1 add key %2 (%2)")
                            .arg(QuoteIdentifier(table), recipient::email);
    try {
        try {
            connection.execute(add + QStringLiteral(", algorithm=inplace, lock=none"));
        } catch (const SqlError& e) {
            // Only the refusals that onlineAlterRefused accepts get the plain alter, which the
            // server may run with a lock.
            if (!sqlerror::onlineAlterRefused(e.code())) throw;
            connection.execute(add);
        }
        return {};
    } catch (const SqlError& e) {
        // A lost connection is rethrown; any other failure becomes the notice, and the list keeps
        // working.
        if (e.connectionFailed()) throw;
        // The list by its name; the table only in the statement for the administrator.
        QStringList names;
        // A table can hold several lists; their names are joined with '/', and the table name is
        // used when none is found.
        for (const QString& list : listtype::ListsIn(table)) names << listtype::NameOf(list);
        const QString list = names.isEmpty() ? QStringLiteral("Tabulka %1").arg(table)
                                             : QStringLiteral("Seznam „%1“").arg(names.join(u'/'));
        return QStringLiteral(
                   "%1 nemá v databázi klíč na sloupci email a program ho nemohl přidat (%2). "
                   "Seznam i kampaň fungují i bez něj, jen pomaleji. Správce databáze ho "
                   "přidá příkazem:\n%3")
            .arg(list, e.serverText(), add);
    }
}

}  // namespace schema
