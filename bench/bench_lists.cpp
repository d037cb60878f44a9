// List-build benchmark.
//
// 1. A deterministic generator fills `hotel` with 1,000,000 stays of about 150,000
//    addresses (kept between runs; regenerated when the marker table does not match).
// 2. The hotel show, from the press of "Seznam adres" until the list window is on
//    screen, against the same statements run by the mariadb command-line client on the
//    same server (best of five each, alternating). Goal: ratio 1.10 or less.
// 3. Opening and showing a view of about 150,000 rows in the list window (all kinds of
//    accommodation ticked): time and peak memory, against the client fetching the same
//    select. Goal: ratio 1.5 or less. The peak memory of the opened view against the
//    bytes of the result as the server sent it (the sum of its field lengths): goal 2×
//    or less.
// 4. Scrolling the grid from top to bottom page by page, twice: the time of each repaint
//    (wall time; each page's best of the two passes, the first pass alone, and the first
//    pass's processor time of the thread, which other programs on the machine stretch
//    less). Goal: none over a 60 Hz frame (16.7 ms), the 99th percentile under 4 ms.
//
// Needs the test server's environment (EMAILING_TEST_DB_HOST, _PORT, _USER, _PASSWORD).
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScrollBar>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "result.h"
#include "schema.h"
#include "testdb.h"
#include "textcodec.h"
#include "tst_lists_support.h"

using namespace liststest;

namespace {

constexpr int kStays = 1000000;
constexpr int kAddresses = 150000;
constexpr quint32 kSeed = 20240501;
constexpr int kScrollPasses = 2;

// A small linear congruential generator: the same stays on every platform.
struct Lcg {
    quint64 state;
    quint32 next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return quint32(state >> 33);
    }
    int below(int n) { return int(next() % quint32(n)); }
};

bool dataPresent() {
    const ResultSet rs = testdb::admin().select(
        "select count(*) from information_schema.tables where table_schema = 'hotel' and "
        "table_name = 'bench_marker'");
    if (rs.value(0, 0).toInt() != 1) return false;
    return testdb::scalar("select concat(seed, '/', stays) from bench_marker") ==
           QStringLiteral("%1/%2").arg(kSeed).arg(kStays);
}

void generate() {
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

// Runs statements through the mariadb command-line client (fed on its standard input in
// Windows-1250, output discarded); gives the wall time in ms.
double clientMs(const QStringList& statements) {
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

// The bytes of a select's result as the server sends it: the sum of its field lengths
// (each value in the connection's Windows-1250, a NULL as nothing).
qint64 resultBytes(const QString& sql) {
    try {
        const ResultSet r = testdb::admin().select(sql);
        qint64 bytes = 0;
        for (int row = 0; row < r.rowCount(); ++row) {
            for (int c = 0; c < r.columnCount(); ++c) {
                if (!r.isNull(row, c)) bytes += cp1250::encode(r.value(row, c)).size();
            }
        }
        return bytes;
    } catch (const std::exception& e) {
        std::printf("  (cannot measure the result: %s)\n", e.what());
        return -1;
    }
}

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

long statusKb(const char* key) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

void resetPeak() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}

// The statements of the last hotel show, as the trace recorded them.
QStringList lastShowStatements() {
    QStringList sent;
    for (const TraceEntry& e : Form1->ZSQLMonitor1.entries()) {
        if (e.category != TraceCategory::Execute) continue;
        if (e.message == QStringLiteral("drop table if exists emladr")) sent.clear();
        sent << e.message;
    }
    return sent;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Program program;
    Responder responder;
    if (!dataPresent()) generate();
    std::printf("hotel: %s stays, %s addresses\n",
                qPrintable(testdb::scalar("select count(*) from hotel")),
                qPrintable(testdb::scalar("select count(distinct email) from hotel")));
    setDoData(QString());
    setStoredPickerDate(QDate(2000, 1, 1));

    // --- The hotel show against the client --------------------------------------------
    double bestShow = 1e18;
    double bestClient = 1e18;
    int rows = 0;
    // "--view" leaves the hotel show out (to look at the view alone).
    const bool showToo = !(argc > 1 && qstrcmp(argv[1], "--view") == 0);
    for (int round = 0; showToo && round < 5; ++round) {
        QElapsedTimer t;
        double shown = 0;
        t.start();
        whileShown(Form1->Button3, [&] {
            shown = double(t.nsecsElapsed()) / 1e6;
            rows = Form2->DataSource1->rowCount();
        });
        const QStringList statements = lastShowStatements();
        const double client = clientMs(statements);
        std::printf(
            "round %d: program %.0f ms, client %.0f ms (%lld statements, %d rows in view)\n",
            round + 1, shown, client, qlonglong(statements.size()), rows);
        bestShow = std::min(bestShow, shown);
        bestClient = std::min(bestClient, client);
    }
    if (!responder.messages.isEmpty()) {
        std::printf("unexpected message: %s\n", qPrintable(responder.messages.first().text));
        return 1;
    }
    if (showToo) {
        std::printf("hotel show: program %.0f ms, client %.0f ms, ratio %.2f (goal 1.10 or less)\n",
                    bestShow, bestClient, bestShow / bestClient);
        bench::printRatio("hotel_show", bestShow, bestClient, "ms", 1.10);
    }

    // --- A view of about 150,000 rows ---------------------------------------------------
    double viewMs = 0;
    long peakKb = 0;
    long rssBeforeKb = 0;
    int viewRows = 0;
    int viewColumns = 1;
    double heldMb = 0;
    QString viewSql;
    std::vector<double> frameMs;
    std::vector<double> frameCpuMs;
    // Each page's best repaint of the passes: a page that stutters every time shows, the
    // moments when a loaded machine gave the processor to another program do not.
    std::vector<double> bestMs;
    whileShown(Form1->Button3, [&] {
        Form2->ubytovanvapartmnech1->trigger();
        // Leave the view closed and its memory released before measuring.
        Form2->ZQuery1->close();
        Form2->DataSource1->refresh();
        QCoreApplication::processEvents();
        rssBeforeKb = statusKb("VmRSS:");
        resetPeak();
        QElapsedTimer t;
        t.start();
        Form2->ostatn1->trigger();  // all three kinds: the whole list
        Form2->DBGrid1->viewport()->repaint();
        viewMs = double(t.nsecsElapsed()) / 1e6;
        peakKb = statusKb("VmHWM:");
        viewRows = Form2->DataSource1->rowCount();
        viewColumns = std::max(1, Form2->ZQuery1->result().columnCount());
        heldMb = double(Form2->ZQuery1->result().heldBytes()) / 1024.0 / 1024.0;
        viewSql = Form2->ZQuery1->text();

        QCoreApplication::processEvents();  // the grid lays out its scroll range
        QScrollBar* bar = Form2->DBGrid1->verticalScrollBar();
        for (int pass = 0; pass < kScrollPasses; ++pass) {
            std::size_t page = 0;
            for (int v = 0;; v += bar->pageStep(), ++page) {
                QElapsedTimer f;
                const double cpu = threadCpuMs();
                f.start();
                bar->setValue(std::min(v, bar->maximum()));
                Form2->DBGrid1->viewport()->repaint();
                const double wall = double(f.nsecsElapsed()) / 1e6;
                const double used = threadCpuMs() - cpu;
                if (pass == 0) {
                    frameMs.push_back(wall);
                    frameCpuMs.push_back(used);
                    bestMs.push_back(wall);
                } else if (page < bestMs.size()) {
                    bestMs[page] = std::min(bestMs[page], wall);
                }
                if (used > 16.7)
                    std::printf(
                        "  pass %d, page %zu (row %d): repaint %.1f ms, processor %.1f ms\n",
                        pass + 1, page + 1, std::min(v, bar->maximum()), wall, used);
                if (v >= bar->maximum()) break;
            }
        }
    });
    double viewClient = 1e18;
    for (int i = 0; i < 3; ++i) viewClient = std::min(viewClient, clientMs({viewSql}));
    std::printf("view of %d rows: program %.0f ms, client %.0f ms, ratio %.2f (goal 1.5 or less)\n",
                viewRows, viewMs, viewClient, viewMs / viewClient);
    bench::printRatio("view_open", viewMs, viewClient, "ms", 1.5);
    const qint64 sent = resultBytes(viewSql);
    const double peakMb = double(peakKb - rssBeforeKb) / 1024.0;
    const double sentMb = double(sent) / 1024.0 / 1024.0;
    std::printf(
        "view of %d rows: peak memory %.1f MB above the %.1f MB before opening; the result as "
        "the server sent it: %.1f MB (%.1f bytes a cell); ratio %.2f (goal 2 or less)\n",
        viewRows, peakMb, double(rssBeforeKb) / 1024.0, sentMb,
        viewRows > 0 ? double(sent) / viewRows / viewColumns : 0.0,
        sent > 0 ? peakMb / sentMb : 0.0);
    std::printf(
        "  (the arrays of the rows reserve %.1f MB of address space; only the part in use "
        "takes memory)\n",
        heldMb);
    bench::printRatio("view_peak_memory", peakMb, sentMb, "MB", 2.0, false, 1);
    const auto report = [](std::vector<double>& ms, const char* what, const char* maxName,
                           const char* p99Name) {
        std::sort(ms.begin(), ms.end());
        double sum = 0;
        for (double x : ms) sum += x;
        const auto slow = std::count_if(ms.begin(), ms.end(), [](double x) { return x > 16.7; });
        const std::size_t n = std::max<std::size_t>(ms.size(), 1);
        const double p99 = ms.empty() ? 0.0 : ms[std::min(n - 1, n * 99 / 100)];
        const double longest = ms.empty() ? 0.0 : ms.back();
        std::printf(
            "scrolling top to bottom (%s): %zu pages, repaint mean %.2f ms, median %.2f ms, 99th "
            "percentile %.2f ms, longest %.2f ms; %lld of them over a 60 Hz frame (16.7 ms)\n",
            what, ms.size(), sum / double(n), ms.empty() ? 0.0 : ms[n / 2], p99, longest,
            qlonglong(slow));
        bench::printResult(maxName, QString::number(longest, 'f', 2) + "ms", {}, NAN,
                           QStringLiteral("<=16.7ms"), longest <= 16.7);
        bench::printResult(p99Name, QString::number(p99, 'f', 2) + "ms", {}, NAN,
                           QStringLiteral("<4ms"), p99 < 4.0);
    };
    report(bestMs, "wall time, each page's best of two passes", "scroll_longest", "scroll_p99");
    report(frameMs, "wall time, first pass", "scroll_longest_1pass", "scroll_p99_1pass");
    report(frameCpuMs, "thread processor time, first pass", "scroll_longest_cpu", "scroll_p99_cpu");
    return 0;
}
