/*
 * Builds the imported lists' condition from the schema's column names: telefon equal to "A" and,
 * for group 0, no test on oznpokoje.
 */
#include "importedfilter.h"

#include "schema.h"

namespace ImportedFilter {

QString Condition(int group, const QString& groupText) {
    QString condition = schema::recipient::telefon + QStringLiteral(" = \"A\"");
    if (group != 0)
        condition += QStringLiteral(" and ") + schema::recipient::oznpokoje +
                     QStringLiteral(" = \"") + groupText + '"';
    return condition;
}

}  // namespace ImportedFilter
