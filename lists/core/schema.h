#pragma once
// The tables and columns of the database "hotel" that the program works with, and the
// statements that give the recipient tables their shape.
#include <QString>

class Connection;

namespace schema {

// The resort's guest stays.
namespace hotel {
inline const QString table = QStringLiteral("hotel");
inline const QString identifik = QStringLiteral("identifik");
inline const QString jmeno = QStringLiteral("jmeno");
inline const QString email = QStringLiteral("email");
inline const QString poznamka = QStringLiteral("poznamka");
inline const QString oznpokoje = QStringLiteral("oznpokoje");
inline const QString od = QStringLiteral("od");
inline const QString narod = QStringLiteral("narod");
inline const QString nechceInfoemail = QStringLiteral("nechce_infoemail");
inline const QString stav = QStringLiteral("stav");
}  // namespace hotel

// The recipient tables: the working table of the hotel and wellness lists and the two
// persistent tables of the imported lists. All three have these seven columns, in this
// order.
namespace recipient {
inline const QString emladr = QStringLiteral("emladr");
inline const QString emladrOst = QStringLiteral("emladr_ost");
inline const QString emladrOst2 = QStringLiteral("emladr_ost2");

inline const QString id = QStringLiteral("id");
inline const QString jmeno = QStringLiteral("jmeno");
inline const QString email = QStringLiteral("email");
inline const QString telefon = QStringLiteral("telefon");
inline const QString oznpokoje = QStringLiteral("oznpokoje");
inline const QString kemail = QStringLiteral("kemail");
inline const QString od = QStringLiteral("od");
}  // namespace recipient

// Creates an empty recipient table whose columns take their types (and character sets)
// from the columns of `hotel` they are selected from; the table has no key yet.
inline QString CreateRecipientTable(const QString& table, bool ifNotExists) {
    using namespace recipient;
    return QStringLiteral(
               "create table %1%2 select %3 as %4, %5, %6, %7 as %8, %9, %6 as %10, %11 "
               "from %12 limit 0")
        .arg(ifNotExists ? QStringLiteral("if not exists ") : QString(), table, hotel::identifik,
             id, hotel::jmeno, hotel::email, hotel::poznamka, telefon, hotel::oznpokoje)
        .arg(kemail, hotel::od, hotel::table);
}

// Creates the working table emladr empty, its columns typed like those of `hotel`, with `id`
// its auto-increment primary key and, where the address column can carry one, keys on
// email and kemail: "potvrdit" finds the rows of a corrected address by kemail, the
// campaign's statements compare email. Throws SqlError.
void CreateWorkingTable(Connection& connection);
// The statement that creates it; without keys on the addresses when `addressKeys` is false.
QString CreateWorkingTableStatement(bool addressKeys);

// Gives an imported list's table the key on email that the campaign's statements use,
// where it lacks one, without stopping the work of others on it where the server can.
// Gives the notice for the user when the key cannot be added (the list works without it,
// more slowly), else nothing. Throws SqlError when the table cannot be read.
QString EnsureAddressKey(Connection& connection, const QString& table);

// Makes `id` the auto-increment primary key of a recipient table.
inline QString AddRecipientPrimaryKey(const QString& table) {
    return QStringLiteral(
               "alter table %1 MODIFY COLUMN `id` INT(10) UNSIGNED PRIMARY KEY "
               "AUTO_INCREMENT;")
        .arg(table);
}

// Accepts the addresses of a recipient table: kemail takes the value of email.
inline QString AcceptAddresses(const QString& table) {
    return QStringLiteral("update %1 set kemail = email").arg(table);
}

// Undoes the address corrections of a recipient table: email takes back kemail.
inline QString RestoreAddresses(const QString& table) {
    return QStringLiteral("update %1 set email = kemail").arg(table);
}

}  // namespace schema
