// Campaign benchmark on a resort with years of data: the 1,000,000 generated stays of the
// list benchmark (about 150,000 guests in the hotel list, all kinds of accommodation
// ticked) and a sent log of 1,000,000 rows of 20 earlier hotel campaigns (resortdata.h).
// Each step is timed beside the SQL that a database engineer would write for the same
// result, on the same server in the same run; goal 1.5 times that and 100 ms or less:
//
// 1. The campaign label dialog, from its show until it is on the screen with the list of
//    campaigns, against the engineer's select of each label's latest time stamp.
// 2. The mailing dialog's count of the addresses already sent under the label and the
//    deletion of them from the list, for a label with none, half and all of the list
//    sent, against a semi-join count and a deletion joined with the label's rows.
// 3. The progress poll while the mailer runs: reading the mailer's progress file
//    prubeh.ini, against the engineer's count of the label's rows by the sent log's key
//    (the former poll, the count statement every second, printed for comparison).
// 4. The mailer's peak memory at 150,000 recipients (a campaign stopped once it sends)
//    against the mariadb client holding the rows of the mailer's selection: goal 2 times or
//    less. Each figure is the program's own peak as it ends (child.h), not the rusage of
//    wait4, which starts from this benchmark's own peak.
// 5. The resume of a campaign killed half-way (the first half recorded under its label, the
//    mailer killed once it recorded more): the time from the mailer's start to its first
//    new record, against the engineer's selection of the recipients left.
// 6. The longest stall of the user interface while the mailing dialog runs a campaign of
//    150,000 recipients with the real mailer into smtp-sink (to its end, or for `seconds`
//    and then "zastavit"), against the same timer in an idle event loop: goal 100 ms or
//    less.
//    The longest stall from "pokračovat" until the campaign run starts (counts and
//    deletion) is printed too.
//
//   bench_campaign [seconds]     (database from EMAILING_TEST_DB_*; 0 or nothing: the
//                                 campaign runs to its end)
#include <pwd.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "campaignlabeldialog.h"
#include "campaignstatements.h"
#include "child.h"
#include "mailingdialog.h"
#include "mailingsettings.h"
#include "modaldriver.h"
#include "resortdata.h"
#include "result.h"
#include "sentlogschema.h"
#include "smtpserver.h"
#include "tst_lists_support.h"

using namespace liststest;

namespace {

const QString kTyp = QStringLiteral("emailing_hotel");

[[noreturn]] void die(const QString& text) {
    std::fprintf(stderr, "bench_campaign: %s\n", qPrintable(text));
    std::exit(1);
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double msSince(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

qlonglong number(const QString& sql) {
    return testdb::scalar(sql).toLongLong();
}

// A program started in a folder, its output thrown away; waited for with its own peak
// memory (child.h).
class Child : public bench::Child {
public:
    explicit Child(const QString& program, const QStringList& args, const QString& dir)
        : bench::Child(program, args, dir) {
        if (!started()) die(error());
    }
};

QString clientProgram() {
    return QStringLiteral("/usr/bin/mariadb");
}

QStringList clientArgs(const QString& sql) {
    return {"--no-defaults",
            "-h" + qEnvironmentVariable("EMAILING_TEST_DB_HOST"),
            "-P" + qEnvironmentVariable("EMAILING_TEST_DB_PORT"),
            "-u" + qEnvironmentVariable("EMAILING_TEST_DB_USER"),
            "-p" + qEnvironmentVariable("EMAILING_TEST_DB_PASSWORD"),
            "--default-character-set=utf8mb4",
            "hotel",
            "-e",
            sql};
}

// The longest pause between the runs of a timer of this thread (less its interval): how
// long the user interface stood still.
class StallTimer {
public:
    explicit StallTimer(int intervalMs = 10) : interval_(intervalMs) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const double now = msSince(clock_);
            if (counting_ && last_ >= 0) longest_ = std::max(longest_, now - last_ - interval_);
            last_ = now;
        });
        clock_.start();
        timer_.start(interval_);
    }
    // Counts the pauses from now on (or no more).
    void count(bool on) {
        counting_ = on;
        last_ = -1;
    }
    double longest() const { return longest_; }
    void reset() { longest_ = 0; }

private:
    int interval_;
    QTimer timer_;
    QElapsedTimer clock_;
    double last_ = -1;
    double longest_ = 0;
    bool counting_ = false;
};

// Lets the event loop run for a while, as a program waiting for the user does.
void idle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents, 50);
}

// A JPEG complete in structure (the mailer checks it): APP0, SOF0, SOS, data without 0xFF,
// EOI; a small message.
QByteArray picture() {
    QByteArray p = QByteArray::fromHex(
        "ffd8ffe000104a46494600010100000100010000ffc0000b080001000101011100"
        "ffda000801010000003f00");
    while (p.size() < 2000) p.append(char(QRandomGenerator::global()->bounded(255)));
    p.append(QByteArray::fromHex("ffd9"));
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int stallSeconds = argc > 1 ? std::max(0, atoi(argv[1])) : 0;
    Program program;
    Responder responder;
    resort::ensureStays();
    // Labels that an interrupted run of this benchmark left.
    if (resort::tablePresent(QStringLiteral("emladr_odeslano")))
        testdb::exec("delete from emladr_odeslano where kampan not like 'Kampaň %'");
    resort::ensureOldSentLog([] { mailer::sentlogschema::ensureTable(testdb::admin(), "hotel"); });

    // --- The hotel list: every kind of accommodation, confirmed ------------------------
    setDoData(QString());
    setStoredPickerDate(QDate(2000, 1, 1));
    whileShown(Form1->Button3, [&] {
        Form2->ubytovanvapartmnech1->trigger();
        Form2->ostatn1->trigger();
        click(Form2->Button2);
    });
    if (!Form1->confirmations.confirmed(listtype::hotel)) die("the hotel list was not confirmed");
    const QString condition = Form2->HotelCondition();
    const qlonglong listed = number("select count(*) from emladr");
    std::printf("hotel list: %lld guests; sent log: %lld rows of %lld campaigns\n", listed,
                number("select count(*) from emladr_odeslano"),
                number("select count(distinct kampan) from emladr_odeslano"));
    const mailing::RecipientSource source{QStringLiteral("emladr"), QStringLiteral("email"),
                                          condition};
    const mailing::SentLogAddress logAddress = mailing::ReadSentLogAddress(Form1->well, source);

    // --- 1. The campaign label dialog ------------------------------------------------
    {
        std::vector<double> shown;
        std::vector<double> engineer;
        std::vector<double> before;
        int rows = 0;
        for (int round = 0; round < 5; ++round) {
            ModalDriver driver;
            QElapsedTimer t;
            driver.whenShown(Form3, [&] {
                shown.push_back(msSince(t));
                rows = Form3->DBGrid1->rowCount();
                click(Form3->Button2);
            });
            Form3->typ = kTyp;
            Form3->Edit1->clear();
            t.start();
            Form3->showModal();
            engineer.push_back(
                resort::engineerMs({"select kampan, max(vlozeno) from emladr_odeslano where typ = "
                                    "'emailing_hotel' group by typ, kampan"}));
            before.push_back(resort::engineerMs(
                {"select kampan as 'označení', kampan as nazev, typ, vlozeno, vlozeno as "
                 "'vloženo' from emladr_odeslano where typ = 'emailing_hotel' group by kampan, "
                 "typ order by kampan, typ"}));
        }
        std::printf(
            "campaign label dialog (%d campaigns): shown in %.1f ms, the engineer's "
            "SQL %.1f ms (the list's statement before: %.0f ms; medians of 5)\n",
            rows, median(shown), median(engineer), median(before));
        bench::printAgainstEngineer("label_dialog", median(shown), median(engineer));
    }

    // --- 2. Sent count and deletion -------------------------------------------------
    testdb::exec("drop table if exists emladr_zaloha");
    testdb::exec("create table emladr_zaloha like emladr");
    testdb::exec("insert into emladr_zaloha select * from emladr");
    const auto restoreList = [] {
        testdb::exec("delete from emladr");
        testdb::exec("insert into emladr select * from emladr_zaloha");
    };
    testdb::exec(
        "insert into emladr_odeslano (kampan, typ, vlozeno, email) select 'Polovina', "
        "'emailing_hotel', '2025-01-10 10:00:00', email from emladr where id % 2 = 0");
    testdb::exec(
        "insert into emladr_odeslano (kampan, typ, vlozeno, email) select 'Celá', "
        "'emailing_hotel', '2025-02-10 10:00:00', email from emladr");
    double oldPollMs = 0;
    for (const auto& [label, share, name] : {std::tuple{QStringLiteral("Nová"), 0, "0"},
                                             std::tuple{QStringLiteral("Polovina"), 50, "50"},
                                             std::tuple{QStringLiteral("Celá"), 100, "100"}}) {
        // The engineer counts with a semi-join, which the server reads from whichever side is
        // smaller, and deletes through a join with the label's rows.
        const QString engineerCount =
            QStringLiteral(
                "select count(*) from emladr where (%2) and email in (select email "
                "from emladr_odeslano where kampan = %1)")
                .arg(Connection::quote(label), condition);
        const QString engineerDelete =
            QStringLiteral(
                "delete e from emladr e join emladr_odeslano s on s.email = e.email "
                "and s.kampan = %1 where %2")
                .arg(Connection::quote(label), condition);
        std::vector<double> count;
        std::vector<double> countEngineer;
        qlonglong sent = 0;
        for (int round = 0; round < 5; ++round) {
            Query q(Form1->well);
            q.setSql(mailing::SentCountStatement(source, label, logAddress));
            QElapsedTimer t;
            t.start();
            q.open();
            count.push_back(msSince(t));
            sent = q.fieldByName(0, QStringLiteral("pocet")).toLongLong();
            countEngineer.push_back(resort::engineerMs({engineerCount}));
        }
        std::vector<double> deletion;
        std::vector<double> deletionEngineer;
        for (int round = 0; round < 3; ++round) {
            restoreList();
            Query q(Form1->well);
            q.setSql(mailing::DeleteSentStatement(source, label, logAddress));
            QElapsedTimer t;
            t.start();
            q.execSql();
            deletion.push_back(msSince(t));
            restoreList();
            deletionEngineer.push_back(resort::engineerMs({engineerDelete}));
        }
        restoreList();
        if (share == 50) oldPollMs = median(count);
        std::printf(
            "%d %% sent (%lld of %lld): the count %.0f ms, the engineer's %.0f ms "
            "(median of 5); the deletion %.0f ms, the engineer's %.0f ms (best of 3)\n",
            share, sent, listed, median(count), median(countEngineer),
            *std::min_element(deletion.begin(), deletion.end()),
            *std::min_element(deletionEngineer.begin(), deletionEngineer.end()));
        bench::printAgainstEngineer(qPrintable(QStringLiteral("sent_count_%1pct").arg(name)),
                                    median(count), median(countEngineer));
        bench::printAgainstEngineer(
            qPrintable(QStringLiteral("sent_delete_%1pct").arg(name)),
            *std::min_element(deletion.begin(), deletion.end()),
            *std::min_element(deletionEngineer.begin(), deletionEngineer.end()));
    }

    // --- The mailing folder, the SMTP sink --------------------------------------------
    const QString appDir = program.appDir();
    ProgramFixture::writeConnectionSettings(appDir + "hotelemailing.INI");
    const QString dir = mailing::MailingDir(kTyp);
    QDir().mkpath(dir);
    QFile::remove(dir + "/emailing");
    if (!QFile::link(QStringLiteral(EMAILING_MAILER_EXE), dir + "/emailing"))
        die("cannot link the mailer");
    {
        QFile f(dir + "/obrazek.jpg");
        if (!f.open(QIODevice::WriteOnly)) die("cannot write the picture");
        f.write(picture());
    }
    const int first = 26150 + SmtpServer::portOffset();
    const int port = loopback::freePort(first, first + 50);
    if (!port) die(QStringLiteral("no free port in %1-%2").arg(first).arg(first + 49));
    QProcess sink;
    QStringList sinkArgs;
    if (::geteuid() == 0) sinkArgs << "-u" << QString::fromLocal8Bit(getpwuid(0)->pw_name);
    sinkArgs << QStringLiteral("127.0.0.1:%1").arg(port) << "256";
    sink.start(qEnvironmentVariable("EMAILING_SMTP_SINK", "/usr/sbin/smtp-sink"), sinkArgs);
    if (!sink.waitForStarted()) die("smtp-sink did not start");
    for (int i = 0; i < 100 && !loopback::portAccepts(port); ++i) QThread::msleep(50);
    const QString ini = mailing::SettingsPath(kTyp);
    const auto set = [&](const char* section, const char* key, const QString& value) {
        profile::writeString(ini, section, key, value);
    };
    set("Email", "Predmet", "Podzimní pobyty");
    set("Email", "Picture", "obrazek.jpg");
    set("Email", "Proklik", "https://hotel.example/akce");
    set("Email", "Kontrolni", "kontrola@hotel.example");
    set("Data", "Tabulka", "emladr");
    set("Data", "Sloupec", "email");
    set("Data", "Podminka", condition);
    set("Kampan", "Typ", kTyp);
    set("Smtp", "Server", "127.0.0.1");
    set("Smtp", "Port", QString::number(port));
    set("Smtp", "Zabezpeceni", "none");
    set("Smtp", "Odesilatel", "info@hotel.example");
    set("Smtp", "JmenoOdesilatele", "Hotel Šumava");
    set("Smtp", "Spojeni", "4");
    const auto campaign = [&](const QString& label) {
        set("Kampan", "Nazev", label);
        set("Kampan", "Vlozeno", "2025-09-20 14:05:09");
        QFile::remove(dir + "/emailing.stop");
    };
    const auto recorded = [](const QString& label) {
        return number("select count(*) from emladr_odeslano where kampan = " +
                      Connection::quote(label));
    };
    // Waits until the label has at least `rows` rows (or the time is up).
    const auto waitForRecords = [&](const QString& label, qlonglong rows) {
        QElapsedTimer t;
        t.start();
        while (recorded(label) < rows && t.elapsed() < 600000) QThread::msleep(20);
        return recorded(label) >= rows;
    };
    const auto stopMailer = [&](Child& mailer) {
        QFile stop(dir + "/emailing.stop");
        if (stop.open(QIODevice::WriteOnly)) stop.write("stop\r\n");
        stop.close();
        const double peak = mailer.wait();
        QFile::remove(dir + "/emailing.stop");
        return peak;
    };

    // --- 3. The progress poll ---------------------------------------------------------
    {
        // The progress file as the mailer leaves it after a short run.
        campaign("Průběh");
        Child mailer(dir + "/emailing", {}, dir);
        if (!waitForRecords("Průběh", 50)) die("the mailer records nothing");
        stopMailer(mailer);
        const QString progress = dir + "/prubeh.ini";
        if (!QFile::exists(progress)) die("the mailer left no prubeh.ini");
        std::vector<double> file;
        std::vector<double> engineer;
        for (int round = 0; round < 21; ++round) {
            QElapsedTimer t;
            t.start();
            const QString step = profile::readString(progress, "Prubeh", "Krok", "");
            const qlonglong total =
                profile::readString(progress, "Prubeh", "Celkem", "").toLongLong();
            const qlonglong done =
                profile::readString(progress, "Prubeh", "Zpracovano", "").toLongLong();
            file.push_back(msSince(t));
            if (round == 0)
                std::printf("  (prubeh.ini: \"%s\", %lld of %lld)\n", qPrintable(step), done,
                            total);
            if (round % 4 == 0)
                engineer.push_back(resort::engineerMs(
                    {"select count(*) from emladr_odeslano where typ = 'emailing_hotel' and "
                     "kampan = 'Polovina'"}));
        }
        std::printf(
            "progress poll: reading prubeh.ini %.2f ms, the engineer's count of the "
            "label's rows by key %.1f ms; the count statement polled before %.0f ms\n",
            median(file), median(engineer), oldPollMs);
        bench::printAgainstEngineer("progress_poll", median(file), median(engineer));
    }

    // --- 4. The mailer's peak memory at 150,000 recipients -------------------------------
    {
        const QString label = QStringLiteral("Paměť");
        campaign(label);
        Child mailer(dir + "/emailing", {}, dir);
        if (!waitForRecords(label, 300)) die("the mailer records nothing");
        const double mailerMb = stopMailer(mailer);
        const QString selection =
            QStringLiteral(
                "select emladr.email as email, sent_log.odeslano_email is not null as hotovo, "
                "sent_log.odeslano_stav as stav, emladr.jmeno as jmeno from emladr left join "
                "(select email as odeslano_email, min(stav) as odeslano_stav from "
                "emladr_odeslano where kampan = %1 group by odeslano_email) as sent_log on "
                "sent_log.odeslano_email = emladr.email where (%2) and emladr.email is not null "
                "and emladr.email <> ''")
                .arg(Connection::quote(label), condition);
        Child client(clientProgram(), clientArgs(selection), dir);
        const double clientMb = client.wait();
        std::printf(
            "mailer's peak memory with %lld recipients: %.1f MB; the mariadb client "
            "holding the rows of its selection: %.1f MB\n",
            listed, mailerMb, clientMb);
        bench::printRatio("mailer_peak_memory", mailerMb, clientMb, "MB", 2.0, false, 1);
    }

    // --- 5. The resume of a killed campaign ---------------------------------------------
    {
        const QString label = QStringLiteral("Obnova");
        testdb::exec(
            "insert into emladr_odeslano (kampan, typ, vlozeno, email) select "
            "'Obnova', 'emailing_hotel', '2025-09-20 14:05:09', email from emladr "
            "where id % 2 = 1");
        const qlonglong half = recorded(label);
        campaign(label);
        {
            Child killed(dir + "/emailing", {}, dir);
            if (!waitForRecords(label, half + 200)) die("the mailer records nothing");
            killed.kill();
            killed.wait();
        }
        Connection watch;
        testdb::configure(watch);
        const qlonglong last =
            watch.select("select max(id) from emladr_odeslano").value(0, 0).toLongLong();
        QElapsedTimer t;
        t.start();
        Child mailer(dir + "/emailing", {}, dir);
        double firstRecord = -1;
        while (t.elapsed() < 600000) {
            if (watch.select("select max(id) from emladr_odeslano").value(0, 0).toLongLong() >
                last) {
                firstRecord = msSince(t);
                break;
            }
            QThread::msleep(5);
        }
        stopMailer(mailer);
        if (firstRecord < 0) die("the resumed mailer records nothing");
        const double engineer = resort::engineerMs(
            {QStringLiteral("select e.email, e.jmeno from emladr e left join (select distinct "
                            "email from emladr_odeslano where kampan = %1) s on s.email = "
                            "e.email where s.email is null and (%2)")
                 .arg(Connection::quote(label), condition)});
        std::printf(
            "resume of a campaign killed after %lld of %lld records: the first new "
            "record %.0f ms after the start; the engineer's selection of the recipients "
            "left %.0f ms\n",
            recorded(label), listed, firstRecord, engineer);
        bench::printAgainstEngineer("resume_first_record", firstRecord, engineer);
    }

    // --- 6. The user interface during a campaign ---------------------------------------
    {
        StallTimer stalls;
        stalls.count(true);
        idle(3000);
        const double idleStall = stalls.longest();
        stalls.count(false);
        stalls.reset();
        double beforeRun = 0;
        double duringRun = 0;
        double ranFor = 0;
        bool running = false;
        bool ended = false;
        QElapsedTimer runClock;
        const QString label = QStringLiteral("Plynulost");
        const QString picturePath = dir + "/obrazek.jpg";
        responder.answers = {ui::mrOk};  // "Kontrolní email zkontrolován?"
        responder.files.push_back(picturePath);
        ModalDriver driver;
        driver.whenShown(Form12, [&] {
            Form12->suiEdit1->setText("Podzimní pobyty");
            QTest::mouseClick(Form12->JvFilenameEdit1->button(), Qt::LeftButton);
            Form12->suiEdit2->setText("kontrola@hotel.example");
            Form12->suiEdit3->setText("https://hotel.example/akce");
            stalls.count(true);
            click(Form12->suiButton1);
        });
        driver.whenShown(Form3, [&] {
            Form3->Edit1->setText(label);
            click(Form3->Button1);
            stalls.reset();
        });
        // Watches for the campaign run: its status line shows while the mailer runs.
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            const bool now = Form12 && Form12->Label5->isVisible();
            if (now && !running) {
                beforeRun = stalls.longest();
                stalls.reset();
                runClock.start();
            }
            if (now && stallSeconds > 0 && runClock.isValid() &&
                runClock.elapsed() > stallSeconds * 1000 && Form12->suiButton2->isEnabled()) {
                click(Form12->suiButton2);  // "zastavit"
            }
            if (!now && running) {
                duringRun = stalls.longest();
                ranFor = msSince(runClock) / 1000.0;
                ended = true;
            }
            running = now;
            // A campaign stopped before its end leaves the dialog open: "zrušit" closes it.
            if (ended && Form12->isVisible() && Form12->suiButton2->isEnabled() &&
                Form12->suiButton2->text() == QStringLiteral("zrušit"))
                click(Form12->suiButton2);
        });
        watch.start(20);
        click(Form1->Button1);  // "Pro Hotel"
        watch.stop();
        // The run ended inside the dialog's "pokračovat", which closed it right away.
        if (running && !ended) {
            duringRun = stalls.longest();
            ranFor = msSince(runClock) / 1000.0;
        }
        stalls.count(false);
        std::printf(
            "user interface during a campaign of %lld recipients (%lld sent in %.0f s%s): "
            "longest stall %.0f ms; from \"pokračovat\" to the run (control run, counts, "
            "deletion) %.0f ms; an idle event loop %.0f ms\n",
            listed, recorded(label), ranFor, stallSeconds > 0 ? ", then stopped" : "", duringRun,
            beforeRun, idleStall);
        for (const QString& text : responder.texts()) std::printf("  (%s)\n", qPrintable(text));
        bench::printResult("ui_stall_campaign", QString::number(duringRun, 'f', 0) + "ms",
                           QString::number(idleStall, 'f', 0) + "ms",
                           idleStall > 0 ? duringRun / idleStall : NAN, "<=100ms",
                           duringRun <= 100);
    }

    testdb::exec("delete from emladr_odeslano where kampan not like 'Kampaň %'");
    testdb::exec("drop table if exists emladr_zaloha");
    sink.terminate();
    sink.waitForFinished(3000);
    return 0;
}
