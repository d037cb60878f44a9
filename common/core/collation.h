#pragma once
// Texts compared across two tables whose columns differ in character set or collation.
//
// The sent log belongs to the mailer's installation and may be years older than the
// recipient tables, which take the resort's collation: its address column can be
// cp1250_czech_cs beside recipients in cp1250_general_ci, or latin2 or utf8mb4. The server
// refuses to compare two such columns ("Illegal mix of collations"). A statement that
// compares them names the recipient column's collation on the other side, converting its
// character set where it differs, so that the result is what the recipient table's own
// comparison gives.
#include <QString>

class Connection;

struct ColumnCollation {
    QString charset;    // e.g. cp1250; empty when unknown
    QString collation;  // e.g. cp1250_general_ci
    bool known() const { return !charset.isEmpty() && !collation.isEmpty(); }
};

// The character set and collation of a text column, from the server's catalogue; empty
// when the table or the column is unknown or not text. `table` as it stands in a
// statement: a name, `a name`, db.name or `db`.`name`. Throws SqlError.
ColumnCollation ColumnCollationOf(Connection& connection, const QString& table,
                                  const QString& column);

// `expression`, a text of the column described by `from`, as the column described by `to`
// compares it: unchanged when both agree or either is unknown; else given `to`'s collation,
// converted to its character set first where the two differ.
QString ComparedAs(const QString& expression, const ColumnCollation& from,
                   const ColumnCollation& to);

// The condition that keeps only the values of `expression` that survive that conversion
// unchanged: a character that `to`'s character set lacks would become "?" and could match
// another text, so such a value matches nothing. Empty when no conversion happens.
QString SurvivesConversion(const QString& expression, const ColumnCollation& from,
                           const ColumnCollation& to);
