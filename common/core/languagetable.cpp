/*
 * Reads and writes emladr_jazyk, the table of each address's language. loadLanguages reads all
 * rows that are not Czech into a hash keyed like contract::greeting::key. fillFromStays creates
 * the table if needed, then runs one insert-select, built by fillFromStaysStatement, that turns
 * the LanguageMap into an SQL case expression over the stays' nationalities. saveLanguage writes a
 * single address.
 */
#include "languagetable.h"

#include "database.h"
#include "mailercontract.h"
#include "statement.h"

namespace mailer {

namespace l = contract::language;

QHash<QString, Language> loadLanguages(Connection& connection) {
    QHash<QString, Language> languages;
    // A missing table returns an empty hash; every address then counts as Czech.
    if (!TableExists(connection, l::table)) return languages;
    const ResultSet rs = connection.select("select " + l::email + ", " + l::jazyk + " from " +
                                           l::table + " where " + l::jazyk + " <> " +
                                           Connection::quote(l::czech));
    for (int i = 0; i < rs.rowCount(); ++i) {
        const QString key = contract::greeting::key(rs.value(i, 0));
        const auto language = languageOfCode(rs.value(i, 1));
        // Rows with an empty key or an unknown code are skipped, and anything read as Czech is
        // dropped again here, so the hash holds only non-Czech languages.
        if (!key.isEmpty() && language && *language != Language::Czech)
            languages.insert(key, *language);
    }
    return languages;
}

QString fillFromStaysStatement(const LanguageMap& map, const QString& recipients,
                               const QString& stays) {
    // The nationality compared as the map keeps it: upper case, no blanks around.
    QString language = QStringLiteral("case upper(trim(s.narod))");
    for (const auto& [nationality, lang] : map.entries())
        language += " when " + Connection::quote(nationality) + " then " +
                    Connection::quote(languageCode(lang));
    // Without "*" the else branch writes 'cs'.
    language += " else " + Connection::quote(languageCode(map.others().value_or(Language::Czech))) +
                " end";
    // On a duplicate key the row's language and time are overwritten, so a rerun keeps one row per
    // address with the latest values.
    return "insert into " + l::table + " (" + l::email + ", " + l::jazyk + ", " + l::kdy +
           ") select lower(trim(r.email)), " + language + ", now() from " + recipients +
           " r join " + stays + " s on s.identifik = r.id where trim(r.email) <> '' " +
           "on duplicate key update " + l::jazyk + " = values(" + l::jazyk + "), " + l::kdy +
           " = values(" + l::kdy + ")";
}

void fillFromStays(Connection& connection, const LanguageMap& map, const QString& recipients,
                   const QString& stays) {
    // The table is created first so the insert also works on a database that lacks it.
    connection.execute(l::createStatement());
    connection.execute(fillFromStaysStatement(map, recipients, stays));
}

void saveLanguage(Connection& connection, const QString& address, Language language) {
    const QString key = contract::greeting::key(address);
    if (key.isEmpty()) return;
    connection.execute(l::createStatement());
    // replace keeps one row per key; left(255) fits the key into the varchar(255) email column.
    connection.execute("replace into " + l::table + " (" + l::email + ", " + l::jazyk + ", " +
                       l::kdy + ") values (" + Connection::quote(key.left(255)) + ", " +
                       Connection::quote(languageCode(language)) + ", now())");
}

}  // namespace mailer
