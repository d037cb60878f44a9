#include "campaignstatements.h"

#include "collation.h"
#include "database.h"
#include "mailercontract.h"

namespace mailing {

SentLogAddress ReadSentLogAddress(Connection& connection, const RecipientSource& source) {
    const ColumnCollation recipients = ColumnCollationOf(connection, source.tabulka, "email");
    const ColumnCollation sentLog =
        ColumnCollationOf(connection, contract::sentlog::table, contract::sentlog::email);
    SentLogAddress a;
    a.expression = ComparedAs(QStringLiteral("email"), sentLog, recipients);
    a.keep = SurvivesConversion(QStringLiteral("email"), sentLog, recipients);
    return a;
}

QString SentInSelection(const QString& verb, const RecipientSource& source,
                        const SentLogAddress& address) {
    return verb + source.tabulka + QStringLiteral(" where (") + source.podminka +
           QStringLiteral(") and email in (select ") + address.expression +
           QStringLiteral(" from emladr_odeslano");
}

QString SentUnderLabel(const QString& label, const SentLogAddress& address) {
    return QStringLiteral("where kampan = ") + Connection::quote(label) +
           (address.keep.isEmpty() ? QString() : QStringLiteral(" and ") + address.keep) + ')';
}

QStringList TotalStatement(const RecipientSource& source) {
    return {QStringLiteral("select count(") + source.sloupec + QStringLiteral(") as pocet from ") +
            source.tabulka + QStringLiteral(" where ") + source.podminka};
}

QStringList SentCountStatement(const RecipientSource& source, const QString& label,
                               const SentLogAddress& address) {
    return {SentInSelection(QStringLiteral("select count(*) as pocet from "), source, address),
            SentUnderLabel(label, address)};
}

QStringList DeleteSentStatement(const RecipientSource& source, const QString& label,
                                const SentLogAddress& address) {
    return {SentInSelection(QStringLiteral("delete from "), source, address),
            SentUnderLabel(label, address)};
}

}  // namespace mailing
