#pragma once
// The hotel list's statement: one row per address of the qualifying stays, each row the
// stay with the highest identifik of its address and the latest start among them.
//
// A stay qualifies when the guest is Czech, has an address with "@", does not refuse
// information e-mails, the stay is in state "4" and its start lies, by its date part,
// after 1 January three years back and before DoData (today when empty). Where the
// resort's `od` is a date or time column, the date bounds are written on the column
// itself (the stays whose date part is before D are those that started before D at
// midnight, those whose date part is after 1 January those from 2 January at midnight),
// so that a key on `od` can find them; a NULL start and the zero date fall outside the
// bounds either way. Any other column type keeps the comparison of date(od), as does a
// DoData that is not a plain date (yyyy-mm-dd).
#include <QString>
#include <QStringList>
#include <optional>

#include "language.h"

class Connection;

namespace hotelbuild {

// Whether the table's column is a date, datetime or timestamp column. Throws SqlError.
bool IsDateColumn(Connection& connection, const QString& table, const QString& column);

// The date bounds of the qualifying stays, without "group by".
QString DateBounds(const QString& doData, bool dateColumn);

// The condition on the stays' nationality: the Czech guests ("ČR"); with a language table
// of the settings ([Jazyky]) the guests of the nationalities it names, every guest when it
// names "*".
QString NationalityCondition(const std::optional<mailer::LanguageMap>& languages);

// The statement that fills the empty working table emladr (whose id is already its
// auto-increment primary key) with the hotel list, kemail equal to email.
QStringList FillStatement(const QString& doData, bool dateColumn,
                          const QString& nationality = NationalityCondition(std::nullopt));

}  // namespace hotelbuild
