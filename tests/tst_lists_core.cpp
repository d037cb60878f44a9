// The address lists' logic without windows: the order of the write-backs of "potvrdit"
// and the hotel view's filter lines as the hotel mailing's condition.
#include <QMap>
#include <QtTest>

#include "hotelfilter.h"
#include "writeback.h"

class TestListsCore : public QObject {
    Q_OBJECT

private slots:
    // The write-back plan gives every stay the address its correction asks for, whatever
    // the corrections exchange or pass on, and always ends.
    void writeBackPlan_data() {
        QTest::addColumn<QStringList>("corrections");  // "old>new"
        QTest::newRow("independent") << QStringList{"a>x", "b>y"};
        QTest::newRow("exchanged") << QStringList{"a>b", "b>a"};
        QTest::newRow("passed on") << QStringList{"a>b", "b>c"};
        QTest::newRow("three in a ring") << QStringList{"a>b", "b>c", "c>a"};
        QTest::newRow("exchange and a third onto it") << QStringList{"x>a", "a>b", "b>a"};
        QTest::newRow("two exchanges") << QStringList{"a>b", "b>a", "c>d", "d>c"};
        QTest::newRow("letter case") << QStringList{"A>b", "B>a"};
    }
    void writeBackPlan() {
        QFETCH(QStringList, corrections);
        std::vector<writeback::WriteBack> wanted;
        QMap<QString, QString> stays;     // a stay of each old address -> its address
        QMap<QString, QString> expected;  // -> the address it must end with
        for (const QString& c : corrections) {
            const QString from = c.section('>', 0, 0);
            const QString to = c.section('>', 1, 1);
            wanted.push_back({from, to});
            stays[from] = from;
            expected[from] = to;
        }
        const auto plan = writeback::Plan(wanted);
        QVERIFY(plan.size() <= 2 * wanted.size());
        // Applied as the database does: letter case does not count.
        for (const writeback::WriteBack& step : plan) {
            for (QString& address : stays) {
                if (address.compare(step.from, Qt::CaseInsensitive) == 0) address = step.to;
            }
        }
        QCOMPARE(stays, expected);
    }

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
};

QTEST_MAIN(TestListsCore)
#include "tst_lists_core.moc"
