#include "campaignstatements.h"

#include "collation.h"
#include "database.h"

namespace mailing {

SentLogAddress ReadSentLogAddress(Connection& connection, const RecipientSource& source) {
    const ColumnCollation recipients = ColumnCollationOf(connection, source.tabulka, "email");
    const ColumnCollation sentLog = ColumnCollationOf(connection, "emladr_odeslano", "email");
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
    // The recipient table joined with the label's rows of the sent log: the server reads
    // the label's rows by the sent log's key and finds their recipients by the table's key
    // on email (a deletion "where email in (select …)" looks up every row of the table in
    // the sent log instead). A row that several records match is deleted once. The sent
    // log's column bears a name that no recipient table uses, so that the condition's
    // column names stay unambiguous.
    const QString& t = source.tabulka;
    return {QStringLiteral("delete ") + t + QStringLiteral(" from ") + t +
                QStringLiteral(" join (select ") + address.expression +
                QStringLiteral(" as odeslano_email from emladr_odeslano"),
            QStringLiteral("where kampan = ") + Connection::quote(label) +
                (address.keep.isEmpty() ? QString() : QStringLiteral(" and ") + address.keep) +
                QStringLiteral(") as odeslane on odeslane.odeslano_email = ") + t +
                QStringLiteral(".email where (") + source.podminka + ')'};
}

}  // namespace mailing
