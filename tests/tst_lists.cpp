// The wellness list and the two imported lists in the address list window, and the
// grid's own editing, driven through the main window against the private test server.
#include <QFile>
#include <QLabel>
#include <QSignalSpy>

#include "importedfilter.h"
#include "mailingdialog.h"
#include "mailingsettings.h"
#include "modaldriver.h"
#include "schema.h"
#include "textcodec.h"
#include "tst_lists_support.h"

using namespace liststest;

namespace {

// The defaults "A" and "N" for the valid flag and the opt-out flag make the row one that the
// wellness statement selects, given a non-empty address. All values are quoted through
// Connection::quote.
void addSubscription(int id, const QString& jmeno, const QString& email, const QString& mbl,
                     const QString& platne = "A", const QString& nechce = "N") {
    testdb::exec(QStringLiteral("insert into welltab set id = %1, predplatne_jmeno = %2, "
                                "predplatne_email = %3, predplatne_mbl = %4, "
                                "predplatne_platne = %5, nechce_infoemail = %6")
                     .arg(QString::number(id), Connection::quote(jmeno), Connection::quote(email),
                          Connection::quote(mbl), Connection::quote(platne),
                          Connection::quote(nechce)));
}

int count(const QString& sql) {
    // Reads the single value of the query as an integer. It is used for count(*) checks.
    return testdb::scalar(sql).toInt();
}

QString definition(const QString& table) {
    // Returns the "Create Table" text of the table through the admin connection. Comparing two of
    // these shows whether a show altered the table.
    return testdb::admin().select("show create table " + table).value(0, "Create Table");
}

bool tableExists(const QString& table) {
    // Looks up the table in the schema named hotel. The table name is pasted into the query, so
    // callers pass fixed names only.
    return count(
               "select count(*) from information_schema.tables where table_schema = 'hotel' "
               "and table_name = '" +
               table + "'") == 1;
}

}  // namespace

// Drives the address-list window through the main window's buttons against a fresh test database
// per test. The responder answers the file dialogs and message boxes, and the database is queried
// directly afterwards.
class TestLists : public QObject {
    Q_OBJECT
    std::unique_ptr<Program> program;
    // The responder holds a queue of files for file dialogs, a queue of answers to questions, and
    // the texts of the messages shown. init clears it before every test.
    std::unique_ptr<Responder> responder;
    QTemporaryDir files;
    // Each picked file gets a new number, so a later file never overwrites one still queued for an
    // earlier dialog.
    int fileNumber = 0;

    // An address file (UTF-8 with byte-order mark) to be picked in the next file dialog.
    void pickFile(const QStringList& lines) {
        // The file lives in the temporary directory. It is removed with the test object.
        const QString path = files.filePath(QStringLiteral("adresy%1.csv").arg(++fileNumber));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Lines are joined with CRLF and end with one, and the UTF-8 byte-order mark comes first.
        f.write("\xEF\xBB\xBF" + lines.join("\r\n").toUtf8() + "\r\n");
        f.close();
        // The path is queued. The next file dialog takes it, so pickFile must run before the
        // button that opens the dialog.
        responder->files.push_back(path);
    }
    // An empty entry makes the next file dialog act as cancelled, so nothing is imported.
    void cancelFileDialog() { responder->files.push_back(std::nullopt); }

private slots:
    void initTestCase() {
        // One program for the whole test case; each test only resets the database and the state
        // around it.
        program = std::make_unique<Program>();
        responder = std::make_unique<Responder>();
    }
    void cleanupTestCase() {
        responder.reset();
        program.reset();
    }
    void init() {
        // Every test first resets the database to fresh tables and sets the picker date. It also
        // clears the responder's queues and the confirmations, so no test starts with a list
        // confirmed or a file or answer queued.
        failOnModelFaults();
        testdb::recreateDatabase();
        testdb::createResortTables();
        setStoredPickerDate(QDate(2000, 1, 1));
        responder->clear();
        Form1->confirmations.reset();
    }

    // The statements of the wellness and imported-list shows reach the server as written.
    void statementsAsGiven_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<QStringList>("expected");
        // Every show starts with this empty copy of hotel's columns (limit 0). Imported lists get
        // it too, though their rows live in their own tables.
        const QString create =
            "create table emladr (`id` INT(10) UNSIGNED PRIMARY KEY AUTO_INCREMENT, key email "
            "(email), key kemail (kemail)) select identifik as id, jmeno, email, poznamka as "
            "telefon, oznpokoje, email as kemail, od from hotel limit 0";
        // Button 4 is the wellness list. Its rows are inserted from welltab with the filter that
        // addSubscription's defaults satisfy, and kemail is then set from email.
        QTest::newRow("wellness")
            << 4
            << QStringList{
                   "drop table if exists emladr", create,
                   "insert into emladr select id, predplatne_jmeno,predplatne_email, "
                   "predplatne_mbl,\n\"\" as oznpokoje, predplatne_email, now() from welltab "
                   "where\nnechce_infoemail = \"N\" and predplatne_platne = \"A\" and "
                   "predplatne_email <> \"\" group by predplatne_email",
                   "update emladr set kemail = email",
                   "select id, jmeno, email, telefon, oznpokoje from emladr\norder by jmeno"};
        // The two imported lists send the same statements, differing only in the table name.
        // Button 6 uses emladr_ost and button 8 uses emladr_ost2.
        for (const QString& t : {QStringLiteral("emladr_ost"), QStringLiteral("emladr_ost2")}) {
            QTest::newRow(qPrintable(t))
                << (t == "emladr_ost" ? 6 : 8)
                << QStringList{"drop table if exists emladr",
                               create,
                               "create table if not exists " + t +
                                   " select identifik as id, jmeno, email, poznamka as telefon, "
                                   "oznpokoje, email as kemail, od from hotel limit 0",
                               "show create table " + t,
                               "alter table " + t +
                                   " MODIFY COLUMN `id` INT(10) UNSIGNED PRIMARY KEY "
                                   "AUTO_INCREMENT;",
                               "select count(*) from information_schema.statistics where "
                               "table_schema = database() and table_name = \"" +
                                   t + "\" and column_name = \"email\" and seq_in_index = 1",
                               "alter table " + t +
                                   " add key email (email), algorithm=inplace, "
                                   "lock=none",
                               "update " + t + " set kemail = email",
                               "select id, jmeno, email, telefon, oznpokoje from " + t +
                                   "\norder by jmeno"};
        }
    }
    void statementsAsGiven() {
        QFETCH(int, button);
        QFETCH(QStringList, expected);
        // Buttons 4, 6 and 8 are the list buttons of wellness and the two imported lists.
        QPushButton* b = button == 4   ? Form1->Button4
                         : button == 6 ? Form1->Button6
                                       : Form1->Button8;
        // The imported lists open a file dialog. Cancelling it keeps the import's inserts out of
        // the statements compared.
        if (button != 4) cancelFileDialog();
        // Runs a show with no action inside the window.
        QVERIFY(whileShown(b, [] {}));
        QStringList sent;
        for (const TraceEntry& e : Form1->ZSQLMonitor1.entries()) {
            // The list's own statements; the bookkeeping of the program's hold on the
            // table (emladr_zamky, the server's named locks) is not part of them.
            if (e.category != TraceCategory::Execute || e.message.contains("emladr_zamky") ||
                e.message.contains("_lock("))
                continue;
            // Each show begins with this drop. Restarting the collection there keeps only the
            // statements of the last show, dropping those run earlier, such as at the program's
            // start.
            if (e.message == "drop table if exists emladr") sent.clear();
            sent << e.message;
        }
        // On a mismatch, the message prints the statements actually sent, each separated by a
        // "---" line.
        QVERIFY2(sent == expected, qPrintable(sent.join("\n---\n")));
    }

    // What the window tells the main window, which keeps its indicator, its list button
    // and the lists' confirmations by it: once per show whether the list was built, and
    // each recipient table built anew, given the rows of an address file, or written to
    // from the grid (a new row left as it started is not written).
    void windowReportsToMainWindow_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("built");
        QTest::addColumn<QStringList>("changes");
        const QString rebuilt = "emladr rebuilt";
        // Button 3 is the hotel list. A plain show reports one successful build and the rebuild of
        // emladr.
        QTest::newRow("hotel") << 3 << "" << true << QStringList{rebuilt};
        // With the hotel table dropped, the build fails (built is false), but the rebuild of
        // emladr is still reported.
        QTest::newRow("hotel without its table")
            << 3 << "drop hotel" << false << QStringList{rebuilt};
        QTest::newRow("wellness") << 4 << "" << true << QStringList{rebuilt};
        QTest::newRow("wellness, an address corrected")
            << 4 << "edit" << true << QStringList{rebuilt, "emladr edited"};
        QTest::newRow("ostatni, file dialog cancelled") << 6 << "" << true << QStringList{rebuilt};
        QTest::newRow("ostatni, file imported")
            << 6 << "file" << true << QStringList{rebuilt, "emladr_ost imported"};
        // A file with a character Windows-1250 cannot hold makes the build fail, yet the import
        // into emladr_ost is still reported.
        QTest::newRow("ostatni, import failing")
            << 6 << "bad file" << false << QStringList{rebuilt, "emladr_ost imported"};
        QTest::newRow("ostatni, a row deleted")
            << 6 << "delete" << true
            << QStringList{rebuilt, "emladr_ost imported", "emladr_ost edited"};
        // A new row that is inserted and left with nothing typed adds no "edited" report.
        QTest::newRow("ostatni, a new row left as it started")
            << 6 << "new row" << true << QStringList{rebuilt, "emladr_ost imported"};
        QTest::newRow("ostatni2, an address corrected")
            << 8 << "edit" << true
            << QStringList{rebuilt, "emladr_ost2 imported", "emladr_ost2 edited"};
    }
    void windowReportsToMainWindow() {
        QFETCH(int, button);
        QFETCH(QString, action);
        QFETCH(bool, built);
        QFETCH(QStringList, changes);
        // The table is dropped before the show, so the build of the hotel list fails.
        if (action == "drop hotel") testdb::exec("drop table hotel");
        if (button == 4) {
            addSubscription(1, "Eva", "eva@example.cz", "601");
            addSubscription(2, "Jan", "jan@example.cz", "602");
        }
        // The imported lists either get a cancelled dialog (no action) or a two-line file. The
        // "bad file" action puts a character outside Windows-1250 in its second line.
        if (button == 6 || button == 8) {
            if (action.isEmpty()) {
                cancelFileDialog();
            } else {
                pickFile({"Eva;eva@example.cz",
                          action == "bad file" ? "Fa 名;fa@example.cz" : "Jan;jan@example.cz"});
            }
        }
        // The spies are set up before the button is pressed, so they also catch reports sent
        // before the window opens.
        QSignalSpy builds(Form2, &TForm2::listBuilt);
        QSignalSpy tables(Form2, &TForm2::recipientTableChanged);
        // Finds the list button by its object name, for example "Button6" for n = 6.
        QPushButton* listButton =
            Form1->findChild<QPushButton*>(QStringLiteral("Button%1").arg(button));
        // whileShown returns whether the window was shown. It must match built, because a failed
        // build opens no window.
        QCOMPARE(
            whileShown(listButton,
                       [&] {
                           DbGrid* grid = Form2->DBGrid1;
                           if (action == "edit") {
                               // The edit is typed into column 1, the address. Leaving the row
                               // then posts it, which produces the "edited" report.
                               QVERIFY(typeIntoCell(rowOf("eva@example.cz"), 1, "eva2@example.cz"));
                               leaveRow(rowOf("jan@example.cz"));
                           } else if (action == "delete") {
                               grid->setCurrentIndex(
                                   Form2->DataSource1->index(rowOf("eva@example.cz"), 1));
                               // The answer is queued before Ctrl+Delete, because the delete asks
                               // first. OK lets the row go.
                               responder->answers = {ui::mrOk};
                               QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
                           } else if (action == "new row") {
                               grid->setCurrentIndex(Form2->DataSource1->index(0, 1));
                               // Insert starts a new row. Leaving it with nothing typed must end
                               // the editing without a write, which QTRY waits for.
                               QTest::keyClick(grid, Qt::Key_Insert);
                               QVERIFY(Form2->DataSource1->inserting());
                               leaveRow(1);
                               QTRY_VERIFY(!Form2->DataSource1->editing());
                           }
                           // Already one build report while the window is open, so the report
                           // comes before the show.
                           QCOMPARE(builds.count(), 1);  // before the window is shown
                       }),
            built);
        QCOMPARE(builds.count(), 1);
        QCOMPARE(builds.at(0).at(0).toBool(), built);
        QStringList told;
        for (const QList<QVariant>& change : tables) {
            // The names are indexed by the TableChange value. The order Rebuilt, Imported, Edited
            // must match the enum.
            static const char* const names[] = {"rebuilt", "imported", "edited"};
            told << change.at(0).toString() + ' ' + names[int(change.at(1).value<TableChange>())];
        }
        QCOMPARE(told, changes);
        // A failure message is shown only when the build failed, and then exactly one.
        QCOMPARE(responder->texts(ui::MessageRequest::Source::Failure).size(), built ? 0 : 1);
    }

    // Which subscriptions make the wellness list, and how the window is set up for it.
    void wellnessList() {
        addSubscription(1, "Eva", "eva@example.cz", "601");
        // Of the six subscriptions, two share an address and group by email keeps one of them. The
        // one without "@" is still listed. The invalid one, the one that declines mail and the one
        // with no address are left out, giving 2 rows.
        addSubscription(2, "Eva Dvořáková", "eva@example.cz", "602");
        addSubscription(3, "Bez zavináče", "bezzavinace", "603");
        addSubscription(4, "Neplatná", "np@example.cz", "604", "N");
        addSubscription(5, "Odmítá", "od@example.cz", "605", "A", "A");
        addSubscription(6, "Bez adresy", "", "606");
        QVERIFY(whileShown(Form1->Button4, [&] {
            RecipientModel* m = Form2->DataSource1;
            QCOMPARE(Form2->windowTitle(), countCaption(2));
            QCOMPARE(m->rowCount(), 2);
            // The mobile number of subscription 3 appears under the "telefon" column.
            QCOMPARE(m->value(rowOf("bezzavinace"), "telefon"), QStringLiteral("603"));
            QCOMPARE(m->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), "telefon");
            QVERIFY(Form2->DBGrid1->isColumnHidden(3));
            QVERIFY(!Form2->DBGrid1->isColumnHidden(2));
            QVERIFY(!Form2->Label2->isVisible());
            QVERIFY(!Form2->JvDatePickerEdit1->isVisible());
            QVERIFY(!Form2->JvSpinEdit1->isVisible());
            QCOMPARE(Form2->DBGrid1->popupMenu(), nullptr);
            // In the wellness grid only column 1, the address, can be edited. The other columns
            // are read-only.
            for (int c : {0, 2, 3}) QVERIFY(!(m->flags(m->index(0, c)) & Qt::ItemIsEditable));
            QVERIFY(m->flags(m->index(0, 1)) & Qt::ItemIsEditable);
            // Inside the window, the main window's activity indicator has already stopped and the
            // button caption is back to normal.
            QVERIFY(!Form1->ActivityIndicator2->animate());
            QVERIFY(!Form1->JvPanel2->isVisible());
            QCOMPARE(Form1->Button4->text(), QStringLiteral("Seznam adres"));
        }));
        // Every wellness row starts with kemail equal to email and an empty oznpokoje. The table
        // has a primary key.
        QCOMPARE(count("select count(*) from emladr where email = kemail and oznpokoje = ''"), 2);
        QVERIFY(definition("emladr").contains("PRIMARY KEY"));
        // Opening the list alone does not confirm it.
        QVERIFY(!Form1->confirmations.confirmed(listtype::wellness));
    }

    // "potvrdit" writes a wellness correction to every subscription with the old address.
    void wellnessWriteBack() {
        addSubscription(1, "Eva", "old@example.cz", "601");
        // Not listed, because its valid flag is "N". Only the shared old address ties it to the
        // correction.
        addSubscription(2, "Eva", "old@example.cz", "601", "N");  // not listed, same address
        addSubscription(3, "Adam", "adam@example.cz", "602");
        QVERIFY(whileShown(Form1->Button4, [&] {
            QVERIFY(typeIntoCell(rowOf("old@example.cz"), 1, "new@example.cz"));
            leaveRow(rowOf("adam@example.cz"));
            click(Form2->Button2);
        }));
        QVERIFY(Form1->confirmations.confirmed(listtype::wellness));
        // Both subscriptions with the old address get the new one, including the one not listed.
        // That gives 2.
        QCOMPARE(count("select count(*) from welltab where predplatne_email = 'new@example.cz'"),
                 2);
        QCOMPARE(count("select count(*) from welltab where predplatne_email = 'adam@example.cz'"),
                 1);
        // After "potvrdit", kemail follows every changed email in emladr.
        QCOMPARE(count("select count(*) from emladr where email <> kemail"), 0);
    }

    // Column 3, the picker and the group field follow the list type from show to show.
    void setUpFollowsListType() {
        // The hotel list shows column 3 and the date picker with the label "Od data".
        QVERIFY(whileShown(Form1->Button3, [&] {
            QVERIFY(!Form2->DBGrid1->isColumnHidden(3));
            QVERIFY(Form2->JvDatePickerEdit1->isVisible());
            QCOMPARE(Form2->Label2->text(), QStringLiteral("Od data"));
        }));
        // The wellness list hides both. The next hotel show brings them back, so the setup is
        // redone at every show.
        QVERIFY(whileShown(Form1->Button4, [&] {
            QVERIFY(Form2->DBGrid1->isColumnHidden(3));
            QVERIFY(!Form2->JvDatePickerEdit1->isVisible());
        }));
        QVERIFY(whileShown(Form1->Button3, [&] {
            QVERIFY(!Form2->DBGrid1->isColumnHidden(3));
            QVERIFY(Form2->JvDatePickerEdit1->isVisible());
            QVERIFY(Form2->Label2->isVisible());
        }));
        cancelFileDialog();
        QVERIFY(whileShown(Form1->Button6, [&] {
            QVERIFY(Form2->Label2->isVisible());
            QCOMPARE(Form2->Label2->text(), QStringLiteral("Pro skupinu"));
            QVERIFY(Form2->JvSpinEdit1->isVisible());
            // The group field takes the date picker's place on the form.
            QCOMPARE(Form2->JvSpinEdit1->pos(), Form2->JvDatePickerEdit1->pos());
            QVERIFY(!Form2->JvDatePickerEdit1->isVisible());
            QVERIFY(!Form2->DBGrid1->isColumnHidden(3));
            RecipientModel* m = Form2->DataSource1;
            // For imported lists, columns 2 and 3 are headed "Odesílat" and "Skupina", and every
            // column can be edited.
            QCOMPARE(m->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), "Odesílat");
            QCOMPARE(m->headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(), "Skupina");
            for (int c = 0; c < 4; ++c) QVERIFY(!m->readOnly(c));
            // 0 rows: the dialog was cancelled and the table starts empty.
            QCOMPARE(Form2->windowTitle(), countCaption(0));
        }));
    }

    // The first show creates the imported table with its key; a second show keeps it as is.
    void importedTableCreatedOnce() {
        // The table does not exist before the first imported show.
        QVERIFY(!tableExists("emladr_ost"));
        pickFile({"Jan Novák;jan.novak@example.cz", "Eva;eva@example.cz"});
        QVERIFY(whileShown(Form1->Button6, [&] {
            QCOMPARE(Form2->windowTitle(), countCaption(2));
            RecipientModel* m = Form2->DataSource1;
            const int row = rowOf("jan.novak@example.cz");
            QVERIFY(row >= 0);
            QCOMPARE(m->value(row, "jmeno"), QStringLiteral("Jan Novák"));
            // Imported rows start with "A" under telefon and "1" under oznpokoje, the columns
            // headed "Odesílat" and "Skupina".
            QCOMPARE(m->value(row, "telefon"), QStringLiteral("A"));
            QCOMPARE(m->value(row, "oznpokoje"), QStringLiteral("1"));
            click(Form2->Button2);
        }));
        QVERIFY(Form1->confirmations.confirmed(listtype::ostatni));
        const QString first = definition("emladr_ost");
        QVERIFY(first.contains("PRIMARY KEY"));
        QVERIFY(first.contains("AUTO_INCREMENT"));
        // The columns are typed like those of hotel.
        const ResultSet types = testdb::admin().select(
            "select a.column_name, a.column_type, a.collation_name from information_schema.columns "
            "a "
            "join information_schema.columns h on h.table_schema = a.table_schema and "
            "h.table_name = 'hotel' and h.column_name = case a.column_name when 'telefon' then "
            "'poznamka' when 'kemail' then 'email' else a.column_name end "
            "where a.table_schema = 'hotel' and a.table_name = 'emladr_ost' and a.column_name <> "
            "'id' and a.column_type = h.column_type and coalesce(a.collation_name, '') = "
            "coalesce(h.collation_name, '')");
        QCOMPARE(types.rowCount(), 6);
        // emladr is still recreated empty for an imported list, which shows its own table.
        QCOMPARE(count("select count(*) from emladr"), 0);
        QVERIFY(!tableExists("emladr_ost2"));

        // A second show with a cancelled dialog and "storno". The table definition must not
        // change, and the earlier confirmation must hold.
        cancelFileDialog();
        QVERIFY(whileShown(Form1->Button6, [&] {
            QCOMPARE(Form2->windowTitle(), countCaption(2));
            click(Form2->Button1);
        }));
        QCOMPARE(definition("emladr_ost"), first);
        // An imported list stays confirmed.
        QVERIFY(Form1->confirmations.confirmed(listtype::ostatni));
    }

    // An imported table of an earlier installation, without a key on email, gets it at its
    // next show; a user who may not alter the table is told once how to add it, and the
    // list is shown all the same.
    void importedTableGetsAddressKey_data() {
        QTest::addColumn<bool>("mayAlter");
        QTest::newRow("may alter the table") << true;
        QTest::newRow("may not alter it") << false;
    }
    void importedTableGetsAddressKey() {
        QFETCH(bool, mayAlter);
        // A table without a key on email, holding one row, as found after an earlier installation.
        testdb::exec(
            "create table emladr_ost (id int(10) unsigned not null auto_increment "
            "primary key) select jmeno, email, poznamka as telefon, oznpokoje, email "
            "as kemail, od from hotel limit 0");
        testdb::exec(
            "insert into emladr_ost (jmeno, email, telefon, oznpokoje, kemail) values "
            "('Jan', 'jan@example.cz', 'A', '1', 'jan@example.cz')");
        // True when the statistics list any index that includes email.
        const auto keyed = [] {
            return count(
                       "select count(*) from information_schema.statistics where "
                       "table_schema = 'hotel' and table_name = 'emladr_ost' and column_name "
                       "= 'email'") > 0;
        };
        QVERIFY(!keyed());
        Connection& well = Form1->well;
        const QString user = well.user();
        const QString password = well.password();
        if (!mayAlter) {
            // A user with every privilege used here except alter, so adding the key fails for it.
            testdb::exec("create or replace user omezeny@'127.0.0.1' identified by 'omezeny'");
            testdb::exec(
                "grant select, insert, update, delete, create, drop, create temporary "
                "tables on hotel.* to omezeny@'127.0.0.1'");
            // The connection is closed before its user and password are switched.
            well.close();
            well.setUser("omezeny");
            well.setPassword("omezeny");
        }
        const QString notice =
            "Seznam „Ostatní“ nemá v databázi klíč na sloupci email a program ho nemohl přidat";
        // Two shows: the notice is expected once in total, and both shows still build and confirm
        // the list.
        for (int show = 0; show < 2; ++show) {
            cancelFileDialog();
            QVERIFY(whileShown(Form1->Button6, [&] {
                QCOMPARE(Form2->windowTitle(), countCaption(1));
                click(Form2->Button2);
            }));
            QVERIFY(Form1->confirmations.confirmed(listtype::ostatni));
        }
        // The original credentials come back and the limited user is dropped before the checks
        // that follow.
        if (!mayAlter) {
            well.close();
            well.setUser(user);
            well.setPassword(password);
            testdb::exec("drop user omezeny@'127.0.0.1'");
        }
        QCOMPARE(keyed(), mayAlter);
        const QStringList infos = responder->texts(ui::MessageRequest::Source::Info);
        QCOMPARE(infos.size(), mayAlter ? 0 : 1);
        if (!mayAlter) {
            // The notice starts with the fixed sentence and ends with the statement to run by
            // hand.
            QVERIFY2(infos.first().startsWith(notice), qPrintable(infos.first()));
            QVERIFY(infos.first().endsWith("alter table emladr_ost add key email (email)"));
        }
        QVERIFY(responder->texts(ui::MessageRequest::Source::Failure).isEmpty());
    }

    // Fields are cut at ";" as they stand; each import adds its lines.
    void importedLines() {
        // The header line is imported too. A third field is dropped, a line without ";" gives an
        // empty address, an empty line gives an empty row, and the spaces around ";" are kept.
        // That makes 5 rows.
        pickFile({"jmeno;email", "Jan Novák;jan.novak;x", "BezStredniku", "", "Jan ; jan.novak"});
        QVERIFY(whileShown(Form1->Button6, [] {}));
        const ResultSet rs = testdb::admin().select(
            "select jmeno, email, telefon, oznpokoje, kemail from emladr_ost order by id");
        QCOMPARE(rs.rowCount(), 5);
        const QStringList names = {"jmeno", "Jan Novák", "BezStredniku", "", "Jan "};
        const QStringList addresses = {"email", "jan.novak", "", "", " jan.novak"};
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(rs.value(i, "jmeno"), names[i]);
            QCOMPARE(rs.value(i, "email"), addresses[i]);
            QCOMPARE(rs.value(i, "kemail"), addresses[i]);
        }
        // Importing the same file again appends rather than replaces: 10 rows, each with its own
        // id.
        pickFile({"jmeno;email", "Jan Novák;jan.novak;x", "BezStredniku", "", "Jan ; jan.novak"});
        QVERIFY(
            whileShown(Form1->Button6, [&] { QCOMPARE(Form2->windowTitle(), countCaption(10)); }));
        QCOMPARE(count("select count(distinct id) from emladr_ost"), 10);
    }

    // A cancelled file dialog shows the existing rows and still accepts their addresses.
    void cancelledFileDialog() {
        pickFile({"Jan;jan@example.cz", "Eva;eva@example.cz"});
        QVERIFY(whileShown(Form1->Button6, [] {}));
        // The address changes behind the program. The next show, with no file, copies it into
        // kemail.
        testdb::exec("update emladr_ost set email = 'opraveno@example.cz' where jmeno = 'Jan'");
        cancelFileDialog();
        bool animating = true;
        QString caption;
        QVERIFY(whileShown(Form1->Button6, [&] {
            QCOMPARE(Form2->windowTitle(), countCaption(2));
            // Read inside the window: by then the indicator has stopped and the caption is
            // restored.
            animating = Form1->ActivityIndicator3->animate();
            caption = Form1->Button6->text();
        }));
        QCOMPARE(count("select count(*) from emladr_ost"), 2);
        QCOMPARE(count("select count(*) from emladr_ost where kemail = 'opraveno@example.cz'"), 1);
        QVERIFY(!animating);
        QCOMPARE(caption, QStringLiteral("Seznam adres"));
        // No confirmation was given, so the list is not confirmed.
        QVERIFY(!Form1->confirmations.confirmed(listtype::ostatni));
    }

    // The two imported lists keep to their own tables and share the group field.
    void twoListsIndependent() {
        pickFile({"A1;a1@example.cz", "A2;a2@example.cz"});
        QVERIFY(whileShown(Form1->Button6, [&] {
            // Group 3 is set in the first list's window. The second list's window then shows the
            // same value, since both use one field.
            Form2->JvSpinEdit1->setValue(3);
            QVERIFY(typeIntoCell(rowOf("a1@example.cz"), 1, "a1-new@example.cz"));
            leaveRow(rowOf("a2@example.cz"));
            click(Form2->Button2);
        }));
        pickFile({"B1;b1@example.cz", "B2;b2@example.cz", "B3;b3@example.cz"});
        QVERIFY(whileShown(Form1->Button8, [&] {
            // The second list's title, label and column header carry "2". Its 3 rows come from its
            // own file only.
            QCOMPARE(Form2->windowTitle(), QStringLiteral("Seznam adres 2 vybráno: 3"));
            QCOMPARE(Form2->Label2->text(), QStringLiteral("Pro skupinu 2"));
            QCOMPARE(Form2->DataSource1->headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(),
                     "Skupina 2");
            QCOMPARE(Form2->JvSpinEdit1->value(), 3);
            QVERIFY(typeIntoCell(rowOf("b1@example.cz"), 1, "b1-new@example.cz"));
            leaveRow(rowOf("b2@example.cz"));
            // "storno" on the second list reverts its address edit (the old address is still
            // there) and leaves it unconfirmed, while the first list keeps its confirmation.
            click(Form2->Button1);
        }));
        QVERIFY(Form1->confirmations.confirmed(listtype::ostatni));
        QVERIFY(!Form1->confirmations.confirmed(listtype::ostatni2));
        QCOMPARE(count("select count(*) from emladr_ost"), 2);
        QCOMPARE(count("select count(*) from emladr_ost2"), 3);
        QCOMPARE(count("select count(*) from emladr_ost where email = 'a1-new@example.cz' and "
                       "kemail = email"),
                 1);
        QCOMPARE(count("select count(*) from emladr_ost2 where email = 'b1@example.cz'"), 1);
        // A second import into the second list shows the rows of both imports.
        pickFile({"B4;b4@example.cz"});
        QVERIFY(whileShown(Form1->Button8, [&] {
            QCOMPARE(Form2->windowTitle(), QStringLiteral("Seznam adres 2 vybráno: 4"));
        }));
        QCOMPARE(count("select count(*) from emladr_ost"), 2);
        QCOMPARE(count("select count(*) from emladr"), 0);
    }

    // A failing import ends the build like a database failure: the failure is shown, no
    // list window opens, the indicator stops and the caption is restored. The confirmation
    // is taken back: a table without transactions keeps the lines before the failure.
    void failingImport_data() {
        QTest::addColumn<QStringList>("file");
        // MyISAM cannot undo the inserts already made when a later line fails.
        QTest::addColumn<bool>("myIsam");  // emladr_ost cannot undo a statement
        QTest::addColumn<int>("rows");     // rows of emladr_ost afterwards
        // With transactions, nothing of the failing file stays: only the earlier single row
        // remains.
        QTest::newRow("character Windows-1250 cannot hold")
            << QStringList{"Eva;eva@example.cz", "Fa 名;fa@example.cz"} << false << 1;
        // The trigger refuses the second line. On MyISAM, the line before it stays, so there are 2
        // rows.
        QTest::newRow("refused in mid-file, table without transactions")
            << QStringList{"Eva;eva@example.cz", "Refused;fa@example.cz", "Ota;ota@example.cz"}
            << true << 2;
    }
    void failingImport() {
        QFETCH(QStringList, file);
        QFETCH(bool, myIsam);
        QFETCH(int, rows);
        pickFile({"Jan;jan@example.cz"});
        QVERIFY(whileShown(Form1->Button6, [] { click(Form2->Button2); }));
        QVERIFY(Form1->confirmations.confirmed(listtype::ostatni));
        if (myIsam) {
            testdb::exec("alter table emladr_ost engine = MyISAM");
            // The trigger raises an error only for the line named "Refused", so the failure comes
            // in the middle of the file.
            testdb::exec(
                "create trigger refuse_line before insert on emladr_ost for each row "
                "if new.jmeno = 'Refused' then "
                "signal sqlstate '45000' set message_text = 'refused'; end if");
        }
        // An address changes behind the program. Afterwards exactly one row still differs from
        // kemail, so the failed show never ran the kemail update.
        testdb::exec("update emladr_ost set email = 'opraveno@example.cz'");
        responder->clear();
        pickFile(file);
        // whileShown is false, since no list window opens after the failure.
        QVERIFY(!whileShown(Form1->Button6, [] {}));
        QCOMPARE(responder->texts(ui::MessageRequest::Source::Failure).size(), 1);
        QVERIFY(!Form1->ActivityIndicator3->animate());
        QVERIFY(!Form1->JvPanel3->isVisible());
        QCOMPARE(Form1->Button6->text(), QStringLiteral("Seznam adres"));
        QCOMPARE(count("select count(*) from emladr_ost"), rows);
        QCOMPARE(count("select count(*) from emladr_ost where email <> kemail"), 1);
        QVERIFY(!Form1->confirmations.confirmed(listtype::ostatni));
        responder->clear();
        // Button5 is the mailing button of ostatni. Its refusal gives the import as the reason.
        click(Form1->Button5);
        QCOMPARE(responder->texts(ui::MessageRequest::Source::Error),
                 QStringList{"Zkontrolujte výběr adres!\nDo seznamu adres pro Ostatní přibyly "
                             "adresy ze souboru: zkontrolujte je a potvrďte seznam znovu "
                             "tlačítkem „potvrdit“."});
        // The next show builds the list.
        cancelFileDialog();
        // With a cancelled dialog, the next show builds the list normally again.
        QVERIFY(whileShown(Form1->Button6, [] {}));
        QVERIFY(!Form1->ActivityIndicator3->animate());
        QCOMPARE(Form1->Button6->text(), QStringLiteral("Seznam adres"));
    }

    // A confirmation covers the table as it was confirmed: a later show that builds the
    // table anew (emladr for the hotel and the wellness list, a new file for an imported
    // list) takes it back, whatever button ends that show; a show that leaves the table as
    // it was does not.
    void confirmationFollowsTable_data() {
        QTest::addColumn<int>("confirmed");  // list button of the list confirmed first
        QTest::addColumn<int>("shown");      // list button pressed next
        QTest::addColumn<bool>("newFile");   // an address file is picked for an imported list
        QTest::addColumn<bool>("edit");      // a send flag is changed in the grid
        QTest::addColumn<bool>("stays");     // the first list is still confirmed
        QTest::addColumn<QString>("why");    // how the refusal's second line begins
        // Button numbers: 3 is hotel, 4 wellness, 6 ostatni, 8 ostatni2.
        QTest::newRow("hotel confirmed, wellness shown")
            << 3 << 4 << false << false << false
            << "Seznam adres pro Hotel nahradil seznam pro Wellness (oba se sestavují na totéž "
               "místo v databázi)";
        QTest::newRow("wellness confirmed, hotel shown")
            << 4 << 3 << false << false << false
            << "Seznam adres pro Wellness nahradil seznam pro Hotel";
        QTest::newRow("hotel confirmed, ostatni shown")
            << 3 << 6 << false << false << false
            << "Seznam adres pro Hotel se smazal, když se otevřel seznam pro Ostatní";
        QTest::newRow("hotel confirmed, shown again, storno")
            << 3 << 3 << false << false << false
            << "Seznam adres pro Hotel byl naposledy zavřen bez potvrzení";
        QTest::newRow("ostatni confirmed, new file shown")
            << 6 << 6 << true << false << false
            << "Do seznamu adres pro Ostatní přibyly adresy ze souboru";
        QTest::newRow("ostatni2 confirmed, new file shown")
            << 8 << 8 << true << false << false
            << "Do seznamu adres pro Ostatní 2 přibyly adresy ze souboru";
        QTest::newRow("ostatni confirmed, send flag changed")
            << 6 << 6 << false << true << false
            << "V seznamu adres pro Ostatní se od potvrzení změnily řádky";
        // The rows where stays is true expect no refusal, so why is empty and unused.
        QTest::newRow("ostatni confirmed, shown without a file")
            << 6 << 6 << false << false << true << "";
        QTest::newRow("ostatni2 confirmed, file for ostatni")
            << 8 << 6 << true << false << true << "";
        QTest::newRow("ostatni confirmed, wellness shown")
            << 6 << 4 << false << false << true << "";
    }
    void confirmationFollowsTable() {
        QFETCH(int, confirmed);
        QFETCH(int, shown);
        QFETCH(bool, newFile);
        QFETCH(bool, edit);
        QFETCH(bool, stays);
        QFETCH(QString, why);
        // A subscription so that the wellness list has a row when shown.
        addSubscription(1, "Eva", "eva@example.cz", "601");
        const auto listButton = [](int b) {
            return Form1->findChild<QPushButton*>(QStringLiteral("Button%1").arg(b));
        };
        // The mailing button above each list button.
        const QMap<int, QPushButton*> mailingButton = {
            {3, Form1->Button1}, {4, Form1->Button2}, {6, Form1->Button5}, {8, Form1->Button7}};
        // Imported lists need rows to confirm and, in the edit row, a row whose send flag can be
        // changed.
        if (confirmed == 6 || confirmed == 8)
            pickFile({"Jan;jan@example.cz", "Eva;eva@example.cz"});
        // The first list is confirmed with "potvrdit".
        QVERIFY(whileShown(listButton(confirmed), [] { click(Form2->Button2); }));
        if (shown == 6 || shown == 8) {
            if (newFile) {
                pickFile({"Petr;petr@example.cz"});
            } else {
                cancelFileDialog();
            }
        }
        // The second show always ends with "storno". A confirmation is lost only through how that
        // show treated the table.
        QVERIFY(whileShown(listButton(shown), [&] {
            if (edit) {
                // Column 2 is "Odesílat". Setting it to "N" and leaving the row writes the change.
                QVERIFY(typeIntoCell(rowOfName("Jan"), 2, "N"));
                leaveRow(rowOfName("Eva"));
            }
            click(Form2->Button1);
        }));
        // Messages from the shows are cleared, so only those from pressing the mailing button are
        // counted.
        responder->clear();
        // The main window shows it before any press: a line on the mailing button, and
        // why not in its tooltip.
        QLabel* mark = Form1->confirmationMark(mailingButton[confirmed]);
        QVERIFY(mark && mark->isVisible());
        QCOMPARE(mark->text(),
                 stays ? QStringLiteral("✓ seznam potvrzen") : QStringLiteral("seznam nepotvrzen"));
        if (stays) {
            // The driver closes the mailing dialog when it appears. ran() counts the times it was
            // shown.
            ModalDriver mailing;
            mailing.whenShown(Form12, [] { Form12->close(); });
            click(mailingButton[confirmed]);
            QCOMPARE(mailing.ran(), 1);
            QVERIFY(responder->texts().isEmpty());
        } else {
            // The tooltip explains the lost confirmation before the button is pressed.
            QVERIFY2(mailingButton[confirmed]->toolTip().startsWith(why),
                     qPrintable(mailingButton[confirmed]->toolTip()));
            click(mailingButton[confirmed]);
            const QStringList errors = responder->texts(ui::MessageRequest::Source::Error);
            QCOMPARE(errors.size(), 1);
            // The refusal as it always read, then the list and why, on a line of its own.
            QCOMPARE(errors[0].section('\n', 0, 0), QStringLiteral("Zkontrolujte výběr adres!"));
            QVERIFY2(errors[0].section('\n', 1).startsWith(why), qPrintable(errors[0]));
            // The second part of the refusal is word for word the tooltip.
            QCOMPARE(errors[0].section('\n', 1), mailingButton[confirmed]->toolTip());
        }
    }

    // The group field, shared by both imported lists, is read when a campaign starts: a
    // list confirmed with one group is confirmed no longer once the field holds another
    // one, whichever list's window changed it and whichever button closed it.
    void confirmationFollowsGroup_data() {
        QTest::addColumn<int>("shown");     // list button pressed after "ostatni" was confirmed
        QTest::addColumn<int>("group");     // group set in that show
        QTest::addColumn<bool>("confirm");  // that show ends with "potvrdit"
        QTest::addColumn<bool>("stays");    // "Pro Ostatní" still opens the mailing dialog
        QTest::newRow("ostatni again, another group, storno") << 6 << 0 << false << false;
        QTest::newRow("ostatni again, the same group, storno") << 6 << 2 << false << true;
        QTest::newRow("ostatni2 confirmed with another group") << 8 << 3 << true << false;
        QTest::newRow("ostatni2 confirmed with the same group") << 8 << 2 << true << true;
    }
    void confirmationFollowsGroup() {
        QFETCH(int, shown);
        QFETCH(int, group);
        QFETCH(bool, confirm);
        QFETCH(bool, stays);
        pickFile({"Jan;jan@example.cz"});
        // ostatni is confirmed for group 2.
        QVERIFY(whileShown(Form1->Button6, [] {
            Form2->JvSpinEdit1->setValue(2);
            click(Form2->Button2);
        }));
        QVERIFY(Form1->confirmations.confirmed(listtype::ostatni));
        // ostatni2 needs a file to have a row to confirm. The ostatni show cancels its dialog.
        if (shown == 8) {
            pickFile({"Eva;eva@example.cz"});
        } else {
            cancelFileDialog();
        }
        QVERIFY(whileShown(shown == 6 ? Form1->Button6 : Form1->Button8, [&] {
            Form2->JvSpinEdit1->setValue(group);
            click(confirm ? Form2->Button2 : Form2->Button1);
        }));
        responder->clear();
        // Lost as soon as the list window closed with another group.
        QCOMPARE(Form1->confirmationMark(Form1->Button5)->text(),
                 stays ? QStringLiteral("✓ seznam potvrzen") : QStringLiteral("seznam nepotvrzen"));
        ModalDriver mailing;
        mailing.whenShown(Form12, [] { Form12->close(); });
        click(Form1->Button5);
        QCOMPARE(mailing.ran(), stays ? 1 : 0);
        // Group 0 is told with its meaning, all groups, in the expected sentence.
        const QString groupNow = group == 0 ? "0 (všechny skupiny)" : QString::number(group);
        QCOMPARE(responder->texts(ui::MessageRequest::Source::Error),
                 stays ? QStringList()
                       : QStringList{"Zkontrolujte výběr adres!\nSeznam adres pro Ostatní byl "
                                     "potvrzen pro skupinu 2, pole skupiny v okně seznamu adres "
                                     "teď ukazuje " +
                                     groupNow +
                                     ": otevřete seznam, zkontrolujte ho s touto skupinou a "
                                     "potvrďte znovu."});
        if (confirm) {
            // The list confirmed last is mailed with the group it was confirmed with.
            mailing.rearm(Form12);
            // Button7 is the mailing button of ostatni2. ran() counts all shows of the dialog, so
            // it is 2 when Button5 also opened it.
            click(Form1->Button7);
            QCOMPARE(mailing.ran(), stays ? 2 : 1);
        }
    }

    // A row typed into an imported list starts as the imported ones: "A" under
    // "Odesílat" and the group the group field shows (1 while it shows every group), so the
    // campaign of that selection mails it; the user may still change both.
    void typedRowIsMailed_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("group");  // the group field while the row is typed
        QTest::addColumn<QString>("shownGroup");
        // While the field shows 0, every group, a typed row starts in group 1.
        QTest::newRow("ostatni, every group") << 6 << 0 << "1";
        QTest::newRow("ostatni, group 3") << 6 << 3 << "3";
        QTest::newRow("ostatni2, group 5") << 8 << 5 << "5";
    }
    void typedRowIsMailed() {
        QFETCH(int, button);
        QFETCH(int, group);
        QFETCH(QString, shownGroup);
        const QString table = button == 6 ? "emladr_ost" : "emladr_ost2";
        pickFile({"Jan;jan@example.cz"});
        QString flagShown;
        QString groupShown;
        QVERIFY(whileShown(button == 6 ? Form1->Button6 : Form1->Button8, [&] {
            Form2->JvSpinEdit1->setValue(group);
            DbGrid* grid = Form2->DBGrid1;
            RecipientModel* m = Form2->DataSource1;
            grid->setCurrentIndex(m->index(0, 1));
            QTest::keyClick(grid, Qt::Key_Insert);
            // The inserted row's index, read before anything is typed.
            const int row = m->editingRow();
            QVERIFY(row >= 0);
            // Shown as the row starts, before anything is typed.
            flagShown = m->data(m->index(row, 2), Qt::DisplayRole).toString();
            groupShown = m->data(m->index(row, 3), Qt::DisplayRole).toString();
            QVERIFY(typeIntoCell(row, 0, "Nová"));
            QVERIFY(typeIntoCell(row, 1, "nova@example.cz"));
            leaveRow(rowOfName("Jan"));
            click(Form2->Button2);
        }));
        QCOMPARE(flagShown, QStringLiteral("A"));
        QCOMPARE(groupShown, shownGroup);
        // Both starting values reach the table, for example "A/3" for group 3.
        QCOMPARE(testdb::scalar("select concat(telefon, '/', oznpokoje) from " + table +
                                " where email = 'nova@example.cz'"),
                 "A/" + shownGroup);
        // The campaign of the group field's selection takes it.
        const QString condition = ImportedFilter::Condition(group, Form2->JvSpinEdit1->text());
        QCOMPARE(count("select count(*) from " + table + " where email = 'nova@example.cz' and (" +
                       condition + ")"),
                 1);
        // A new row left as it started is still dropped.
        QVERIFY(whileShown(button == 6 ? Form1->Button6 : Form1->Button8, [&] {
            Form2->DBGrid1->setCurrentIndex(Form2->DataSource1->index(0, 1));
            QTest::keyClick(Form2->DBGrid1, Qt::Key_Insert);
            QVERIFY(Form2->DataSource1->inserting());
            QCOMPARE(Form2->DataSource1->editingRow(), 0);
            leaveRow(1);
            QTRY_VERIFY(!Form2->DataSource1->editing());
            click(Form2->Button2);
        }));
        QCOMPARE(count("select count(*) from " + table), 2);
    }

    // "potvrdit" posts a row typed into the grid and not yet left, also with its last cell
    // still open in the editor, and confirms it with the list.
    void potvrditPostsTypedRow_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("enterPressed");
        QTest::newRow("ostatni, Enter pressed") << 6 << true;
        QTest::newRow("ostatni, cell still open") << 6 << false;
        QTest::newRow("ostatni2, Enter pressed") << 8 << true;
    }
    void potvrditPostsTypedRow() {
        QFETCH(int, button);
        QFETCH(bool, enterPressed);
        const QString table = button == 6 ? "emladr_ost" : "emladr_ost2";
        pickFile({"Jan;jan@example.cz"});
        QVERIFY(whileShown(button == 6 ? Form1->Button6 : Form1->Button8, [&] {
            DbGrid* grid = Form2->DBGrid1;
            grid->setCurrentIndex(Form2->DataSource1->index(0, 1));
            QTest::keyClick(grid, Qt::Key_Insert);
            const int row = Form2->DataSource1->editingRow();
            QVERIFY(row >= 0);
            QVERIFY(typeIntoCell(row, 0, "Nový"));
            // Without Enter, the address cell is still open in the editor when "potvrdit" is
            // pressed.
            QVERIFY(typeIntoCell(row, 1, "novy@example.cz", enterPressed));
            // The row is still being inserted, so "potvrdit" itself has to post it.
            QVERIFY(Form2->DataSource1->inserting());
            click(Form2->Button2);
        }));
        QVERIFY(button == 6 ? Form1->confirmations.confirmed(listtype::ostatni)
                            : Form1->confirmations.confirmed(listtype::ostatni2));
        QCOMPARE(count("select count(*) from " + table +
                       " where jmeno = 'Nový' and email = 'novy@example.cz' and kemail = email"),
                 1);
        // The imported row plus the typed one.
        QCOMPARE(count("select count(*) from " + table), 2);
    }

    // An address file without a byte-order mark is read as UTF-8 when its bytes are UTF-8,
    // otherwise as Windows-1250: the Czech name reaches the table exactly either way.
    void importedFileEncoding_data() {
        QTest::addColumn<QByteArray>("bytes");
        const QString text =
            QStringLiteral("Jiří Dvořák;jiri@example.cz\r\nŽofie Šťastná;zofie@example.cz\r\n");
        // The same text in three byte forms. Each must give the same two names in the table.
        QTest::newRow("UTF-8 without mark") << text.toUtf8();
        QTest::newRow("Windows-1250") << cp1250::encode(text);
        QTest::newRow("UTF-8 with mark") << "\xEF\xBB\xBF" + text.toUtf8();
    }
    void importedFileEncoding() {
        QFETCH(QByteArray, bytes);
        // The name differs from pickFile's so the files never share a path; the counter is shared.
        const QString path = files.filePath(QStringLiteral("kodovani%1.csv").arg(++fileNumber));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        // Queued directly, since pickFile always writes UTF-8 with a byte-order mark.
        responder->files.push_back(path);
        QVERIFY(whileShown(Form1->Button6, [] {}));
        const ResultSet rs =
            testdb::admin().select("select jmeno, email from emladr_ost order by id");
        QCOMPARE(rs.rowCount(), 2);
        QCOMPARE(rs.value(0, "jmeno"), QStringLiteral("Jiří Dvořák"));
        QCOMPARE(rs.value(1, "jmeno"), QStringLiteral("Žofie Šťastná"));
        QCOMPARE(rs.value(1, "email"), QStringLiteral("zofie@example.cz"));
    }

    // "storno" restores addresses only: a new name stays.
    void stornoKeepsNames() {
        pickFile({"Jan;jan@example.cz", "Eva;eva@example.cz"});
        QVERIFY(whileShown(Form1->Button6, [&] {
            const int row = rowOf("jan@example.cz");
            QVERIFY(typeIntoCell(row, 0, "Jan Nový"));
            QVERIFY(typeIntoCell(row, 1, "jan.novy@example.cz"));
            QVERIFY(typeIntoCell(row, 2, "N"));
            leaveRow(rowOf("eva@example.cz"));
            click(Form2->Button1);
        }));
        // After "storno", the row has its old address back, but the new name and the "N" under
        // "Odesílat" stay.
        QCOMPARE(count("select count(*) from emladr_ost where jmeno = 'Jan Nový' and email = "
                       "'jan@example.cz' and telefon = 'N'"),
                 1);
    }

    // Rows inserted and deleted in the grid reach the table when the row is left.
    void gridInsertAndDelete() {
        pickFile({"Jan;jan@example.cz", "Eva;eva@example.cz"});
        QVERIFY(whileShown(Form1->Button6, [&] {
            DbGrid* grid = Form2->DBGrid1;
            RecipientModel* m = Form2->DataSource1;
            grid->setCurrentIndex(m->index(0, 1));
            // A new row left unchanged disappears.
            QTest::keyClick(grid, Qt::Key_Insert);
            // Insert adds a row before the grid's current one, giving 3.
            QCOMPARE(m->rowCount(), 3);
            QVERIFY(m->inserting());
            leaveRow(2);
            // The unchanged new row is removed once left, and the table still has 2 rows.
            QTRY_COMPARE(m->rowCount(), 2);
            QCOMPARE(count("select count(*) from emladr_ost"), 2);
            // Moving down past the last row appends a new row; leaving it unchanged drops it.
            grid->setCurrentIndex(m->index(m->rowCount() - 1, 1));
            // Down from the last row appends new row 2 and moves the cursor onto it. Up leaves it
            // unchanged, so it is dropped.
            QTest::keyClick(grid, Qt::Key_Down);
            QCOMPARE(m->rowCount(), 3);
            QCOMPARE(m->editingRow(), 2);
            QCOMPARE(grid->currentIndex().row(), 2);
            QTest::keyClick(grid, Qt::Key_Up);
            QTRY_COMPARE(m->rowCount(), 2);
            QVERIFY(!m->editing());
            // A new row with a name and an address is inserted when left.
            grid->setCurrentIndex(m->index(1, 1));
            QTest::keyClick(grid, Qt::Key_Insert);
            const int row = m->editingRow();
            QVERIFY(typeIntoCell(row, 0, "Nový"));
            QVERIFY(typeIntoCell(row, 1, "novy@example.cz"));
            // Leaves for any other row, which posts the new one.
            leaveRow(row == 0 ? 1 : 0);
            QCOMPARE(count("select count(*) from emladr_ost where jmeno = 'Nový' and email = "
                           "'novy@example.cz'"),
                     1);
            const int newRow = rowOf("novy@example.cz");
            // The grid takes the id the table assigned to the inserted row.
            QCOMPARE(m->value(newRow, "id"),
                     testdb::scalar("select id from emladr_ost where jmeno = 'Nový'"));
            // Ctrl+Delete asks first; Cancel keeps the row, OK deletes it.
            grid->setCurrentIndex(m->index(rowOf("eva@example.cz"), 1));
            // Answers are used in order: the first Ctrl+Delete gets Cancel and the second gets OK.
            responder->answers = {ui::mrCancel, ui::mrOk};
            QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
            QCOMPARE(count("select count(*) from emladr_ost where email = 'eva@example.cz'"), 1);
            QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
            QCOMPARE(count("select count(*) from emladr_ost where email = 'eva@example.cz'"), 0);
            QCOMPARE(m->rowCount(), 2);
            // Both questions show the same text, with the name and address of the row to delete.
            QCOMPARE(responder->texts(ui::MessageRequest::Source::Ask),
                     QStringList(2, "Smazat záznam?\nEva <eva@example.cz>"));
        }));
    }
};

QTEST_MAIN(TestLists)
#include "tst_lists.moc"
