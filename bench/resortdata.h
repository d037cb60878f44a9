#pragma once
// The resort with years of data that the list and campaign benchmarks share: 1,000,000
// generated stays of about 150,000 addresses in `hotel` (made once, kept between runs in the
// benchmark's own data folder), a sent log of 1,000,000 rows of 20 earlier hotel campaigns,
// and the ways to time the SQL that a database engineer would write for the same result.
#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cstdio>

#include "database.h"
#include "testdb.h"
#include "textcodec.h"

namespace resort {

constexpr int kStays = 1000000;
constexpr int kAddresses = 150000;
constexpr quint32 kSeed = 20240501;
constexpr int kOldCampaigns = 20;
constexpr int kOldSentRows = 1000000;

// A small linear congruential generator: the same stays on every platform.
struct Lcg {
    quint64 state;
    quint32 next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return quint32(state >> 33);
    }
    int below(int n) { return int(next() % quint32(n)); }
};

inline bool tablePresent(const QString& table) {
    return testdb::scalar(
               "select count(*) from information_schema.tables where table_schema = "
               "'hotel' and table_name = " +
               Connection::quote(table)) == QLatin1String("1");
}

inline bool staysPresent() {
    if (!tablePresent(QStringLiteral("bench_marker"))) return false;
    return testdb::scalar("select concat(seed, '/', stays) from bench_marker") ==
           QStringLiteral("%1/%2").arg(kSeed).arg(kStays);
}

// The stays: most guests Czech, a few refusing e-mails, most stays in state 4, starts
// spread over the last three years, rooms, apartments and cabins.
inline void generateStays() {
    std::printf("Generating %d stays of about %d addresses ...\n", kStays, kAddresses);
    std::fflush(stdout);
    QElapsedTimer t;
    t.start();
    testdb::recreateDatabase();
    testdb::createResortTables();
    static const char* names[] = {"Novák",  "Svoboda", "Novotný", "Dvořák", "Černý", "Procházka",
                                  "Kučera", "Veselý",  "Horák",   "Němec",  "Marek", "Pospíšil"};
    const QDate today = QDate::currentDate();
    const int span = today.dayOfYear() + 2 * 365 - 2;  // after 1 January three years back
    Lcg rng{kSeed};
    constexpr int kBatch = 5000;
    for (int first = 1; first <= kStays; first += kBatch) {
        QString sql = QStringLiteral(
            "insert into hotel (identifik, jmeno, email, poznamka, oznpokoje, od, narod, "
            "nechce_infoemail, stav) values ");
        for (int id = first; id < first + kBatch && id <= kStays; ++id) {
            const int a = rng.below(kAddresses);
            const int kind = rng.below(100);
            const QString room = kind < 60   ? QStringLiteral("P%1").arg(rng.below(300))
                                 : kind < 85 ? QStringLiteral("A%1").arg(rng.below(40))
                                 : kind < 95 ? QStringLiteral("C%1").arg(rng.below(30))
                                             : QString();
            const QDateTime od(today.addDays(-1 - rng.below(span)),
                               QTime(rng.below(24), rng.below(60)));
            if (id != first) sql += u',';
            sql += QStringLiteral("(%1,'%2 %3','host%4@example%5.cz','+420 %6 %7','%8','%9',")
                       .arg(id)
                       .arg(QString::fromUtf8(names[a % 12]))
                       .arg(a)
                       .arg(a)
                       .arg(a % 50)
                       .arg(100 + rng.below(900))
                       .arg(100000 + rng.below(900000))
                       .arg(room, od.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
            sql += QStringLiteral("'%1','%2','%3')")
                       .arg(rng.below(100) < 92 ? QStringLiteral("ČR") : QStringLiteral("SK"))
                       .arg(rng.below(100) < 96 ? QStringLiteral("N") : QStringLiteral("A"))
                       .arg(rng.below(100) < 90 ? QStringLiteral("4") : QStringLiteral("3"));
        }
        testdb::exec(sql);
    }
    testdb::exec("create table bench_marker (seed int unsigned, stays int unsigned)");
    testdb::exec(QStringLiteral("insert into bench_marker values (%1, %2)").arg(kSeed).arg(kStays));
    std::printf("  generated in %.1f s\n", double(t.elapsed()) / 1000.0);
}

inline void ensureStays() {
    if (!staysPresent()) generateStays();
}

// The label of an earlier campaign (1 to kOldCampaigns).
inline QString oldCampaign(int n) {
    return QStringLiteral("Kampaň %1").arg(n);
}

// The sent log as the mailer keeps it (made by `create`, the mailer's own definition),
// holding 1,000,000 rows of 20 earlier hotel campaigns of 50,000 addresses each, many of
// them guests of the list. Made anew when it holds anything else.
template <typename Create>
void ensureOldSentLog(Create create) {
    // The marker says that the log was made here, as the mailer defines it.
    if (tablePresent(QStringLiteral("emladr_odeslano")) &&
        tablePresent(QStringLiteral("bench_sentlog_marker")) &&
        testdb::scalar("select concat(sent, '/', campaigns) from bench_sentlog_marker") ==
            QStringLiteral("%1/%2").arg(kOldSentRows).arg(kOldCampaigns) &&
        testdb::scalar("select count(*) from emladr_odeslano") == QString::number(kOldSentRows))
        return;
    std::printf("Generating a sent log of %d rows of %d campaigns ...\n", kOldSentRows,
                kOldCampaigns);
    std::fflush(stdout);
    QElapsedTimer t;
    t.start();
    testdb::exec("drop table if exists emladr_odeslano");
    create();
    const int perCampaign = kOldSentRows / kOldCampaigns;
    for (int c = 1; c <= kOldCampaigns; ++c) {
        testdb::exec(
            QStringLiteral(
                "insert into emladr_odeslano (kampan, typ, vlozeno, email) select %1, "
                "'emailing_hotel', timestamp('2021-01-04 10:00:00') + interval %2 day, "
                "concat('host', (seq * 7919 + %3) mod %4, '@example', ((seq * 7919 + %3) mod %4) "
                "mod 50, '.cz') from seq_0_to_%5")
                .arg(Connection::quote(oldCampaign(c)))
                .arg(c * 40)
                .arg(c * 104729)
                .arg(kAddresses)
                .arg(perCampaign - 1));
    }
    testdb::exec("analyze table emladr_odeslano");
    testdb::exec("drop table if exists bench_sentlog_marker");
    testdb::exec("create table bench_sentlog_marker (sent int unsigned, campaigns int unsigned)");
    testdb::exec(QStringLiteral("insert into bench_sentlog_marker values (%1, %2)")
                     .arg(kOldSentRows)
                     .arg(kOldCampaigns));
    std::printf("  generated in %.1f s\n", double(t.elapsed()) / 1000.0);
}

// Runs statements through the mariadb command-line client (fed on its standard input in
// Windows-1250, output discarded); gives the wall time in ms.
inline double clientMs(const QStringList& statements) {
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QStringList args = {"--no-defaults",
                              "-h" + QString::fromLocal8Bit(qgetenv("EMAILING_TEST_DB_HOST")),
                              "-P" + QString::fromLocal8Bit(qgetenv("EMAILING_TEST_DB_PORT")),
                              "-u" + QString::fromLocal8Bit(qgetenv("EMAILING_TEST_DB_USER")),
                              "-p" + QString::fromLocal8Bit(qgetenv("EMAILING_TEST_DB_PASSWORD")),
                              "--default-character-set=cp1250",
                              "hotel"};
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral("mariadb"), args);
    p.waitForStarted();
    p.write(cp1250::encode(statements.join(QStringLiteral(";\n")) + QStringLiteral(";\n")));
    p.closeWriteChannel();
    p.waitForFinished(-1);
    const double ms = double(t.nsecsElapsed()) / 1e6;
    if (p.exitCode() != 0) std::printf("  (the client failed: exit code %d)\n", p.exitCode());
    return ms;
}

// The engineer's statements on a connection of their own in this process (a select's rows
// read whole); the wall time in ms.
inline double engineerMs(const QStringList& statements) {
    static Connection* c = [] {
        static Connection conn;
        testdb::configure(conn);
        return &conn;
    }();
    QElapsedTimer t;
    t.start();
    for (const QString& s : statements) {
        if (s.trimmed().startsWith(QLatin1String("select"), Qt::CaseInsensitive)) {
            c->select(s);
        } else {
            c->execute(s);
        }
    }
    return double(t.nsecsElapsed()) / 1e6;
}

}  // namespace resort
