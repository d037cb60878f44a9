#pragma once
// The database work of the four lists, without any widget: the working table emladr made
// anew, the hotel and the wellness list filled into it, the tables of the imported lists
// made ready and given the lines of an address file; a list's corrections undone
// ("storno") or confirmed ("potvrdit"). Each step names itself through `step` (shown
// during a long build); all of them throw SqlError.
#include <QString>
#include <QStringList>
#include <functional>

class Connection;

namespace listbuild {

using Step = std::function<void(const QString& step)>;

// emladr dropped and created anew, empty, with its keys.
void NewWorkingTable(Connection& connection, const Step& step);

// The hotel list into the empty emladr: the newest stay of each address of the stays that
// qualify before DoData (empty: today).
void FillHotel(Connection& connection, const QString& doData, const Step& step);

// The wellness list into the empty emladr: each valid subscription's address once.
void FillWellness(Connection& connection, const Step& step);

// The table of an imported list made ready (created when missing, given its primary key
// and a key on email), the address file's lines added when there are any (`importing` is
// called first, as the table changes from then on), and its addresses accepted as they
// stand. Gives the notice for the user when the table could not be given its key on
// email (empty otherwise).
QString FillImported(Connection& connection, const QString& table, const QStringList* lines,
                     const std::function<void()>& importing, const Step& step);

// The table of an imported list holds the address file's lines instead of its rows (made
// ready as FillImported makes it). The lines go into a working copy of the table first,
// which takes its place only when all of them are in: a failed import leaves the list as
// it was.
void ReplaceImported(Connection& connection, const QString& table, const QStringList& lines,
                     const Step& step);

// Every row of an imported list's table deleted, in one statement.
void EmptyImported(Connection& connection, const QString& table, const Step& step);

// "storno" of a list type: the addresses of its table as they were loaded (corrections
// undone); the resort's tables are not touched. A type that names no list works on the
// working table emladr, as both do.
void Restore(Connection& connection, const QString& listType);

// "potvrdit" of a list type: the corrections of the hotel or the wellness list written back
// to the resort's table (which confirms the list too); without any, and for an imported
// list, the addresses of its table accepted as they stand.
void Confirm(Connection& connection, const QString& listType, const Step& step);

}  // namespace listbuild
