// Import of address-file lines into an imported list's table, on the private test server.
#include <QDateTime>
#include <QtTest>

#include "database.h"
#include "failure.h"
#include "helpers.h"
#include "importlist.h"
#include "monitor.h"
#include "testdb.h"

namespace {

// One row read back from an imported table. The fields are in the order that rows() selects them,
// and every value is the server's text.
struct Row {
    QString jmeno, email, telefon, oznpokoje, kemail;
};

// The table as the imported-list builder creates it.
void createImportTable(const QString& table) {
    // Copies column types from hotel with limit 0, so no hotel rows come across. id takes
    // identifik's type, telefon takes poznamka's, and kemail is a second column typed like email.
    // "if not exists" keeps a second call from failing.
    testdb::exec(QStringLiteral("create table if not exists %1 select identifik as id, jmeno, "
                                "email, poznamka as telefon, oznpokoje, email as kemail, od "
                                "from hotel limit 0")
                     .arg(table));
    // The copied id column has no key and no auto-increment. This makes it the auto-incrementing
    // primary key, so inserts that pass id 0 get a new id each time; importTwice checks this by
    // counting distinct ids.
    testdb::exec(
        QStringLiteral(
            "alter table %1 MODIFY COLUMN `id` INT(10) UNSIGNED PRIMARY KEY AUTO_INCREMENT")
            .arg(table));
}

// Reads through the admin connection, not conn_, so only committed rows are seen. Ordering by id
// gives insertion order, which the tests compare with file order.
QList<Row> rows(const QString& table = QStringLiteral("emladr_ost")) {
    const ResultSet r = testdb::admin().select(
        QStringLiteral("select jmeno, email, telefon, oznpokoje, kemail from %1 order by id")
            .arg(table));
    QList<Row> out;
    for (int i = 0; i < r.rowCount(); ++i) {
        // Positions 0 to 4 follow the select list, and the braces fill Row's fields in declaration
        // order.
        out.append({r.value(i, 0), r.value(i, 1), r.value(i, 2), r.value(i, 3), r.value(i, 4)});
    }
    return out;
}

// Gives the count as the server's text, so callers compare it with QString::number or a literal,
// not an int.
QString count(const QString& table = QStringLiteral("emladr_ost")) {
    return testdb::scalar(QStringLiteral("select count(*) from %1").arg(table));
}

}  // namespace

// Each test function, and each of its data rows, starts from a recreated database with a fresh
// connection and monitor.
class TestImport : public QObject {
    Q_OBJECT

    std::unique_ptr<Connection> conn_;
    // Records the SQL that conn_ sends. Tests that read the trace replace it just before the
    // import, so that setup statements are left out.
    std::unique_ptr<SqlMonitor> monitor_;

private slots:
    // Dropping and recreating the database here means no row, altered column, key or trigger from
    // an earlier test carries over.
    void init() {
        testdb::recreateDatabase();
        testdb::createResortTables();
        createImportTable(QStringLiteral("emladr_ost"));
        // The monitor is active before conn_ gets a pointer to it, so the connection's first
        // statements are already recorded.
        monitor_ = std::make_unique<SqlMonitor>();
        monitor_->setActive(true);
        conn_ = std::make_unique<Connection>();
        testdb::configure(*conn_);
        conn_->setMonitor(monitor_.get());
    }
    // conn_ holds only a raw pointer to the monitor, so the connection goes first and never
    // outlives it.
    void cleanup() {
        conn_.reset();
        monitor_.reset();
    }

    // Each row holds a file line and the name and address expected from its first and second ';'
    // fields.
    void lineFormat_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("jmeno");
        QTest::addColumn<QString>("email");
        // A header line is not skipped; it is stored like any other recipient.
        QTest::newRow("header line is a recipient") << "jmeno;email"
                                                    << "jmeno"
                                                    << "email";
        QTest::newRow("third field ignored") << "Jan Novák;jan.novak;x"
                                             << "Jan Novák"
                                             << "jan.novak";
        QTest::newRow("third field not stored, whatever it holds") << "Li;li@x.cz;李"
                                                                   << "Li"
                                                                   << "li@x.cz";
        QTest::newRow("separator at the end") << "Eva;eva@x.cz;"
                                              << "Eva"
                                              << "eva@x.cz";
        // With no ';' the whole line becomes the name and the address is empty.
        QTest::newRow("no separator") << "Jiří Dvořák"
                                      << "Jiří Dvořák"
                                      << "";
        QTest::newRow("empty line") << ""
                                    << ""
                                    << "";
        // Neither field is trimmed: the blanks on both sides of the ';' stay.
        QTest::newRow("blanks kept") << "Jan ; jan.novak "
                                     << "Jan "
                                     << " jan.novak ";
        QTest::newRow("only the separator") << ";"
                                            << ""
                                            << "";
        QTest::newRow("empty name") << ";anon@x.cz"
                                    << ""
                                    << "anon@x.cz";
    }
    // Each kind of line, between two ordinary ones, gives exactly one row in its place.
    void lineFormat() {
        QFETCH(QString, line);
        QFETCH(QString, jmeno);
        QFETCH(QString, email);
        // The import cuts the fields as NthField does.
        QCOMPARE(NthField(line, ';', 0), jmeno);
        QCOMPARE(NthField(line, ';', 1), email);
        // Both bounds allow 2 s because od is read back in whole seconds. For example, an import
        // at 12:00:00.900 stored as 12:00:00 would be earlier than a "before" taken at
        // 12:00:00.500 without the margin.
        const auto before = QDateTime::currentDateTime().addSecs(-2);
        // The ordinary lines around the tested line show that it neither merges with a neighbour
        // nor disappears.
        ImportLines(*conn_, "emladr_ost", {"První;prvni@x.cz", line, "Poslední;posledni@x.cz"});
        const QList<Row> r = rows();
        // Three rows even for the empty line and for ";": every line gives a row.
        QCOMPARE(r.size(), 3);
        QCOMPARE(r[0].jmeno, QStringLiteral("První"));
        QCOMPARE(r[1].jmeno, jmeno);
        QCOMPARE(r[1].email, email);
        QCOMPARE(r[2].email, QStringLiteral("posledni@x.cz"));
        for (const Row& row : r) {
            // telefon and oznpokoje get the constants A and 1 in every row, matching the insert
            // that trace() expects.
            QCOMPARE(row.telefon, QStringLiteral("A"));
            QCOMPARE(row.oznpokoje, QStringLiteral("1"));
            // kemail is a copy of email in every row.
            QCOMPARE(row.kemail, row.email);
        }
        // min(od) takes the earliest time stamp over all three rows.
        const QDateTime od = QDateTime::fromString(testdb::scalar("select min(od) from emladr_ost"),
                                                   "yyyy-MM-dd hh:mm:ss");
        QVERIFY(od >= before);
        QVERIFY(od <= QDateTime::currentDateTime().addSecs(2));
    }

    // Several batches, twice: every address twice, all in file order, new ids each time.
    void importTwice() {
        QStringList lines;
        for (int i = 0; i < 25'003; ++i) {
            lines << QStringLiteral("Host %1;host%1@example.cz").arg(i);
        }
        ImportLines(*conn_, "emladr_ost", lines);
        ImportLines(*conn_, "emladr_ost", lines);
        // The second import appends rather than replacing or skipping doubles: 2 × 25'003 = 50'006
        // rows.
        QCOMPARE(count(), QString::number(2 * lines.size()));
        // As many distinct ids as rows, so no id is reused across the two imports.
        QCOMPARE(testdb::scalar("select count(distinct id) from emladr_ost"), count());
        // Groups the rows by address and counts those seen exactly twice; the result must be
        // 25'003, one for each line.
        QCOMPARE(testdb::scalar("select count(*) from (select email from emladr_ost group by email "
                                "having count(*) = 2) t"),
                 QString::number(lines.size()));
        const QList<Row> r = rows();
        for (qsizetype i = 0; i < r.size(); ++i) {
            // i % size wraps the index, so row 25'003, the first row of the second import, expects
            // host0 again. Both imports keep file order by id.
            const QString expected = QStringLiteral("host%1@example.cz").arg(i % lines.size());
            // Stops at the first mismatch and names its row, without a QCOMPARE on each of the
            // 50'006 rows.
            if (r[i].email != expected) QFAIL(qPrintable("row " + QString::number(i)));
        }
        // Nothing to import: nothing happens.
        ImportLines(*conn_, "emladr_ost", {});
        // After the empty import the count is still 50'006.
        QCOMPARE(count(), QString::number(2 * lines.size()));
    }

    // Quotes, backslashes and Czech letters reach the table exactly as they stand.
    void unusualCharactersRoundTrip() {
        // The lines hold quotes, backslashes, a comment marker, LIKE wildcards, a tab, a carriage
        // return and an embedded NUL. The third line is made of escapes only.
        const QStringList lines = {
            "Jan \"Honza\" Novák;jan\"novak@x.cz",
            "C:\\Temp\\ ředitel;back\\slash@x.cz",
            "\\\";\\\\",
            "O'Brien' or 1=1 -- ;o'brien@x.cz",
            "Žluťoučký kůň úpěl ďábelské ódy;zlutoucky@kun.cz",
            "€ „uvozovky“ – ‰;x%_@x.cz",
            "tab\there;cr\rhere",
            QStringLiteral("nul") + QChar(0) + "inside;a@b.cz",
            "Jan  ;  jan@x.cz  ",
        };
        // Nine lines in batches of 4 give batches of 4, 4 and 1, so values cross batch boundaries
        // as well.
        ImportLinesInBatches(*conn_, "emladr_ost", lines, 4);
        const QList<Row> r = rows();
        QCOMPARE(r.size(), lines.size());
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // section(';', 0, 0) and section(';', 1, 1) give the same first and second fields that
            // the import stores.
            QCOMPARE(r[i].jmeno, lines[i].section(';', 0, 0));
            QCOMPARE(r[i].email, lines[i].section(';', 1, 1));
            QCOMPARE(r[i].kemail, r[i].email);
        }
    }

    void refused_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("batchRows");
        QTest::addColumn<QString>("message");
        const QStringList ok = {"Jan;jan@x.cz", "Eva;eva@x.cz", "Petr;petr@x.cz"};
        QTest::newRow("name longer than jmeno")
            << (ok + QStringList{QString(61, u'n') + ";long@x.cz"} + ok) << kImportBatchRows
            << "Řádek 4 souboru adres nelze uložit: hodnota je delší, než dovoluje sloupec jmeno "
               "(nejvýše 60 znaků).";
        QTest::newRow("address longer than email")
            << (ok + ok + QStringList{"Dlouhá;" + QString(81, u'e')}) << 2
            << "Řádek 7 souboru adres nelze uložit: hodnota je delší, než dovoluje sloupec email "
               "(nejvýše 80 znaků).";
        // "Jan" plus 58 blanks makes 61 characters, so trailing blanks count against the limit.
        QTest::newRow("trailing blanks beyond jmeno")
            << QStringList{"Jan" + QString(58, u' ') + ";jan@x.cz"} << kImportBatchRows
            << "Řádek 1 souboru adres nelze uložit: hodnota je delší, než dovoluje sloupec jmeno "
               "(nejvýše 60 znaků).";
        QTest::newRow("Chinese letter in a name")
            << (ok + QStringList{"Li 李;li@x.cz"}) << kImportBatchRows
            << "Řádek 4 souboru adres obsahuje znak, který nelze uložit („李“, U+674E ve jméně).";
        // The emoji takes two UTF-16 units but is reported as the single code point U+1F600.
        QTest::newRow("emoji in an address")
            << (QStringList{"Jan;jan@x.cz", QStringLiteral("Eva;eva\U0001F600@x.cz")} + ok)
            << kImportBatchRows
            << "Řádek 2 souboru adres obsahuje znak, který nelze uložit („😀“, U+1F600 v adrese).";
    }
    // A file that cannot be stored changes nothing in the table and names its line; the
    // connection is back in auto-commit afterwards.
    void refused() {
        QFETCH(QStringList, lines);
        QFETCH(int, batchRows);
        QFETCH(QString, message);
        // One row already present shows that a refused import neither adds to nor deletes from
        // what the table holds.
        ImportLines(*conn_, "emladr_ost", {"Stávající;stavajici@x.cz"});
        try {
            ImportLinesInBatches(*conn_, "emladr_ost", lines, batchRows);
            // Reached only if no Failure was thrown.
            QFAIL("the import was not refused");
        } catch (const Failure& f) {
            QCOMPARE(f.message(), message);
        }
        QCOMPARE(rows().size(), 1);
        QCOMPARE(rows()[0].jmeno, QStringLiteral("Stávající"));
        // conn_ inserts on its own and count() reads through testdb. The row is counted only if
        // conn_ committed it, which shows it is not left inside the import's transaction.
        conn_->execute(
            "insert into emladr_ost (id, jmeno, email, telefon, oznpokoje, kemail, od) "
            "values (0, 'po importu', '', '', '', '', now())");
        QCOMPARE(count(), QStringLiteral("2"));
    }

    // jmenoType is the SQL type given to jmeno in emladr_ost2. failingLine is the 1-based file
    // line that is replaced by value.
    void refusedByServer_data() {
        QTest::addColumn<QString>("jmenoType");
        QTest::addColumn<int>("failingLine");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("message");
        // Lines 1..10 in batches of 3: line 8 is row 2 of the third batch.
        QTest::newRow("too long for a text column")
            << "tinytext character set cp1250" << 8 << QString(256, u'x')
            << "Řádek 8 souboru adres nelze uložit: hodnota je delší, než dovoluje sloupec "
               "jmeno.";
        QTest::newRow("letter the column cannot hold")
            << "varchar(60) character set latin1" << 8 << "Dvořák"
            << "Řádek 8 souboru adres obsahuje znak, který sloupec jmeno nedokáže uložit.";
        QTest::newRow("first row of a later batch")
            << "varchar(60) character set latin1" << 4 << "Šťastný"
            << "Řádek 4 souboru adres obsahuje znak, který sloupec jmeno nedokáže uložit.";
    }
    // What only the server can tell (the column's type or character set) is mapped
    // from the failing batch's row back to the file's line; the session's non-strict
    // SQL mode does not let the value be cut, and the mode is restored.
    void refusedByServer() {
        QFETCH(QString, jmenoType);
        QFETCH(int, failingLine);
        QFETCH(QString, value);
        QFETCH(QString, message);
        // The other columns take the table's cp1250 character set; only jmeno gets the data row's
        // type.
        testdb::exec(QStringLiteral("create table emladr_ost2 (id int(10) unsigned primary key "
                                    "auto_increment, jmeno %1, email varchar(80), telefon "
                                    "varchar(100), oznpokoje varchar(10), kemail varchar(80), "
                                    "od datetime) default charset=cp1250")
                         .arg(jmenoType));
        QStringList lines;
        for (int i = 1; i <= 10; ++i) lines << QStringLiteral("Host %1;h%1@x.cz").arg(i);
        lines[failingLine - 1] = value + ";bad@x.cz";
        // Without strict mode the server could store a cut or converted value with only a warning.
        // The import must still refuse, and this same mode must be in force afterwards.
        conn_->execute("set session sql_mode = 'NO_ENGINE_SUBSTITUTION'");
        try {
            ImportLinesInBatches(*conn_, "emladr_ost2", lines, 3);
            QFAIL("the import was not refused");
        } catch (const Failure& f) {
            QCOMPARE(f.message(), message);
        }
        QCOMPARE(count("emladr_ost2"), QStringLiteral("0"));
        QCOMPARE(conn_->select("select @@session.sql_mode").value(0, 0),
                 QStringLiteral("NO_ENGINE_SUBSTITUTION"));
    }

    // The trace records the import as a whole: prepare, one execution per batch, the
    // transaction; not one entry per line. A refused batch is traced with its error and
    // followed by the rollback.
    void trace() {
        QStringList lines;
        for (int i = 0; i < 25; ++i) lines << QStringLiteral("Host %1;h%1@x.cz").arg(i);
        // Opening first sends the connection's opening statements to the old monitor, so the new
        // one sees only the import.
        conn_->ensureOpen();
        monitor_ = std::make_unique<SqlMonitor>();
        monitor_->setActive(true);
        conn_->setMonitor(monitor_.get());
        ImportLinesInBatches(*conn_, "emladr_ost", lines, 10);
        // The insert passes id 0, placeholders for jmeno, email and kemail, constants for telefon
        // and oznpokoje, and now() for od.
        const QString insert =
            "insert into emladr_ost (id, jmeno, email, telefon, oznpokoje, kemail, od) values (0, "
            "?, ?, \"A\", \"1\", ?, now())";
        QStringList prepared;
        for (const TraceEntry& e : monitor_->entries()) {
            if (e.category == TraceCategory::Execute) continue;  // session and column look-ups
            prepared << SqlMonitor::categoryName(e.category) + ": " + e.message;
        }
        // 25 lines in batches of 10 give the 1-based ranges 1-10, 11-20 and 21-25, with one
        // prepare, transaction and unprepare around all three.
        QCOMPARE(prepared, (QStringList{
                               "Prepare: " + insert,
                               "Transaction: START TRANSACTION",
                               "Execute prepared: " + insert + " [lines 1-10 of 25]",
                               "Execute prepared: " + insert + " [lines 11-20 of 25]",
                               "Execute prepared: " + insert + " [lines 21-25 of 25]",
                               "Transaction: COMMIT",
                               "Unprepare prepared: " + insert,
                           }));

        // The table still holds the 25 rows from the first import. The latin1 column cannot take
        // Ř.
        testdb::exec("alter table emladr_ost modify jmeno varchar(60) character set latin1");
        lines[13] = "Řehoř;rehor@x.cz";
        monitor_ = std::make_unique<SqlMonitor>();
        monitor_->setActive(true);
        conn_->setMonitor(monitor_.get());
        QVERIFY_THROWS_EXCEPTION(Failure, ImportLinesInBatches(*conn_, "emladr_ost", lines, 10));
        const auto& entries = monitor_->entries();
        // The first traced entry with a non-zero error code is taken as the failing execution.
        auto failed = std::find_if(entries.begin(), entries.end(),
                                   [](const TraceEntry& e) { return e.errorCode != 0; });
        QVERIFY(failed != entries.end());
        QCOMPARE(failed->category, TraceCategory::ExecutePrepared);
        QCOMPARE(failed->message, insert + " [lines 11-20 of 25]");
        QCOMPARE(failed->errorCode, 1366);
        QVERIFY(failed->error.endsWith("at row 4"));
        QCOMPARE((failed + 1)->category, TraceCategory::Transaction);
        QCOMPARE((failed + 1)->message, QStringLiteral("ROLLBACK"));
        QCOMPARE(count(), QStringLiteral("25"));
    }

    void bulkLoad_data() {
        QTest::addColumn<QStringList>("prepare");  // SQL run first
        QTest::addColumn<QString>("checksBefore");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("bulk");      // on a server whose bulk load is trusted
        QTest::addColumn<int>("rowsAfter");  // -1: the import is refused
        const QStringList lines = {"Jan;jan@x.cz", "Eva;eva@x.cz", "Petr;petr@x.cz"};
        const QStringList twice = {"Jan;jan@x.cz", "Eva;eva@x.cz", "Jan znovu;jan@x.cz"};
        const QString uniqueEmail = "alter table emladr_ost add unique key (email)";
        QTest::newRow("empty table") << QStringList{} << "1" << lines << true << 3;
        // The checks are already off before the import; they must be 0 again afterwards.
        QTest::newRow("session with the checks off") << QStringList{} << "0" << lines << true << 3;
        QTest::newRow("refused by the server")
            << QStringList{"alter table emladr_ost modify jmeno varchar(60) character set latin1"}
            << "1" << QStringList{"Jan;jan@x.cz", "Řehoř;rehor@x.cz"} << true << -1;
        // One existing row disqualifies the bulk load; 1 + 3 = 4 rows.
        QTest::newRow("table with a row")
            << QStringList{"insert into emladr_ost (id, jmeno, email) values (0, 'Stávající', "
                           "'s@x.cz')"}
            << "1" << lines << false << 4;
        QTest::newRow("unique address, no doubles")
            << QStringList{uniqueEmail} << "1" << lines << false << 3;
        QTest::newRow("unique address, a double")
            << QStringList{uniqueEmail} << "1" << twice << false << -1;
        // Each list row's id needs a guest stay.
        QTest::newRow("foreign key")
            << QStringList{"insert into hotel (identifik, jmeno, email) values (1, 'a', "
                           "'a@x.cz'), (2, 'b', 'b@x.cz')",
                           "alter table emladr_ost add constraint hostem foreign key (id) "
                           "references hotel (identifik)"}
            << "1" << QStringList{"A;a@x.cz", "B;b@x.cz"} << false << 2;
        QTest::newRow("trigger")
            << QStringList{"create trigger emladr_ost_pocet after insert on emladr_ost for "
                           "each row set @pocet = coalesce(@pocet, 0) + 1"}
            << "1" << lines << false << 3;
        QTest::newRow("MyISAM") << QStringList{"alter table emladr_ost engine = MyISAM"} << "1"
                                << lines << false << 3;
    }
    // An empty InnoDB table without unique or foreign keys or triggers takes the server's
    // bulk load (the session's unique and foreign key checks off for the import); any
    // other table the checks, so that nothing they would refuse gets in. A refused import
    // leaves the table as it was. The session's checks are as before afterwards, whether
    // the import succeeded or not.
    void bulkLoad() {
        QFETCH(QStringList, prepare);
        QFETCH(QString, checksBefore);
        QFETCH(QStringList, lines);
        QFETCH(bool, bulk);
        QFETCH(int, rowsAfter);
        for (const QString& sql : prepare) testdb::exec(sql);
        // Read after the prepare statements, so a row they inserted counts as already there.
        const int rowsBefore = count().toInt();
        // The same %1 sets both checks to checksBefore.
        conn_->execute(QStringLiteral("set session unique_checks = %1, foreign_key_checks = %1")
                           .arg(checksBefore));
        monitor_ = std::make_unique<SqlMonitor>();
        monitor_->setActive(true);
        conn_->setMonitor(monitor_.get());
        bool refused = false;
        try {
            ImportLines(*conn_, "emladr_ost", lines);
        } catch (const Failure&) {
            refused = true;
        }
        bool bulkUsed = false;
        for (const TraceEntry& e : monitor_->entries())
            if (e.message.startsWith("set session unique_checks = 0")) bulkUsed = true;
        // Whether bulk is expected also depends on the server's version, checked by the same
        // function the tests below cover. On a server it does not accept, no row expects the bulk
        // load.
        const bool trusted = ImportBulkLoadTrusted(conn_->select("select @@version").value(0, 0));
        QCOMPARE(bulkUsed, bulk && trusted);
        QCOMPARE(refused, rowsAfter < 0);
        // A refused import must leave rowsBefore; otherwise the data row's count is expected.
        QCOMPARE(count(), QString::number(rowsAfter < 0 ? rowsBefore : rowsAfter));
        const ResultSet checks =
            conn_->select("select @@session.unique_checks, @@session.foreign_key_checks");
        // Both checks are compared as text ("0" or "1") with the value set before the import.
        QCOMPARE(checks.value(0, 0), checksBefore);
        QCOMPARE(checks.value(0, 1), checksBefore);
    }

    void bulkLoadTrusted_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("trusted");
        // Per these rows, 10.11 is accepted from .11 on, 11.4 from .5 on, and 11.7 and 12.0 are
        // accepted. 10.6, 11.5, MySQL and a string without a number are not. A suffix after the
        // number, such as "-MariaDB-0+deb12u1", does not change the outcome.
        QTest::newRow("10.11.19 of Debian") << "10.11.19-MariaDB-0+deb12u1" << true;
        QTest::newRow("10.11.11") << "10.11.11-MariaDB" << true;
        QTest::newRow("10.11.10") << "10.11.10-MariaDB-log" << false;
        QTest::newRow("10.6.20") << "10.6.20-MariaDB" << false;
        QTest::newRow("11.4.4") << "11.4.4-MariaDB" << false;
        QTest::newRow("11.4.5") << "11.4.5-MariaDB" << true;
        QTest::newRow("11.5.2") << "11.5.2-MariaDB" << false;
        QTest::newRow("11.7.2") << "11.7.2-MariaDB" << true;
        QTest::newRow("12.0.1") << "12.0.1-MariaDB" << true;
        // A version string without "MariaDB" gives false even though it has a number.
        QTest::newRow("MySQL") << "8.0.36" << false;
        QTest::newRow("no number") << "MariaDB" << false;
    }
    // The releases whose bulk load of an empty table the import uses.
    void bulkLoadTrusted() {
        QFETCH(QString, version);
        QFETCH(bool, trusted);
        QCOMPARE(ImportBulkLoadTrusted(version), trusted);
    }
};

// Runs the tests without a GUI application object; nothing here opens a window.
QTEST_GUILESS_MAIN(TestImport)
#include "tst_import.moc"
