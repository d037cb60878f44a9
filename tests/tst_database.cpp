// The connection to the resort's database on the real private server: lazy connect,
// failures, Windows-1250 text, escaping, and the SQL trace.
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "collation.h"
#include "database.h"
#include "monitor.h"
#include "testdb.h"
#include "textcodec.h"

// Each test is a private slot that QtTest runs in declaration order, and each one marked _data
// feeds rows to the slot of the same name. The table t made by initTestCase is shared across
// slots. queryLinesAndColumnsByName relies on hostileValuesStayValues having run before it: that
// slot leaves t holding its last value plus one row "other".
class TestDatabase : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void connectsAtFirstStatement();
    void wrongPasswordThenFixed();
    void unreachableServer();
    void czechTextTravelsAsWindows1250();
    void hostileValuesStayValues_data();
    void hostileValuesStayValues();
    void ordinaryValuesUnchanged();
    void queryLinesAndColumnsByName();
    void resultKeepsNullEmptyAndText();
    void resultCellsSetInsertedRemoved_data();
    void resultCellsSetInsertedRemoved();
    void traceLinesAndLogGrowth();
    void traceKeepsLastHundred();
    void codecTable();
    void collationOfTableNamedAnyWay_data();
    void collationOfTableNamedAnyWay();
    void serverErrorsByName_data();
    void serverErrorsByName();
};

// The database is dropped and made anew, so every run starts empty. t gets the cp1250 charset and
// cp1250_czech_cs collation, which is exactly what the collation rows later expect to read back.
void TestDatabase::initTestCase() {
    testdb::recreateDatabase();
    testdb::exec(QStringLiteral(
        "create table t (id int unsigned auto_increment primary key, v varchar(200)) "
        "default charset=cp1250 collate=cp1250_czech_cs"));
}

// Configuring a Connection leaves it closed and records nothing in the monitor. The first
// statement opens it, so the trace holds exactly two entries: the connect first, then the
// statement's text.
void TestDatabase::connectsAtFirstStatement() {
    Connection c;
    SqlMonitor m;
    m.setActive(true);
    c.setMonitor(&m);
    testdb::configure(c);
    QVERIFY(!c.isOpen());
    QVERIFY(m.entries().empty());
    const ResultSet r = c.select(QStringLiteral("select 1 + 1 as dva"));
    QVERIFY(c.isOpen());
    QCOMPARE(r.value(0, QStringLiteral("dva")), QStringLiteral("2"));
    QCOMPARE(int(m.entries().size()), 2);
    QCOMPARE(m.entries()[0].category, TraceCategory::Connect);
    QCOMPARE(m.entries()[1].category, TraceCategory::Execute);
    QCOMPARE(m.entries()[1].message, QStringLiteral("select 1 + 1 as dva"));
    // The session speaks Windows-1250.
    QCOMPARE(c.select(QStringLiteral("select @@character_set_connection")).value(0, 0),
             QStringLiteral("cp1250"));
}

// 1045 is the server's access-denied number. A failed connect leaves the connection closed rather
// than stuck in a failed state. Once the good password is put back, the next statement connects
// again without any reset call.
void TestDatabase::wrongPasswordThenFixed() {
    Connection c;
    testdb::configure(c);
    const QString good = c.password();
    c.setPassword(QStringLiteral("wrong-password"));
    try {
        c.execute(QStringLiteral("select 1"));
        QFAIL("connected with a wrong password");
    } catch (const SqlError& e) {
        QCOMPARE(e.code(), 1045);
        QVERIFY2(e.message().startsWith(QStringLiteral("SQL Error: Access denied")),
                 qPrintable(e.message()));
    }
    QVERIFY(!c.isOpen());
    c.setPassword(good);
    c.execute(QStringLiteral("select 1"));  // the next statement tries again
    QVERIFY(c.isOpen());
}

// Only the message prefix and a nonzero code are checked. Port 1 on loopback refuses or times out,
// and the exact number the client reports for that is not pinned down here.
void TestDatabase::unreachableServer() {
    Connection c;
    c.setHost(QStringLiteral("127.0.0.1"));
    c.setPort(1);  // nothing listens there
    try {
        c.execute(QStringLiteral("select 1"));
        QFAIL("connected to nothing");
    } catch (const SqlError& e) {
        QVERIFY2(e.message().startsWith(QStringLiteral("SQL Error: ")), qPrintable(e.message()));
        QVERIFY(e.code() != 0);
    }
}

// The server's hex of the stored value is compared with cp1250::encode of the same text. This
// proves the bytes on the server are Windows-1250, not just a text that survives a round trip. The
// Czech column alias checks that column names are decoded the same way as values.
void TestDatabase::czechTextTravelsAsWindows1250() {
    Connection& c = testdb::admin();
    const QString text = QStringLiteral("Příliš žluťoučký kůň úpěl ďábelské ódy – ČR");
    c.execute(QStringLiteral("delete from t"));
    c.execute(QStringLiteral("insert into t (v) values (%1)").arg(Connection::quote(text)));
    const ResultSet r = c.select(QStringLiteral("select v, hex(v) as h, v as 'označení' from t"));
    QCOMPARE(r.value(0, QStringLiteral("v")), text);
    QCOMPARE(r.value(0, QStringLiteral("h")), QString::fromLatin1(cp1250::encode(text).toHex().toUpper()));
    QCOMPARE(r.columns().at(2), QStringLiteral("označení"));
    QCOMPARE(r.value(0, QStringLiteral("označení")), text);
}

// Each row is a value that would end or bend the SQL string if it were pasted in unquoted: quotes,
// backslashes, a statement terminator, line breaks, NUL and Ctrl-Z. The length 5 in the last row
// keeps the NUL, which a plain literal would treat as the end of the string.
void TestDatabase::hostileValuesStayValues_data() {
    QTest::addColumn<QString>("value");
    QTest::newRow("double quote") << "Jan \"Honza\" Novák";
    QTest::newRow("backslash") << "C:\\adresy\\";
    QTest::newRow("backslash before quote") << "a\\\"b";
    QTest::newRow("statement injection") << "x\"; drop table t; -- ";
    QTest::newRow("single quote") << "O'Neill";
    QTest::newRow("line breaks") << "a\r\nb\nc";
    QTest::newRow("nul and ctrl-z") << QString::fromUtf16(u"a\u0000b\u001Ac", 5);
}

// Exactly one row found by the quoted value, and equal to it, shows the value was stored and
// matched as text. A total count of 2 shows nothing else ran or was deleted. The table is cleared
// first so earlier rows cannot match.
void TestDatabase::hostileValuesStayValues() {
    QFETCH(QString, value);
    Connection& c = testdb::admin();
    c.execute(QStringLiteral("delete from t"));
    c.execute(QStringLiteral("insert into t (v) values (%1)").arg(Connection::quote(value)));
    c.execute(QStringLiteral("insert into t (v) values (\"other\")"));
    const ResultSet r = c.select(
        QStringLiteral("select v from t where v = %1").arg(Connection::quote(value)));
    QCOMPARE(r.rowCount(), 1);
    QCOMPARE(r.value(0, 0), value);
    QCOMPARE(testdb::scalar(QStringLiteral("select count(*) from t")), QStringLiteral("2"));
}

// escape must leave text untouched when it has no character that needs escaping: dots, @, dashes
// and Czech letters all pass through as they are.
void TestDatabase::ordinaryValuesUnchanged() {
    for (const char* v : {"jan.novak@hotel.cz", "2024-05-01", "Jan Novák", "ČR"}) {
        QCOMPARE(Connection::escape(QString::fromUtf8(v)), QString::fromUtf8(v));
    }
}

// The SQL lines are joined with line feeds, keeping the empty line. setLine(3, "false") replaces
// "v = \"other\"", so the where clause becomes false and zero rows come back. fieldByName matches
// "hodnota" against the alias "Hodnota". Asking for an unknown column throws Failure instead of
// giving an empty text.
void TestDatabase::queryLinesAndColumnsByName() {
    Connection& c = testdb::admin();
    Query q(c);
    q.setSql({QStringLiteral("select v as Hodnota from t"), QString(), QStringLiteral("where"),
              QStringLiteral("v = \"other\"")});
    QCOMPARE(q.text(), QStringLiteral("select v as Hodnota from t\n\nwhere\nv = \"other\""));
    q.open();
    QVERIFY(q.isOpen());
    QCOMPARE(q.recordCount(), 1);
    QCOMPARE(q.fieldByName(0, QStringLiteral("hodnota")), QStringLiteral("other"));
    q.setLine(3, QStringLiteral("false"));
    QVERIFY(!q.isOpen());  // changing a line closes the query
    q.open();
    QCOMPARE(q.recordCount(), 0);
    QVERIFY_THROWS_EXCEPTION(Failure, q.result().value(0, QStringLiteral("nope")));
}

// The rows as read: NULL stays apart from the empty text, Czech text comes back whole.
void TestDatabase::resultKeepsNullEmptyAndText() {
    // Each row mixes a NULL, an empty text and a Czech text in different columns. Every cell is
    // checked three ways (its value, whether that QString is null, and ResultSet::isNull) so that
    // NULL can never read as empty.
    Connection& c = testdb::admin();
    const ResultSet r =
        c.select(QStringLiteral("select null as a, '' as b, 'Žluťoučký kůň' as c union all "
                                "select 'x', null, '' union all select '', 'ČR', null"));
    QCOMPARE(r.rowCount(), 3);
    const QList<QStringList> expected = {
        {QString(), QStringLiteral(""), QStringLiteral("Žluťoučký kůň")},
        {QStringLiteral("x"), QString(), QStringLiteral("")},
        {QStringLiteral(""), QStringLiteral("ČR"), QString()}};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            const QString v = r.value(row, col);
            QCOMPARE(v, expected[row][col]);
            QCOMPARE(v.isNull(), expected[row][col].isNull());
            QCOMPARE(r.isNull(row, col), expected[row][col].isNull());
        }
    }
    // Even with no rows, the result still carries its column names.
    const ResultSet none = c.select(QStringLiteral("select v from t where false"));
    QCOMPARE(none.rowCount(), 0);
    QCOMPARE(none.columns(), QStringList{QStringLiteral("v")});
}

// The rows cover null and empty, Windows-1250 letters with the euro sign, characters outside
// Windows-1250, U+FFFD, and 500 characters. Whatever is set into a cell must come back exactly as
// given.
void TestDatabase::resultCellsSetInsertedRemoved_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("null") << QString();
    QTest::newRow("empty") << QStringLiteral("");
    QTest::newRow("ascii") << QStringLiteral("jan.novak@hotel.cz");
    QTest::newRow("czech") << QStringLiteral("Příliš žluťoučký kůň €");
    QTest::newRow("beyond Windows-1250") << QStringLiteral("Jan 😀 → Ж");
    QTest::newRow("replacement character") << QStringLiteral("a\uFFFDb");
    QTest::newRow("longer than the cell") << QString(500, u'ř');
}

// A cell set, a row inserted before it and a row removed before it: the text is kept as
// given (NULL apart from empty) and every other cell keeps its text.
void TestDatabase::resultCellsSetInsertedRemoved() {
    QFETCH(QString, text);
    Connection& c = testdb::admin();
    ResultSet r =
        c.select(QStringLiteral("select 1 as id, 'Novák' as jmeno, null as email union all "
                                "select 2, '', 'b@x.cz' union all select 3, 'Černý', 'c@x.cz'"));
    const auto row = [&](int i) {
        return QStringList{r.value(i, 0), r.value(i, 1), r.value(i, 2)};
    };
    const QStringList first = row(0);
    const QStringList last = row(2);
    const auto check = [&](int at, const QStringList& expected) {
        for (int col = 0; col < 3; ++col) {
            QCOMPARE(r.value(at, col), expected[col]);
            QCOMPARE(r.isNull(at, col), expected[col].isNull());
        }
    };

    r.setValue(1, 1, text);
    QCOMPARE(r.value(1, 1), text);
    QCOMPARE(r.isNull(1, 1), text.isNull());
    QCOMPARE(r.value(1, 2), QStringLiteral("b@x.cz"));
    r.setValue(1, 2, QStringLiteral("Ďábel"));  // a second cell of the same row
    const QStringList edited = {QStringLiteral("2"), text, QStringLiteral("Ďábel")};
    check(1, edited);
    check(0, first);
    check(2, last);

    // A new row before it with fewer values than columns: the rest read as NULL.
    r.insertRow(1, {QStringLiteral("9"), text});
    // Inserting at 1 pushes the edited row to index 2. The inserted row got two values for three
    // columns, so its email cell reads NULL.
    QCOMPARE(r.rowCount(), 4);
    check(1, {QStringLiteral("9"), text, QString()});
    check(2, edited);
    r.appendRow({text, QStringLiteral(""), QStringLiteral("Ž")});
    check(4, {text, QStringLiteral(""), QStringLiteral("Ž")});

    // Before these removals the rows are first, inserted, edited, last, appended. Two removals at
    // 0 drop first and inserted, so edited moves to 0 and the appended row to 2.
    r.removeRow(0);
    r.removeRow(0);
    QCOMPARE(r.rowCount(), 3);
    check(0, edited);
    check(1, last);
    check(2, {text, QStringLiteral(""), QStringLiteral("Ž")});

    // Setting back the original text (as cancelling an edit does).
    r.setValue(0, 1, QStringLiteral(""));
    r.setValue(0, 2, QStringLiteral("b@x.cz"));
    check(0, {QStringLiteral("2"), QStringLiteral(""), QStringLiteral("b@x.cz")});
}

// Two monitors on one file name, one per run, must append rather than overwrite. Each run writes
// four lines (connect, select, failure, disconnect), and every line ends in CRLF.
void TestDatabase::traceLinesAndLogGrowth() {
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("monitoremailing.log"));
    for (int run = 0; run < 2; ++run) {  // two runs of the program append to one log
        SqlMonitor m;
        m.setFileName(log);
        m.setActive(true);
        Connection c;
        c.setMonitor(&m);
        testdb::configure(c);
        c.execute(QStringLiteral("select 1"));
        QVERIFY_THROWS_EXCEPTION(SqlError, c.execute(QStringLiteral("select * from nope")));
    }
    QFile f(log);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    QVERIFY(bytes.endsWith("\r\n"));
    // SkipEmptyParts drops the empty piece after the final CRLF, so the count is lines, not
    // separators.
    const QStringList lines = QString::fromLatin1(bytes).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 8);  // connect, select, failure, disconnect; twice
    const QString stamp = QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )");
    QVERIFY(QRegularExpression(stamp + "cat: Connect, proto: MariaDB-10, msg: .+$").match(lines[0]).hasMatch());
    QVERIFY2(QRegularExpression(stamp + "cat: Execute, proto: MariaDB-10, msg: select 1$")
                 .match(lines[1]).hasMatch(),
             qPrintable(lines[1]));
    QVERIFY2(QRegularExpression(stamp + "cat: Execute, proto: MariaDB-10, msg: select \\* from nope, "
                                        "errcode: 1146, error: Table 'hotel.nope' doesn't exist$")
                 .match(lines[2]).hasMatch(),
             qPrintable(lines[2]));
    QVERIFY(QRegularExpression(stamp + "cat: Disconnect, proto: MariaDB-10, msg: .+$").match(lines[3]).hasMatch());
    // mid(19) cuts the "yyyy-MM-dd hh:mm:ss" stamp, which is 19 characters long. The second run's
    // connect line must then equal the first run's apart from its time.
    QCOMPARE(lines[4].mid(19), lines[0].mid(19));
}

// 130 records are made while only the last 100 are kept, so 0 to 29 are dropped: the front holds
// "30" and the back "129". In formatLine an empty protocol leaves out the proto part, a zero code
// with an empty error leaves out the error part, and ExecutePrepared prints as "Execute prepared".
void TestDatabase::traceKeepsLastHundred() {
    SqlMonitor m;
    m.setActive(true);
    for (int i = 0; i < 130; ++i) m.record(TraceCategory::Other, QString(), QString::number(i));
    QCOMPARE(int(m.entries().size()), 100);
    QCOMPARE(m.entries().front().message, QStringLiteral("30"));
    QCOMPARE(m.entries().back().message, QStringLiteral("129"));
    TraceEntry e{QDateTime(QDate(2024, 5, 1), QTime(14, 5, 9)), TraceCategory::ExecutePrepared,
                 QString(), QStringLiteral("x"), 0, QString()};
    QCOMPARE(SqlMonitor::formatLine(e), QStringLiteral("2024-05-01 14:05:09 cat: Execute prepared, msg: x"));
}

// firstUnrepresentable gives -1 when every character fits, or else the index of the first one that
// does not. In "ab€cж" the euro at 2 fits, so the answer is 4, the Cyrillic letter. encode writes
// '?' for a character it cannot represent.
void TestDatabase::codecTable() {
    const QString czech = QStringLiteral("ěščřžýáíéúůďťňĚŠČŘŽÝÁÍÉÚŮĎŤŇ€„“");
    QCOMPARE(cp1250::decode(cp1250::encode(czech)), czech);
    QCOMPARE(cp1250::firstUnrepresentable(czech), qsizetype(-1));
    QCOMPARE(cp1250::firstUnrepresentable(QStringLiteral("ab€cж")), qsizetype(4));
    QCOMPARE(cp1250::encode(QStringLiteral("ж")), QByteArray("?"));
    QCOMPARE(cp1250::encode(QStringLiteral("Č")), QByteArray("\xC8"));
}

// The collation of a column is found whichever way the settings name its table.
void TestDatabase::collationOfTableNamedAnyWay_data() {
    // db is read from the live session, so the qualified names use whatever database testdb
    // opened. `t.x` is a table of its own with a different collation, so a name split at the dot
    // inside the quotes would give the wrong answer.
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("collation");  // empty: unknown
    const QString db = testdb::scalar("select database()");
    QTest::newRow("plain") << "t" << "cp1250_czech_cs";
    QTest::newRow("quoted") << "`t`" << "cp1250_czech_cs";
    QTest::newRow("database.table") << db + ".t" << "cp1250_czech_cs";
    QTest::newRow("both quoted") << "`" + db + "`.`t`" << "cp1250_czech_cs";
    QTest::newRow("table quoted") << db + ".`t`" << "cp1250_czech_cs";
    QTest::newRow("database quoted") << "`" + db + "`.t" << "cp1250_czech_cs";
    QTest::newRow("dot inside quotes") << "`t.x`" << "latin2_czech_cs";
    QTest::newRow("other database") << "information_schema_x.t" << "";
}

void TestDatabase::collationOfTableNamedAnyWay() {
    QFETCH(QString, table);
    QFETCH(QString, collation);
    // "if not exists" lets every data row run this without error; the table must exist before the
    // lookup in each row.
    testdb::exec("create table if not exists `t.x` (v varchar(20)) default charset=latin2 "
                 "collate=latin2_czech_cs");
    const ColumnCollation c = ColumnCollationOf(testdb::admin(), table, "v");
    QCOMPARE(c.collation, collation);
}

// The error numbers that callers tell apart are the ones the server sends for what
// brings them about, and an online change that the server refuses only for being online
// is known as such whatever the engine: MyISAM and Aria refuse it without a reason,
// InnoDB with one.
void TestDatabase::serverErrorsByName_data() {
    // A code of 0 means the statement must succeed. kind is the class SqlError puts the number in,
    // and onlineRefused is what sqlerror::onlineAlterRefused must say for that number.
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QString>("statement");
    QTest::addColumn<int>("code");
    QTest::addColumn<SqlError::Kind>("kind");
    QTest::addColumn<bool>("onlineRefused");
    using namespace sqlerror;
    using Kind = SqlError::Kind;
    const QString online = QStringLiteral(", algorithm=inplace, lock=none");
    QTest::newRow("duplicate") << QStringList{QStringLiteral("create table e (id int primary key)"),
                                              QStringLiteral("insert into e values (1)")}
                               << QStringLiteral("insert into e values (1)") << ER_DUP_ENTRY
                               << Kind::Duplicate << false;
    QTest::newRow("no such table") << QStringList{} << QStringLiteral("select * from chybi")
                                   << ER_NO_SUCH_TABLE << Kind::UnknownObject << false;
    QTest::newRow("unknown column") << QStringList{} << QStringLiteral("select nic from t")
                                    << ER_BAD_FIELD_ERROR << Kind::Statement << false;
    QTest::newRow("syntax") << QStringList{} << QStringLiteral("selec 1") << ER_PARSE_ERROR
                            << Kind::Statement << false;
    // The same statement is made once per engine. Both engines must give the same plain refusal
    // number and count as an online refusal.
    for (const char* engine : {"MyISAM", "Aria"}) {
        QTest::addRow("online key on %s", engine)
            << QStringList{QStringLiteral("create table e (id int primary key, email "
                                          "varchar(100)) engine=") +
                           QLatin1String(engine)}
            << QStringLiteral("alter table e add key email (email)") + online
            << ER_ALTER_OPERATION_NOT_SUPPORTED << Kind::Other << true;
    }
    QTest::newRow("online fulltext key on InnoDB")
        << QStringList{QStringLiteral("create table e (id int primary key, body text) "
                                      "engine=InnoDB")}
        << QStringLiteral("alter table e add fulltext key body (body)") + online
        << ER_ALTER_OPERATION_NOT_SUPPORTED_REASON << Kind::Other << true;
    // InnoDB can add an ordinary key in place without a lock, so this row expects success. Its
    // kind and onlineRefused are never read.
    QTest::newRow("online key on InnoDB")
        << QStringList{QStringLiteral("create table e (id int primary key, email "
                                      "varchar(100)) engine=InnoDB")}
        << QStringLiteral("alter table e add key email (email)") + online << 0 << Kind::Other
        << false;
}

// If the statement succeeds, QCOMPARE(0, code) fails every row that expects an error. If it
// throws, the number, the kind and the online-refusal test are all checked against the row.
void TestDatabase::serverErrorsByName() {
    QFETCH(QStringList, setup);
    QFETCH(QString, statement);
    QFETCH(int, code);
    QFETCH(SqlError::Kind, kind);
    QFETCH(bool, onlineRefused);
    // Table e is dropped first because several rows create it with different columns and engines.
    testdb::exec(QStringLiteral("drop table if exists e"));
    for (const QString& sql : setup) testdb::exec(sql);
    try {
        testdb::admin().execute(statement);
        QCOMPARE(0, code);
    } catch (const SqlError& e) {
        QCOMPARE(e.code(), code);
        QCOMPARE(e.kind(), kind);
        QCOMPARE(sqlerror::onlineAlterRefused(e.code()), onlineRefused);
    }
}

QTEST_MAIN(TestDatabase)
#include "tst_database.moc"
