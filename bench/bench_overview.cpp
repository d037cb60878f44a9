// "Přehled kampaně" on a large sent log: the overview of a campaign of 150,000 rows
// beside 1,000,000 rows of 40 older campaigns, with a suppression list of 5,000
// addresses, in a database of its own ("prehled", made once and kept between runs).
//
// Figure: the overview's statements (LoadCampaignOverview, as the window runs them), the
// median of five runs after a first one; the goal is under a second. Baseline: one
// pass over the whole sent log (what any of its statements would cost without the sent
// log's keys), in the same run. Also checks, by EXPLAIN, that no statement of the
// overview reads the sent log whole.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "campaignoverview.h"
#include "database.h"
#include "monitor.h"
#include "result.h"
#include "sentlogschema.h"
#include "suppression.h"
#include "testdb.h"

namespace {

constexpr int kOlderRows = 1000000;
constexpr int kCampaignRows = 150000;
const QString kDatabase = QStringLiteral("prehled");
const QString kTyp = QStringLiteral("emailing_hotel");
const QString kLabel = QStringLiteral("Léto 2027");
constexpr int kVersion = 1;  // of the generated data

bool dataPresent(Connection& c) {
    try {
        return c.select("select version from bench_marker").value(0, 0).toInt() == kVersion;
    } catch (const SqlError&) {
        return false;
    }
}

void generate(Connection& c) {
    std::printf("Generating %d older rows and a campaign of %d ...\n", kOlderRows, kCampaignRows);
    std::fflush(stdout);
    QElapsedTimer t;
    t.start();
    for (const char* table : {"emladr_odeslano", "emladr_odhlaseno", "bench_marker"})
        c.execute(QStringLiteral("drop table if exists ") + QLatin1String(table));
    mailer::sentlogschema::ensureTable(c, QStringLiteral("emladr"));
    mailer::SuppressionList::ensureTable(c);
    // 40 campaigns of 25,000 rows, one a week, of two types.
    c.execute(QStringLiteral(
                  "insert into emladr_odeslano (kampan, typ, vlozeno, email, stav, poznamka, "
                  "odeslano_kdy) select concat('Kampaň ', seq div 25000), if((seq div 25000) % 3 "
                  "= 0, 'emailing_wellness', 'emailing_hotel'), '2025-01-01 08:00:00' + interval "
                  "(seq div 25000) week, concat('host', seq % 150000, '@example', seq % 50, "
                  "'.cz'), case when seq % 100 < 96 then 'odeslano' when seq % 100 < 98 then "
                  "'odmitnuto' else 'potlaceno' end, if(seq % 100 between 96 and 97, '550 5.1.1 "
                  "User unknown', ''), '2025-01-01 08:00:00' + interval (seq div 25000) week + "
                  "interval (seq % 25000) second from seq_0_to_%1")
                  .arg(kOlderRows - 1));
    // The campaign: 40 messages a second for about an hour, every status.
    c.execute(QStringLiteral(
                  "insert into emladr_odeslano (kampan, typ, vlozeno, email, stav, poznamka, "
                  "odeslano_kdy) select %1, %2, '2027-06-01 09:00:00', concat('host', seq, "
                  "'@example', seq % 50, '.cz'), case when seq % 1000 < 970 then 'odeslano' when "
                  "seq % 1000 < 980 then 'odmitnuto' when seq % 1000 < 985 then 'neplatna' when "
                  "seq % 1000 < 987 then 'nejiste' when seq % 1000 < 997 then 'potlaceno' else "
                  "'vraceno' end, if(seq % 1000 between 970 and 979, '550 5.1.1 <host@example.cz>: "
                  "Recipient address rejected: User unknown', ''), '2027-06-01 09:00:00' + "
                  "interval (seq div 40) second from seq_0_to_%3")
                  .arg(Connection::quote(kLabel), Connection::quote(kTyp))
                  .arg(kCampaignRows - 1));
    c.execute(QStringLiteral(
        "insert ignore into emladr_odhlaseno (email, kdy, duvod) select concat('host', seq * 30, "
        "'@example', (seq * 30) % 50, '.cz'), '2027-06-01 09:00:00' + interval seq minute, "
        "if(seq % 4 = 0, 'trvala_chyba', 'odhlaseni') from seq_0_to_4999"));
    c.execute(QStringLiteral("analyze table emladr_odeslano, emladr_odhlaseno"));
    c.execute(QStringLiteral("create table bench_marker (version int)"));
    c.execute(QStringLiteral("insert into bench_marker values (%1)").arg(kVersion));
    std::printf("Generated in %.1f s\n", double(t.elapsed()) / 1000.0);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testdb::admin().execute(QStringLiteral("create database if not exists ") + kDatabase +
                            QStringLiteral(" character set cp1250 collate cp1250_czech_cs"));
    Connection c;
    testdb::configure(c);
    c.setDatabase(kDatabase);
    if (!dataPresent(c)) generate(c);

    // The overview as the window loads it; the statements it sends, for EXPLAIN.
    SqlMonitor monitor;
    monitor.setActive(true);
    c.setMonitor(&monitor);
    QElapsedTimer t;
    t.start();
    mailing::CampaignOverview o = mailing::LoadCampaignOverview(c, kTyp, kLabel);
    const double first = double(t.nsecsElapsed()) / 1e6;
    c.setMonitor(nullptr);
    QStringList statements;
    for (const TraceEntry& e : monitor.entries())
        if (e.category == TraceCategory::Execute && e.message.contains("from emladr_odeslano") &&
            e.message.startsWith("select", Qt::CaseInsensitive))
            statements << e.message;
    std::vector<double> runs;
    for (int i = 0; i < 5; ++i) {
        t.restart();
        o = mailing::LoadCampaignOverview(c, kTyp, kLabel);
        runs.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::vector<double> scans;
    for (int i = 0; i < 3; ++i) {
        t.restart();
        c.select(QStringLiteral("select stav, count(*) from emladr_odeslano group by stav"));
        scans.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::printf(
        "Campaign: %lld rows (%lld sent), %lld not sent, %lld stretches of %d s, "
        "%lld unsubscribed and %lld bounced after; first run %.0f ms\n",
        o.total(), o.count("odeslano"), qlonglong(o.notSent.size()), qlonglong(o.buckets.size()),
        o.bucketSeconds, o.unsubscribedAfter, o.hardBouncesAfter, first);

    // No statement may read the sent log whole (type ALL on it).
    bool keyed = !statements.isEmpty();
    for (const QString& sql : statements) {
        const ResultSet plan = c.select(QStringLiteral("explain ") + sql);
        std::printf("%s\n", qPrintable(sql.simplified()));
        for (int r = 0; r < plan.rowCount(); ++r) {
            const QString table = plan.value(r, QStringLiteral("table"));
            const QString type = plan.value(r, QStringLiteral("type"));
            std::printf("  %s: %s, key %s, rows %s\n", qPrintable(table), qPrintable(type),
                        qPrintable(plan.value(r, QStringLiteral("key"))),
                        qPrintable(plan.value(r, QStringLiteral("rows"))));
            if (type == QLatin1String("ALL") && table != QLatin1String("o")) keyed = false;
        }
    }
    const bool complete = o.total() == kCampaignRows;
    bench::printResult("overview_150k_ms", QString::number(median(runs), 'f', 0) + "ms",
                       QString::number(median(scans), 'f', 0) + "ms", median(runs) / median(scans),
                       "<1000ms", complete && median(runs) < 1000.0);
    bench::printResult("overview_first_ms", QString::number(first, 'f', 0) + "ms", {}, NAN,
                       "<1000ms", complete && first < 1000.0);
    bench::printResult("overview_keys", keyed ? "keyed" : "SCAN", {}, NAN, "keyed", keyed);
    return 0;
}
