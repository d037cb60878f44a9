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
    // The address column compares without regard to letter case and trailing blanks;
    // the mailer stores and compares the lower-case form without blanks anyway.
    connection.execute("create table if not exists " + contract::suppression::table +
                       " (\n"
                       "  id int unsigned not null auto_increment primary key,\n"
                       "  email varchar(255) not null,\n"
                       "  kdy datetime not null,\n"
                       "  duvod varchar(16) not null default 'rucne',\n"
                       "  poznamka varchar(255) not null default '',\n"
                       "  unique key email (email)\n"
                       ") engine=InnoDB default character set utf8mb4 collate utf8mb4_general_ci");
}

QSet<QString> SuppressionList::load(Connection& connection) {
    QSet<QString> keys;
    if (!tableExists(connection)) return keys;
    const ResultSet rs = connection.select("select email from " + contract::suppression::table);
    for (int i = 0; i < rs.rowCount(); ++i) {
        const QString key = suppressionKey(rs.value(i, 0));
        if (!key.isEmpty()) keys.insert(key);
    }
    return keys;
}

bool SuppressionList::add(Connection& connection, const QString& address, const QString& reason,
                          const QString& note) {
    const QString key = suppressionKey(address);
    if (key.isEmpty()) return false;
    ensureTable(connection);
    const quint64 added = connection.execute(
        "insert ignore into " + contract::suppression::table +
        " (email, kdy, duvod, poznamka) values (" + Connection::quote(key) + ", now(), " +
        Connection::quote(reason) + ", " + Connection::quote(note.left(255)) + ")");
    return added > 0;
}

}  // namespace mailer
