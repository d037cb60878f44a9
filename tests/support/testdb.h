#pragma once
// The private test server: connection settings from the environment that ./test sets
// (EMAILING_TEST_DB_HOST, _PORT, _USER, _PASSWORD) and the resort's fixture tables.
#include <QString>

#include "database.h"

namespace testdb {

// Points a connection at the test server's database "hotel" (not yet connected).
void configure(Connection& connection);
// The tests' own connection to the test server (database "hotel").
Connection& admin();
// Makes the database "hotel" (Windows-1250, Czech collation) exist and empty: every
// table in it is dropped. Connections that are open stay usable.
void recreateDatabase();
// Runs one statement on the admin connection.
void exec(const QString& sql);
// One value of the first row of a select (an empty text when there is no row).
QString scalar(const QString& sql);
// The resort's tables hotel, welltab and emladr_odeslano, empty, in Windows-1250 with
// Czech collations; hotel.email compares without regard to letter case.
void createResortTables();
// The table emladr_ost of an imported list, empty, typed as the program makes it:
// Windows-1250, the addresses compared without regard to letter case.
void createImportedListTable();
// Gives the resort's tables hotel and welltab another storage engine: "MyISAM", as a
// resort's own tables may be, cannot undo a statement or a transaction.
void setResortEngine(const QString& engine);

}  // namespace testdb
