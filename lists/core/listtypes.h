#pragma once
// The four address lists: the list type that the address list window builds
// (TForm2::typ_emailing), the recipient table it is built into, the mailing type of its
// campaign (TForm12::typ_emailing, also the name of its mailing directory) and its name
// on the main window's buttons. The windows pass the types to each other; which table
// and which mailing type belong to a list is written in listtypes.cpp only.
#include <QString>
#include <QStringList>
#include <vector>

#include "mailercontract.h"

namespace listtype {
inline const QString hotel = QStringLiteral("hotel");
inline const QString wellness = QStringLiteral("wellness");
inline const QString ostatni = QStringLiteral("ostatni");
inline const QString ostatni2 = QStringLiteral("ostatni2");

// One list and what belongs to it.
struct List {
    QString type;         // list type ("hotel", ...)
    QString table;        // the recipient table the list is built into
    QString mailingType;  // the mailing type of its campaign ("emailing_hotel", ...)
    QString name;         // as the buttons name it: "Pro Hotel" mails the list "pro Hotel"
    // Imported from an address file: its table is kept from show to show, and its rows
    // are mailed by the group field. The others are built anew in the working table.
    bool imported;
};

// The four lists in the order of the main window's columns.
const std::vector<List>& All();
// The list of a list type or of a mailing type; nullptr for any other text.
const List* Find(const QString& listOrMailingType);
// The recipient table of a list type or of a mailing type; empty for any other text.
QString TableOf(const QString& listOrMailingType);
// The list types built into a recipient table, in the order of All().
QStringList ListsIn(const QString& table);
// The list's name on the buttons ("Ostatní 2"); the text itself for an unknown type.
QString NameOf(const QString& listType);
// Whether the list is imported from an address file.
bool IsImported(const QString& listOrMailingType);
}  // namespace listtype

// The mailing types are the mailer's as much as the program's: mailercontract.h.
namespace mailingtype = contract::mailingtype;

// How the address list window changed a recipient table: built it anew, added the lines
// of an address file, or wrote rows changed in the grid.
enum class TableChange { Rebuilt, Imported, Edited };
