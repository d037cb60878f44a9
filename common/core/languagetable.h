#pragma once
// The language of each address, emladr_jazyk: the hotel list writes it from the
// nationality of the address's latest stay, in one statement for the whole list; the
// mailer reads the whole table once per run. An address without a row is Czech.
#include <QHash>
#include <QString>

#include "language.h"

class Connection;

namespace mailer {

// Every address's language by contract::greeting::key() of the address (Czech ones and
// unknown codes left out); empty when the table is missing.
QHash<QString, Language> loadLanguages(Connection& connection);

// The one statement that gives each address of `recipients` (whose id is the identifik of
// the stay it was made from, as the hotel list's) the language of that stay's nationality
// by `map`; a nationality the map does not name is Czech.
QString fillFromStaysStatement(const LanguageMap& map, const QString& recipients,
                               const QString& stays);

// The table created when missing and the list's addresses given their languages.
void fillFromStays(Connection& connection, const LanguageMap& map, const QString& recipients,
                   const QString& stays);

// The language of one address (replacing an earlier one); creates the table when missing.
void saveLanguage(Connection& connection, const QString& address, Language language);

}  // namespace mailer
