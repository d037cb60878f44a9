#pragma once
// The table of the sent log emladr_odeslano as the mailer needs it: created where it is
// missing, brought up to date where an earlier installation left it without a column or
// key, and what a given database's table has.
#include <QString>
#include <QStringList>

class Connection;

namespace mailer::sentlogschema {

// Creates emladr_odeslano when it is missing: the label column compares exactly
// (binary, trailing blanks counting), the address column takes the character set
// and collation of the recipient table's `email`, with an index on both; a unique
// key keeps one row per type, label and address (its exact bytes); a key on type,
// label and time stamp serves the list of campaigns. Adds the column `stav` to a
// table that lacks it (earlier rows then count as sent; throws SqlError when it
// cannot), and the keys (online where the server can); gives a warning for each key
// it could not add (rows already doubled under a label are reported, never deleted).
QStringList ensureTable(Connection& connection, const QString& recipientTable);
// What an existing sent log lacks (the columns stav and message_id, the keys), added
// as ensureTable adds it; the warnings for what could not be added.
QStringList upgrade(Connection& connection);

bool hasMessageIdColumn(Connection& connection);
bool hasNoteColumn(Connection& connection);
bool tableExists(Connection& connection);
bool hasStatusColumn(Connection& connection);

// What there is of the sent log to read from (a test run leaves it as it is).
struct SentLogShape {
    bool exists = true;     // the table
    bool hasStatus = true;  // its column stav
};
SentLogShape shape(Connection& connection);

}  // namespace mailer::sentlogschema
