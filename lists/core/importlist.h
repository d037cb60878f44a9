#pragma once
// Import of address-file lines into an imported list's table (emladr_ost, emladr_ost2).
#include <QString>
#include <QStringList>

class Connection;

// Adds one row per line (name: field 0, address: field 1, separator ";"), with
// telefon "A", oznpokoje "1", kemail = the address and od the time of the import,
// all or nothing. Throws Failure with a Czech message naming the failing line.
//
// The values travel as bound parameters of one prepared insert, executed over
// arrays of rows (batches) inside one transaction; every name and address is
// checked for Windows-1250 first, so a file that cannot be stored changes nothing.
// No lines: nothing happens (the connection is not even opened).
void ImportLines(Connection& connection, const QString& table, const QStringList& lines);

// The most rows that one execution of the prepared insert carries. A batch also
// stays within half of the server's max_allowed_packet.
inline constexpr int kImportBatchRows = 10000;

// ImportLines with at most batchRows rows per execution (at least 1).
void ImportLinesInBatches(Connection& connection, const QString& table, const QStringList& lines,
                          int batchRows);

// Whether the server (its @@version) is a MariaDB release whose bulk load of an empty
// table is free of its known faults: 10.11.11 and later 10.11 releases, 11.4.5 and later
// 11.4 releases, 11.7.2 and later (the releases that mariadb-import also trusts with it).
// The import then fills an empty list table that way (see importlist.cpp).
bool ImportBulkLoadTrusted(const QString& version);
