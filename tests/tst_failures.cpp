// The common failures as the user meets them: each one, brought about for real (the
// private server refusing or gone, a port where nothing listens, a file missing or not
// writable), ends its handler with one box titled "Emailing" that says in Czech what
// happened and what to check, and keeps the failure's own text as its last line.
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

#include "addressfile.h"
#include "database.h"
#include "explain.h"
#include "failurereport.h"
#include "helpers.h"
#include "profile.h"
#include "responder.h"
#include "settings.h"
#include "testdb.h"

using Source = ui::MessageRequest::Source;

// Each row of commonFailures brings about one real failure inside Guarded and checks the single
// box it leaves. dir_ is handed to SetAppDirForTesting for the whole test case and serves as the
// scratch folder for the file rows.
class TestFailures : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    // Joins the two environment variables as host:port. The result replaces %s in the expected
    // texts, so a row only passes if testdb::configure connects to this same host and port.
    QString server() const {
        return qEnvironmentVariable("EMAILING_TEST_DB_HOST") + ':' +
               qEnvironmentVariable("EMAILING_TEST_DB_PORT");
    }

    // The handler that fails, by the name of its row.
    std::function<void()> failing(const QString& name) {
        if (name == "unreachable") {
            // No capture is needed here: the handler builds its own Connection and never touches
            // dir_.
            return [] {
                Connection c;
                c.setHost("127.0.0.1");
                c.setPort(1);  // nothing listens there
                c.execute("select 1");
            };
        }
        // Valid settings from testdb::configure, except the password. The server refuses the
        // login, and the row expects a last line that begins with Access denied.
        if (name == "password") {
            return [] {
                Connection c;
                testdb::configure(c);
                c.setPassword("spatne-heslo");
                c.execute("select 1");
            };
        }
        // The database named here does not exist on the server, while host, port, user and
        // password stay valid.
        if (name == "database") {
            return [] {
                Connection c;
                testdb::configure(c);
                c.setDatabase("hotel_neni");
                c.execute("select 1");
            };
        }
        // The table is missing. The expected last line names it as 'hotel.emladr_neni', so
        // testdb::configure must select the database hotel.
        if (name == "table") {
            return [] {
                Connection c;
                testdb::configure(c);
                c.select("select * from emladr_neni");
            };
        }
        // The connection id is read on c first, because the kill needs it. The kill then goes
        // through testdb::exec, not c, so the next statement on c meets a connection the server
        // has closed.
        if (name == "lost") {
            return [] {
                Connection c;
                testdb::configure(c);
                const QString id = c.select("select connection_id()").value(0, 0);
                testdb::exec("kill " + id);
                c.execute("select 1");
            };
        }
        // jen_cteni gets only select rights in initTestCase. The table pravo does exist there, so
        // the insert fails for the missing right, not for a missing table.
        if (name == "right") {
            return [] {
                Connection c;
                testdb::configure(c);
                c.setUser("jen_cteni");
                c.setPassword("heslo");
                c.execute("insert into pravo set v = 'x'");
            };
        }
        // The where clause "(x = )" is malformed and the table does not exist either. The row
        // expects the syntax error as the last line, not the missing table.
        if (name == "statement") {
            return [] {
                Connection c;
                testdb::configure(c);
                c.select("select email from emladr_neni_x where (x = ) ");
            };
        }
        // The folder "neni" is never created inside dir_, so the settings file cannot be written
        // there. The handler captures this to reach dir_.
        if (name == "write") {
            return [this] {
                profile::writeString(dir_.filePath("neni/emailing.ini"), "Email", "Predmet", "x");
            };
        }
        // adresy.csv is never created in dir_.
        if (name == "missing") {
            return [this] { addressfile::Load(dir_.filePath("adresy.csv")); };
        }
        // dir_ itself is passed where a file is expected.
        if (name == "folder") {
            return [this] { addressfile::Load(dir_.path()); };
        }
        // An unknown name gives a handler that finishes normally. Such a row would fail on
        // finished and on the count of boxes.
        return [] {};
    }

private slots:
    // Runs before any data function, so every expected text that depends on the application
    // directory, the database or the read-only user sees this setup.
    void initTestCase() {
        QVERIFY(dir_.isValid());
        SetAppDirForTesting(dir_.path());
        testdb::recreateDatabase();
        testdb::exec("create table pravo (v varchar(10))");
        // The read-only user is created for all three host patterns, so the login matches
        // whichever host the server sees the client come from. Each user is dropped first, so one
        // left over from an earlier run cannot make create user fail.
        for (const char* host : {"%", "localhost", "127.0.0.1"}) {
            const QString user = QString("'jen_cteni'@'%1'").arg(host);
            testdb::exec("drop user if exists " + user);
            testdb::exec("create user " + user + " identified by 'heslo'");
            testdb::exec("grant select on hotel.* to " + user);
        }
    }
    // Drops the same three users and clears the application directory, so nothing of this test
    // case stays behind for others.
    void cleanupTestCase() {
        for (const char* host : {"%", "localhost", "127.0.0.1"})
            testdb::exec(QString("drop user if exists 'jen_cteni'@'%1'").arg(host));
        SetAppDirForTesting(QString());
    }

    // The name column picks the handler in failing(). The czech column must equal the first line
    // of the box exactly; the last column is only a prefix of the third line.
    void commonFailures_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("czech");  // the explanation, %s: the test server
        QTest::addColumn<QString>("last");   // how the last line begins
        // The expected explanations show the settings path with native separators, so the
        // comparison holds on every platform.
        const QString ini = QDir::toNativeSeparators(SettingsFile());
        // Only the prefix "SQL Error: " is checked on the last line. The client's own wording of a
        // refused connection is left open.
        QTest::newRow("database unreachable")
            << "unreachable"
            << "Nelze se spojit s databázovým serverem 127.0.0.1:1. Zkontrolujte, zda server "
               "běží a je dostupný ze sítě, a zda ho správně uvádí v souboru nastavení " +
                   ini + ", oddíl [MySql], klíče IP a Port."
            << "SQL Error: ";
        // %s becomes server() in commonFailures, because the explanation names the test server the
        // login went to.
        QTest::newRow("login refused")
            << "password"
            << "Databázový server %s odmítl přihlášení. Zkontrolujte uživatele a heslo v souboru "
               "nastavení " +
                   ini + ", oddíl [MySql], klíče User a Password."
            << "SQL Error: Access denied";
        // The explanation names the database hotel, not the missing name the handler used, and
        // sends the user to IP and Port.
        QTest::newRow("unknown database")
            << "database"
            << "Na databázovém serveru %s není databáze hotel. Zkontrolujte, zda program míří "
               "na správný server: v souboru nastavení " +
                   ini + ", oddíl [MySql], klíče IP a Port."
            << "SQL Error: ";
        // Both the explanation and the server's text name the missing table. The server's text
        // qualifies it with the database, hotel.
        QTest::newRow("unknown table")
            << "table"
            << "V databázi hotel na serveru %s chybí tabulka emladr_neni. Zkontrolujte, zda "
               "program míří na správný server: v souboru nastavení " +
                   ini + ", oddíl [MySql], klíče IP a Port."
            << "SQL Error: Table 'hotel.emladr_neni' doesn't exist";
        // The explanation names no settings key: it tells the user to repeat the action once the
        // server runs.
        QTest::newRow("connection lost")
            << "lost"
            << "Spojení s databázovým serverem %s se přerušilo (server se zastavil nebo "
               "restartoval, nebo spojení přerušila síť). Rozdělaná akce nemusela doběhnout: až "
               "server poběží, zopakujte ji; program se připojí znovu sám."
            << "SQL Error: ";
        // The server's text must begin with INSERT command denied, which is the failure of the
        // insert into pravo.
        QTest::newRow("right missing")
            << "right"
            << "Uživatel databáze nemá pro tuto akci oprávnění. Požádejte správce databázového "
               "serveru %s o potřebná práva k databázi hotel pro uživatele, kterého uvádí v "
               "souboru nastavení " +
                   ini + ", oddíl [MySql], klíče User."
            << "SQL Error: INSERT command denied";
        // The explanation names the settings keys of the address selection, not the program's
        // settings file, so no ini path is appended here.
        QTest::newRow("statement refused")
            << "statement"
            << "Databázový server odmítl příkaz jako chybný nebo s neznámým sloupcem. Stalo-li "
               "se to při rozesílání, zkontrolujte podmínku výběru adres: klíče Tabulka, "
               "Sloupec a Podminka v oddílu [Data] souboru emailing.ini ve složce rozesílání; "
               "jinak tabulky databáze hotel nemají sloupce, se kterými program počítá."
            << "SQL Error: You have an error in your SQL syntax";
        // The explanation shows the path with native separators. The last line keeps the path as
        // dir_.filePath gives it, because that is the failure's own text.
        QTest::newRow("file not writable")
            << "write"
            << "Soubor " + QDir::toNativeSeparators(dir_.filePath("neni/emailing.ini")) +
                   " nelze zapsat. Zkontrolujte, zda jeho složka existuje, zda soubor není jen "
                   "pro čtení, zda do složky smíte zapisovat a zda není plný disk."
            << "Unable to write to " + dir_.filePath("neni/emailing.ini");
        // The last line quotes the path in double quotes and is checked up to "nelze otevřít. ",
        // so whatever reason follows is left open.
        QTest::newRow("file missing")
            << "missing"
            << "Soubor " + QDir::toNativeSeparators(dir_.filePath("adresy.csv")) +
                   " neexistuje. Zkontrolujte, zda nebyl přesunut, přejmenován nebo smazán, a "
                   "vyberte ho znovu."
            << "Soubor \"" + dir_.filePath("adresy.csv") + "\" nelze otevřít. ";
        // The prefix stops at "nelze ", so the check holds whatever verb the failure text uses for
        // a folder.
        QTest::newRow("folder instead of a file")
            << "folder"
            << QDir::toNativeSeparators(dir_.path()) + " je složka, ne soubor. Vyberte soubor."
            << "Soubor \"" + dir_.path() + "\" nelze ";
    }
    // Fetches the row, makes the Responder that collects the boxes, and runs the handler inside
    // Guarded. It then checks that exactly one box came: a Failure, of kind Error, titled
    // Emailing, with three lines: the explanation, an empty line, and the failure's own text.
    void commonFailures() {
        QFETCH(QString, name);
        QFETCH(QString, czech);
        QFETCH(QString, last);
        // Each %s becomes server(), for example host db and port 3306 give "db:3306".
        czech.replace("%s", server());
        // Constructed before Guarded and alive through it; the checks below read the boxes it
        // recorded.
        Responder responder;
        bool finished = false;
        Guarded([&] {
            failing(name)();
            finished = true;
        });
        // finished stays false only if the failing call left the handler, so this proves the
        // failure did not stop inside it.
        QVERIFY(!finished);
        QCOMPARE(responder.messages.size(), 1);
        const Responder::Message& box = responder.messages[0];
        QCOMPARE(box.source, Source::Failure);
        QCOMPARE(box.kind, ui::DialogKind::Error);
        QCOMPARE(box.title, QStringLiteral("Emailing"));
        const QStringList lines = box.text.split('\n');
        // Exactly three lines, so the failure's own text must fit on one line.
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], czech);
        QCOMPARE(lines[1], QString());
        // On a mismatch the actual last line is printed, which shows the real wording of the
        // failure.
        QVERIFY2(lines[2].startsWith(last), qPrintable(lines[2]));
    }

    // A failure of the program's own, already in Czech, is shown as it is, with the full
    // stop the report adds.
    void ownMessageAlone() {
        // A Failure thrown directly carries no explanation line, so the box holds only its own
        // text.
        Responder responder;
        Guarded([] { throw Failure("Řádek 3 souboru adres nelze uložit: hodnota je delší"); });
        // The text gains just the full stop, for example "…delší" becomes "…delší.".
        QCOMPARE(responder.texts(Source::Failure),
                 QStringList{"Řádek 3 souboru adres nelze uložit: hodnota je delší."});
        QCOMPARE(responder.messages[0].title, QStringLiteral("Emailing"));
    }
};

QTEST_MAIN(TestFailures)
#include "tst_failures.moc"
