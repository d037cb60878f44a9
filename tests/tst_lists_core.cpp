// The address lists' logic without windows: the hotel view's filter lines as the hotel
// mailing's condition, and the key on a list's addresses on the private test server.
#include <QtTest>

#include "database.h"
#include "hotelfilter.h"
#include "schema.h"
#include "testdb.h"

class TestListsCore : public QObject {
    Q_OBJECT

private slots:
    // The condition is lines 3 to 10 of the view as the picker and the menu items leave
    // them, joined by blanks.
    void hotelCondition_data() {
        QTest::addColumn<QDate>("date");
        QTest::addColumn<bool>("apartments");
        QTest::addColumn<QString>("expected");
        QTest::newRow("rooms") << QDate(2024, 5, 1) << false
                               << "(date(od) >= \"2024-05-01\") and  ( (left(oznpokoje, 1) = "
                                  "\"P\") or false or false )";
        QTest::newRow("no date, apartments too")
            << QDate() << true
            << "(date(od) >= \"1899-12-30\") and  ( (left(oznpokoje, 1) = \"P\") or "
               "(left(oznpokoje, 1) = \"A\") or false )";
    }
    void hotelCondition() {
        QFETCH(QDate, date);
        QFETCH(bool, apartments);
        QFETCH(QString, expected);
        QStringList lines = HotelFilter::InitialLines();
        QCOMPARE(lines.size(), 13);
        lines[HotelFilter::kDateLine] =
            HotelFilter::DateCondition(date.isValid() ? std::optional<QDate>(date) : std::nullopt);
        lines[HotelFilter::kRoomLine] = HotelFilter::RoomCondition();
        lines[HotelFilter::kApartmentLine] =
            apartments ? HotelFilter::ApartmentCondition() : HotelFilter::Off();
        lines[HotelFilter::kCabinLine] = HotelFilter::Off();
        QCOMPARE(HotelFilter::Condition(lines), expected);
    }

    // A list's table gets its key on the addresses whatever its engine: online where the
    // engine can add one so, with a copy of the table where it cannot (MyISAM, Aria).
    void addressKeyOnEveryEngine_data() {
        QTest::addColumn<QString>("engine");
        QTest::newRow("InnoDB") << "InnoDB";
        QTest::newRow("MyISAM") << "MyISAM";
        QTest::newRow("Aria") << "Aria";
    }
    void addressKeyOnEveryEngine() {
        QFETCH(QString, engine);
        testdb::recreateDatabase();
        testdb::exec(
            "create table seznam (id int unsigned not null auto_increment primary key, "
            "jmeno varchar(60), email varchar(100)) engine=" +
            engine);
        testdb::exec("insert into seznam (jmeno, email) values ('Jan', 'jan@example.cz')");
        const QString keys =
            "select count(*) from information_schema.statistics where table_schema = "
            "database() and table_name = 'seznam' and column_name = 'email'";
        QCOMPARE(testdb::scalar(keys), "0");
        QCOMPARE(schema::EnsureAddressKey(testdb::admin(), "seznam"), QString());
        QCOMPARE(testdb::scalar(keys), "1");
        // Once there, it is left as it is.
        QCOMPARE(schema::EnsureAddressKey(testdb::admin(), "seznam"), QString());
        QCOMPARE(testdb::scalar(keys), "1");
    }
};

QTEST_MAIN(TestListsCore)
#include "tst_lists_core.moc"
