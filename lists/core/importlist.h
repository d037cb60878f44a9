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
