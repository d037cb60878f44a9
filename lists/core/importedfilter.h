#pragma once
// The imported lists' selection (beside the hotel list's, hotelfilter.h): the rows marked
// for mailing ("A" under "Odesílat", the column telefon), of the group the group field of
// the address list window shows (its column oznpokoje), or of every group.
#include <QString>

namespace ImportedFilter {

// The recipient condition for the group field's value (0: every group) and its displayed
// text.
QString Condition(int group, const QString& groupText);

}  // namespace ImportedFilter
