#pragma once
// Import of address-file lines into an imported list's table (emladr_ost, emladr_ost2).
#include <QString>
#include <QStringList>

class Connection;

// Adds one row per line (name: field 0, address: field 1, separator ";"), with
// telefon "A", oznpokoje "1", kemail = the address and od the time of the import,
// all or nothing. Throws Failure with a Czech message naming the failing line.
void ImportLines(Connection& connection, const QString& table, const QStringList& lines);
