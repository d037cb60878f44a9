#pragma once
// The four address lists by name: the list type that the address list window builds
// (TForm2::typ_emailing) and the mailing type of its campaign (TForm12::typ_emailing,
// also the name of its mailing directory). The windows pass these to each other; they
// are spelled here only.
#include <QString>

#include "mailercontract.h"

namespace listtype {
inline const QString hotel = QStringLiteral("hotel");
inline const QString wellness = QStringLiteral("wellness");
inline const QString ostatni = QStringLiteral("ostatni");
inline const QString ostatni2 = QStringLiteral("ostatni2");
}  // namespace listtype

// The mailing types are the mailer's as much as the program's: mailercontract.h.
namespace mailingtype = contract::mailingtype;

// How the address list window changed a recipient table: built it anew, added the lines
// of an address file, or wrote rows changed in the grid.
enum class TableChange { Rebuilt, Imported, Edited };
