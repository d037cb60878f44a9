#include "campaignstatements.h"

#include "database.h"

namespace mailing {

QString SentInSelection(const QString& verb, const RecipientSource& source) {
    return verb + source.tabulka + QStringLiteral(" where (") + source.podminka +
           QStringLiteral(") and email in (select email from emladr_odeslano");
}

QString SentUnderLabel(const QString& label) {
    return QStringLiteral("where kampan = ") + Connection::quote(label) + ')';
}

QStringList TotalStatement(const RecipientSource& source) {
    return {QStringLiteral("select count(") + source.sloupec + QStringLiteral(") as pocet from ") +
            source.tabulka + QStringLiteral(" where ") + source.podminka};
}

QStringList SentCountStatement(const RecipientSource& source, const QString& label) {
    return {SentInSelection(QStringLiteral("select count(*) as pocet from "), source),
            SentUnderLabel(label)};
}

QStringList DeleteSentStatement(const RecipientSource& source, const QString& label) {
    return {SentInSelection(QStringLiteral("delete from "), source), SentUnderLabel(label)};
}

}  // namespace mailing
