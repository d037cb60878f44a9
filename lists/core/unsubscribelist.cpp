/*
 * Keeps the unsubscribe table through the connection. Key gives the lower-case, trimmed form that
 * Add stores and that Remove compares, and AddressProblem checks an address before Add takes it.
 * Entries reads the rows newest first, optionally only those whose address contains a fragment.
 * EnsureTable comes first, because Entries and Add name the column kdo, which the mailer's own
 * table shape lacks.
 */
#include "unsubscribelist.h"

#include "database.h"
#include "mailercontract.h"
#include "statement.h"

namespace unsubscribelist {

namespace {
namespace table = contract::suppression;

// The longest address the column holds.
constexpr qsizetype kMaxAddress = 255;
// The longest reason and user name the columns hold.
constexpr qsizetype kMaxNote = 255;
// The same length sets the width of kdo in EnsureTable and the cut of the user name in Add.
constexpr qsizetype kMaxUser = 64;

// A LIKE pattern that finds `part` anywhere, its own % and _ taken as they are.
QString containsPattern(const QString& part) {
    QString escaped;
    for (const QChar c : part) {
        // Escaping with a backslash turns "a_b" into "%a\_b%", so the underscore matches only
        // itself.
        if (c == u'\\' || c == u'%' || c == u'_') escaped += u'\\';
        escaped += c;
    }
    return u'%' + escaped + u'%';
}
}  // namespace

QString Key(const QString& address) {
    return address.trimmed().toLower();
}

QString AddressProblem(const QString& address) {
    const QString key = Key(address);
    if (key.isEmpty()) return QStringLiteral("Zadejte e-mailovou adresu.");
    // The length is taken after trimming, so surrounding blanks never count toward the 255.
    if (key.size() > kMaxAddress)
        return QStringLiteral("Adresa je delší než %1 znaků.").arg(kMaxAddress);
    for (const QChar c : key) {
        const char16_t u = c.unicode();
        // Everything up to and including the space is rejected here, control characters included.
        if (u <= u' ')
            return QStringLiteral("Adresa obsahuje mezeru, která v e-mailové adrese být nemůže.");
        // Code 0x7f and above rejects DEL and every non-ASCII character, so an address with
        // accented letters is refused.
        if (u >= 0x7f || QStringView(u"\"(),:;<>[\\]").contains(c)) {
            return QStringLiteral(
                       "Adresa obsahuje znak „%1“, který v e-mailové adrese být "
                       "nemůže.")
                .arg(c);
        }
    }
    const qsizetype at = key.indexOf(u'@');
    if (at < 0 || key.indexOf(u'@', at + 1) >= 0)
        return QStringLiteral(
            "Adresa musí obsahovat právě jeden znak „@“ (např. "
            "jan.novak@example.cz).");
    const QString local = key.left(at);
    const QString domain = key.mid(at + 1);
    if (local.isEmpty()) return QStringLiteral("Před znakem „@“ chybí jméno schránky.");
    // The domain needs an inner dot with none at the ends and no two in a row: "example.cz"
    // passes, while "cz", ".cz" and "a..cz" fail.
    if (!domain.contains(u'.') || domain.startsWith(u'.') || domain.endsWith(u'.') ||
        domain.contains(QStringLiteral("..")))
        return QStringLiteral("Za znakem „@“ musí být doména, např. example.cz.");
    if (local.startsWith(u'.') || local.endsWith(u'.') || local.contains(QStringLiteral("..")))
        return QStringLiteral(
            "Jméno schránky před „@“ nesmí začínat ani končit tečkou ani "
            "obsahovat dvě tečky za sebou.");
    return {};
}

QString ReasonText(const QString& duvod) {
    if (duvod == table::unsubscribed) return QStringLiteral("odhlášení");
    if (duvod == table::bounced) return QStringLiteral("trvalá chyba doručení");
    if (duvod == table::manual) return QStringLiteral("zapsáno ručně");
    // Values other than the three known reasons are shown as stored.
    return duvod;
}

void EnsureTable(Connection& connection) {
    // The same table as the mailer creates when it needs it first.
    connection.execute(contract::suppression::createStatement());
    // Who added an entry: the mailer's inserts name their columns and leave it empty.
    connection.execute(QStringLiteral("alter table %1 add column if not exists %2 varchar(%3) "
                                      "not null default ''")
                           .arg(table::table, kdo)
                           .arg(kMaxUser));
}

std::vector<Entry> Entries(Connection& connection, const QString& part) {
    QString sql = QStringLiteral(
                      "select %1, date_format(%2, '%d.%m.%Y %H:%i:%s'), %3, %4, %5 "
                      "from %6")
                      .arg(table::email, table::kdy, table::duvod, poznamka, kdo, table::table);
    const QString search = part.trimmed();
    // A blank or whitespace-only fragment adds no filter, so every entry is returned.
    if (!search.isEmpty()) {
        sql += QStringLiteral(" where %1 like %2")
                   .arg(table::email, Connection::quote(containsPattern(search)));
    }
    sql += QStringLiteral(" order by %1 desc, %2").arg(table::kdy, table::email);
    const ResultSet rs = connection.select(sql);
    std::vector<Entry> entries;
    entries.reserve(std::size_t(rs.rowCount()));
    for (int i = 0; i < rs.rowCount(); ++i) {
        entries.push_back(
            {rs.value(i, 0), rs.value(i, 1), rs.value(i, 2), rs.value(i, 3), rs.value(i, 4)});
    }
    return entries;
}

bool Add(Connection& connection, const QString& address, const QString& reason,
         const QString& user) {
    // When the server skips the row under insert ignore, the count is zero and Add returns false.
    // The reason is trimmed and cut to 255 characters, the user name is cut to 64 but not trimmed,
    // and duvod is always the manual value.
    const quint64 added = connection.execute(
        QStringLiteral("insert ignore into %1 (%2, %3, %4, %5, %6) values (%7, now(), %8, %9, %10)")
            .arg(table::table, table::email, table::kdy, table::duvod, poznamka, kdo)
            .arg(Connection::quote(Key(address)), Connection::quote(table::manual),
                 Connection::quote(reason.trimmed().left(kMaxNote)),
                 Connection::quote(user.left(kMaxUser))));
    return added > 0;
}

bool Remove(Connection& connection, const QString& address) {
    // Matching on Key lets an address typed with other case or with blanks find its entry.
    return connection.execute(
               QStringLiteral("delete from %1 where %2 = %3")
                   .arg(table::table, table::email, Connection::quote(Key(address)))) > 0;
}

}  // namespace unsubscribelist
