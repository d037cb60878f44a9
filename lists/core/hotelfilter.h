#pragma once
// The hotel list's filter view (ZQuery1 of the address list window): thirteen lines,
// of which lines 3 to 10 select the recipients and are rewritten by the date picker
// and the menu items. The same lines, joined, are the hotel mailing's condition.
#include <QDate>
#include <QString>
#include <QStringList>
#include <optional>

namespace HotelFilter {

// The lines that the date picker and the menu items rewrite.
constexpr int kDateLine = 3;
constexpr int kRoomLine = 5;
constexpr int kApartmentLine = 7;
constexpr int kCabinLine = 9;
// The first and last line of the condition.
constexpr int kFirstConditionLine = 3;
constexpr int kLastConditionLine = 10;

// The lines of the view before the first build.
QStringList InitialLines();
// The date condition of the date line for a date of the picker.
QString DateCondition(const std::optional<QDate>& date);
// The conditions of the kinds of accommodation, and the text of a kind left out.
QString RoomCondition();
QString ApartmentCondition();
QString CabinCondition();
QString Off();
// The recipient condition: lines 3 to 10 of the view, joined by single blanks.
QString Condition(const QStringList& lines);

}  // namespace HotelFilter
