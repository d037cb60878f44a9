/*
 * Finds out which character set and collation a text column has, and builds the SQL fragments that
 * compare a text of one column the way another column compares it. ColumnCollationOf splits a
 * table name that may carry backquotes and a schema, then asks information_schema through
 * Connection::select. It keeps a result only when both names are plain words, because ComparedAs
 * and SurvivesConversion splice them into statements unquoted. Converts decides for both builders
 * whether a conversion of the character set is needed.
 */
#include "collation.h"

#include <QRegularExpression>

#include "database.h"

namespace {

// Names of character sets and collations go into statements as they are: only plain
// words are taken.
bool IsPlainName(const QString& name) {
    // The pattern is anchored at both ends and needs at least one character, so
    // "cp1250_general_ci" passes while an empty name or "latin2 x" fails.
    static const QRegularExpression word(QStringLiteral("^[A-Za-z0-9_]+$"));
    return word.match(name).hasMatch();
}

// True only when both sides are known and the character sets differ: compare gives 0 for "cp1250"
// against "CP1250", so no conversion happens there.
bool Converts(const ColumnCollation& from, const ColumnCollation& to) {
    return from.known() && to.known() && from.charset.compare(to.charset, Qt::CaseInsensitive);
}

}  // namespace

ColumnCollation ColumnCollationOf(Connection& connection, const QString& table,
                                  const QString& column) {
    // The dot between database and table is the one outside backquotes: db.t, `db`.`t`,
    // db.`t`, `db`.t, `a.b` (a table whose name has a dot).
    QString name = table.trimmed();
    QString schema;
    bool quoted = false;
    // The flag flips at each backquote, so only the first dot outside backquotes splits the name:
    // "`db`.`t`" splits at index 4, while "`a.b`" stays whole.
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (name[i] == u'`') {
            quoted = !quoted;
        } else if (name[i] == u'.' && !quoted) {
            schema = name.left(i);
            name = name.mid(i + 1);
            break;
        }
    }
    // Trims the part, removes one pair of surrounding backquotes and turns doubled backquotes back
    // into single ones, so "`x``y`" becomes "x`y".
    auto unquoted = [](const QString& part) {
        QString p = part.trimmed();
        if (p.size() >= 2 && p.startsWith(u'`') && p.endsWith(u'`'))
            p = p.mid(1, p.size() - 2).replace(QStringLiteral("``"), QStringLiteral("`"));
        return p;
    };
    name = unquoted(name);
    schema = unquoted(schema);
    const ResultSet rs = connection.select(
        "select character_set_name, collation_name from information_schema.columns where "
        "table_schema = " +
        (schema.isEmpty() ? QStringLiteral("database()") : Connection::quote(schema)) +
        " and table_name = " + Connection::quote(name) +
        " and column_name = " + Connection::quote(column));
    ColumnCollation c;
    // No row means the table or column is unknown; a NULL character set means the column holds no
    // text. Both return an empty ColumnCollation, whose known() is false.
    if (rs.rowCount() == 0 || rs.isNull(0, 0) || rs.isNull(0, 1)) return c;
    if (!IsPlainName(rs.value(0, 0)) || !IsPlainName(rs.value(0, 1))) return c;
    c.charset = rs.value(0, 0);
    c.collation = rs.value(0, 1);
    return c;
}

QString ComparedAs(const QString& expression, const ColumnCollation& from,
                   const ColumnCollation& to) {
    if (!from.known() || !to.known() ||
        from.collation.compare(to.collation, Qt::CaseInsensitive) == 0)
        return expression;
    // Example: from cp1250_czech_cs to cp1250_general_ci keeps the character set and gives "addr
    // collate cp1250_general_ci". From latin2 it gives "convert(addr using cp1250) collate
    // cp1250_general_ci".
    if (!Converts(from, to)) return expression + QStringLiteral(" collate ") + to.collation;
    return QStringLiteral("convert(") + expression + QStringLiteral(" using ") + to.charset +
           QStringLiteral(") collate ") + to.collation;
}

QString SurvivesConversion(const QString& expression, const ColumnCollation& from,
                           const ColumnCollation& to) {
    if (!Converts(from, to)) return {};
    // There and back again, compared byte for byte in the original character set.
    return QStringLiteral("convert(convert(") + expression + QStringLiteral(" using ") +
           to.charset + QStringLiteral(") using ") + from.charset + QStringLiteral(") = ") +
           expression + QStringLiteral(" collate ") + from.charset + QStringLiteral("_bin");
}
