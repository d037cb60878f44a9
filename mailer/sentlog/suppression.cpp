/*
 * Reads and extends the suppression list. Each address is brought to its suppressionKey form,
 * trimmed and in lower case, both when rows are loaded and before one is inserted, so the set load
 * returns can be searched with keys made the same way. load gives an empty set where the table is
 * missing, while add creates the table first.
 */
#include "suppression.h"

#include "database.h"
#include "statement.h"

namespace mailer {

QString suppressionKey(const QString& address) {
    return address.trimmed().toLower();
}

bool SuppressionList::tableExists(Connection& connection) {
    return TableExists(connection, contract::suppression::table);
}

void SuppressionList::ensureTable(Connection& connection) {
    if (tableExists(connection)) return;
    connection.execute(contract::suppression::createStatement());
}

QSet<QString> SuppressionList::load(Connection& connection) {
    QSet<QString> keys;
    if (!tableExists(connection)) return keys;
    const ResultSet rs = connection.select("select email from " + contract::suppression::table);
    for (int i = 0; i < rs.rowCount(); ++i) {
        const QString key = suppressionKey(rs.value(i, 0));
        // Rows with a blank address are left out, and rows that differ only in letter case or
        // surrounding blanks collapse into one key.
        if (!key.isEmpty()) keys.insert(key);
    }
    return keys;
}

bool SuppressionList::add(Connection& connection, const QString& address, const QString& reason,
                          const QString& note) {
    const QString key = suppressionKey(address);
    if (key.isEmpty()) return false;
    ensureTable(connection);
    // With insert ignore, a row the table refuses (such as one a unique key already holds) is
    // skipped without an error, and added then stays 0.
    const quint64 added = connection.execute(
        "insert ignore into " + contract::suppression::table +
        " (email, kdy, duvod, poznamka) values (" + Connection::quote(key) + ", now(), " +
        Connection::quote(reason) + ", " + Connection::quote(note.left(255)) + ")");
    return added > 0;
}

}  // namespace mailer
