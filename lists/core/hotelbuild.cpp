/*
 * Writes the SQL text of the hotel list. IsDateColumn asks the server for the type of a column.
 * DateBounds uses that answer and DoData to write the date bounds either on od itself or on
 * date(od). NationalityCondition writes the nationality test. FillStatement joins both into the
 * lines of the insert that fills emladr.
 */
#include "hotelbuild.h"

#include <QDate>
#include <QRegularExpression>

#include "database.h"

namespace hotelbuild {

bool IsDateColumn(Connection& connection, const QString& table, const QString& column) {
    const ResultSet rs = connection.select(
        QStringLiteral("select data_type from information_schema.columns where table_schema = "
                       "database() and table_name = %1 and column_name = %2")
            .arg(Connection::quote(table), Connection::quote(column)));
    // A column the server does not list counts as no date column, so the bounds fall back to
    // date(od).
    if (rs.rowCount() == 0) return false;
    const QString type = rs.value(0, 0).toLower();
    return type == QLatin1String("date") || type == QLatin1String("datetime") ||
           type == QLatin1String("timestamp");
}

namespace {

// A date exactly as yyyy-mm-dd and a day of the calendar: the server reads it as that
// day's midnight on both sides of the comparison.
bool PlainDate(const QString& text) {
    // The pattern checks the form and fromString checks that the day exists; a month 13 passes the
    // first check and fails the second.
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    return form.match(text).hasMatch() &&
           QDate::fromString(text, QStringLiteral("yyyy-MM-dd")).isValid();
}

}  // namespace

QString DateBounds(const QString& doData, bool dateColumn) {
    const QString lower = QStringLiteral("concat(year(current_date()) - 3, \"-01-01\")");
    // Only a date column with an empty or plain DoData gets bounds on the bare column; a DoData
    // with a time part, for example, takes the date(od) form below.
    if (dateColumn && (doData.isEmpty() || PlainDate(doData))) {
        const QString upper =
            doData.isEmpty() ? QStringLiteral("CURRENT_DATE()") : Connection::quote(doData);
        // ">= 2 January" on the column selects the same stays as "date(od) > 1 January" in the
        // other form.
        return QStringLiteral("od < %1 and od >= concat(year(current_date()) - 3, \"-01-02\")")
            .arg(upper);
    }
    const QString upper =
        doData.isEmpty() ? QStringLiteral("CURRENT_DATE()") : Connection::quote(doData);
    return QStringLiteral("date(od) < %1 and date(od) > %2").arg(upper, lower);
}

QString NationalityCondition(const std::optional<mailer::LanguageMap>& languages) {
    // Without a language table only the Czech guests qualify.
    if (!languages) return QStringLiteral("narod = \"ČR\"");
    // A table that names "*" lets every nationality through.
    if (languages->others()) return QStringLiteral("true");
    QStringList named;
    for (const auto& entry : languages->entries()) named << Connection::quote(entry.first);
    // A table that names nothing selects nobody. Otherwise narod is trimmed and upper-cased before
    // it is compared with the quoted names.
    if (named.isEmpty()) return QStringLiteral("false");
    return QStringLiteral("upper(trim(narod)) in (%1)").arg(named.join(QStringLiteral(", ")));
}

// The subquery groups by email and takes max(identifik) and max(od) separately, so the stay joined
// is the one with the highest identifik while od is the latest start. The line ending in "and " is
// completed by the DateBounds text that follows.
QStringList FillStatement(const QString& doData, bool dateColumn, const QString& nationality) {
    // The newest stay of each address is read once, by its identifik, instead of taking
    // its columns from any stay of the group and putting them right afterwards.
    return {
        QStringLiteral("insert into emladr select hotel.identifik, hotel.jmeno, hotel.email, "
                       "replace(hotel.poznamka, \" \", \"\"), hotel.oznpokoje, hotel.email, "
                       "posledni.od from"),
        QStringLiteral("(select max(identifik) as identifik, max(od) as od from hotel"),
        QStringLiteral("where %1 and email <> \"\" and position(\"@\" in email) > 0")
            .arg(nationality),
        QStringLiteral("and nechce_infoemail = \"N\" and stav = \"4\" and "),
        DateBounds(doData, dateColumn) + QStringLiteral(" group by email) as posledni"),
        QStringLiteral("join hotel on hotel.identifik = posledni.identifik")};
}

}  // namespace hotelbuild
