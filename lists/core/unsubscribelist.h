#pragma once
// The list of unsubscribed addresses (emladr_odhlaseno) as the user sees and keeps it: the
// addresses the mailer never mails, in any list, with when, why and by whom each came on
// the list. The mailer writes its own entries (unsubscribe requests, addresses that bounced
// for good); the user adds and removes entries by hand. Addresses are kept as the mailer
// compares them: without surrounding blanks and in lower case.
#include <QString>
#include <vector>

class Connection;

namespace unsubscribelist {

// The column that says who put an entry on the list; the mailer's entries leave it empty.
inline const QString kdo = QStringLiteral("kdo");
// The column of the entry's note (a message's subject, a server's reply, the user's reason).
inline const QString poznamka = QStringLiteral("poznamka");

struct Entry {
    QString email;
    QString kdy;       // dd.MM.yyyy hh:mm:ss
    QString duvod;     // odhlaseni, trvala_chyba, rucne
    QString poznamka;  // the note or reason
    QString kdo;       // who added it by hand; empty for the mailer's entries
};

// The form an address is listed and compared in.
QString Key(const QString& address);
// Why the address cannot go on the list (a Czech sentence), empty when it can.
QString AddressProblem(const QString& address);
// The reason as the user reads it ("odhlášení e-mailem", ...); an unknown value as it is.
QString ReasonText(const QString& duvod);

// Makes the table exist in the shape the mailer creates, with the column kdo beside the
// mailer's columns (added where it is missing; existing rows keep theirs). Throws SqlError.
void EnsureTable(Connection& connection);
// The entries whose address contains `part` (every entry when it is empty), newest first.
std::vector<Entry> Entries(Connection& connection, const QString& part);
// Puts the address on the list with the user's reason and name, now; false when it is
// there already. The address must have passed AddressProblem. Throws SqlError.
bool Add(Connection& connection, const QString& address, const QString& reason,
         const QString& user);
// Takes the address off the list; false when it was not on it. Throws SqlError.
bool Remove(Connection& connection, const QString& address);

}  // namespace unsubscribelist
