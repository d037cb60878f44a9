#pragma once
// The write-back of "potvrdit": the addresses corrected in the working table emladr
// (rows whose email differs from their kemail) carried back to the resort's table of the
// list, every row of it that carries the old address getting the new one, and kemail
// following each write-back done.
//
// All corrections are written at once, whatever they exchange or pass on (a → b with
// b → a, a → b with b → c): the corrections go into a temporary table keyed by the old
// address, and the resort's table is joined with it. So a few statements do the work of
// any number of corrections, and a resort's table without a key on its address column is
// read once, not once a correction.
//
// Where the resort's table can undo (a storage engine with transactions) the write-back is
// one update in a transaction, all or nothing. Where it cannot (MyISAM keeps what a failing
// statement changed before it failed), the rows to change are first noted by their
// identifier, with the address each carries, in a second temporary table; they are parked
// under an address of their own and then given their new addresses by that identifier,
// and a failure takes back what was done, the last step first, as far as the table lets
// it: kemail then tells where the resort's rows stand, so that "potvrdit" tried again
// finishes the work (rows left parked are found by their parking address).
#include <QString>

class Connection;

namespace writeback {

// The resort's table of a list and its columns.
struct ResortTable {
    QString table;   // hotel, welltab
    QString column;  // the address: email, predplatne_email
    QString key;     // the identifier of a row: identifik, id
};
ResortTable HotelTable();
ResortTable WellnessTable();

// The corrections of emladr waiting to be written back (rows with a loaded address whose
// email differs from kemail). Throws SqlError.
int CountCorrections(Connection& connection);

// Writes the corrections of emladr back to the resort's table (the rows typed into the
// grid, without a loaded address, are left alone) and then confirms the list: every row's
// kemail takes its email (with transactions in the same transaction). Throws SqlError (the
// first failure) after taking back what it can, with kemail telling where the resort's rows
// stand.
void WriteBack(Connection& connection, const ResortTable& resort);

// Whether the table's storage engine can undo a statement. Throws SqlError.
bool TableUndoes(Connection& connection, const QString& table);

}  // namespace writeback
