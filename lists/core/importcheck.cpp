/*
 * Sorts the lines of an address file into doubled and invalid ones, comparing addresses in Key
 * form. The list's own addresses, read by AddressesIn, and the earlier lines of the file count for
 * doubles. ReportText and ReportLines turn the resulting Report into the message after an import
 * and the lines that "Zobrazit" lists.
 */
#include "importcheck.h"

#include <QHash>
#include <algorithm>

#include "database.h"
#include "helpers.h"
#include "statement.h"
#include "unsubscribelist.h"

namespace importcheck {

QString Key(const QString& address) {
    return address.trimmed().toLower();
}

QSet<QString> AddressesIn(Connection& connection, const QString& table) {
    QSet<QString> keys;
    // A list whose table is missing holds no addresses, so no line counts as doubled against it.
    if (!TableExists(connection, table)) return keys;
    const ResultSet rs =
        connection.select(QStringLiteral("select email from %1").arg(QuoteIdentifier(table)));
    for (int i = 0; i < rs.rowCount(); ++i) {
        const QString key = Key(rs.value(i, 0));
        if (!key.isEmpty()) keys.insert(key);
    }
    return keys;
}

Report Check(const QStringList& lines, const QSet<QString>& inList) {
    Report report;
    report.lines = int(lines.size());
    QHash<QString, int> firstLine;
    for (int i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        const QString address = NthField(line, u';', 1);
        const QString key = Key(address);
        // An address of blanks alone has an empty key too and counts as missing.
        if (key.isEmpty()) {
            report.invalid.append({i + 1, line, QStringLiteral("chybí adresa")});
            continue;
        }
        // Validity is checked first, so a line that is both invalid and doubled is listed once, as
        // invalid.
        if (const QString problem = unsubscribelist::AddressProblem(address); !problem.isEmpty()) {
            report.invalid.append({i + 1, line, problem});
            continue;
        }
        if (inList.contains(key)) {
            report.doubled.append({i + 1, line, QStringLiteral("adresa už je v seznamu")});
            continue;
        }
        const auto earlier = firstLine.constFind(key);
        if (earlier != firstLine.constEnd()) {
            report.doubled.append(
                {i + 1, line, QStringLiteral("stejná adresa je už na řádku %1").arg(*earlier)});
            continue;
        }
        firstLine.insert(key, i + 1);
    }
    return report;
}

QString ReportText(const Report& report, const QString& listName) {
    if (report.clean()) return {};
    return QStringLiteral(
               "Do seznamu „%1“ bylo ze souboru načteno řádků: %2.\n"
               "Zdvojené adresy (už v seznamu nebo v souboru víckrát): %3\n"
               "Neplatné adresy: %4\n"
               "Řádky jsou v seznamu tak, jak jsou v souboru. Tlačítko „Zobrazit“ "
               "je vypíše i s důvodem.")
        .arg(listName)
        .arg(report.lines)
        .arg(report.doubled.size())
        .arg(report.invalid.size());
}

QStringList ReportLines(const Report& report) {
    // Each line is in at most one of the two lists, so the numbers are unique and the sort gives
    // one order.
    QList<Line> all = report.invalid + report.doubled;
    std::sort(all.begin(), all.end(),
              [](const Line& a, const Line& b) { return a.number < b.number; });
    QStringList out;
    out.reserve(all.size());
    for (const Line& l : all)
        out << QStringLiteral("řádek %1: %2 – %3").arg(l.number).arg(l.text, l.reason);
    return out;
}

}  // namespace importcheck
