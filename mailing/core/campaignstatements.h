#pragma once
// The statements the mailing dialog sends once the campaign is named, each as its
// lines: the number of recipients the condition selects, the number of them already
// recorded as sent under the campaign's label, and the deletion of those records
// before the mailer runs (and counts them anew as it sends).
#include <QString>
#include <QStringList>

#include "mailingsettings.h"

namespace mailing {

// The first line of the sent count (and of the progress count) and of the deletion:
// verb, then the rows that the recipient condition selects and whose address is in
// the sent log.
QString SentInSelection(const QString& verb, const RecipientSource& source);
// The second line of the sent count and of the deletion; the label escaped.
QString SentUnderLabel(const QString& label);

// select count(<sloupec>) as pocet from <tabulka> where <podminka>
QStringList TotalStatement(const RecipientSource& source);
// The selected addresses recorded as sent under the label (column pocet).
QStringList SentCountStatement(const RecipientSource& source, const QString& label);
// Deletes the selected addresses' records under the label.
QStringList DeleteSentStatement(const RecipientSource& source, const QString& label);

}  // namespace mailing
