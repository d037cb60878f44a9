// List-build benchmark.
//
// 1. A deterministic generator fills `hotel` with 1,000,000 stays of about 150,000
//    addresses (kept between runs; regenerated when the marker table does not match).
// 2. The hotel show, from the press of "Seznam adres" until the list window is on
//    screen, against the same statements run by the mariadb command-line client on the
//    same server (best of five each, alternating). Goal: ratio 1.10 or less.
//    The same show against the SQL a database engineer would write for the same list (the
//    table with its primary key, the newest stay of each address read by its identifik,
//    the date bounds on od): goal 1.5 times that and 100 ms or less.
// 3. Opening and showing a view of about 150,000 rows in the list window (all kinds of
//    accommodation ticked): time and peak memory, against the client fetching the same
//    select. Goal: ratio 1.5 or less. The peak memory of the opened view against the
//    bytes of the result as the server sent it (the sum of its field lengths): goal 2×
//    or less.
// 4. Scrolling the grid from top to bottom page by page, three times: the time of each
//    repaint (wall time; each page's best of the passes, the first pass alone, and the first
//    pass's processor time of the thread, which other programs on the machine stretch
//    less). Goal: none over a 60 Hz frame (16.7 ms), the 99th percentile under 4 ms.
//    A virtual machine on a shared host stops its processors now and then for tens of
//    milliseconds, in the middle of any work, and the thread's processor time counts
//    such a stop as its own. So the first pass's figures have a baseline: a fixed
//    computation of about a millisecond, timed after each repaint of the first pass in
//    the same way (what the machine makes of work that does the same every time). A
//    timer that signals the thread every millisecond shows the stops (a signal that
//    comes late); the first pass is also given without them.
// 5. A tick in the pop-up menu (the view runs again) against the engineer's select of the
//    same rows, and "potvrdit" with 1 % of the addresses corrected, with and without a key
//    on hotel.email, against a temporary table of the corrections and one update join:
//    goal 1.5 times and 100 ms or less each; "potvrdit" also within 1 s (3 s without the
//    key).
//
// Needs the test server's environment (EMAILING_TEST_DB_HOST, _PORT, _USER, _PASSWORD).
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScrollBar>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include "resortdata.h"
#include "result.h"
#include "schema.h"
#include "testdb.h"
#include "textcodec.h"
#include "tst_lists_support.h"

using namespace liststest;
using resort::clientMs;

namespace {

// Three: on a virtual machine that stops some twenty times a pass, two passes once met
// a stop on the same page.
constexpr int kScrollPasses = 3;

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

double monotonicMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The moments when this thread stood still although it had work: a timer signals the
// thread every millisecond, and a signal that comes more than a quarter of a millisecond
// late marks the time in between (less the interval) as a stop. Nothing in the thread's own work
// delays a signal; a stop is the machine's (or another program's) doing.
class StallWatch {
public:
    StallWatch() {
        struct sigaction sa {};
        sa.sa_handler = &StallWatch::tick;
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGRTMIN, &sa, nullptr);
        sigevent ev{};
        ev.sigev_notify = SIGEV_THREAD_ID;
        ev.sigev_signo = SIGRTMIN;
        ev._sigev_un._tid = gettid();
        if (timer_create(CLOCK_MONOTONIC, &ev, &timer_) != 0) return;
        last_ = monotonicMs();
        itimerspec every{};
        every.it_interval.tv_nsec = kIntervalMs * 1000000;
        every.it_value = every.it_interval;
        timer_settime(timer_, 0, &every, nullptr);
        running_ = true;
    }
    ~StallWatch() {
        if (running_) timer_delete(timer_);
        signal(SIGRTMIN, SIG_DFL);
    }
    StallWatch(const StallWatch&) = delete;
    StallWatch& operator=(const StallWatch&) = delete;
    bool running() const { return running_; }

    // Milliseconds of [from, to] (monotonic clock) in which the thread stood still.
    static double stoppedWithin(double from, double to) {
        double sum = 0;
        const int n = std::min(count_.load(), kMaxStops);
        for (int i = n - 1; i >= 0; --i) {
            if (stops_[i].end <= from) break;
            sum += std::max(0.0, std::min(to, stops_[i].end) - std::max(from, stops_[i].begin));
        }
        return sum;
    }
    // The longest stop that began within [from, to].
    static double longestWithin(double from, double to) {
        double longest = 0;
        const int n = std::min(count_.load(), kMaxStops);
        for (int i = 0; i < n; ++i) {
            if (stops_[i].begin >= from && stops_[i].begin <= to)
                longest = std::max(longest, stops_[i].end - stops_[i].begin);
        }
        return longest;
    }

private:
    static constexpr long kIntervalMs = 1;
    static constexpr int kMaxStops = 1 << 16;
    struct Stop {
        double begin;
        double end;
    };
    static void tick(int) {
        const double now = monotonicMs();
        // A signal is normally late by some microseconds; a quarter of the interval more
        // is a stop.
        if (now - last_ > 1.25 * kIntervalMs) {
            const int i = count_.load(std::memory_order_relaxed);
            if (i < kMaxStops) {
                stops_[i] = {last_ + kIntervalMs, now};
                count_.store(i + 1, std::memory_order_release);
            }
        }
        last_ = now;
    }
    static inline volatile double last_ = 0;
    static inline Stop stops_[kMaxStops]{};
    static inline std::atomic<int> count_{0};
    timer_t timer_{};
    bool running_ = false;
};

// A fixed computation: the same work every time.
quint64 fixedWork(int rounds) {
    volatile quint64 x = 0;
    for (int i = 0; i < rounds; ++i) x = x + quint64(i) * quint64(i);
    return x;
}

// The rounds of fixedWork that take about `ms` milliseconds on this machine (the fastest
// of several tries).
int fixedWorkRounds(double ms) {
    constexpr int kRounds = 1 << 16;
    double fastest = 1e18;
    for (int i = 0; i < 30; ++i) {
        const double from = monotonicMs();
        fixedWork(kRounds);
        fastest = std::min(fastest, monotonicMs() - from);
    }
    return std::max(1, int(kRounds * ms / std::max(fastest, 1e-6)));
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
    resort::ensureStays();
    std::printf("hotel: %s stays, %s addresses\n",
                qPrintable(testdb::scalar("select count(*) from hotel")),
                qPrintable(testdb::scalar("select count(distinct email) from hotel")));
    setDoData(QString());
    setStoredPickerDate(QDate(2000, 1, 1));

    // --- The hotel show against the client --------------------------------------------
    double bestShow = 1e18;
    double bestClient = 1e18;
    int rows = 0;
    // "--view" leaves the hotel show out (to look at the view alone), "--steps" everything
    // but the steps beside the engineer's SQL.
    const bool stepsOnly = argc > 1 && qstrcmp(argv[1], "--steps") == 0;
    const bool showToo = !stepsOnly && !(argc > 1 && qstrcmp(argv[1], "--view") == 0);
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
        // The engineer's build: the table with its primary key only, the newest stay of each
        // address read by its identifik, the date bounds on od, then the view.
        double engineer = 1e18;
        for (int round = 0; round < 3; ++round) {
            engineer = std::min(
                engineer,
                clientMs({"drop table if exists emladr_inzenyr",
                          "create table emladr_inzenyr (id int unsigned not null primary key) "
                          "select identifik as id, jmeno, email, poznamka as telefon, oznpokoje, "
                          "email as kemail, od from hotel limit 0",
                          "insert into emladr_inzenyr select h.identifik, h.jmeno, h.email, "
                          "replace(h.poznamka, ' ', ''), h.oznpokoje, h.email, g.od from (select "
                          "max(identifik) as identifik, max(od) as od from hotel where narod = "
                          "'ČR' and email like '%@%' and nechce_infoemail = 'N' and stav = '4' "
                          "and od >= makedate(year(current_date()) - 3, 2) and od < "
                          "current_date() group by email) as g join hotel h on h.identifik = "
                          "g.identifik",
                          "select id, jmeno, email, telefon, oznpokoje from emladr_inzenyr where "
                          "od >= '2000-01-01' and oznpokoje like 'P%' group by email order by "
                          "jmeno"}));
        }
        testdb::exec("drop table if exists emladr_inzenyr");
        std::printf("hotel show: program %.0f ms, the engineer's SQL %.0f ms (best of 3)\n",
                    bestShow, engineer);
        bench::printAgainstEngineer("hotel_build", bestShow, engineer);
    }

    // --- A view of about 150,000 rows ---------------------------------------------------
    if (!stepsOnly) {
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
        // The first pass without the moments when the thread stood still.
        std::vector<double> ownMs;
        // The fixed computation after each repaint of the first pass.
        std::vector<double> fixedMs;
        const int fixedRounds = fixedWorkRounds(1.0);
        double firstPassFrom = 0;
        double firstPassTo = 0;
        bool watched = false;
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
            const StallWatch stalls;
            watched = stalls.running();
            for (int pass = 0; pass < kScrollPasses; ++pass) {
                std::size_t page = 0;
                if (pass == 0) firstPassFrom = monotonicMs();
                for (int v = 0;; v += bar->pageStep(), ++page) {
                    rusage ru0{};
                    getrusage(RUSAGE_THREAD, &ru0);
                    const double cpu = threadCpuMs();
                    const double from = monotonicMs();
                    bar->setValue(std::min(v, bar->maximum()));
                    Form2->DBGrid1->viewport()->repaint();
                    const double to = monotonicMs();
                    const double wall = to - from;
                    const double used = threadCpuMs() - cpu;
                    const double stopped = StallWatch::stoppedWithin(from, to);
                    if (pass == 0) {
                        frameMs.push_back(wall);
                        frameCpuMs.push_back(used);
                        ownMs.push_back(std::max(0.0, wall - stopped));
                        bestMs.push_back(wall);
                        const double fixedFrom = monotonicMs();
                        fixedWork(fixedRounds);
                        fixedMs.push_back(monotonicMs() - fixedFrom);
                    } else if (page < bestMs.size()) {
                        bestMs[page] = std::min(bestMs[page], wall);
                    }
                    rusage ru1{};
                    getrusage(RUSAGE_THREAD, &ru1);
                    if (used > 16.7 || wall > 16.7)
                        std::printf(
                            "  pass %d, page %zu (row %d): repaint %.1f ms, processor %.1f ms, "
                            "the thread stood still %.1f ms of it; faults %ld minor %ld major, "
                            "switches %ld voluntary %ld involuntary\n",
                            pass + 1, page + 1, std::min(v, bar->maximum()), wall, used, stopped,
                            ru1.ru_minflt - ru0.ru_minflt, ru1.ru_majflt - ru0.ru_majflt,
                            ru1.ru_nvcsw - ru0.ru_nvcsw, ru1.ru_nivcsw - ru0.ru_nivcsw);
                    if (v >= bar->maximum()) break;
                }
                if (pass == 0) firstPassTo = monotonicMs();
            }
        });
        double viewClient = 1e18;
        for (int i = 0; i < 3; ++i) viewClient = std::min(viewClient, clientMs({viewSql}));
        std::printf(
            "view of %d rows: program %.0f ms, client %.0f ms, ratio %.2f (goal 1.5 or less)\n",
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
        struct Spread {
            double mean = 0;
            double median = 0;
            double p99 = 0;
            double longest = 0;
            long long slow = 0;  // over a 60 Hz frame
        };
        const auto spread = [](std::vector<double> ms) {
            Spread r;
            if (ms.empty()) return r;
            std::sort(ms.begin(), ms.end());
            for (double x : ms) r.mean += x;
            const std::size_t n = ms.size();
            r.mean /= double(n);
            r.median = ms[n / 2];
            r.p99 = ms[std::min(n - 1, n * 99 / 100)];
            r.longest = ms.back();
            r.slow = std::count_if(ms.begin(), ms.end(), [](double x) { return x > 16.7; });
            return r;
        };
        const auto ms = [](double v) { return QString::number(v, 'f', 2) + QStringLiteral("ms"); };
        const Spread fixed = spread(fixedMs);
        // The figures with the goals; `baseline`: the fixed computation's, for the first pass.
        const auto report = [&](const std::vector<double>& times, const char* what,
                                const char* maxName, const char* p99Name, const Spread* baseline) {
            const Spread r = spread(times);
            std::printf(
                "scrolling top to bottom (%s): %zu pages, repaint mean %.2f ms, median %.2f ms, "
                "99th "
                "percentile %.2f ms, longest %.2f ms; %lld of them over a 60 Hz frame (16.7 ms)\n",
                what, times.size(), r.mean, r.median, r.p99, r.longest, r.slow);
            if (!maxName) return;
            bench::printResult(maxName, ms(r.longest), baseline ? ms(baseline->longest) : QString(),
                               NAN, QStringLiteral("<=16.7ms"), r.longest <= 16.7);
            bench::printResult(p99Name, ms(r.p99), baseline ? ms(baseline->p99) : QString(), NAN,
                               QStringLiteral("<4ms"), r.p99 < 4.0);
        };
        report(bestMs, "wall time, each page's best of three passes", "scroll_longest",
               "scroll_p99", nullptr);
        report(frameMs, "wall time, first pass", "scroll_longest_1pass", "scroll_p99_1pass",
               &fixed);
        report(frameCpuMs, "thread processor time, first pass", "scroll_longest_cpu",
               "scroll_p99_cpu", nullptr);
        std::printf(
            "the baseline: a fixed computation of %.2f ms (median), timed after each repaint of "
            "the "
            "first pass: 99th percentile %.2f ms, longest %.2f ms; %lld of them over 16.7 ms\n",
            fixed.median, fixed.p99, fixed.longest, fixed.slow);
        if (watched) {
            std::printf(
                "the thread stood still during the first pass (a late timer signal) for up to %.1f "
                "ms at a time\n",
                StallWatch::longestWithin(firstPassFrom, firstPassTo));
            report(ownMs, "wall time without the thread's stops, first pass", nullptr, nullptr,
                   nullptr);
        } else {
            std::printf("(no timer for the thread's stops)\n");
        }
    }

    // The steps beside the engineer's SQL come last: the view's memory above is measured
    // after the same work as always (the heap's state before it decides how much of the
    // view takes memory the process did not hold yet).
    // --- A tick in the pop-up menu: the view runs again ----------------------------------
    {
        std::vector<double> program;
        std::vector<double> engineer;
        whileShown(Form1->Button3, [&] {
            for (int i = 0; i < 6; ++i) {
                const bool on = i % 2 == 0;  // apartments ticked, then unticked again
                QElapsedTimer t;
                t.start();
                Form2->ubytovanvapartmnech1->trigger();
                Form2->DBGrid1->viewport()->repaint();
                program.push_back(double(t.nsecsElapsed()) / 1e6);
                engineer.push_back(resort::engineerMs(
                    {QStringLiteral("select id, jmeno, email, telefon, oznpokoje from emladr "
                                    "where od >= '2000-01-01' and (oznpokoje like 'P%'%1) group "
                                    "by email order by jmeno")
                         .arg(on ? QStringLiteral(" or oznpokoje like 'A%'") : QString())}));
            }
        });
        std::sort(program.begin(), program.end());
        std::sort(engineer.begin(), engineer.end());
        const double p = program[program.size() / 2];
        const double e = engineer[engineer.size() / 2];
        std::printf(
            "a tick in the pop-up menu: program %.0f ms, the engineer's SQL %.0f ms "
            "(median of 6)\n",
            p, e);
        bench::printAgainstEngineer("menu_tick", p, e);
    }

    // --- "potvrdit" with 1 % of the addresses corrected ----------------------------------
    const auto hotelEmailKey = [] {
        return testdb::scalar(
                   "select count(*) from information_schema.statistics where "
                   "table_schema = 'hotel' and table_name = 'hotel' and index_name = "
                   "'hotel_email'") != QLatin1String("0");
    };
    // A run interrupted in the middle left the key away, or corrected addresses behind.
    if (!hotelEmailKey()) testdb::exec("alter table hotel add key hotel_email (email)");
    testdb::exec("update hotel set email = substring(email, 2) where email like 'xhost%'");
    for (const bool key : {true, false}) {
        if (!key) testdb::exec("alter table hotel drop key hotel_email");
        std::vector<double> program;
        std::vector<double> engineer;
        qlonglong corrected = 0;
        qlonglong written = 0;
        for (int round = 0; round < 3; ++round) {
            whileShown(Form1->Button3, [&] {
                corrected = qlonglong(testdb::admin().execute(
                    "update emladr set email = concat('x', email) where id % 100 = 7"));
                QElapsedTimer t;
                t.start();
                click(Form2->Button2);
                program.push_back(double(t.nsecsElapsed()) / 1e6);
            });
            written = testdb::scalar(
                          "select count(*) from emladr where kemail like 'xhost%' and "
                          "email = kemail")
                          .toLongLong();
            testdb::exec("update hotel set email = substring(email, 2) where email like 'xhost%'");
            // The same corrections for the engineer, in the same table.
            testdb::exec(
                "update emladr set kemail = substring(kemail, 2) where kemail like "
                "'xhost%'");
            engineer.push_back(resort::engineerMs(
                {"create temporary table opravy (primary key (stare)) select kemail as stare, "
                 "email as nove from emladr where email <> kemail",
                 "update hotel h join opravy o on h.email = o.stare set h.email = o.nove",
                 "update emladr set kemail = email", "drop temporary table opravy"}));
            testdb::exec("update hotel set email = substring(email, 2) where email like 'xhost%'");
        }
        if (!key) testdb::exec("alter table hotel add key hotel_email (email)");
        std::sort(program.begin(), program.end());
        std::sort(engineer.begin(), engineer.end());
        const double p = program[program.size() / 2];
        const double e = engineer[engineer.size() / 2];
        std::printf(
            "\"potvrdit\" with %lld corrections (%lld written back and confirmed), %s "
            "key on hotel.email: program %.0f ms, the engineer's SQL %.0f ms (median "
            "of 3)\n",
            corrected, written, key ? "a" : "no", p, e);
        bench::printAgainstEngineer(key ? "potvrdit_1pct" : "potvrdit_1pct_nokey", p, e);
        bench::printLimit(key ? "potvrdit_1pct_limit" : "potvrdit_1pct_nokey_limit", p,
                          key ? 1000 : 3000, "ms");
    }

    return 0;
}
