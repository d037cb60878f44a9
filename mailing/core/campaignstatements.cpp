#include "campaignstatements.h"

#include "collation.h"
#include "database.h"
#include "mailercontract.h"
#include "listtypes.h"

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
           QStringLiteral(" from ") + contract::sentlog::table;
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

bool IsWorkingTable(const QString& tabulka) {
    QString name = tabulka.trimmed();
    if (name.size() >= 2 && name.startsWith('`') && name.endsWith('`'))
        name = name.mid(1, name.size() - 2);
    // The table of the lists built anew at every show (the hotel and the wellness list).
    for (const listtype::List& list : listtype::All())
        if (!list.imported && name.compare(list.table, Qt::CaseInsensitive) == 0) return true;
    return false;
}

QStringList DeleteSentStatement(const RecipientSource& source, const QString& label,
                                const SentLogAddress& address) {
    // The rows to delete are selected as the sent count selects them (a semi-join, which
    // the server reads from whichever side is smaller: the label's rows by the sent log's
    // key, or the table), and deleted by their id: "delete … where email in (select …)"
    // looked up every row of the table in the sent log, however few the label had. The
    // condition stays within the recipient table, so that its column names mean what
    // they always do.
    const QString& t = source.tabulka;
    return {QStringLiteral("delete ") + t + QStringLiteral(" from ") + t +
                QStringLiteral(" join (") +
                SentInSelection(QStringLiteral("select id from "), source, address),
            SentUnderLabel(label, address) + QStringLiteral(") as odeslane using (id)")};
}

}  // namespace mailing
