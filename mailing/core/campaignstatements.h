#pragma once
// The statements the mailing dialog sends once the campaign is named, each as its
// lines: the number of recipients the condition selects, the number of them already
// recorded as sent under the campaign's label, and the deletion of those from the
// recipient table before the mailer runs.
#include <QString>
#include <QStringList>

#include "mailingsettings.h"

class Connection;

namespace mailing {

// How the sent log's addresses are compared with the recipient table's: the sent log
// may have another collation or character set than the recipient table, which the
// server refuses to compare; its addresses are then given the recipient column's
// collation (converted where the character sets differ), so that the statements match
// as the recipient table's own comparison does. Defaults: the plain column.
struct SentLogAddress {
    QString expression = QStringLiteral("email");  // the sent log's address as compared
    QString keep;  // empty, or a condition that leaves out addresses that do not convert
};
// Reads both columns' collations from the server. Throws SqlError.
SentLogAddress ReadSentLogAddress(Connection& connection, const RecipientSource& source);

// The first line of the sent count (and of the deletion's selection): verb, then the rows
// that the recipient condition selects and whose address is in the sent log.
QString SentInSelection(const QString& verb, const RecipientSource& source,
                        const SentLogAddress& address = {});
// The second line of the sent count (and of the deletion's selection); the label escaped.
QString SentUnderLabel(const QString& label, const SentLogAddress& address = {});

// select count(<sloupec>) as pocet from <tabulka> where <podminka>
QStringList TotalStatement(const RecipientSource& source);
// The selected addresses recorded as sent under the label (column pocet).
QStringList SentCountStatement(const RecipientSource& source, const QString& label,
                               const SentLogAddress& address = {});
// Whether the recipient table is the working table that every hotel and wellness list
// build makes anew (Data/Tabulka as written: a name, in any letter case, optionally in
// backquotes), the only table from which the addresses sent under the label are deleted
// before a campaign resumes.
bool IsWorkingTable(const QString& tabulka);
// Deletes the selected rows whose address is recorded under the label.
QStringList DeleteSentStatement(const RecipientSource& source, const QString& label,
                                const SentLogAddress& address = {});

}  // namespace mailing
