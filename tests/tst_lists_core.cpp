// The address lists' logic without windows: the hotel view's filter lines as the hotel
// mailing's condition.
#include <QtTest>

#include "hotelfilter.h"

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
};

QTEST_MAIN(TestListsCore)
#include "tst_lists_core.moc"
