/*
 * Reads and writes the hand-corrected greetings table through Connection. Both sides key rows by
 * contract::greeting::key of the address, so they find the same row.
 */
#include "greetingcorrections.h"

#include "database.h"
#include "mailercontract.h"
#include "statement.h"

namespace mailer {

namespace g = contract::greeting;

namespace {
// The widths of the table's columns.
constexpr qsizetype kMaxText = 255;
constexpr qsizetype kMaxUser = 64;
}  // namespace

QHash<QString, QString> loadGreetingCorrections(Connection& connection) {
    QHash<QString, QString> corrections;
    // Checked first so that a database where no correction was ever saved gives an empty map
    // rather than a failing select.
    if (!TableExists(connection, g::table)) return corrections;
    const ResultSet rs =
        connection.select("select " + g::email + ", " + g::osloveni + " from " + g::table);
    for (int i = 0; i < rs.rowCount(); ++i) {
        const QString key = g::key(rs.value(i, 0));
        const QString greeting = rs.value(i, 1).trimmed();
        // When two rows give the same key, the later one read replaces the earlier one in the map.
        if (!key.isEmpty() && !greeting.isEmpty()) corrections.insert(key, greeting);
    }
    return corrections;
}

void saveGreetingCorrection(Connection& connection, const QString& address, const QString& greeting,
                            const QString& user) {
    const QString key = g::key(address);
    if (key.isEmpty()) return;
    connection.execute(g::createStatement());
    // simplified() also folds inner runs of blanks, so a greeting made only of blanks counts as
    // empty and deletes the row.
    const QString text = greeting.simplified();
    if (text.isEmpty()) {
        connection.execute("delete from " + g::table + " where " + g::email + " = " +
                           Connection::quote(key));
        return;
    }
    // Values are cut to the column widths, so an overlong text still fits its column.
    connection.execute("replace into " + g::table + " (" + g::email + ", " + g::osloveni + ", " +
                       g::kdo + ", " + g::kdy + ") values (" +
                       Connection::quote(key.left(kMaxText)) + ", " +
                       Connection::quote(text.left(kMaxText)) + ", " +
                       Connection::quote(user.left(kMaxUser)) + ", now())");
}

}  // namespace mailer
