// The address table's model as the grid uses it, watched by Qt's model tester: every
// change it announces must match what it then shows, and what it shows must be the
// table on the private test server. A row it cannot write is handed to the grid, which
// reports it; the model itself shows nothing.
#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <exception>

#include "database.h"
#include "dbgrid.h"
#include "gridtyping.h"
#include "listonserver.h"
#include "modelwatch.h"
#include "recipientmodel.h"
#include "responder.h"
#include "testdb.h"
#include "uiseam.h"

namespace {

const QList<QStringList> kGuests = {{"Adam", "adam@example.cz", "A"},
                                    {"Hana", "hana@example.cz", "A"},
                                    {"Eva", "eva@example.cz", "N"},
                                    {"Honza", "HONZA@example.cz", "A"},
                                    {"Petr", "petr@example.cz", "A"}};

// Moves the current cell to another row, which writes the row left.
void leaveRow(DbGrid& grid, int row) {
    grid.setCurrentIndex(grid.model()->index(row, 1));
    QCoreApplication::processEvents();
}

// Each shown row as "id|jmeno|email|telefon|oznpokoje", sorted.
QStringList shownRows(const RecipientModel& m) {
    QStringList rows;
    for (int r = 0; r < m.rowCount(); ++r) {
        QStringList cells;
        for (const char* f : {"id", "jmeno", "email", "telefon", "oznpokoje"}) {
            cells << m.value(r, QString::fromLatin1(f));
        }
        rows << cells.join('|');
    }
    rows.sort();
    return rows;
}

// The table's rows whose address begins with the text (without regard to case), alike.
QStringList tableRows(const QString& emailStart) {
    const ResultSet rs = testdb::admin().select(
        "select concat(id, '|', coalesce(jmeno, ''), '|', coalesce(email, ''), '|', "
        "coalesce(telefon, ''), '|', coalesce(oznpokoje, '')) from emladr_ost where email "
        "like " +
        Connection::quote(emailStart + '%'));
    QStringList rows;
    for (int r = 0; r < rs.rowCount(); ++r) rows << rs.value(r, 0);
    rows.sort();
    return rows;
}

}  // namespace

class TestModels : public QObject {
    Q_OBJECT

private slots:
    void init() { failOnModelFaults(); }

    // A session of the address list's grid, whole or narrowed by the e-mail search: a
    // cell changed and its row left, a row typed in, a new row left as it started, a row
    // deleted, the search cleared and the view read anew. After each step the grid shows
    // the table's rows that the search lets through, and the tester has seen every change.
    void gridSession_data() {
        QTest::addColumn<QString>("search");
        QTest::newRow("whole list") << QString();
        QTest::newRow("narrowed, other letter case") << "h";
        QTest::newRow("narrowed to nothing") << "x";
    }
    void gridSession() {
        QFETCH(QString, search);
        ListOnServer list(kGuests, false);
        RecipientModel& m = list.model;
        const auto watch = watchModel(&m);
        Responder responder;
        DbGrid grid;
        grid.setRecipientModel(&m);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        list.reopen();
        QCOMPARE(shownRows(m), tableRows(QString()));

        m.setEmailFilter(search);
        QCOMPARE(shownRows(m), tableRows(search));

        if (m.rowCount() > 1) {
            // A changed address is written when its row is left; the row stays shown.
            const QString changed = m.value(1, "email").insert(1, "x");
            QVERIFY(TypeIntoGrid(grid, 1, 1, changed));
            leaveRow(grid, 0);
            QVERIFY(!m.editing());
            QCOMPARE(m.value(1, "email"), changed);
            QCOMPARE(shownRows(m), tableRows(search));
        }

        // A row typed in at the first row (or into the empty grid) is written when the
        // user goes on, here down past the last row, which starts another new row.
        if (m.rowCount() > 0) grid.setCurrentIndex(m.index(0, 1));
        QTest::keyClick(&grid, Qt::Key_Insert);
        QCOMPARE(m.editingRow(), 0);
        QVERIFY(TypeIntoGrid(grid, 0, 0, "Nový"));
        QVERIFY(TypeIntoGrid(grid, 0, 1, search + "novy@example.cz"));
        grid.setCurrentIndex(m.index(m.rowCount() - 1, 1));
        QTest::keyClick(&grid, Qt::Key_Down);
        QVERIFY(m.inserting());
        QCOMPARE(m.editingRow(), m.rowCount() - 1);
        QCOMPARE(m.value(0, "id"), testdb::scalar("select id from emladr_ost where email = '" +
                                                  search + "novy@example.cz'"));
        // That one, left as it started, goes again.
        QTest::keyClick(&grid, Qt::Key_Up);
        QTRY_VERIFY(!m.editing());
        QCOMPARE(shownRows(m), tableRows(search));

        // Ctrl+Delete, confirmed, deletes the current row.
        grid.setCurrentIndex(m.index(0, 1));
        const QString deleted = m.value(0, "id");
        responder.answers = {ui::mrOk};
        QTest::keyClick(&grid, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(testdb::scalar("select count(*) from emladr_ost where id = " + deleted),
                 QStringLiteral("0"));
        QCOMPARE(shownRows(m), tableRows(search));

        m.setEmailFilter(QString());
        QCOMPARE(shownRows(m), tableRows(QString()));
        list.reopen();
        QCOMPARE(shownRows(m), tableRows(QString()));
        QCOMPARE(responder.texts(ui::MessageRequest::Source::Failure), QStringList());
    }

    // A row that cannot be written when the user leaves it stays as typed and is reported
    // by the grid; typing on in another row tries it again, and the model hands that
    // failure to the grid (writeFailed) instead of showing a box: the other cell keeps its
    // value. A model on no grid reports nothing.
    void rowThatCannotBeWritten_data() {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("typed");  // into the first row's address
        QTest::addColumn<int>("code");       // the server's error
        const QString tooLong = QString(50, 'a') + "@example.cz";
        QTest::newRow("address too long for its column") << "" << tooLong << 1406;
        QTest::newRow("table dropped meanwhile") << "drop"
                                                 << "eva2@example.cz" << 1146;
        QTest::newRow("row locked by another connection") << "lock"
                                                          << "eva2@example.cz" << 1205;
    }
    void rowThatCannotBeWritten() {
        QFETCH(QString, cause);
        QFETCH(QString, typed);
        QFETCH(int, code);
        ListOnServer list({{"Eva", "eva@example.cz", "A"}, {"Jan", "jan@example.cz", "A"}}, false);
        RecipientModel& m = list.model;
        const auto watch = watchModel(&m);
        list.reopen();
        Responder responder;
        DbGrid grid;
        grid.setRecipientModel(&m);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        QSignalSpy failed(&m, &RecipientModel::writeFailed);

        const int first = m.value(0, "jmeno") == "Eva" ? 0 : 1;
        const int other = 1 - first;
        const QString eva = m.value(first, "id");
        QVERIFY(TypeIntoGrid(grid, first, 1, typed));
        if (cause == "drop") testdb::exec("drop table emladr_ost");
        if (cause == "lock") {
            list.connection.execute("set session innodb_lock_wait_timeout = 1");
            testdb::exec("start transaction");
            testdb::admin().select("select id from emladr_ost where id = " + eva + " for update");
        }
        leaveRow(grid, other);
        QCOMPARE(responder.texts(ui::MessageRequest::Source::Failure).size(), 1);
        QCOMPARE(failed.count(), 0);
        QCOMPARE(m.editingRow(), first);
        QCOMPARE(m.value(first, "email"), typed);

        QVERIFY(TypeIntoGrid(grid, other, 0, "Jan Nový"));
        QCOMPARE(failed.count(), 1);
        QStringList failures = responder.texts(ui::MessageRequest::Source::Failure);
        QCOMPARE(failures.size(), 2);
        try {
            std::rethrow_exception(failed.at(0).at(0).value<std::exception_ptr>());
        } catch (const SqlError& e) {
            QCOMPARE(e.code(), code);
            QVERIFY2(failures.last().contains(e.serverText()), qPrintable(failures.last()));
        } catch (...) {
            QFAIL("not a database failure");
        }
        QCOMPARE(m.value(other, "jmeno"), QStringLiteral("Jan"));
        QCOMPARE(m.editingRow(), first);
        QCOMPARE(m.value(first, "email"), typed);

        // Off the grid the model tells only its signal.
        grid.setRecipientModel(nullptr);
        QVERIFY(!m.setData(m.index(other, 0), "Jan Nový", Qt::EditRole));
        QCOMPARE(failed.count(), 2);
        QCOMPARE(responder.messages.size(), 2);
        if (cause == "lock") testdb::exec("rollback");
        if (cause != "drop") {
            QCOMPARE(testdb::scalar("select email from emladr_ost where id = " + eva),
                     QStringLiteral("eva@example.cz"));
        }
    }
};

QTEST_MAIN(TestModels)
#include "tst_models.moc"
