// The address list window with the hotel list, driven through the main window's
// "Seznam adres" button against the private test server.
#include <QCalendarWidget>
#include <QDir>
#include <QFocusEvent>
#include <QSignalSpy>
#include <QTableView>

#include "mailercontract.h"
#include "mailingsettings.h"
#include "monitor.h"
#include "schema.h"
#include "tst_lists_support.h"

using namespace liststest;

namespace {

struct Stay {
    int id;
    QString jmeno;
    QString email;
    QString room = QStringLiteral("P101");
    QDateTime od;
    QString poznamka;
    QString narod = QStringLiteral("ČR");
    QString nechce = QStringLiteral("N");
    QString stav = QStringLiteral("4");
};

void addStay(const Stay& s) {
    testdb::exec(QStringLiteral("insert into hotel set identifik = %1, jmeno = %2, email = %3, "
                                "oznpokoje = %4, od = %5, poznamka = %6, narod = %7, "
                                "nechce_infoemail = %8, stav = %9")
                     .arg(QString::number(s.id), Connection::quote(s.jmeno),
                          Connection::quote(s.email), Connection::quote(s.room),
                          Connection::quote(s.od.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))),
                          Connection::quote(s.poznamka), Connection::quote(s.narod),
                          Connection::quote(s.nechce), Connection::quote(s.stav)));
}

QDateTime at(const QDate& d, int hour = 10) {
    return QDateTime(d, QTime(hour, 0));
}
QDate today() {
    return QDate::currentDate();
}
// The end date of the list used by most tests.
QDate doData() {
    return today().addDays(-30);
}
QString iso(const QDate& d) {
    return d.toString(QStringLiteral("yyyy-MM-dd"));
}

int count(const QString& sql) {
    return testdb::scalar(sql).toInt();
}

const QString kPadded = QStringLiteral("Seznam adres          ");
// Rows of the list whose address differs from the confirmed one by any byte.
const QString kChangedRows = QStringLiteral(
    "select count(*) from emladr where not (cast(kemail as binary) <=> cast(email as binary))");
const QString kHandAddedHotelRow = QStringLiteral(
    "Adresa přidaná do seznamu hotelu ručně nemá datum pobytu: výběr ji nezobrazí a email "
    "na ni odeslán nebude.");

// Line 3 of the hotel view for a date.
QString dateLine(const QDate& d) {
    return QStringLiteral("(date(od) >= \"%1\") and ").arg(iso(d));
}

// Counts the runs of the hotel view traced after the moment it was created.
class ViewRuns {
public:
    ViewRuns() : mark_(&Form1->ZSQLMonitor1.entries().back()) {}
    // -1 when the trace no longer holds the moment.
    int count() const {
        int n = -1;
        for (const TraceEntry& e : Form1->ZSQLMonitor1.entries()) {
            if (&e == mark_) {
                n = 0;
            } else if (n >= 0 && e.category == TraceCategory::Execute &&
                       e.message.startsWith(
                           "select id, jmeno, email, telefon, oznpokoje from emladr\n\nwhere")) {
                ++n;
            }
        }
        return n;
    }

private:
    const TraceEntry* mark_;  // entries stay where they are until they are dropped
};

// Types a day into the picker as the user does: the day selected, two digits typed.
void typeDay(int day) {
    DatePickerEdit* picker = Form2->JvDatePickerEdit1;
    picker->setSelectedSection(QDateTimeEdit::DaySection);
    QTest::keyClicks(picker, QStringLiteral("%1").arg(day, 2, 10, QLatin1Char('0')));
}

// Picks a date from the picker's calendar: a click on the arrow opens it, the day is
// chosen and Enter takes it. Gives whether the calendar opened and closed again.
bool pickDate(const QDate& d) {
    DatePickerEdit* picker = Form2->JvDatePickerEdit1;
    QTest::mouseClick(picker, Qt::LeftButton, {},
                      QPoint(picker->width() - 6, picker->height() / 2));
    QCalendarWidget* calendar = picker->calendarWidget();
    if (!calendar || !calendar->isVisible()) return false;
    calendar->setSelectedDate(d);
    auto* days = calendar->findChild<QTableView*>();
    if (!days) return false;
    QTest::keyClick(days, Qt::Key_Return);
    return !calendar->isVisible();
}

// The recipient condition that a hotel mailing writes to its settings file now.
QString mailedCondition() {
    QDir().mkpath(mailing::MailingDir("emailing_hotel"));
    mailing::WriteMessageSettings("emailing_hotel", {}, CurrentListFilter());
    return profile::readString(mailing::SettingsPath("emailing_hotel"), "Data", "Podminka", "");
}

}  // namespace

class TestForm2 : public QObject {
    Q_OBJECT
    std::unique_ptr<Program> program;
    std::unique_ptr<Responder> responder;

private slots:
    void initTestCase() {
        program = std::make_unique<Program>();
        responder = std::make_unique<Responder>();
    }
    void cleanupTestCase() {
        responder.reset();
        program.reset();
    }
    void init() {
        failOnModelFaults();
        testdb::recreateDatabase();
        testdb::createResortTables();
        setDoData(iso(doData()));
        setStoredPickerDate(QDate(2000, 1, 1));
        responder->clear();
    }

    // Before the first hotel show the view holds its initial filter lines.
    void initialViewLines() {
        const QStringList lines = Form2->ZQuery1->sql();
        QCOMPARE(lines.size(), 13);
        QCOMPARE(lines[0],
                 QStringLiteral("select id, jmeno, email, telefon, oznpokoje from emladr"));
        QCOMPARE(lines[3], QString());
        QCOMPARE(lines[5], QStringLiteral("( left(oznpokoje, 1) = \"P\") "));
        QCOMPARE(lines[7], QStringLiteral("( left(oznpokoje, 1) = false) "));
        QCOMPARE(lines[9], QStringLiteral("( left(oznpokoje, 1) = false) "));
        QCOMPARE(lines[11], QStringLiteral("group by email order by jmeno"));
        QCOMPARE(Form2->windowTitle(), QStringLiteral("Seznam adres"));
        QCOMPARE(Form2->JvSpinEdit1->value(), 0);
    }

    void recipientTableStatement() {
        QCOMPARE(schema::CreateRecipientTable(QStringLiteral("emladr"), false),
                 QStringLiteral("create table emladr select identifik as id, jmeno, email, "
                                "poznamka as telefon, oznpokoje, email as kemail, od from hotel "
                                "limit 0"));
        QCOMPARE(schema::CreateRecipientTable(QStringLiteral("emladr_ost2"), true),
                 QStringLiteral("create table if not exists emladr_ost2 select identifik as id, "
                                "jmeno, email, poznamka as telefon, oznpokoje, email as kemail, "
                                "od from hotel limit 0"));
    }

    // The statements of a hotel show reach the server exactly as written: the date bounds on
    // the column itself where it is a date column and DoData a plain date, else on date(od).
    void hotelStatements_data() {
        QTest::addColumn<QString>("doData");
        QTest::addColumn<QString>("odType");
        QTest::addColumn<QString>("dateLine");
        QTest::newRow("DoData set")
            << "2024-05-01"
            << "datetime"
            << "od < \"2024-05-01\" and od >= concat(year(current_date()) - 3, \"-01-02\")";
        QTest::newRow("DoData empty")
            << ""
            << "datetime"
            << "od < CURRENT_DATE() and od >= concat(year(current_date()) - 3, \"-01-02\")";
        QTest::newRow("DoData not a plain date")
            << "2024-5-1"
            << "datetime"
            << "date(od) < \"2024-5-1\" and date(od) > concat(year(current_date()) - 3, "
               "\"-01-01\")";
        QTest::newRow("od a text column")
            << "2024-05-01"
            << "varchar(19)"
            << "date(od) < \"2024-05-01\" and date(od) > concat(year(current_date()) - 3, "
               "\"-01-01\")";
    }
    void hotelStatements() {
        QFETCH(QString, doData);
        QFETCH(QString, odType);
        QFETCH(QString, dateLine);
        setDoData(doData);
        setStoredPickerDate(QDate(2024, 5, 1));
        testdb::exec("alter table hotel modify od " + odType + " null");
        QVERIFY(whileShown(Form1->Button3, [] {}));
        QStringList sent;
        const auto& entries = Form1->ZSQLMonitor1.entries();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // The list's own statements; the bookkeeping of the program's hold on the
            // table (emladr_zamky, the server's named locks) is not part of them.
            // Nor is the count that tells why an empty list is empty.
            if (entries[i].category == TraceCategory::Execute &&
                !entries[i].message.contains("emladr_zamky") &&
                !entries[i].message.contains("_lock(") &&
                !entries[i].message.startsWith("select count(*), count(if("))
                sent << entries[i].message;
        }
        const QStringList expected = {
            "drop table if exists emladr",
            "create table emladr (`id` INT(10) UNSIGNED PRIMARY KEY AUTO_INCREMENT, key email "
            "(email), key kemail (kemail)) select identifik as id, jmeno, email, poznamka as "
            "telefon, oznpokoje, email as kemail, od from hotel limit 0",
            "select data_type from information_schema.columns where table_schema = database() "
            "and table_name = \"hotel\" and column_name = \"od\"",
            "insert into emladr select hotel.identifik, hotel.jmeno, hotel.email, "
            "replace(hotel.poznamka, \" \", \"\"), hotel.oznpokoje, hotel.email, posledni.od "
            "from\n"
            "(select max(identifik) as identifik, max(od) as od from hotel\n"
            "where narod = \"ČR\" and email <> \"\" and position(\"@\" in email) > 0\n"
            "and nechce_infoemail = \"N\" and stav = \"4\" and \n" +
                dateLine +
                " group by email) as posledni\n"
                "join hotel on hotel.identifik = posledni.identifik",
            "select id, jmeno, email, telefon, oznpokoje from emladr\n\nwhere\n"
            "(date(od) >= \"2024-05-01\") and \n(\n(left(oznpokoje, 1) = \"P\")\nor\nfalse\n"
            "or\nfalse\n)\ngroup by email order by jmeno\n"};
        // The show's statements are the last ones of the trace (the close box runs none).
        QVERIFY(sent.size() >= expected.size());
        QCOMPARE(sent.mid(sent.size() - expected.size()), expected);
    }

    // The list holds the rows that the statements as first written give (insert grouped by
    // address, the primary key, the columns of the stay with the highest identifik, kemail),
    // whatever the column type of od, for stays on the bounds to the second, without a
    // start, with the zero date or a zero in the date, letter-case variants, several stays
    // of one guest in any order, and a DoData that is not a plain date.
    void hotelListAsFirstWritten_data() {
        QTest::addColumn<QString>("odType");
        QTest::addColumn<QString>("doDataText");
        QTest::newRow("datetime") << "datetime" << iso(doData());
        QTest::newRow("datetime, DoData empty") << "datetime"
                                                << "";
        QTest::newRow("datetime, DoData not plain") << "datetime" << doData().toString("yyyy-M-d");
        QTest::newRow("date") << "date" << iso(doData());
        QTest::newRow("timestamp") << "timestamp" << iso(doData());
        QTest::newRow("datetime with fractions") << "datetime(3)" << iso(doData());
        QTest::newRow("text") << "varchar(19)" << iso(doData());
    }
    void hotelListAsFirstWritten() {
        QFETCH(QString, odType);
        QFETCH(QString, doDataText);
        setDoData(doDataText);
        testdb::exec(
            "alter table hotel modify email varchar(80) collate cp1250_general_ci null, "
            "modify od " +
            odType + " null");
        const QDate upper = doDataText.isEmpty() ? today() : doData();
        const QDate lower(today().year() - 3, 1, 1);
        const auto stamp = [](const QDate& d, const char* time) {
            return QStringLiteral("%1 %2").arg(iso(d), QLatin1String(time));
        };
        struct Row {
            int id;
            const char* email;
            QString od;  // as the server takes it; empty: NULL
            const char* stav = "4";
        };
        const QString y2 = QString::number(today().year() - 2);
        const std::vector<Row> rows = {
            {1, "a@x.cz", stamp(lower, "23:59:59")},
            {2, "b@x.cz", stamp(lower.addDays(1), "00:00:00")},
            {3, "c@x.cz", stamp(upper.addDays(-1), "23:59:59")},
            {4, "d@x.cz", stamp(upper, "00:00:00")},
            {5, "e@x.cz", stamp(upper, "12:30:00")},
            {6, "f@x.cz", {}},
            {7, "g@x.cz", "0000-00-00 00:00:00"},
            {8, "h@x.cz", y2 + "-00-15 10:00:00"},
            {9, "i@x.cz", y2 + "-05-00 10:00:00"},
            {10, "j@x.cz", y2 + "-5-7 8:00"},
            // not a date: a date column stores the zero date (a text column keeps it, and
            // the server refuses date() of it whichever statement asks)
            {11, "k@x.cz", odType.startsWith("varchar") ? QString() : "nějaký text"},
            // one guest: the highest identifik not the latest start, letter case, a stay
            // in another state with a higher identifik
            {20, "Jan@X.cz", stamp(upper.addDays(-300), "10:00:00")},
            {25, "jan@x.cz", stamp(upper.addDays(-10), "10:00:00")},
            {22, "JAN@x.cz", stamp(upper.addDays(-100), "10:00:00")},
            {27, "jan@x.cz", stamp(upper.addDays(-5), "10:00:00"), "3"},
            {30, "", stamp(upper.addDays(-5), "10:00:00")},
            {31, nullptr, stamp(upper.addDays(-5), "10:00:00")},
            {32, "bez.zavinace", stamp(upper.addDays(-5), "10:00:00")},
        };
        // Values a column of this type cannot take are stored as it takes them.
        testdb::exec("set session sql_mode = ''");
        for (const Row& r : rows) {
            testdb::exec(
                QStringLiteral("insert into hotel set identifik = %1, jmeno = %2, email = %3, "
                               "oznpokoje = %4, od = %5, poznamka = '1 2', stav = %6")
                    .arg(r.id)
                    .arg(Connection::quote(QStringLiteral("Host %1").arg(r.id)),
                         r.email ? Connection::quote(QString::fromUtf8(r.email))
                                 : QStringLiteral("null"),
                         Connection::quote(QStringLiteral("P%1").arg(r.id)),
                         r.od.isEmpty() ? QStringLiteral("null") : Connection::quote(r.od),
                         Connection::quote(QLatin1String(r.stav))));
        }
        testdb::exec("set session sql_mode = default");
        QVERIFY(whileShown(Form1->Button3, [] {}));
        QVERIFY(responder->texts(ui::MessageRequest::Source::Failure).isEmpty());

        // The statements as first written, into a table of their own.
        const QString upperBound =
            doDataText.isEmpty() ? QStringLiteral("CURRENT_DATE()") : '"' + doDataText + '"';
        testdb::exec("drop table if exists emladr_ref");
        testdb::exec(
            "create table emladr_ref select identifik as id, jmeno, email, poznamka as "
            "telefon, oznpokoje, email as kemail, od from hotel limit 0");
        testdb::exec(
            "insert into emladr_ref select max(identifik), jmeno, email, "
            "replace(poznamka, \" \", \"\"), oznpokoje, email, max(od) from hotel\n"
            "where narod = \"ČR\" and email <> \"\" and position(\"@\" in email) > 0\n"
            "and nechce_infoemail = \"N\" and stav = \"4\" and \n"
            "date(od) < " +
            upperBound +
            " and date(od) > concat(year(current_date()) - 3, \"-01-01\") group by "
            "email");
        testdb::exec(
            "alter table emladr_ref MODIFY COLUMN `id` INT(10) UNSIGNED PRIMARY KEY "
            "AUTO_INCREMENT;");
        testdb::exec(
            "update emladr_ref, hotel set emladr_ref.jmeno = hotel.jmeno, "
            "emladr_ref.telefon = replace(hotel.poznamka, \" \", \"\"), \n"
            "emladr_ref.email = hotel.email, emladr_ref.oznpokoje = hotel.oznpokoje "
            "where hotel.identifik = emladr_ref.id");
        testdb::exec("update emladr_ref set kemail = email");
        const auto table = [](const QString& name) {
            QStringList out;
            const ResultSet r = testdb::admin().select(
                "select id, jmeno, email, telefon, oznpokoje, kemail, od from " + name +
                " order by id");
            for (int i = 0; i < r.rowCount(); ++i) {
                QStringList cells;
                for (int c = 0; c < r.columnCount(); ++c)
                    cells << (r.isNull(i, c) ? QStringLiteral("NULL") : r.value(i, c));
                out << cells.join('|');
            }
            return out;
        };
        const QStringList expected = table("emladr_ref");
        QVERIFY(expected.size() >= 3);  // the fixture reaches the list
        QCOMPARE(table("emladr"), expected);
        testdb::exec("drop table emladr_ref");
    }

    // Which stays make the list: one stay per row of the table, alone in the database.
    void hotelQualifying_data() {
        QTest::addColumn<QString>("doDataText");
        QTest::addColumn<QString>("narod");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("nechce");
        QTest::addColumn<QString>("stav");
        QTest::addColumn<QDateTime>("od");
        QTest::addColumn<int>("listed");
        const QString d = iso(doData());
        const QDate lower(today().year() - 3, 1, 1);
        const QString ok = QStringLiteral("jan@example.cz");
        QTest::newRow("qualifying") << d << "ČR" << ok << "N"
                                    << "4" << at(doData().addDays(-1)) << 1;
        QTest::newRow("not Czech") << d << "SK" << ok << "N"
                                   << "4" << at(doData().addDays(-1)) << 0;
        QTest::newRow("no address") << d << "ČR"
                                    << ""
                                    << "N"
                                    << "4" << at(doData().addDays(-1)) << 0;
        QTest::newRow("no at sign") << d << "ČR"
                                    << "jan.example.cz"
                                    << "N"
                                    << "4" << at(doData().addDays(-1)) << 0;
        QTest::newRow("refuses e-mails") << d << "ČR" << ok << "A"
                                         << "4" << at(doData().addDays(-1)) << 0;
        QTest::newRow("other state") << d << "ČR" << ok << "N"
                                     << "3" << at(doData().addDays(-1)) << 0;
        QTest::newRow("1 January three years back") << d << "ČR" << ok << "N"
                                                    << "4" << at(lower) << 0;
        QTest::newRow("2 January three years back") << d << "ČR" << ok << "N"
                                                    << "4" << at(lower.addDays(1), 0) << 1;
        QTest::newRow("on the DoData day") << d << "ČR" << ok << "N"
                                           << "4" << at(doData(), 0) << 0;
        QTest::newRow("DoData empty, today") << ""
                                             << "ČR" << ok << "N"
                                             << "4" << at(today(), 0) << 0;
        QTest::newRow("DoData empty, yesterday") << ""
                                                 << "ČR" << ok << "N"
                                                 << "4" << at(today().addDays(-1), 23) << 1;
    }
    void hotelQualifying() {
        QFETCH(QString, doDataText);
        QFETCH(QString, narod);
        QFETCH(QString, email);
        QFETCH(QString, nechce);
        QFETCH(QString, stav);
        QFETCH(QDateTime, od);
        QFETCH(int, listed);
        setDoData(doDataText);
        Stay s{1, QStringLiteral("Jan Novák"), email};
        s.od = od;
        s.narod = narod;
        s.nechce = nechce;
        s.stav = stav;
        addStay(s);
        QString caption;
        QVERIFY(whileShown(Form1->Button3, [&] { caption = Form2->windowTitle(); }));
        QCOMPARE(count("select count(*) from emladr"), listed);
        QCOMPARE(caption, countCaption(listed));
        QVERIFY(responder->texts(ui::MessageRequest::Source::Failure).isEmpty());
    }

    // With [Jazyky] in the settings the list takes the guests of the nationalities it names
    // ("*": all) and gives each address the language of its latest stay in emladr_jazyk.
    void hotelLanguagesFromNationality() {
        const QDate d = doData();
        const QList<std::pair<QString, QString>> mapping = {
            {"SK", "sk"}, {"D", "de"}, {"A", "de"}, {"PL", "pl"}, {"ČR", "cs"}, {"*", "en"}};
        for (const auto& [narod, code] : mapping)
            profile::writeString(SettingsFile(), contract::language::section, narod, code);
        addStay({1, "Jan Novák", "jan@example.cz", "P1", at(d.addDays(-9)), "", "ČR"});
        addStay({2, "Jana Nováková", "jana@example.sk", "P2", at(d.addDays(-9)), "", "SK"});
        addStay({3, "Hans Müller", "Hans@Example.de", "P3", at(d.addDays(-9)), "", " d "});
        addStay({4, "Eva Gruber", "eva@example.at", "P4", at(d.addDays(-9)), "", "A"});
        addStay({5, "Zofia Kowalska", "zofia@example.pl", "P5", at(d.addDays(-9)), "", "PL"});
        addStay({6, "John Smith", "john@example.com", "P6", at(d.addDays(-9)), "", "USA"});
        // The latest stay tells: a Slovak stay before a German one.
        addStay({7, "Petra Weber", "petra@example.eu", "P7", at(d.addDays(-90)), "", "SK"});
        addStay({8, "Petra Weber", "petra@example.eu", "P7", at(d.addDays(-9)), "", "D"});
        QVERIFY(whileShown(Form1->Button3, [] {}));
        for (const auto& entry : mapping)
            profile::removeKey(SettingsFile(), contract::language::section, entry.first);
        QCOMPARE(count("select count(*) from emladr"), 7);
        QStringList languages;
        const ResultSet rs = testdb::admin().select(
            "select email, jazyk from emladr_jazyk order by email");
        for (int i = 0; i < rs.rowCount(); ++i) languages << rs.value(i, 0) + " " + rs.value(i, 1);
        QCOMPARE(languages, (QStringList{"eva@example.at de", "hans@example.de de",
                                         "jan@example.cz cs", "jana@example.sk sk",
                                         "john@example.com en", "petra@example.eu de",
                                         "zofia@example.pl pl"}));
        // Without the section the list is Czech again, and the table as it was.
        QVERIFY(whileShown(Form1->Button3, [] {}));
        QCOMPARE(count("select count(*) from emladr"), 1);
        QCOMPARE(count("select count(*) from emladr_jazyk"), 7);
    }

    // One row per address: the name, note and room of the highest identifik, the latest start.
    void hotelGuestWithSeveralStays() {
        const QDate d = doData();
        addStay({10, "Jan Starý", "jan@example.cz", "P101", at(d.addDays(-100)), "1 2 3"});
        addStay({20, "Jan Nový", "jan@example.cz", "A5", at(d.addDays(-200)), " 777 888 "});
        addStay({15, "Jan", "jan@example.cz", "C1", at(d.addDays(-50)), ""});
        addStay({30, "Eva", "eva@example.cz", "P2", at(d.addDays(-5)), "1 2 3"});
        QString caption;
        QString phone;
        QVERIFY(whileShown(Form1->Button3, [&] {
            caption = Form2->windowTitle();
            Form2->ubytovanvapartmnech1->trigger();
            const int row = rowOf("jan@example.cz");
            QVERIFY(row >= 0);
            phone = Form2->DataSource1->value(row, "telefon");
        }));
        QCOMPARE(caption, countCaption(1));  // hotel rooms only: Eva
        QCOMPARE(phone, QStringLiteral("777888"));
        const ResultSet rs = testdb::admin().select(
            "select id, jmeno, email, telefon, oznpokoje, kemail, od from emladr order by id");
        QCOMPARE(rs.rowCount(), 2);
        QCOMPARE(rs.value(0, "id"), QStringLiteral("20"));
        QCOMPARE(rs.value(0, "jmeno"), QStringLiteral("Jan Nový"));
        QCOMPARE(rs.value(0, "telefon"), QStringLiteral("777888"));
        QCOMPARE(rs.value(0, "oznpokoje"), QStringLiteral("A5"));
        QCOMPARE(rs.value(0, "kemail"), QStringLiteral("jan@example.cz"));
        QCOMPARE(rs.value(0, "od"), at(d.addDays(-50)).toString("yyyy-MM-dd hh:mm:ss"));
        QCOMPARE(rs.value(1, "telefon"), QStringLiteral("123"));
        QVERIFY(testdb::scalar("show create table emladr").isEmpty() == false);
        QVERIFY(testdb::admin()
                    .select("show create table emladr")
                    .value(0, "Create Table")
                    .contains("PRIMARY KEY"));
    }

    // Addresses that differ only in letter case are one guest or two, as the column compares.
    void hotelGroupingByCollation_data() {
        QTest::addColumn<QString>("collation");
        QTest::addColumn<int>("rows");
        QTest::newRow("case-insensitive") << "cp1250_general_ci" << 1;
        QTest::newRow("case-sensitive") << "cp1250_czech_cs" << 2;
    }
    void hotelGroupingByCollation() {
        QFETCH(QString, collation);
        QFETCH(int, rows);
        testdb::exec(QStringLiteral("alter table hotel modify email varchar(80) collate %1 not "
                                    "null default ''")
                         .arg(collation));
        addStay({1, "Jan", "Jan.Novak@Example.cz", "P1", at(doData().addDays(-3))});
        addStay({2, "Jan", "jan.novak@example.cz", "P1", at(doData().addDays(-2))});
        QString caption;
        QVERIFY(whileShown(Form1->Button3, [&] { caption = Form2->windowTitle(); }));
        QCOMPARE(count("select count(*) from emladr"), rows);
        QCOMPARE(caption, countCaption(rows));
    }

    // The accommodation items narrow the view; their lines are those the mailing reads.
    void hotelAccommodationFilter() {
        const QDate d = doData().addDays(-10);
        addStay({1, "Hotelový", "p@example.cz", "P12", at(d)});
        addStay({2, "Apartmán", "a@example.cz", "A3", at(d)});
        addStay({3, "Chatka", "c@example.cz", "C7", at(d)});
        addStay({4, "Bez označení", "x@example.cz", "", at(d)});
        QStringList captions;
        QStringList lines;
        QVERIFY(whileShown(Form1->Button3, [&] {
            captions << Form2->windowTitle();
            QVERIFY(Form2->ubytovanvhotelu1->isChecked());
            QVERIFY(!Form2->ubytovanvapartmnech1->isChecked());
            QVERIFY(!Form2->ostatn1->isChecked());
            QCOMPARE(Form2->DBGrid1->popupMenu(), Form2->PopupMenu1);
            Form2->ubytovanvapartmnech1->trigger();  // P, A
            captions << Form2->windowTitle();
            Form2->ostatn1->trigger();  // P, A, cabins
            captions << Form2->windowTitle();
            Form2->ubytovanvhotelu1->trigger();  // A, cabins
            captions << Form2->windowTitle();
            Form2->ubytovanvapartmnech1->trigger();  // cabins, the empty designation among them
            captions << Form2->windowTitle();
            QVERIFY(rowOf("x@example.cz") >= 0);
            QVERIFY(rowOf("c@example.cz") >= 0);
            lines = Form2->ZQuery1->sql();
            Form2->ostatn1->trigger();  // nothing ticked
            captions << Form2->windowTitle();
            QCOMPARE(Form2->DataSource1->rowCount(), 0);
        }));
        QCOMPARE(captions, QStringList({countCaption(1), countCaption(2), countCaption(4),
                                        countCaption(3), countCaption(2), countCaption(0)}));
        QCOMPARE(lines[5], QStringLiteral("false"));
        QCOMPARE(lines[7], QStringLiteral("false"));
        QCOMPARE(lines[9],
                 QStringLiteral("(left(oznpokoje, 1) <> \"A\" and left(oznpokoje, 1) <> \"P\")"));
        // The next hotel show starts again with hotel rooms only.
        QVERIFY(whileShown(Form1->Button3, [&] { captions = {Form2->windowTitle()}; }));
        QCOMPARE(captions.first(), countCaption(1));
        QVERIFY(Form2->ubytovanvhotelu1->isChecked());
        QVERIFY(!Form2->ostatn1->isChecked());
    }

    // Every change to a date other than the one the view runs with re-runs the view, also a
    // change back to the date the picker held on entry; the date the window closes with,
    // even one still being typed, is the view's and comes back at the next show.
    void hotelDateChange() {
        const QDate d = doData();
        addStay({1, "A", "a@example.cz", "P1", at(d.addDays(-100))});
        addStay({2, "B", "b@example.cz", "P1", at(d.addDays(-50))});
        addStay({3, "C", "c@example.cz", "P1", at(d.addDays(-10))});
        const QDate d0 = d.addDays(-60);
        const QDate d1 = d.addDays(-20);
        setStoredPickerDate(d0);
        QStringList captions;
        QVERIFY(whileShown(Form1->Button3, [&] {
            DatePickerEdit* picker = Form2->JvDatePickerEdit1;
            QVERIFY(picker->isVisible());
            QCOMPARE(picker->value(), std::optional<QDate>(d0));
            captions << Form2->windowTitle();
            picker->setDate(d1);  // as the user types or picks it
            picker->finishChange();
            captions << Form2->windowTitle();
            picker->setDate(d0);  // back to the date it held on entry
            picker->finishChange();
            captions << Form2->windowTitle();
            QFocusEvent focus(QEvent::FocusIn, Qt::TabFocusReason);
            QApplication::sendEvent(picker, &focus);  // entering the picker changes nothing
            picker->setDate(d.addDays(-200));
            picker->finishChange();
            captions << Form2->windowTitle();
            picker->setDate(d1);  // still being typed when the window closes
            QVERIFY(picker->changePending());
        }));
        QCOMPARE(captions,
                 QStringList({countCaption(2), countCaption(1), countCaption(2), countCaption(3)}));
        QCOMPARE(Form2->ZQuery1->line(3), dateLine(d1));
        // The date the window was closed with is stored and comes back at the next show.
        QCOMPARE(profile::readString(Program::ini(), "TForm2", "JvDatePickerEdit1_Date", ""),
                 FormStorage::formatDayNumber(QDateTime(d1, QTime(0, 0))));
        QVERIFY(whileShown(Form1->Button3, [&] {
            QCOMPARE(Form2->JvDatePickerEdit1->value(), std::optional<QDate>(d1));
            QCOMPARE(Form2->windowTitle(), countCaption(1));
        }));
    }

    // A whole date typed over the picker's text (all of it selected, as a double click or
    // Ctrl+A leaves it) re-runs the view with that very date once the typing pauses.
    void hotelDateTypedWhole_data() {
        QTest::addColumn<int>("daysBack");  // the date typed, before DoData
        QTest::addColumn<int>("rows");
        QTest::newRow("before all stays") << 120 << 3;
        QTest::newRow("between the stays") << 49 << 2;
        QTest::newRow("after all stays") << 5 << 0;
    }
    void hotelDateTypedWhole() {
        QFETCH(int, daysBack);
        QFETCH(int, rows);
        const QDate d = doData();
        addStay({1, "A", "a@example.cz", "P1", at(d.addDays(-100))});
        addStay({2, "B", "b@example.cz", "P1", at(d.addDays(-45))});
        addStay({3, "C", "c@example.cz", "P1", at(d.addDays(-10))});
        // The stored date and the typed one differ in day, month and year.
        setStoredPickerDate(d.addDays(-400));
        const QDate typed = d.addDays(-daysBack);
        QVERIFY(whileShown(Form1->Button3, [&] {
            DatePickerEdit* picker = Form2->JvDatePickerEdit1;
            picker->setFocus();
            QTest::keyClick(picker, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(picker, typed.toString("dd.MM.yyyy"));
            QCOMPARE(picker->value(), std::optional<QDate>(typed));
            QTRY_VERIFY(!picker->changePending());
            QCOMPARE(Form2->ZQuery1->line(3), dateLine(typed));
            QCOMPARE(Form2->windowTitle(), countCaption(rows));
        }));
        QCOMPARE(Form2->ZQuery1->line(3), dateLine(typed));
    }

    // D0 -> D1 -> D0, each typed or picked from the calendar: the picker, the view, line 3
    // and the mailing's condition end at D0. A typed date runs the view once, after a pause
    // in typing; a picked one at once; the same date again, either way, not at all.
    void hotelDateTypedAndPicked_data() {
        QTest::addColumn<bool>("pickD1");
        QTest::addColumn<bool>("pickD0");
        QTest::newRow("typed, typed back") << false << false;
        QTest::newRow("picked, picked back") << true << true;
        QTest::newRow("typed, picked back") << false << true;
        QTest::newRow("picked, typed back") << true << false;
    }
    void hotelDateTypedAndPicked() {
        QFETCH(bool, pickD1);
        QFETCH(bool, pickD0);
        const QDate month = doData().addMonths(-2);
        const QDate first(month.year(), month.month(), 1);
        addStay({1, "A", "a@example.cz", "P1", at(first.addDays(4))});
        addStay({2, "B", "b@example.cz", "P1", at(first.addDays(14))});
        addStay({3, "C", "c@example.cz", "P1", at(first.addDays(24))});
        const QDate d0 = first.addDays(9);   // the 10th: B and C
        const QDate d1 = first.addDays(19);  // the 20th: C
        setStoredPickerDate(d0);
        QVERIFY(whileShown(Form1->Button3, [&] {
            DatePickerEdit* picker = Form2->JvDatePickerEdit1;
            const ViewRuns runs;
            const auto change = [&](const QDate& to, bool pick) {
                const QString before = Form2->ZQuery1->line(3);
                if (pick) {
                    QVERIFY(pickDate(to));
                } else {
                    typeDay(to.day());
                    // Each keystroke formed a date; the view waits for the pause.
                    QCOMPARE(picker->value(), std::optional<QDate>(to));
                    QVERIFY(picker->changePending());
                    QCOMPARE(Form2->ZQuery1->line(3), before);
                    QTRY_VERIFY(!picker->changePending());
                }
                QCOMPARE(Form2->ZQuery1->line(3), dateLine(to));
            };
            change(d1, pickD1);
            QCOMPARE(Form2->windowTitle(), countCaption(1));
            QCOMPARE(runs.count(), 1);
            change(d0, pickD0);
            QCOMPARE(Form2->windowTitle(), countCaption(2));
            QCOMPARE(Form2->DataSource1->rowCount(), 2);
            QCOMPARE(runs.count(), 2);
            // The date the view runs with, once more: no re-run, either way.
            QVERIFY(pickDate(d0));
            typeDay(d0.day());
            QTRY_VERIFY(!picker->changePending());
            QCOMPARE(runs.count(), 2);
            QCOMPARE(picker->value(), std::optional<QDate>(d0));
            click(Form2->Button2);
        }));
        QVERIFY(Form1->confirmations.confirmed(listtype::hotel));
        QCOMPARE(Form2->ZQuery1->line(3), dateLine(d0));
        QCOMPARE(mailedCondition(),
                 QStringLiteral("(date(od) >= \"%1\") and  ( "
                                "(left(oznpokoje, 1) = \"P\") or false or false )")
                     .arg(iso(d0)));
    }

    // A date change that cannot re-run the view, because the row being changed in the grid
    // cannot be saved: the failure is shown and the picker goes back to the date the view
    // and line 3 run with, so the list confirmed and mailed is the one shown; likewise the
    // check mark of a kind of accommodation.
    void hotelDateChangeWithFailingPost() {
        const QDate d = doData();
        addStay({1, "A", "a@example.cz", "P1", at(d.addDays(-100))});
        addStay({2, "B", "b@example.cz", "P1", at(d.addDays(-10))});
        const QDate d0 = d.addDays(-200);
        const QDate d1 = d.addDays(-20);
        setStoredPickerDate(d0);
        bool openAfterFailure = false;
        QVERIFY(whileShown(Form1->Button3, [&] {
            DatePickerEdit* picker = Form2->JvDatePickerEdit1;
            testdb::exec(
                "create trigger refuse_row before update on emladr for each row "
                "if new.email = 'refused@example.cz' then "
                "signal sqlstate '45000' set message_text = 'refused'; end if");
            QVERIFY(typeIntoCell(rowOf("a@example.cz"), 1, "refused@example.cz"));
            QVERIFY(Form2->DataSource1->editing());
            picker->setDate(d1);  // as the user types it
            picker->finishChange();
            QCOMPARE(responder->texts(ui::MessageRequest::Source::Failure).size(), 1);
            QCOMPARE(picker->value(), std::optional<QDate>(d0));
            QCOMPARE(Form2->ZQuery1->line(3), dateLine(d0));
            QCOMPARE(Form2->windowTitle(), countCaption(2));
            // So does a kind of accommodation ticked: the mark goes back with the line.
            Form2->ostatn1->trigger();
            QCOMPARE(responder->texts(ui::MessageRequest::Source::Failure).size(), 2);
            QVERIFY(!Form2->ostatn1->isChecked());
            QCOMPARE(Form2->ZQuery1->line(9), QStringLiteral("false"));
            // The row still cannot be saved: "potvrdit" confirms nothing.
            click(Form2->Button2);
            openAfterFailure = Form2->isVisible();
            testdb::exec("drop trigger refuse_row");
            click(Form2->Button2);
        }));
        QVERIFY(openAfterFailure);
        QCOMPARE(responder->texts(ui::MessageRequest::Source::Failure).size(), 3);
        QVERIFY(Form1->confirmations.confirmed(listtype::hotel));
        QCOMPARE(Form2->ZQuery1->line(3), dateLine(d0));
        QCOMPARE(Form2->JvDatePickerEdit1->value(), std::optional<QDate>(d0));
        QVERIFY(mailedCondition().startsWith(dateLine(d0)));
        QCOMPARE(testdb::scalar("select email from hotel where identifik = 1"),
                 QStringLiteral("refused@example.cz"));
    }

    // A date still being typed when "potvrdit" is pressed re-runs the view first; when that
    // fails, the failure is shown and nothing is confirmed.
    void potvrditWithFailingDateRerun() {
        const QDate d = doData();
        addStay({1, "A", "a@example.cz", "P1", at(d.addDays(-100))});
        addStay({2, "B", "b@example.cz", "P1", at(d.addDays(-10))});
        const QDate d0 = d.addDays(-200);
        const QDate d1 = d.addDays(-20);
        setStoredPickerDate(d0);
        bool openAfterFailure = false;
        QVERIFY(whileShown(Form1->Button3, [&] {
            DatePickerEdit* picker = Form2->JvDatePickerEdit1;
            // The view's condition reads a column that is gone; "potvrdit" itself does not.
            testdb::exec("alter table emladr drop column od");
            picker->setDate(d1);
            QVERIFY(picker->changePending());
            click(Form2->Button2);
            openAfterFailure = Form2->isVisible();
            QCOMPARE(Form2->ZQuery1->line(3), dateLine(*picker->value()));
        }));
        QVERIFY(openAfterFailure);
        QVERIFY(!Form1->confirmations.confirmed(listtype::hotel));
        QVERIFY(!responder->texts(ui::MessageRequest::Source::Failure).isEmpty());
    }

    // A picker without a date filters nothing out, and its empty date is stored as 0.
    void pickerWithoutDate() {
        addStay({1, "A", "a@example.cz", "P1", at(QDate(today().year() - 2, 3, 1))});
        profile::writeString(Program::ini(), "TForm2", "JvDatePickerEdit1_Date", "0");
        QString line3;
        QVERIFY(whileShown(Form1->Button3, [&] {
            QCOMPARE(Form2->JvDatePickerEdit1->value(), std::nullopt);
            line3 = Form2->ZQuery1->line(3);
            QCOMPARE(Form2->windowTitle(), countCaption(1));
        }));
        QCOMPARE(line3, QStringLiteral("(date(od) >= \"1899-12-30\") and "));
        QCOMPARE(profile::readString(Program::ini(), "TForm2", "JvDatePickerEdit1_Date", ""), "0");
    }

    // "potvrdit" writes a correction back to every stay with the old address.
    void potvrditWritesBack_data() {
        QTest::addColumn<bool>("leave");
        QTest::addColumn<bool>("searchHidesRow");
        QTest::newRow("row left") << true << false;
        QTest::newRow("still editing the row") << false << false;
        QTest::newRow("row hidden by the search") << true << true;
    }
    void potvrditWritesBack() {
        QFETCH(bool, leave);
        QFETCH(bool, searchHidesRow);
        const QDate d = doData().addDays(-5);
        addStay({1, "Novák", "old@example.cz", "P1", at(d)});
        addStay({2, "Novák", "old@example.cz", "P1", at(d.addDays(-400)), "", "ČR", "N", "3"});
        addStay({3, "Novák", "OLD@example.cz", "P1", at(d.addDays(-900)), "", "SK"});
        addStay({4, "Adam", "adam@example.cz", "P1", at(d)});
        Form1->confirmations.withdraw(listtype::hotel);
        QVERIFY(whileShown(Form1->Button3, [&] {
            const int row = rowOf("old@example.cz");
            QVERIFY(row >= 0);
            QVERIFY(typeIntoCell(row, 1, "new@example.cz", leave));
            if (leave) {
                leaveRow(rowOf("adam@example.cz"));
                QCOMPARE(count("select count(*) from emladr where email = 'new@example.cz'"), 1);
            }
            if (searchHidesRow) {
                QTest::keyClicks(Form2->JvDBFindEdit1, "adam");
                QTRY_COMPARE(Form2->DataSource1->rowCount(), 1);
                QCOMPARE(rowOf("new@example.cz"), -1);
            }
            click(Form2->Button2);
        }));
        QVERIFY(Form1->confirmations.confirmed(listtype::hotel));
        // hotel.email compares without regard to case: all three stays carry the old address.
        QCOMPARE(count("select count(*) from hotel where email = 'new@example.cz'"), 3);
        QCOMPARE(
            count("select count(*) from hotel where identifik = 4 and email = 'adam@example.cz'"),
            1);
        QCOMPARE(count("select count(*) from emladr where email <> kemail"), 0);
        QCOMPARE(count("select count(*) from emladr where kemail = 'new@example.cz'"), 1);
        Form2->JvDBFindEdit1->clear();
        QTRY_COMPARE(Form2->DataSource1->emailFilter(), QString());
    }

    // An address with quotes is written back as typed and changes nothing else.
    void potvrditEscapesAddresses() {
        addStay({1, "Novák", "old@example.cz", "P1", at(doData().addDays(-5))});
        addStay({2, "Other", "other@example.cz", "P1", at(doData().addDays(-5))});
        const QString odd = QStringLiteral("x\" or \"1\"=\"1@example.cz");
        QVERIFY(whileShown(Form1->Button3, [&] {
            QVERIFY(typeIntoCell(rowOf("old@example.cz"), 1, odd));
            click(Form2->Button2);
        }));
        QCOMPARE(testdb::scalar("select email from hotel where identifik = 1"), odd);
        QCOMPARE(testdb::scalar("select email from hotel where identifik = 2"),
                 QStringLiteral("other@example.cz"));
    }

    // Corrections that exchange or pass on addresses are written back without mixing them up.
    void potvrditExchangedAddresses_data() {
        QTest::addColumn<QString>("newX");
        QTest::addColumn<QString>("newY");
        QTest::newRow("exchanged") << "b@example.cz"
                                   << "a@example.cz";
        QTest::newRow("passed on") << "b@example.cz"
                                   << "c@example.cz";
        QTest::newRow("passed on, other order") << "c@example.cz"
                                                << "a@example.cz";
    }
    void potvrditExchangedAddresses() {
        QFETCH(QString, newX);
        QFETCH(QString, newY);
        const QDate d = doData().addDays(-5);
        addStay({1, "Xaver", "a@example.cz", "P1", at(d)});
        addStay({2, "Yvona", "b@example.cz", "P1", at(d)});
        addStay({11, "Xaver", "a@example.cz", "P1", at(d), "", "ČR", "N", "3"});
        addStay({12, "Yvona", "b@example.cz", "P1", at(d), "", "ČR", "N", "3"});
        QVERIFY(whileShown(Form1->Button3, [&] {
            QVERIFY(typeIntoCell(rowOfName("Xaver"), 1, newX));
            leaveRow(rowOfName("Yvona"));
            QVERIFY(typeIntoCell(rowOfName("Yvona"), 1, newY));
            leaveRow(rowOfName("Xaver"));
            click(Form2->Button2);
        }));
        QVERIFY(responder->texts(ui::MessageRequest::Source::Failure).isEmpty());
        QCOMPARE(count(QStringLiteral("select count(*) from hotel where identifik in (1, 11) and "
                                      "email = '%1'")
                           .arg(newX)),
                 2);
        QCOMPARE(count(QStringLiteral("select count(*) from hotel where identifik in (2, 12) and "
                                      "email = '%1'")
                           .arg(newY)),
                 2);
        QCOMPARE(count("select count(*) from hotel where email like '~%'"), 0);
    }

    // "potvrdit" gives every stay that carried a corrected address its new address, all at
    // once, whatever the corrections exchange or pass on, with and without a key on
    // hotel.email, in a table with and without transactions; stays outside the list carry
    // the old address too, and a new address may be one that another guest carries.
    void potvrditCorrections_data() {
        QTest::addColumn<QStringList>("corrections");  // "old>new"
        QTest::addColumn<QString>("engine");
        QTest::addColumn<bool>("emailKey");
        const QList<std::pair<const char*, QStringList>> cases = {
            {"independent", {"a>x", "b>y"}},
            {"exchanged", {"a>b", "b>a"}},
            {"passed on", {"a>b", "b>c"}},
            {"passed on, other order", {"b>c", "a>b"}},
            {"three in a ring", {"a>b", "b>c", "c>a"}},
            {"exchange and a third onto it", {"x>a", "a>b", "b>a"}},
            {"two exchanges", {"a>b", "b>a", "c>d", "d>c"}},
            {"letter case", {"A>b", "B>a"}},
            {"onto another guest's address", {"a>z"}},
        };
        for (const auto& [name, corrections] : cases) {
            QTest::newRow(name) << corrections << "InnoDB" << true;
            QTest::newRow(qPrintable(QString::fromLatin1(name) + ", no key on email"))
                << corrections << "InnoDB" << false;
            QTest::newRow(qPrintable(QString::fromLatin1(name) + ", MyISAM"))
                << corrections << "MyISAM" << true;
        }
        QTest::newRow("three in a ring, MyISAM, no key on email")
            << QStringList{"a>b", "b>c", "c>a"} << "MyISAM" << false;
    }
    void potvrditCorrections() {
        QFETCH(QStringList, corrections);
        QFETCH(QString, engine);
        QFETCH(bool, emailKey);
        testdb::setResortEngine(engine);
        if (!emailKey) testdb::exec("alter table hotel drop key hotel_email");
        const auto address = [](const QString& a) { return a + "@example.cz"; };
        // Each old address: a stay of the list and one outside it (another state); a guest
        // "z" outside the list; a guest "q" of the list left as he is.
        QMap<int, QString> stays;
        int id = 0;
        const QDate d = doData().addDays(-5);
        for (const QString& c : corrections) {
            const QString old = address(c.section('>', 0, 0));
            addStay({++id, "Host " + old, old, "P1", at(d)});
            stays[id] = old;
            addStay({++id, "Host " + old, old, "P1", at(d), "", "ČR", "N", "3"});
            stays[id] = old;
        }
        addStay({++id, "Z", address("z"), "P1", at(d), "", "ČR", "N", "3"});
        stays[id] = address("z");
        addStay({++id, "Q", address("q"), "P1", at(d)});
        stays[id] = address("q");
        // Every stay ends with the address its correction asks for (hotel.email compares
        // without regard to letter case), each stay corrected once.
        QMap<int, QString> expected = stays;
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            for (const QString& c : corrections) {
                if (stays[it.key()].compare(address(c.section('>', 0, 0)), Qt::CaseInsensitive) ==
                    0) {
                    it.value() = address(c.section('>', 1, 1));
                }
            }
        }
        QVERIFY(whileShown(Form1->Button3, [&] {
            for (const QString& c : corrections) {
                testdb::exec(QStringLiteral("update emladr set email = %1 where binary kemail = %2")
                                 .arg(Connection::quote(address(c.section('>', 1, 1))),
                                      Connection::quote(address(c.section('>', 0, 0)))));
            }
            click(Form2->Button2);
        }));
        QVERIFY(responder->texts(ui::MessageRequest::Source::Failure).isEmpty());
        QVERIFY(Form1->confirmations.confirmed(listtype::hotel));
        QMap<int, QString> actual;
        const ResultSet r = testdb::admin().select("select identifik, email from hotel");
        for (int i = 0; i < r.rowCount(); ++i) actual[r.value(i, 0).toInt()] = r.value(i, 1);
        QCOMPARE(actual, expected);
        QCOMPARE(count("select count(*) from emladr where binary email <> binary kemail"), 0);
        QCOMPARE(count("select count(*) from hotel where email like '~%'"), 0);
    }

    // The write-back's statements do not grow with the corrections.
    void potvrditStatementsDoNotGrow() {
        const QDate d = doData().addDays(-5);
        int sent[2] = {};
        for (int round = 0; round < 2; ++round) {
            testdb::exec("delete from hotel");
            const int corrections = round == 0 ? 2 : 40;
            for (int i = 1; i <= corrections; ++i)
                addStay({i, QStringLiteral("Host %1").arg(i),
                         QStringLiteral("h%1@example.cz").arg(i), "P1", at(d)});
            QVERIFY(whileShown(Form1->Button3, [&] {
                testdb::exec("update emladr set email = concat('n', email)");
                const TraceEntry* last = &Form1->ZSQLMonitor1.entries().back();
                click(Form2->Button2);
                bool after = false;
                for (const TraceEntry& e : Form1->ZSQLMonitor1.entries()) {
                    if (after && e.category == TraceCategory::Execute) ++sent[round];
                    if (&e == last) after = true;
                }
            }));
            QCOMPARE(count("select count(*) from hotel where email like 'nh%'"), corrections);
        }
        QVERIFY(sent[0] > 0);
        QCOMPARE(sent[1], sent[0]);
    }

    // An exchange whose write-back fails half-way: the resort's addresses are as they were
    // (no guest keeps the temporary address), also where the resort's table cannot undo a
    // statement, as long as the steps done can be taken back; where they cannot, the list
    // knows where the resort's table stands, and "potvrdit" tried again finishes the
    // exchange.
    void potvrditFailingExchange_data() {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("refused");  // the failing update's rows (trigger condition)
        QTest::addColumn<bool>("asBefore");    // the resort's addresses as before the failure
        QTest::newRow("transactions, second step refused") << "InnoDB"
                                                           << "new.email = 'a@example.cz'" << true;
        QTest::newRow("no transactions, second step refused")
            << "MyISAM"
            << "old.email = 'b@example.cz'" << true;
        QTest::newRow("no transactions, first step stopped half-way")
            << "MyISAM"
            << "old.identifik = 11 and new.email like '~%'" << true;
        QTest::newRow("no transactions, last step refused, not undone")
            << "MyISAM"
            << "new.email = 'b@example.cz'" << false;
    }
    void potvrditFailingExchange() {
        QFETCH(QString, engine);
        QFETCH(QString, refused);
        QFETCH(bool, asBefore);
        testdb::setResortEngine(engine);
        const QDate d = doData().addDays(-5);
        addStay({1, "Xaver", "a@example.cz", "P1", at(d)});
        addStay({2, "Yvona", "b@example.cz", "P1", at(d)});
        addStay({11, "Xaver", "a@example.cz", "P1", at(d), "", "ČR", "N", "3"});
        addStay({12, "Yvona", "b@example.cz", "P1", at(d), "", "ČR", "N", "3"});
        testdb::exec(QStringLiteral("create trigger refuse before update on hotel for each row "
                                    "if %1 then signal sqlstate '45000' set message_text = "
                                    "'refused'; end if")
                         .arg(refused));
        const auto addresses = [] {
            QStringList out;
            const ResultSet r =
                testdb::admin().select("select identifik, email from hotel order by identifik");
            for (int i = 0; i < r.rowCount(); ++i) out << r.value(i, 0) + "=" + r.value(i, 1);
            return out;
        };
        const QStringList before = addresses();
        bool openAfterFailure = false;
        bool openAfterRetry = true;
        QVERIFY(whileShown(Form1->Button3, [&] {
            QVERIFY(typeIntoCell(rowOfName("Xaver"), 1, "b@example.cz"));
            leaveRow(rowOfName("Yvona"));
            QVERIFY(typeIntoCell(rowOfName("Yvona"), 1, "a@example.cz"));
            leaveRow(rowOfName("Xaver"));
            click(Form2->Button2);
            openAfterFailure = Form2->isVisible();
            QCOMPARE(responder->texts(ui::MessageRequest::Source::Failure).size(), 1);
            if (asBefore) {
                QCOMPARE(addresses(), before);
                QCOMPARE(count("select count(*) from emladr where email <> kemail"), 2);
            }
            // The connection is back to taking each statement by itself.
            QCOMPARE(Form1->well.select("select @@in_transaction").value(0, 0),
                     QStringLiteral("0"));
            testdb::exec("drop trigger refuse");
            click(Form2->Button2);
            openAfterRetry = Form2->isVisible();
        }));
        QVERIFY(openAfterFailure);
        QVERIFY(!openAfterRetry);
        QVERIFY(Form1->confirmations.confirmed(listtype::hotel));
        QCOMPARE(responder->texts(ui::MessageRequest::Source::Failure).size(), 1);
        QCOMPARE(addresses(), QStringList({"1=b@example.cz", "2=a@example.cz", "11=b@example.cz",
                                           "12=a@example.cz"}));
        QCOMPARE(count("select count(*) from emladr where email <> kemail"), 0);
    }

    // A row typed into the grid has no old address: "potvrdit" writes nothing back for it
    // (in particular not to the stays without an address). It has no stay date either, so
    // the hotel view and campaign never select it: the user is told when it is saved.
    void potvrditSkipsNewRows() {
        addStay({1, "Novák", "novak@example.cz", "P1", at(doData().addDays(-5))});
        addStay({2, "Bez adresy", "", "P1", at(doData().addDays(-5))});
        QVERIFY(whileShown(Form1->Button3, [&] {
            DbGrid* grid = Form2->DBGrid1;
            grid->setCurrentIndex(Form2->DataSource1->index(0, 1));
            QTest::keyClick(grid, Qt::Key_Insert);
            const int row = Form2->DataSource1->editingRow();
            QVERIFY(row >= 0);
            QVERIFY(typeIntoCell(row, 1, "novy@example.cz"));
            leaveRow(rowOf("novak@example.cz"));
            QCOMPARE(count("select count(*) from emladr where email = 'novy@example.cz'"), 1);
            QCOMPARE(responder->texts(ui::MessageRequest::Source::Info),
                     QStringList{kHandAddedHotelRow});
            click(Form2->Button2);
        }));
        QVERIFY(Form1->confirmations.confirmed(listtype::hotel));
        QCOMPARE(responder->texts(ui::MessageRequest::Source::Info).size(), 1);
        QCOMPARE(testdb::scalar("select email from hotel where identifik = 2"), QString(""));
        QCOMPARE(count("select count(*) from hotel where email = 'novy@example.cz'"), 0);
        QCOMPARE(count(kChangedRows), 0);
    }

    // An address changed in letter case only is the same address to the resort's table
    // (nothing written back there), and the list confirms it as typed.
    void potvrditConfirmsLetterCase() {
        addStay({1, "Novák", "novak@example.cz", "P1", at(doData().addDays(-5))});
        addStay({2, "Adam", "adam@example.cz", "P1", at(doData().addDays(-5))});
        QVERIFY(whileShown(Form1->Button3, [&] {
            QVERIFY(typeIntoCell(rowOf("novak@example.cz"), 1, "Novak@Example.CZ"));
            leaveRow(rowOf("adam@example.cz"));
            QCOMPARE(count(kChangedRows), 1);
            click(Form2->Button2);
        }));
        QVERIFY(Form1->confirmations.confirmed(listtype::hotel));
        QCOMPARE(testdb::scalar("select email from hotel where identifik = 1"),
                 QString("novak@example.cz"));
        QCOMPARE(testdb::scalar("select kemail from emladr where email = 'novak@example.cz'"),
                 QString("Novak@Example.CZ"));
        QCOMPARE(count(kChangedRows), 0);
    }

    // "storno" restores the addresses in emladr only; the resort's table is not touched.
    void stornoRestoresAddresses() {
        addStay({1, "Novák", "old@example.cz", "P1", at(doData().addDays(-5))});
        addStay({2, "Adam", "adam@example.cz", "P1", at(doData().addDays(-5))});
        Form1->confirmations.confirm(listtype::hotel);
        QVERIFY(whileShown(Form1->Button3, [&] {
            QVERIFY(typeIntoCell(rowOf("old@example.cz"), 1, "new@example.cz"));
            leaveRow(rowOf("adam@example.cz"));
            QCOMPARE(count("select count(*) from emladr where email = 'new@example.cz'"), 1);
            click(Form2->Button1);
        }));
        QVERIFY(!Form1->confirmations.confirmed(listtype::hotel));
        QCOMPARE(count("select count(*) from emladr where email = 'old@example.cz'"), 1);
        QCOMPARE(count("select count(*) from emladr where email <> kemail"), 0);
        QCOMPARE(count("select count(*) from hotel where email = 'old@example.cz'"), 1);
    }

    // The close box gives Cancel and does no "storno" work.
    void closeBoxCancels() {
        addStay({1, "Novák", "old@example.cz", "P1", at(doData().addDays(-5))});
        addStay({2, "Adam", "adam@example.cz", "P1", at(doData().addDays(-5))});
        QVERIFY(whileShown(Form1->Button3, [&] {
            QVERIFY(typeIntoCell(rowOf("old@example.cz"), 1, "new@example.cz"));
            leaveRow(rowOf("adam@example.cz"));
            Form2->close();
        }));
        QVERIFY(!Form1->confirmations.confirmed(listtype::hotel));
        QCOMPARE(count("select count(*) from emladr where email = 'new@example.cz' and kemail = "
                       "'old@example.cz'"),
                 1);
        QCOMPARE(count("select count(*) from hotel where email = 'old@example.cz'"), 1);
    }

    // The indicator runs and the caption is padded until the list is ready.
    void indicatorStopsWhenReady() {
        addStay({1, "Novák", "old@example.cz", "P1", at(doData().addDays(-5))});
        bool animating = true;
        bool panelVisible = true;
        QString caption;
        responder->onMessage = [](const ui::MessageRequest&) {};
        QVERIFY(whileShown(Form1->Button3, [&] {
            animating = Form1->ActivityIndicator1->animate();
            panelVisible = Form1->JvPanel1->isVisible();
            caption = Form1->Button3->text();
        }));
        QVERIFY(!animating);
        QVERIFY(!panelVisible);
        QCOMPARE(caption, QStringLiteral("Seznam adres"));
    }

    // A long build leaves the main window live: its indicator turns and its list button
    // says what is being done, until the list is shown; then the button reads as before.
    // (The stays are read through a view that takes a while for each row.)
    void longBuildShowsProgress() {
        addStay({1, "Novák", "novak@example.cz", "P1", at(doData().addDays(-5))});
        addStay({2, "Adam", "adam@example.cz", "P1", at(doData().addDays(-5))});
        testdb::exec("rename table hotel to hotel_pobyty");
        testdb::exec("create view hotel as select * from hotel_pobyty where sleep(0.4) = 0");
        QStringList captions;
        QSet<int> frames;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            if (Form2->isVisible()) return;
            captions << Form1->Button3->text();
            frames << Form1->ActivityIndicator1->frame();
        });
        watch.start(50);
        // The window tells each step until it tells that the list is built, never after.
        QSignalSpy steps(Form2, &TForm2::buildProgress);
        qsizetype stepsWhenBuilt = -1;
        const auto built =
            connect(Form2, &TForm2::listBuilt, this, [&] { stepsWhenBuilt = steps.count(); });
        QString shownCaption;
        QVERIFY(whileShown(Form1->Button3, [&] { shownCaption = Form2->windowTitle(); }));
        watch.stop();
        disconnect(built);
        QVERIFY(!steps.isEmpty());
        QCOMPARE(stepsWhenBuilt, steps.count());
        testdb::exec("drop view hotel");
        testdb::exec("rename table hotel_pobyty to hotel");
        QCOMPARE(shownCaption, countCaption(2));
        QVERIFY2(frames.size() > 3, qPrintable(QString::number(frames.size())));
        const auto progress = std::find_if(captions.begin(), captions.end(), [](const QString& c) {
            return c.contains(QStringLiteral("\nvýběr hostů…"));
        });
        QVERIFY2(progress != captions.end(), qPrintable(captions.join(" | ")));
        QVERIFY(progress->startsWith(kPadded + "\n"));
        // The button shows what the window told (padded clear of the indicator).
        const QString step = progress->section('\n', 1).trimmed();
        QVERIFY2(std::any_of(steps.begin(), steps.end(),
                             [&](const QList<QVariant>& s) { return s.at(0).toString() == step; }),
                 qPrintable(step));
        QCOMPARE(Form1->Button3->text(), QStringLiteral("Seznam adres"));
    }

    // A long "potvrdit" shows a turning indicator and what it does in the window, which
    // keeps repainting; a failure hides them again and leaves the window open.
    void longPotvrditShowsBusy_data() {
        QTest::addColumn<bool>("fails");
        QTest::newRow("written") << false;
        QTest::newRow("refused") << true;
    }
    void longPotvrditShowsBusy() {
        QFETCH(bool, fails);
        addStay({1, "Novák", "old@example.cz", "P1", at(doData().addDays(-5))});
        addStay({2, "Adam", "adam@example.cz", "P1", at(doData().addDays(-5))});
        testdb::exec(
            QStringLiteral("create trigger slow before update on hotel for each row "
                           "begin set @pauza = sleep(0.8); %1 end")
                .arg(fails ? "signal sqlstate '45000' set message_text = 'refused';" : ""));
        QStringList texts;
        QSet<int> frames;
        int paints = 0;
        bool openAfter = false;
        QVERIFY(whileShown(Form1->Button3, [&] {
            testdb::exec(
                "update emladr set email = 'new@example.cz' where kemail = "
                "'old@example.cz'");
            QTimer watch;
            connect(&watch, &QTimer::timeout, this, [&] {
                if (!Form2->BusyStrip->isVisible()) return;
                texts << Form2->BusyLabel->text();
                frames << Form2->BusyIndicator->frame();
                Form2->update();
            });
            struct PaintCounter : QObject {
                int* n;
                explicit PaintCounter(int* count) : n(count) {}
                bool eventFilter(QObject*, QEvent* e) override {
                    if (e->type() == QEvent::Paint) ++*n;
                    return false;
                }
            } counter(&paints);
            Form2->BusyStrip->installEventFilter(&counter);
            watch.start(50);
            click(Form2->Button2);
            watch.stop();
            Form2->BusyStrip->removeEventFilter(&counter);
            openAfter = Form2->isVisible();
            QVERIFY(!Form2->BusyStrip->isVisible());
        }));
        testdb::exec("drop trigger slow");
        QCOMPARE(openAfter, fails);
        QCOMPARE(Form1->confirmations.confirmed(listtype::hotel), !fails);
        QVERIFY2(!texts.isEmpty(), "the busy strip was never seen");
        QVERIFY2(texts.first().startsWith("zápis oprav do tabulky hotel (1)…"),
                 qPrintable(texts.first()));
        QVERIFY(frames.size() > 3);
        QVERIFY(paints > 0);
        QCOMPARE(responder->texts(ui::MessageRequest::Source::Failure).size(), fails ? 1 : 0);
    }

    // Without the table hotel the list cannot be built: the failure is shown, no list
    // window opens, the indicator stops and the caption is restored, press after press;
    // the next build that works shows the list.
    void missingHotelTable() {
        testdb::exec("drop table hotel");
        Form1->confirmations.confirm(listtype::hotel);
        for (int press = 0; press < 2; ++press) {
            QVERIFY(!whileShown(Form1->Button3, [] {}));
            QVERIFY(!Form1->ActivityIndicator1->animate());
            QVERIFY(!Form1->JvPanel1->isVisible());
            QCOMPARE(Form1->Button3->text(), QStringLiteral("Seznam adres"));
        }
        const QStringList failures = responder->texts(ui::MessageRequest::Source::Failure);
        QCOMPARE(failures.size(), 2);
        // What is missing, in Czech, and the server's own words as the last line.
        QVERIFY2(failures.first().startsWith("V databázi hotel na serveru ") &&
                     failures.first().contains("chybí tabulka hotel."),
                 qPrintable(failures.first()));
        QCOMPARE(failures.first().section('\n', -1),
                 QStringLiteral("SQL Error: Table 'hotel.hotel' doesn't exist."));
        QVERIFY(!Form1->confirmations.confirmed(listtype::hotel));
        testdb::recreateDatabase();
        testdb::createResortTables();
        QVERIFY(whileShown(Form1->Button3, [] { click(Form2->Button2); }));
        QVERIFY(Form1->confirmations.confirmed(listtype::hotel));
        QCOMPARE(Form1->Button3->text(), QStringLiteral("Seznam adres"));
    }

    // A "potvrdit" whose write-back fails confirms nothing: the failure is shown, the window
    // stays open, the resort's addresses and the correction are as before. Tried again once
    // the cause is gone, it confirms; closed instead, the list stays unconfirmed.
    void potvrditFailureConfirmsNothing_data() {
        QTest::addColumn<bool>("tryAgain");
        QTest::newRow("then closed") << false;
        QTest::newRow("then tried again") << true;
    }
    void potvrditFailureConfirmsNothing() {
        QFETCH(bool, tryAgain);
        const QDate d = doData().addDays(-5);
        addStay({1, "Novák", "old@example.cz", "P1", at(d)});
        addStay({2, "Adam", "adam@example.cz", "P1", at(d)});
        addStay({3, "Eva", "eva@example.cz", "P1", at(d)});
        testdb::exec(
            QStringLiteral("create trigger refuse_new before update on hotel for each row "
                           "if new.email = 'new@example.cz' then "
                           "signal sqlstate '45000' set message_text = 'refused'; end if"));
        bool openAfterFailure = false;
        bool openAfterRetry = true;
        QVERIFY(whileShown(Form1->Button3, [&] {
            // Two corrections, one of which the database refuses.
            QVERIFY(typeIntoCell(rowOf("eva@example.cz"), 1, "eva2@example.cz"));
            leaveRow(rowOf("adam@example.cz"));
            QVERIFY(typeIntoCell(rowOf("old@example.cz"), 1, "new@example.cz"));
            leaveRow(rowOf("adam@example.cz"));
            click(Form2->Button2);
            openAfterFailure = Form2->isVisible();
            QCOMPARE(count("select count(*) from hotel where email in ('old@example.cz', "
                           "'eva@example.cz')"),
                     2);
            QCOMPARE(count("select count(*) from emladr where email <> kemail"), 2);
            if (tryAgain) {
                testdb::exec("drop trigger refuse_new");
                click(Form2->Button2);
                openAfterRetry = Form2->isVisible();
            }
        }));
        QVERIFY(openAfterFailure);
        QCOMPARE(responder->texts(ui::MessageRequest::Source::Failure).size(), 1);
        QCOMPARE(Form1->confirmations.confirmed(listtype::hotel), tryAgain);
        if (tryAgain) {
            QVERIFY(!openAfterRetry);
            QCOMPARE(testdb::scalar("select email from hotel where identifik = 1"),
                     QStringLiteral("new@example.cz"));
            QCOMPARE(testdb::scalar("select email from hotel where identifik = 3"),
                     QStringLiteral("eva2@example.cz"));
            QCOMPARE(count("select count(*) from emladr where email <> kemail"), 0);
        } else {
            QCOMPARE(testdb::scalar("select email from hotel where identifik = 3"),
                     QStringLiteral("eva@example.cz"));
        }
    }

    // The search narrows the rows already read, after a pause, without regard to case.
    void emailSearch() {
        const QDate d = doData().addDays(-5);
        addStay({1, "Nováková", "novakova@example.cz", "P1", at(d)});
        addStay({2, "Nový", "NOVY@example.cz", "P1", at(d)});
        addStay({3, "Anov", "anov@example.cz", "P1", at(d)});
        addStay({4, "Petr", "petr@example.cz", "P1", at(d)});
        QVERIFY(whileShown(Form1->Button3, [&] {
            RecipientModel* m = Form2->DataSource1;
            QCOMPARE(m->rowCount(), 4);
            QElapsedTimer typed;
            typed.start();
            QTest::keyClick(Form2->JvDBFindEdit1, 'n');
            QTest::qWait(200);
            // The first letter waits 400 ms (checked only when the machine kept up).
            if (typed.elapsed() < 350) QCOMPARE(m->rowCount(), 4);
            QTest::keyClicks(Form2->JvDBFindEdit1, "OV");
            QTRY_COMPARE(m->rowCount(), 2);
            QVERIFY(rowOf("novakova@example.cz") >= 0);
            QVERIFY(rowOf("NOVY@example.cz") >= 0);
            QCOMPARE(Form2->windowTitle(), countCaption(4));
            Form2->JvDBFindEdit1->selectAll();
            QTest::keyClick(Form2->JvDBFindEdit1, Qt::Key_Backspace);
            QTRY_COMPARE(m->rowCount(), 4);
            QCOMPARE(Form2->windowTitle(), countCaption(4));
        }));
    }

    // A hotel list that shows nobody because of its dates says so in the window, and which
    // date to change; the window's own captions stay as they are.
    void emptyHotelListHint_data() {
        QTest::addColumn<int>("stayBeforeDoData");  // days; 0: no stay at all
        QTest::addColumn<int>("fromBeforeDoData");  // the picker's date, days before DoData
        QTest::addColumn<QString>("hint");          // empty: no hint
        QTest::newRow("Od data after every stay")
            << 10 << 5
            << "Žádný host nepřijel od %1 (seznam končí před %2). Zvolte dřívější „Od data“.";
        QTest::newRow("Od data at DoData (a first show's today)")
            << 10 << 0
            << "Žádný host nepřijel od %1 (seznam končí před %2). Zvolte dřívější „Od data“.";
        QTest::newRow("no stay before DoData")
            << 0 << 20
            << "Žádný host nepřijel před %2 (seznam hotelu bere pobyty posledních tří let). "
               "Zvolte pozdější „Do data“.";
        QTest::newRow("guests shown") << 10 << 20 << QString();
    }
    void emptyHotelListHint() {
        QFETCH(int, stayBeforeDoData);
        QFETCH(int, fromBeforeDoData);
        QFETCH(QString, hint);
        if (stayBeforeDoData > 0)
            addStay({1, "Eva", "eva@example.cz", "P1", at(doData().addDays(-stayBeforeDoData))});
        const QDate from = doData().addDays(-fromBeforeDoData);
        setStoredPickerDate(from);
        const QString expected = QString(hint)
                                     .replace("%1", from.toString("d.M.yyyy"))
                                     .replace("%2", doData().toString("d.M.yyyy"));
        QVERIFY(whileShown(Form1->Button3, [&] {
            QCOMPARE(Form2->windowTitle(), countCaption(expected.isEmpty() ? 1 : 0));
            QCOMPARE(Form2->Label2->text(), QStringLiteral("Od data"));
            QCOMPARE(Form2->HintLabel->isVisible(), !expected.isEmpty());
            if (!expected.isEmpty()) QCOMPARE(Form2->HintLabel->text(), expected);
            if (stayBeforeDoData == 0) return;
            // The date the hint asks for shows the guest, and the hint goes.
            Form2->JvDatePickerEdit1->setDate(doData().addDays(-stayBeforeDoData - 1));
            Form2->JvDatePickerEdit1->finishChange();
            QCOMPARE(Form2->windowTitle(), countCaption(1));
            QVERIFY(!Form2->HintLabel->isVisible());
        }));
    }

    // "Do data" shows the end date of the settings file; a date the user gives is kept
    // there and builds the list anew with it; the other lists have no end date.
    void doDataField() {
        const QDate d = doData();
        addStay({1, "A", "a@example.cz", "P1", at(d.addDays(-10))});
        addStay({2, "B", "b@example.cz", "P1", at(d.addDays(5))});
        setStoredPickerDate(d.addDays(-20));
        QVERIFY(whileShown(Form1->Button3, [&] {
            DatePickerEdit* end = Form2->DoDataEdit;
            QVERIFY(end->isVisible());
            QCOMPARE(Form2->Label4->text(), QStringLiteral("Do data"));
            QCOMPARE(end->value(), std::optional<QDate>(d));
            QCOMPARE(Form2->windowTitle(), countCaption(1));
            end->setDate(d.addDays(10));  // as the user types or picks it
            end->finishChange();
            QCOMPARE(Form2->windowTitle(), countCaption(2));
            QVERIFY(rowOf("b@example.cz") >= 0);
            QCOMPARE(profile::readString(Program::ini(), "Resort", "DoData", ""),
                     iso(d.addDays(10)));
            // Emptied: up to today.
            end->setDate(end->minimumDate());
            end->finishChange();
            QCOMPARE(profile::readString(Program::ini(), "Resort", "DoData", "x"), QString());
            QCOMPARE(Form2->windowTitle(), countCaption(2));
            QCOMPARE(Form2->ZQuery1->line(3), dateLine(d.addDays(-20)));
        }));
        QVERIFY(!Form1->confirmations.confirmed(listtype::hotel));
        setDoData("2024-5-1");  // not a date of the calendar: shown empty, kept as it is
        QVERIFY(whileShown(Form1->Button3,
                           [&] { QCOMPARE(Form2->DoDataEdit->value(), std::nullopt); }));
        QCOMPARE(profile::readString(Program::ini(), "Resort", "DoData", ""), "2024-5-1");
        QVERIFY(whileShown(Form1->Button4, [&] { QVERIFY(!Form2->DoDataEdit->isVisible()); }));
    }

    // The search by name or by domain, beside the e-mail search: a part of the name
    // without regard to case or accents, a part of the address with "@".
    void nameOrDomainSearch_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("emailStart");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("name") << "Novák"
                              << "" << QStringList{"Eva Nováková", "Jan Novák"};
        QTest::newRow("name without accents and case")
            << "novak"
            << "" << QStringList{"Eva Nováková", "Jan Novák"};
        QTest::newRow("domain") << "@seznam.cz"
                                << "" << QStringList{"Jan Novák", "Petr Dvořák"};
        QTest::newRow("domain in capitals") << "@GMAIL"
                                            << "" << QStringList{"Eva Nováková"};
        QTest::newRow("with the e-mail search") << "@seznam.cz"
                                                << "pe" << QStringList{"Petr Dvořák"};
        QTest::newRow("nobody") << "Svoboda"
                                << "" << QStringList{};
    }
    void nameOrDomainSearch() {
        QFETCH(QString, text);
        QFETCH(QString, emailStart);
        QFETCH(QStringList, shown);
        const QDate d = doData().addDays(-5);
        addStay({1, "Jan Novák", "jan@seznam.cz", "P1", at(d)});
        addStay({2, "Eva Nováková", "eva@gmail.com", "P1", at(d)});
        addStay({3, "Petr Dvořák", "petr@seznam.cz", "P1", at(d)});
        addStay({4, "Ema Seznamová", "ema@example.cz", "P1", at(d)});
        QVERIFY(whileShown(Form1->Button3, [&] {
            RecipientModel* m = Form2->DataSource1;
            QCOMPARE(m->rowCount(), 4);
            QCOMPARE(Form2->Label3->text(), QStringLiteral("Hledat jméno nebo @doménu"));
            QTest::keyClicks(Form2->JvDBFindEdit1, emailStart);
            Form2->NameFindEdit->setFocus();
            Form2->NameFindEdit->insert(text);  // as typed (letters outside ASCII too)
            QTRY_COMPARE(m->nameFilter(), text);
            QTRY_COMPARE(m->emailFilter(), emailStart);
            QStringList names;
            for (int r = 0; r < m->rowCount(); ++r) names << m->value(r, "jmeno");
            QCOMPARE(names, shown);
            QCOMPARE(Form2->windowTitle(), countCaption(4));
            Form2->NameFindEdit->clear();
            Form2->JvDBFindEdit1->clear();
            QTRY_COMPARE(m->rowCount(), 4);
        }));
    }
};

QTEST_MAIN(TestForm2)
#include "tst_form2.moc"
