// Speed of the mailer: a campaign of 2,000 recipients sent to postfix's smtp-sink on
// loopback, recording every message in emladr_odeslano, against postfix's smtp-source
// sending 2,000 messages of the same size to the same sink in the same run; once over
// one kept-open connection (smtp-source -s 1 -d) and once over four (-s 4 -d). Each
// time it also times the mailer's SMTP client alone over as many connections, without
// records, reads the mailer's account of its records from its log, and with one
// connection times a committed insert, so that the gap shows. Then the same with a 1 MB
// PDF attached to every message ([Email] Prilohy): 200 messages over one connection against
// smtp-source sending 200 of the same size, and the time the mailer takes to make one
// message with the attachment against one without (the attachment is encoded once per
// run, so the two should cost the same).
//
//   bench_mailer [rounds]      (database from EMAILING_TEST_DB_*; median of the rounds,
//                               default 5, the two programs taking turns)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "database.h"
#include "message.h"
#include "profile.h"
#include "result.h"
#include "smtpclient.h"
#include "smtpserver.h"
#include "testdb.h"

namespace {

constexpr int kMessages = 2000;
// Messages of the campaign with an attachment (each about 1.4 MB).
constexpr int kAttachmentMessages = 200;
constexpr int kAttachmentBytes = 1024 * 1024;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

[[noreturn]] void die(const QString& text) {
    std::fprintf(stderr, "bench_mailer: %s\n", qPrintable(text));
    std::exit(1);
}

// A record must be confirmed before the next message completes, so one connection
// cannot go faster than one committed insert at a time. Milliseconds per insert.
double commitTime() {
    testdb::exec("create table if not exists commit_probe like emladr_odeslano");
    constexpr int kInserts = 300;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < kInserts; ++i)
        testdb::exec(QString("insert into commit_probe (kampan, typ, vlozeno, email) values "
                             "('x', 'y', now(), 'host%1@example.com')")
                         .arg(i));
    const double ms = double(t.nsecsElapsed()) / 1e6 / kInserts;
    testdb::exec("drop table commit_probe");
    return ms;
}

// The mailer's own SMTP client alone, in this process: the same messages over
// `connections` kept-open connections (one thread each, sharing the messages as the
// mailer's connections do), nothing recorded. Seconds for all messages.
double curlOnly(int port, const QByteArray& picture, int connections) {
    mailer::MessageContent content;
    content.subject = "Podzimní pobyty v hotelu Šumava";
    content.clickUrl = "https://hotel.example/akce";
    content.picture = picture;
    content.pictureName = "obrazek.jpg";
    content.senderAddress = "info@hotel.example";
    content.senderName = "Hotel Šumava";
    const mailer::MessageTemplate message(content);
    mailer::SmtpSettings smtp;
    smtp.server = "127.0.0.1";
    smtp.port = port;
    smtp.sender = content.senderAddress;
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    QString error;
    std::mutex errorMutex;
    QElapsedTimer t;
    t.start();
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c)
        threads.emplace_back([&] {
            mailer::SmtpClient client(smtp, message);
            for (int i = next++; i < kMessages && !failed; i = next++) {
                const auto r = client.send(QString("host%1@example.com").arg(i));
                if (r.outcome != mailer::Outcome::Accepted) {
                    std::lock_guard lock(errorMutex);
                    error = r.error;
                    failed = true;
                }
            }
        });
    for (auto& th : threads) th.join();
    if (failed) die("libcurl sender: " + error);
    return double(t.nsecsElapsed()) / 1e9;
}

// Microseconds the mailer takes to make one message (render) from each of two contents,
// the medians of batches that take turns, so that the machine's load falls on both alike.
std::pair<double, double> renderTimes(const mailer::MessageContent& first,
                                      const mailer::MessageContent& second) {
    const mailer::MessageTemplate one(first);
    const mailer::MessageTemplate two(second);
    std::vector<double> batches[2];
    qsizetype bytes = 0;
    for (int batch = 0; batch < 40; ++batch) {
        for (int which = 0; which < 2; ++which) {
            const mailer::MessageTemplate& message = which == 0 ? one : two;
            QElapsedTimer t;
            t.start();
            for (int i = 0; i < 100; ++i)
                bytes += message.render(QString("host%1@example.com").arg(i), "Host").size();
            batches[which].push_back(double(t.nsecsElapsed()) / 1e3 / 100);
        }
    }
    if (bytes <= 0) die("no message made");
    return {median(batches[0]), median(batches[1])};
}

// The mailer's own account of its records, from the last line of emailing.log that
// gives it: inserts, rows, seconds the inserts took, seconds the SMTP connections
// waited for them (added up).
struct Records {
    double inserts = 0;
    double rows = 0;
    double writing = 0;
    double waiting = 0;
};

Records recordsOfLastRun(const QString& dir) {
    QFile f(dir + "/emailing.log");
    if (!f.open(QIODevice::ReadOnly)) die("no emailing.log");
    static const QRegularExpression line(
        QString::fromUtf8("ZÁPISY do emladr_odeslano: (\\d+) příkazů insert, (\\d+) řádků, "
                          "trvaly ([0-9.]+) s; .* celkem ([0-9.]+) s"));
    Records r;
    bool found = false;
    for (const QString& text : QString::fromUtf8(f.readAll()).split('\n')) {
        const QRegularExpressionMatch m = line.match(text);
        if (!m.hasMatch()) continue;
        r = {m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble(),
             m.captured(4).toDouble()};
        found = true;
    }
    if (!found) die("emailing.log tells nothing of the records");
    return r;
}

// Wall time of one program run in seconds; dies when it fails.
double timed(const QString& program, const QStringList& args, const QString& workDir = {}) {
    QProcess p;
    if (!workDir.isEmpty()) p.setWorkingDirectory(workDir);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        die(program + " failed: " + QString::fromUtf8(p.readAllStandardOutput()));
    return double(t.nsecsElapsed()) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const QString sinkProgram = qEnvironmentVariable("EMAILING_SMTP_SINK", "/usr/sbin/smtp-sink");
    const QString sourceProgram =
        qEnvironmentVariable("EMAILING_SMTP_SOURCE", "/usr/sbin/smtp-source");
    const QString mailerProgram = QStringLiteral(EMAILING_MAILER_EXE);

    // Recipients. The list benchmark's generated stays in the same database stay as
    // they are: only the mailer's tables are made anew.
    if (testdb::scalar("select count(*) from information_schema.tables where table_schema = "
                       "'hotel' and table_name = 'emladr_odeslano'")
            .toInt() == 1) {
        testdb::exec("truncate table emladr_odeslano");
    } else {
        testdb::recreateDatabase();
        testdb::createResortTables();
    }
    testdb::exec("drop table if exists emladr_ost");
    testdb::exec(
        "create table emladr_ost (id int(10) unsigned not null auto_increment primary key,"
        " jmeno varchar(60) not null default '', email varchar(80) collate cp1250_general_ci "
        "not null default '', telefon varchar(100) not null default '', oznpokoje varchar(10) "
        "not null default '', kemail varchar(80) not null default '', od datetime) "
        "default charset=cp1250 collate=cp1250_czech_cs");
    QStringList values;
    for (int i = 0; i < kMessages; ++i)
        values << QString("('Host', 'host%1@example.com', 'A', '1', '', now())").arg(i);
    testdb::exec("insert into emladr_ost (jmeno, email, telefon, oznpokoje, kemail, od) values " +
                 values.join(','));

    // The SMTP server.
    const int first = 26050 + SmtpServer::portOffset();
    const int port = loopback::freePort(first, first + 50);
    if (!port) die(QString("no free port in %1-%2").arg(first).arg(first + 49));
    QProcess sink;
    QStringList sinkArgs;
    if (::geteuid() == 0) sinkArgs << "-u" << QString::fromLocal8Bit(getpwuid(0)->pw_name);
    sinkArgs << QString("127.0.0.1:%1").arg(port) << "256";
    sink.start(sinkProgram, sinkArgs);
    if (!sink.waitForStarted()) die("smtp-sink did not start");
    for (int i = 0; i < 100 && !loopback::portAccepts(port); ++i) QThread::msleep(50);

    // The mailing directory: a picture that makes a message of about 57 KB.
    QTemporaryDir tmp;
    const QString dir = tmp.path() + "/emailing_ostatni";
    QDir().mkpath(dir);
    QFile::link(mailerProgram, dir + "/emailing");
    // A JPEG complete in structure (the mailer checks it): APP0, SOF0, SOS, data without
    // 0xFF, EOI.
    QByteArray picture = QByteArray::fromHex(
        "ffd8ffe000104a46494600010100000100010000ffc0000b080001000101011100"
        "ffda000801010000003f00");
    while (picture.size() < 40500) picture.append(char(QRandomGenerator::global()->bounded(255)));
    picture.append(QByteArray::fromHex("ffd9"));
    {
        QFile f(dir + "/obrazek.jpg");
        if (!f.open(QIODevice::WriteOnly)) die("cannot write the picture");
        f.write(picture);
    }
    const QString ini = dir + "/emailing.ini";
    auto set = [&](const char* s, const char* k, const QString& v) {
        profile::writeString(ini, s, k, v);
    };
    set("Email", "Predmet", "Podzimní pobyty v hotelu Šumava");
    set("Email", "Picture", "obrazek.jpg");
    set("Email", "Proklik", "https://hotel.example/akce");
    set("Data", "Tabulka", "emladr_ost");
    set("Data", "Podminka", "telefon = \"A\"");
    set("Kampan", "Vlozeno", "2025-09-20 14:05:09");
    set("Kampan", "Typ", "emailing_ostatni");
    set("Smtp", "Server", "127.0.0.1");
    set("Smtp", "Port", QString::number(port));
    set("Smtp", "Odesilatel", "info@hotel.example");
    set("Smtp", "JmenoOdesilatele", "Hotel Šumava");
    set("MySql", "IP", qEnvironmentVariable("EMAILING_TEST_DB_HOST", "127.0.0.1"));
    set("MySql", "Port", qEnvironmentVariable("EMAILING_TEST_DB_PORT", "3306"));
    set("MySql", "User", qEnvironmentVariable("EMAILING_TEST_DB_USER", "root"));
    set("MySql", "Password", qEnvironmentVariable("EMAILING_TEST_DB_PASSWORD"));

    // The size of one message, from a test run.
    timed(dir + "/emailing", {"/EML=host@example.com", "/TEST"}, dir);
    const qint64 size = QFileInfo(dir + "/test/00001-host@example.com.eml").size();
    if (size <= 0) die("no test message");
    std::printf("message size %lld bytes, %d messages, median of %d rounds\n", size, kMessages,
                rounds);

    const QString target = QString("127.0.0.1:%1").arg(port);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    int campaign = 0;
    for (int connections : {1, 4}) {
        std::vector<double> mailerTimes;
        std::vector<double> sourceTimes;
        std::vector<double> ratios;  // of each round: the two runs share the machine's load
        std::vector<double> curlTimes;
        std::vector<double> commitTimes;  // milliseconds
        std::vector<Records> records;     // of each round's mailer run
        for (int round = 0; round < rounds; ++round) {
            const double source =
                timed(sourceProgram, {"-s", QString::number(connections), "-d", "-m",
                                      QString::number(kMessages), "-l", QString::number(size), "-f",
                                      "info@hotel.example", "-t", "host@example.com", target});
            sourceTimes.push_back(source);
            curlTimes.push_back(curlOnly(port, picture, connections));
            if (connections == 1) commitTimes.push_back(commitTime());
            const QString label = QString("bench %1").arg(++campaign);
            set("Kampan", "Nazev", label);
            set("Smtp", "Spojeni", QString::number(connections));
            const double mailer = timed(dir + "/emailing", {}, dir);
            const int recorded =
                testdb::scalar("select count(*) from emladr_odeslano where kampan = " +
                               Connection::quote(label))
                    .toInt();
            if (recorded != kMessages)
                die(QString("%1 messages recorded instead of %2").arg(recorded).arg(kMessages));
            mailerTimes.push_back(mailer);
            records.push_back(recordsOfLastRun(dir));
            ratios.push_back(source / mailer);
        }
        const double sourceRate = kMessages / median(sourceTimes);
        const double mailerRate = kMessages / median(mailerTimes);
        const double goal = connections == 1 ? 0.6 : 0.8;
        std::printf(
            "%d connection%s: smtp-source -s %d -d %.0f msg/s, emailing (each recorded) %.0f "
            "msg/s, ratio %.2f (median of the rounds' ratios; goal %.1f)\n",
            connections, connections == 1 ? "" : "s", connections, sourceRate, mailerRate,
            median(ratios), goal);
        bench::printResult(connections == 1 ? "mailer_1_connection" : "mailer_4_connections",
                           QString::number(mailerRate, 'f', 0) + "msg/s",
                           QString::number(sourceRate, 'f', 0) + "msg/s", median(ratios),
                           ">=" + QString::number(goal), median(ratios) >= goal);
        std::printf(
            "  (libcurl sender alone, same messages over %d connection%s, nothing recorded: %.0f "
            "msg/s)\n",
            connections, connections == 1 ? "" : "s", kMessages / median(curlTimes));
        // Where a message's time goes on its connection: the SMTP client's own share
        // (the client alone, same connections), the wait for the record of the message
        // before (as the mailer counted it), and the rest (reading the recipients, the
        // process's start and end). The inserts run beside the sending.
        const double perMessage = 1000.0 * median(mailerTimes) * connections / kMessages;
        const double perSend = 1000.0 * median(curlTimes) * connections / kMessages;
        std::vector<double> waits, inserts, rowsPerInsert, insertTimes, busy;
        for (size_t i = 0; i < records.size(); ++i) {
            const Records& r = records[i];
            waits.push_back(1000.0 * r.waiting / kMessages);
            inserts.push_back(r.inserts);
            rowsPerInsert.push_back(r.rows / std::max(1.0, r.inserts));
            insertTimes.push_back(1000.0 * r.writing / std::max(1.0, r.inserts));
            busy.push_back(100.0 * r.writing / mailerTimes[i]);
        }
        std::printf(
            "  (a message takes %.2f ms on its connection: SMTP client alone %.2f ms, waiting "
            "for the record of the one before %.2f ms, the rest %.2f ms)\n",
            perMessage, perSend, median(waits),
            std::max(0.0, perMessage - perSend - median(waits)));
        std::printf(
            "  (the records: %.0f inserts of %.2f rows each, %.2f ms each from sending to the "
            "answer, the database connection writing %.0f%% of the run)\n",
            median(inserts), median(rowsPerInsert), median(insertTimes), median(busy));
        if (connections == 1) {
            const double perCommit = median(commitTimes);
            std::printf(
                "  (one committed insert after another, alone: %.2f ms each, at most %.0f "
                "msg/s)\n",
                perCommit, 1000.0 / perCommit);
        }
        std::fflush(stdout);
    }
    // With a 1 MB PDF attached to every message.
    {
        QByteArray pdf("%PDF-1.7\n");
        pdf.resize(kAttachmentBytes);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(pdf.data() + 12),
                                              (kAttachmentBytes - 12) / 4);
        QFile f(dir + "/Ceník – léto 2027.pdf");
        if (!f.open(QIODevice::WriteOnly) || f.write(pdf) != pdf.size())
            die("cannot write the attachment");
        f.close();
        set("Email", "Prilohy", "Ceník – léto 2027.pdf");
        set("Smtp", "Spojeni", "1");
        set("Data", "Podminka", QString("telefon = \"A\" and id <= %1").arg(kAttachmentMessages));
        QFile::remove(dir + "/test/00001-host@example.com.eml");
        timed(dir + "/emailing", {"/EML=host@example.com", "/TEST"}, dir);
        const qint64 bigSize = QFileInfo(dir + "/test/00001-host@example.com.eml").size();
        if (bigSize <= kAttachmentBytes) die("no test message with the attachment");
        std::vector<double> mailerTimes, sourceTimes, ratios;
        for (int round = 0; round < rounds; ++round) {
            const double source =
                timed(sourceProgram, {"-s", "1", "-d", "-m", QString::number(kAttachmentMessages),
                                      "-l", QString::number(bigSize), "-f", "info@hotel.example",
                                      "-t", "host@example.com", target});
            const QString label = QString("bench %1").arg(++campaign);
            set("Kampan", "Nazev", label);
            const double mailer = timed(dir + "/emailing", {}, dir);
            const int recorded =
                testdb::scalar("select count(*) from emladr_odeslano where kampan = " +
                               Connection::quote(label))
                    .toInt();
            if (recorded != kAttachmentMessages)
                die(QString("%1 messages with the attachment recorded instead of %2")
                        .arg(recorded)
                        .arg(kAttachmentMessages));
            sourceTimes.push_back(source);
            mailerTimes.push_back(mailer);
            ratios.push_back(source / mailer);
        }
        const double sourceRate = kAttachmentMessages / median(sourceTimes);
        const double mailerRate = kAttachmentMessages / median(mailerTimes);
        std::printf(
            "1 MB attachment (message %lld bytes, %d messages, 1 connection): smtp-source %.1f "
            "msg/s, emailing (each recorded) %.1f msg/s, ratio %.2f (goal 0.6)\n",
            bigSize, kAttachmentMessages, sourceRate, mailerRate, median(ratios));
        bench::printResult("mailer_attachment_1MB", QString::number(mailerRate, 'f', 1) + "msg/s",
                           QString::number(sourceRate, 'f', 1) + "msg/s", median(ratios), ">=0.6",
                           median(ratios) >= 0.6);
        // Making one message: the attachment's base64 is shared, so its size must not show.
        mailer::MessageContent content;
        content.subject = "Podzimní pobyty v hotelu Šumava";
        content.clickUrl = "https://hotel.example/akce";
        content.picture = picture;
        content.pictureName = "obrazek.jpg";
        content.senderAddress = "info@hotel.example";
        content.senderName = "Hotel Šumava";
        mailer::MessageContent withAttachment = content;
        withAttachment.attachments = mailer::readAttachments({dir + "/Ceník – léto 2027.pdf"});
        const auto [with, without] = renderTimes(withAttachment, content);
        // What encoding the attachment once costs, as a scale of what a message would pay
        // if it were encoded for each.
        QElapsedTimer encoding;
        encoding.start();
        const qsizetype encoded = pdf.toBase64().size();
        const double encodeUs = double(encoding.nsecsElapsed()) / 1e3;
        std::printf(
            "  (one message made: %.1f us with the 1 MB attachment, %.1f us without; encoding "
            "the attachment, %lld bytes of base64, takes %.0f us, paid once per run)\n",
            with, without, static_cast<long long>(encoded), encodeUs);
        bench::printRatio("mailer_attachment_render", with, without, "us", 1.5, false, 1);
    }
    sink.terminate();
    sink.waitForFinished(3000);
    return 0;
}
