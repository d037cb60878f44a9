#include "hotelfilter.h"

namespace HotelFilter {

QStringList InitialLines() {
    return {QStringLiteral("select id, jmeno, email, telefon, oznpokoje from emladr"),
            QString(),
            QStringLiteral("where"),
            QString(),
            QStringLiteral("("),
            QStringLiteral("( left(oznpokoje, 1) = \"P\") "),
            QStringLiteral("or"),
            QStringLiteral("( left(oznpokoje, 1) = false) "),
            QStringLiteral("or"),
            QStringLiteral("( left(oznpokoje, 1) = false) "),
            QStringLiteral(")"),
            QStringLiteral("group by email order by jmeno"),
            QString()};
}

QString DateCondition(const std::optional<QDate>& date) {
    // No date is day 0 of the calendar the stored dates count from.
    const QDate d = date.value_or(QDate(1899, 12, 30));
    return QStringLiteral("(date(od) >= \"%1\") and ")
        .arg(d.toString(QStringLiteral("yyyy-MM-dd")));
}

QString RoomCondition() {
    return QStringLiteral("(left(oznpokoje, 1) = \"P\")");
}

QString ApartmentCondition() {
    return QStringLiteral("(left(oznpokoje, 1) = \"A\")");
}

QString CabinCondition() {
    return QStringLiteral("(left(oznpokoje, 1) <> \"A\" and left(oznpokoje, 1) <> \"P\")");
}

QString Off() {
    return QStringLiteral("false");
}

QString Condition(const QStringList& lines) {
    QStringList condition;
    // value() gives an empty text for a missing line, so a shorter list yields blanks instead of
    // failing.
    for (int i = kFirstConditionLine; i <= kLastConditionLine; ++i) condition << lines.value(i);
    return condition.join(QLatin1Char(' '));
}

}  // namespace HotelFilter
