#include "importlist.h"

#include <QRegularExpression>
#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "database.h"
#include "failure.h"
#include "monitor.h"
#include "statement.h"
#include "textcodec.h"

namespace {

constexpr QChar kSeparator = u';';

// The names and addresses of all lines, encoded to Windows-1250, one after another in
// one buffer; the bound parameter arrays point into it.
struct EncodedLines {
    QByteArray bytes;
    std::vector<qsizetype> nameAt, addressAt;
    std::vector<unsigned long> nameLength, addressLength;
    std::vector<qsizetype> nameChars, addressChars;
};

QString lineText(qsizetype index) {
    return QString::number(index + 1);
}

// "„ř“, U+0159" for the character at the position (a surrogate pair counts as one).
QString describeCharacter(const QString& text, qsizetype at) {
    char32_t code = text[at].unicode();
    qsizetype length = 1;
    if (text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate()) {
        code = QChar::surrogateToUcs4(text[at], text[at + 1]);
        length = 2;
    }
    return QStringLiteral("„%1“, U+%2")
        .arg(text.mid(at, length),
             QString::number(uint(code), 16).toUpper().rightJustified(4, u'0'));
}

// Cuts every line into name and address and encodes both; refuses the first line with
// a character that Windows-1250 cannot represent in its name or address. Talks to nobody.
//
// The name is the text before the first ";" (the whole line without one) and the address
// the text between the first and the second ";" (or the end of the line): NthField's
// fields 0 and 1, found here in one pass. Windows-1250 has one byte per character, so
// the encoded line is cut at the same positions.
EncodedLines encodeLines(const QStringList& lines) {
    EncodedLines out;
    const auto n = std::size_t(lines.size());
    out.nameAt.reserve(n);
    out.addressAt.reserve(n);
    out.nameLength.reserve(n);
    out.addressLength.reserve(n);
    out.nameChars.reserve(n);
    out.addressChars.reserve(n);
    qsizetype total = 0;
    for (const QString& line : lines) total += line.size();
    out.bytes.resize(total);
    char* bytes = out.bytes.data();
    qsizetype used = 0;

    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        const qsizetype first = line.indexOf(kSeparator);
        const qsizetype nameEnd = first < 0 ? line.size() : first;
        const qsizetype addressStart = first < 0 ? line.size() : first + 1;
        const qsizetype second = first < 0 ? -1 : line.indexOf(kSeparator, addressStart);
        const qsizetype addressEnd = second < 0 ? line.size() : second;
        // Characters after the address are ignored, whatever they are.
        qsizetype bad = cp1250::encodeInto(QStringView(line).first(nameEnd), bytes + used);
        if (bad < 0) {
            bad = cp1250::encodeInto(
                QStringView(line).sliced(addressStart, addressEnd - addressStart),
                bytes + used + nameEnd);
            if (bad >= 0) bad += addressStart;
        }
        if (bad >= 0) {
            throw Failure(
                QStringLiteral("Řádek %1 souboru adres obsahuje znak, který nelze uložit (%2 %3).")
                    .arg(lineText(i), describeCharacter(line, bad),
                         bad < nameEnd ? QStringLiteral("ve jméně") : QStringLiteral("v adrese")));
        }
        out.nameAt.push_back(used);
        out.nameLength.push_back((unsigned long)nameEnd);
        used += nameEnd;
        out.addressAt.push_back(used);
        out.addressLength.push_back((unsigned long)(addressEnd - addressStart));
        used += addressEnd - addressStart;
        // Every character of Windows-1250 is one UTF-16 unit, so these are character counts.
        out.nameChars.push_back(nameEnd);
        out.addressChars.push_back(addressEnd - addressStart);
    }
    out.bytes.truncate(used);
    return out;
}

QString insertStatement(const QString& table) {
    return QStringLiteral(
               "insert into %1 (id, jmeno, email, telefon, oznpokoje, kemail, od) "
               "values (0, ?, ?, \"A\", \"1\", ?, now())")
        .arg(QuoteIdentifier(table));
}

// Longest text (in characters) that a char or varchar column takes. These are checked
// here because the server, even in strict mode, cuts blanks beyond a varchar's length
// with no more than a note; text columns are left to the server, which refuses an
// overlong value in strict mode.
struct ColumnLimits {
    qsizetype jmeno = std::numeric_limits<qsizetype>::max();
    qsizetype email = std::numeric_limits<qsizetype>::max();
    qsizetype kemail = std::numeric_limits<qsizetype>::max();
};

ColumnLimits readColumnLimits(Connection& connection, const QString& table) {
    const ResultSet rs = connection.select(
        QStringLiteral(
            "select column_name, character_maximum_length from information_schema.columns"
            " where table_schema = database() and table_name = %1"
            " and column_name in (\"jmeno\", \"email\", \"kemail\")"
            " and data_type in (\"char\", \"varchar\")")
            .arg(Connection::quote(table)));
    ColumnLimits limits;
    for (int row = 0; row < rs.rowCount(); ++row) {
        bool ok = false;
        const qsizetype max = rs.value(row, 1).toLongLong(&ok);
        if (!ok) continue;
        const QString column = rs.value(row, 0).toLower();
        if (column == u"jmeno") limits.jmeno = max;
        if (column == u"email") limits.email = max;
        if (column == u"kemail") limits.kemail = max;
    }
    return limits;
}

[[noreturn]] void refuseLength(qsizetype index, const QString& column, qsizetype max) {
    throw Failure(QStringLiteral("Řádek %1 souboru adres nelze uložit: hodnota je delší, než "
                                 "dovoluje sloupec %2 (nejvýše %3 znaků).")
                      .arg(lineText(index), column, QString::number(max)));
}

void checkLengths(const EncodedLines& lines, const ColumnLimits& limits) {
    for (std::size_t i = 0; i < lines.nameChars.size(); ++i) {
        if (lines.nameChars[i] > limits.jmeno) refuseLength(qsizetype(i), "jmeno", limits.jmeno);
        if (lines.addressChars[i] > limits.email) refuseLength(qsizetype(i), "email", limits.email);
        if (lines.addressChars[i] > limits.kemail) {
            refuseLength(qsizetype(i), "kemail", limits.kemail);
        }
    }
}

// Ends of the batches (exclusive line indexes): at most batchRows rows and at most
// budget bytes of parameters each.
std::vector<std::size_t> batchEnds(const EncodedLines& lines, int batchRows, quint64 budget) {
    std::vector<std::size_t> ends;
    const std::size_t n = lines.nameLength.size();
    std::size_t start = 0;
    while (start < n) {
        std::size_t end = start;
        quint64 bytes = 0;
        while (end < n && end - start < std::size_t(batchRows)) {
            // Per value: its bytes, a length prefix of up to 9 bytes and an indicator.
            const quint64 row =
                lines.nameLength[end] + 2 * quint64(lines.addressLength[end]) + 3 * 10;
            if (row > budget) {
                throw Failure(QStringLiteral("Řádek %1 souboru adres nelze uložit: je delší, "
                                             "než dovoluje spojení s databází.")
                                  .arg(lineText(qsizetype(end))));
            }
            if (end > start && bytes + row > budget) break;
            bytes += row;
            ++end;
        }
        ends.push_back(end);
        start = end;
    }
    return ends;
}

// Makes the session refuse overlong values instead of cutting them, for the
// lifetime of the guard, when its SQL mode is not strict already.
class StrictMode {
public:
    StrictMode(Connection& connection, const QString& mode) : connection_(connection) {
        const QStringList parts = mode.split(u',', Qt::SkipEmptyParts);
        if (parts.contains(u"STRICT_TRANS_TABLES") || parts.contains(u"STRICT_ALL_TABLES")) return;
        connection_.execute(
            QStringLiteral("set session sql_mode = %1")
                .arg(Connection::quote((parts + QStringList{"STRICT_TRANS_TABLES"}).join(u','))));
        previous_ = mode;
        changed_ = true;
    }
    ~StrictMode() {
        if (!changed_) return;
        try {
            connection_.execute(
                QStringLiteral("set session sql_mode = %1").arg(Connection::quote(previous_)));
        } catch (...) {
            // The connection is gone; a new one starts with the server's mode.
        }
    }
    StrictMode(const StrictMode&) = delete;
    StrictMode& operator=(const StrictMode&) = delete;

private:
    Connection& connection_;
    QString previous_;
    bool changed_ = false;
};

// The server's bulk load of an empty table (MariaDB 10.6 and later): with the session's
// unique and foreign key checks off, the first insert into an empty InnoDB table inside a
// transaction locks the table once, logs one undo record for all of it (a rollback
// empties it again) and builds its indexes by sorting, instead of locking and logging
// each row; the import takes about a tenth less time. Other sessions that lock or
// change the table wait for the import's commit (a second import of the same list, a
// locking read); plain reads do not. Used only where it cannot change what ends in the
// table (see ImportBulkLoadTrusted), in an empty InnoDB table without unique keys beside
// its primary key, without foreign keys and without triggers, so that the checks left
// out have nothing to check, also not in other tables.
bool bulkLoadPossible(Connection& connection, const QString& table) {
    // Each look-up names the table, so that the server opens that table only. Foreign
    // keys matter where the table refers to another: an insert into a table that others
    // refer to checks nothing in any case. A trigger could write to a table with foreign
    // keys of its own.
    const QString name = Connection::quote(table);
    const ResultSet r = connection.select(
        QStringLiteral(
            "select (select engine from information_schema.tables where table_schema ="
            " database() and table_name = %1),"
            " (select count(*) from information_schema.statistics where table_schema ="
            " database() and table_name = %1 and non_unique = 0 and index_name <> \"PRIMARY\"),"
            " (select count(*) from information_schema.referential_constraints where"
            " constraint_schema = database() and table_name = %1)"
            " + (select count(*) from information_schema.triggers where"
            " event_object_schema = database() and event_object_table = %1),"
            " exists (select 1 from %2)")
            .arg(name, QuoteIdentifier(table)));
    return r.rowCount() == 1 && r.value(0, 0).compare(u"InnoDB", Qt::CaseInsensitive) == 0 &&
           r.value(0, 1) == u"0" && r.value(0, 2) == u"0" && r.value(0, 3) == u"0";
}

// The session's unique and foreign key checks off for the lifetime of the guard, and
// then as they were.
class BulkLoad {
public:
    BulkLoad(Connection& connection, const QString& uniqueChecks, const QString& foreignKeyChecks)
        : connection_(connection),
          uniqueChecks_(uniqueChecks),
          foreignKeyChecks_(foreignKeyChecks) {
        connection_.execute(
            QStringLiteral("set session unique_checks = 0, foreign_key_checks = 0"));
    }
    ~BulkLoad() {
        try {
            connection_.execute(
                QStringLiteral("set session unique_checks = %1, foreign_key_checks = %2")
                    .arg(onOff(uniqueChecks_), onOff(foreignKeyChecks_)));
        } catch (...) {
            // The connection is gone; a new one starts with the server's settings.
        }
    }
    BulkLoad(const BulkLoad&) = delete;
    BulkLoad& operator=(const BulkLoad&) = delete;

private:
    static QString onOff(const QString& value) {
        return value == u"0" ? QStringLiteral("0") : QStringLiteral("1");
    }
    Connection& connection_;
    QString uniqueChecks_;
    QString foreignKeyChecks_;
};

// The prepared insert of the import.
class PreparedInsert {
public:
    PreparedInsert(Connection& connection, const QString& sql)
        : connection_(connection), statement_(connection, sql) {}

    // Inserts the rows first..end-1 of the lines in one execution.
    void execute(EncodedLines& lines, std::vector<char*>& names, std::vector<char*>& addresses,
                 std::size_t first, std::size_t end) {
        const auto count = unsigned(end - first);
        const QString what = QStringLiteral("%1 [lines %2-%3 of %4]")
                                 .arg(statement_.sql())
                                 .arg(first + 1)
                                 .arg(end)
                                 .arg(lines.nameLength.size());
        const PreparedStatement::Column name{names.data() + first, lines.nameLength.data() + first};
        const PreparedStatement::Column address{addresses.data() + first,
                                                lines.addressLength.data() + first};
        quint64 affected = 0;
        try {
            // kemail: the address again.
            affected = statement_.executeRows({name, address, address}, count, what);
        } catch (const SqlError& e) {
            failedRows(e, first, count);
        }
        if (affected != count) {
            const QString text = QStringLiteral("%1 of %2 rows inserted").arg(affected).arg(count);
            connection_.trace(int(TraceCategory::ExecutePrepared), what, 0, text);
            throw SqlError(0, text);
        }
        connection_.trace(int(TraceCategory::ExecutePrepared), what);
    }

private:
    // A failing batch: the server counts "at row N" within the batch, from 1.
    [[noreturn]] static void failedRows(const SqlError& e, std::size_t first, unsigned count) {
        const int code = e.code();
        const QString& text = e.serverText();
        static const QRegularExpression atRow(QStringLiteral(" at row (\\d+)\\s*$"));
        static const QRegularExpression column(
            QStringLiteral("column (?:`[^`]*`\\.)*[`']([^`']*)[`']"));
        const QRegularExpressionMatch row = atRow.match(text);
        const qulonglong n = row.hasMatch() ? row.captured(1).toULongLong() : 0;
        if (n < 1 || n > count) throw e;
        const QString line = QString::number(first + n);
        const QString name = column.match(text).captured(1);
        if (code == sqlerror::ER_DATA_TOO_LONG && !name.isEmpty()) {
            throw Failure(QStringLiteral("Řádek %1 souboru adres nelze uložit: hodnota je delší, "
                                         "než dovoluje sloupec %2.")
                              .arg(line, name));
        }
        if (code == sqlerror::ER_TRUNCATED_WRONG_VALUE_FOR_FIELD && !name.isEmpty()) {
            throw Failure(QStringLiteral("Řádek %1 souboru adres obsahuje znak, který sloupec %2 "
                                         "nedokáže uložit.")
                              .arg(line, name));
        }
        throw Failure(QStringLiteral("Řádek %1 souboru adres nelze uložit: %2").arg(line, text));
    }

    Connection& connection_;
    PreparedStatement statement_;
};

}  // namespace

bool ImportBulkLoadTrusted(const QString& version) {
    if (!version.contains(u"MariaDB", Qt::CaseInsensitive)) return false;
    static const QRegularExpression number(QStringLiteral("^(\\d+)\\.(\\d+)\\.(\\d+)"));
    const QRegularExpressionMatch m = number.match(version);
    if (!m.hasMatch()) return false;
    const int v =
        m.captured(1).toInt() * 10000 + m.captured(2).toInt() * 100 + m.captured(3).toInt();
    return v >= 110702 || (v >= 110405 && v < 110500) || (v >= 101111 && v < 101200);
}

void ImportLines(Connection& connection, const QString& table, const QStringList& lines) {
    ImportLinesInBatches(connection, table, lines, kImportBatchRows);
}

void ImportLinesInBatches(Connection& connection, const QString& table, const QStringList& lines,
                          int batchRows) {
    if (lines.isEmpty()) return;
    batchRows = std::max(batchRows, 1);

    EncodedLines encoded = encodeLines(lines);
    checkLengths(encoded, readColumnLimits(connection, table));

    const ResultSet session = connection.select(
        QStringLiteral("select @@session.sql_mode, @@max_allowed_packet, @@version,"
                       " @@session.unique_checks, @@session.foreign_key_checks"));
    const quint64 packet = session.value(0, 1).toULongLong();
    // Half of the packet leaves room for the protocol's own bytes.
    const std::vector<std::size_t> ends =
        batchEnds(encoded, batchRows, std::max<quint64>(packet / 2, 64 * 1024));

    char* base = encoded.bytes.data();
    std::vector<char*> names(encoded.nameAt.size());
    std::vector<char*> addresses(encoded.addressAt.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        names[i] = base + encoded.nameAt[i];
        addresses[i] = base + encoded.addressAt[i];
    }

    const StrictMode strict(connection, session.value(0, 0));
    std::optional<BulkLoad> bulk;
    if (ImportBulkLoadTrusted(session.value(0, 2)) && bulkLoadPossible(connection, table))
        bulk.emplace(connection, session.value(0, 3), session.value(0, 4));
    PreparedInsert insert(connection, insertStatement(table));
    Transaction transaction(connection);
    std::size_t first = 0;
    for (const std::size_t end : ends) {
        insert.execute(encoded, names, addresses, first, end);
        first = end;
    }
    transaction.commit();
}
