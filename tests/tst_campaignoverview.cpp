// How a campaign went, read from the sent log and the suppression list on the private
// server: the counts against the server's own, the stretches of the chart, the addresses
// not sent and their CSV as Python's csv module reads it.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "campaignoverview.h"
#include "database.h"
#include "sentlogschema.h"
#include "suppression.h"
#include "testdb.h"
#include "textcodec.h"

using namespace mailing;

namespace {

const QString kTyp = QStringLiteral("emailing_hotel");
const QString kLabel = QStringLiteral("Jaro 2027");
const QString kStamp = QStringLiteral("2027-03-01 09:00:00");

void addRow(const QString& kampan, const QString& typ, const QString& email, const QString& stav,
            const QString& when, const QString& note = {}) {
    testdb::exec(
        "insert into emladr_odeslano (kampan, typ, vlozeno, email, stav, poznamka, "
        "odeslano_kdy) values (" +
        Connection::quote(kampan) + ", " + Connection::quote(typ) + ", " +
        Connection::quote(kStamp) + ", " + Connection::quote(email) + ", " +
        Connection::quote(stav) + ", " + Connection::quote(note) + ", " +
        (when.isEmpty() ? QStringLiteral("null") : Connection::quote(when)) + ")");
}

void suppress(const QString& email, const QString& kdy, const QString& duvod) {
    testdb::exec("insert into emladr_odhlaseno (email, kdy, duvod) values (" +
                 Connection::quote(email) + ", " + Connection::quote(kdy) + ", " +
                 Connection::quote(duvod) + ")");
}

}  // namespace

class TestCampaignOverview : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        testdb::recreateDatabase();
        testdb::createResortTables();
        // The sent log as the mailer keeps it now, and its suppression list.
        mailer::sentlogschema::ensureTable(testdb::admin(), QStringLiteral("hotel"));
        mailer::SuppressionList::ensureTable(testdb::admin());
        // The campaign: every status, written over two and a half minutes.
        const auto at = [](int second) {
            return QDateTime::fromString(kStamp, "yyyy-MM-dd HH:mm:ss")
                .addSecs(second)
                .toString("yyyy-MM-dd HH:mm:ss");
        };
        for (int i = 0; i < 40; ++i)
            addRow(kLabel, kTyp, QString("host%1@example.com").arg(i), "odeslano", at(i * 4));
        addRow(kLabel, kTyp, "Adam@Example.com", "odeslano", at(2));  // unsubscribes later
        addRow(kLabel, kTyp, "nikdo@example.com", "odmitnuto", at(30),
               "550 5.1.1 <nikdo@example.com>: Recipient address rejected");
        addRow(kLabel, kTyp, "zasek@example.com", "odmitnuto", at(40),
               "554 5.7.1 policy; \"spam\"");
        addRow(kLabel, kTyp, "=cmd|' /C calc'!A0", "neplatna", at(0));
        addRow(kLabel, kTyp, "spojeni@example.com", "nejiste", at(50), "spojení přerušeno");
        addRow(kLabel, kTyp, "odhlasen@example.com", "potlaceno", at(0));
        addRow(kLabel, kTyp, "plna@example.com", "vraceno", at(60), "5.2.2 mailbox full");
        addRow(kLabel, kTyp, "zruseno@example.com", "vraceno", at(155), "5.1.1 user unknown");
        // Another type with the same label, another label of the type, an older log row.
        addRow(kLabel, "emailing_wellness", "jina@example.com", "odmitnuto", at(10));
        addRow("Podzim 2026", kTyp, "nikdo@example.com", "odmitnuto", at(-90000));
        addRow(kLabel, kTyp, "bezcasu@example.com", "odeslano", {});
        // After the campaign: two of its guests unsubscribed (one address stored in other
        // letters), one bounced for good; before it one, and a stranger after it.
        suppress("adam@example.com", "2027-03-02 10:00:00", "odhlaseni");
        suppress("host1@example.com", "2027-03-03 10:00:00", "odhlaseni");
        suppress("zruseno@example.com", "2027-03-02 11:00:00", "trvala_chyba");
        suppress("odhlasen@example.com", "2027-02-01 10:00:00", "odhlaseni");
        suppress("cizi@example.com", "2027-03-02 10:00:00", "odhlaseni");
        suppress("host2@example.com", "2027-03-02 10:00:00", "rucne");
    }

    void countsEqualTheServers() {
        const CampaignOverview o = LoadCampaignOverview(testdb::admin(), kTyp, kLabel);
        QCOMPARE(o.vlozeno, kStamp);
        QMap<QString, qlonglong> expected;
        const ResultSet rs = testdb::admin().select(
            "select stav, count(*) from emladr_odeslano where typ = 'emailing_hotel' and kampan "
            "= 'Jaro 2027' group by stav");
        for (int i = 0; i < rs.rowCount(); ++i)
            expected[rs.value(i, 0)] = rs.value(i, 1).toLongLong();
        QCOMPARE(o.byStatus, expected);
        QCOMPARE(expected.size(), 6);  // the fixture has every status
        QCOMPARE(o.total(), 49);
        QCOMPARE(o.unsubscribedAfter, 2);
        QCOMPARE(o.hardBouncesAfter, 1);
        // Refused and bounced of everything handed to a server (42 sent, 2 refused,
        // 1 uncertain, 2 bounced).
        QCOMPARE(o.attempted(), 47);
        QCOMPARE(o.bounceRate(), 100.0 * 4 / 47);
        QCOMPARE(o.refusalRate(), 100.0 * 2 / 47);
        QCOMPARE(o.unsubscribeRate(), 100.0 * 2 / 44);

        // Every row but the sent ones, in the overview's order of statuses.
        QStringList rows;
        for (const NotSentRow& r : o.notSent) rows << r.stav + " " + r.email;
        QCOMPARE(rows, (QStringList{"odmitnuto nikdo@example.com", "odmitnuto zasek@example.com",
                                    "neplatna =cmd|' /C calc'!A0", "nejiste spojeni@example.com",
                                    "potlaceno odhlasen@example.com", "vraceno plna@example.com",
                                    "vraceno zruseno@example.com"}));
        QCOMPARE(o.notSent.first().poznamka,
                 QString("550 5.1.1 <nikdo@example.com>: Recipient address rejected"));

        QCOMPARE(CampaignsOfType(testdb::admin(), kTyp).size(), 2);
        QCOMPARE(CampaignsOfType(testdb::admin(), kTyp).first().kampan, kLabel);
    }

    // The chart: one stretch per 5 s over the 156 s of the run, empty ones included; the
    // rows accepted by a server with a time add up.
    void timesInStretches() {
        const CampaignOverview o = LoadCampaignOverview(testdb::admin(), kTyp, kLabel);
        QVERIFY(o.hasTimes);
        QCOMPARE(o.bucketSeconds, 5);
        QCOMPARE(o.buckets.size(), 156 / 5 + 1);
        qlonglong sent = 0;
        for (const TimeBucket& b : o.buckets) sent += b.sent;
        QCOMPARE(sent, 41 + 2);  // sent with a time, and the two bounced
        QCOMPARE(o.buckets.first().start.toString("yyyy-MM-dd HH:mm:ss"), kStamp);
        QCOMPARE(o.buckets.first().sent, 3);  // at 0, 2 and 4 s
        QCOMPARE(o.buckets.last().sent, 2);   // the bounce at 155 s, a guest at 156 s
    }

    void bucketSeconds_data() {
        QTest::addColumn<qint64>("span");
        QTest::addColumn<int>("seconds");
        QTest::newRow("one second") << qint64(0) << 1;
        QTest::newRow("59 s") << qint64(59) << 1;
        QTest::newRow("60 s") << qint64(60) << 5;
        QTest::newRow("ten minutes") << qint64(600) << 30;
        QTest::newRow("an hour") << qint64(3600) << 300;
        QTest::newRow("a day") << qint64(86400) << 1800;
        QTest::newRow("a month") << qint64(30 * 86400) << 86400;
        QTest::newRow("a year") << qint64(365 * 86400) << 7 * 86400;
    }
    void bucketSeconds() {
        QFETCH(qint64, span);
        QFETCH(int, seconds);
        QCOMPARE(BucketSeconds(span), seconds);
        QVERIFY(span / seconds + 1 <= kMaxBuckets);
    }

    // The sent log's key on the campaign, set aside by an administrator (ignored), or
    // under its name with other columns: the overview reads the rows without it.
    void campaignKeyNotInUse_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("restore");
        QTest::newRow("ignored") << "alter table emladr_odeslano alter index kampane ignored"
                                 << "alter table emladr_odeslano alter index kampane not ignored";
        QTest::newRow("other columns")
            << "alter table emladr_odeslano drop key kampane, add key kampane (vlozeno, typ)"
            << "alter table emladr_odeslano drop key kampane, add key kampane (typ, kampan, "
               "vlozeno)";
    }
    void campaignKeyNotInUse() {
        QFETCH(QString, change);
        QFETCH(QString, restore);
        const CampaignOverview before = LoadCampaignOverview(testdb::admin(), kTyp, kLabel);
        testdb::exec(change);
        CampaignOverview o;
        QString failure;
        try {
            o = LoadCampaignOverview(testdb::admin(), kTyp, kLabel);
        } catch (const SqlError& e) {
            failure = e.message();
        }
        testdb::exec(restore);
        QCOMPARE(failure, QString());
        QCOMPARE(o.byStatus, before.byStatus);
        QCOMPARE(o.notSent.size(), before.notSent.size());
        QCOMPARE(o.unsubscribedAfter, before.unsubscribedAfter);
    }

    // A sent log from before the statuses and times: everything counts as sent, no chart,
    // nothing listed.
    void olderSentLog() {
        testdb::exec("rename table emladr_odeslano to stary");
        testdb::exec(
            "create table emladr_odeslano (id int primary key auto_increment, kampan "
            "varchar(100), typ varchar(30), vlozeno datetime, email varchar(80))");
        testdb::exec(
            "insert into emladr_odeslano (kampan, typ, vlozeno, email) select kampan, "
            "typ, vlozeno, email from stary");
        const CampaignOverview o = LoadCampaignOverview(testdb::admin(), kTyp, kLabel);
        QCOMPARE(o.byStatus, (QMap<QString, qlonglong>{{"odeslano", 49}}));
        QVERIFY(!o.hasTimes);
        QVERIFY(o.buckets.isEmpty());
        QVERIFY(o.notSent.isEmpty());
        testdb::exec("drop table emladr_odeslano");
        testdb::exec("rename table stary to emladr_odeslano");
    }

    void csvOpensInPython_data() {
        QTest::addColumn<int>("encoding");
        QTest::addColumn<QString>("pythonEncoding");
        QTest::newRow("Windows-1250") << int(CsvEncoding::Windows1250) << "cp1250";
        QTest::newRow("UTF-8 with a mark") << int(CsvEncoding::Utf8WithMark) << "utf-8-sig";
    }
    void csvOpensInPython() {
        QFETCH(int, encoding);
        QFETCH(QString, pythonEncoding);
        const CampaignOverview o = LoadCampaignOverview(testdb::admin(), kTyp, kLabel);
        QTemporaryDir dir;
        const QString path = dir.filePath("nedoručené.csv");
        SaveNotSentCsv(path, o.notSent, CsvEncoding(encoding));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QCOMPARE(bytes.startsWith("\xEF\xBB\xBF"), encoding == int(CsvEncoding::Utf8WithMark));
        // Python reads it back row by row: one JSON list per line.
        QProcess python;
        python.start("python3", {"-c",
                                 "import csv, json, sys\n"
                                 "with open(sys.argv[1], newline='', encoding=sys.argv[2]) as f:\n"
                                 "    for row in csv.reader(f, delimiter=';'):\n"
                                 "        print(json.dumps(row, ensure_ascii=True))\n",
                                 path, pythonEncoding});
        QVERIFY(python.waitForFinished(20000));
        QCOMPARE(python.exitCode(), 0);
        const QList<QByteArray> lines = python.readAllStandardOutput().trimmed().split('\n');
        QCOMPARE(lines.size(), o.notSent.size() + 1);
        const auto row = [&](int i) {
            return QJsonDocument::fromJson("{\"r\":" + lines[i] + "}").object()["r"].toArray();
        };
        QCOMPARE(row(0).toVariantList(),
                 (QVariantList{"e-mail", "stav", QString("odpověď serveru")}));
        for (int i = 0; i < o.notSent.size(); ++i) {
            const QJsonArray r = row(i + 1);
            QCOMPARE(r.size(), 3);
            const NotSentRow& n = o.notSent[i];
            // A field a spreadsheet would take for a formula starts with an apostrophe.
            QCOMPARE(r[0].toString(), n.email.startsWith('=') ? "'" + n.email : n.email);
            QCOMPARE(r[1].toString(), StatusCaption(n.stav));
            QCOMPARE(r[2].toString(), n.poznamka);
        }
    }
};

QTEST_GUILESS_MAIN(TestCampaignOverview)
#include "tst_campaignoverview.moc"
