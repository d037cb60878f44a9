// The mailer `emailing` on a three-node Galera cluster (scripts/galera.sh, started by ./test:
// EMAILING_TEST_GALERA_PORT is the first node's port, the others follow): one campaign run
// on two nodes at once, a run killed on one node and resumed on another, a run that falls
// silent and is taken over, a run that waits long for its SMTP server and is not, a node
// killed under a run. And what the mailer tells of the server it runs on: a read-only
// server (a replica), a sent log the cluster does not replicate, a right the user lacks.
// Without a cluster the tests of the cluster skip themselves; the others then run on the
// private test server.
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <memory>

#include "database.h"
#include "profile.h"
#include "smtpserver.h"
#include "testdb.h"

namespace {

const char* kLabel = "Zima 2026 – cluster";
const char* kType = "emailing_ostatni";

int galeraPort() {
    return qEnvironmentVariableIntValue("EMAILING_TEST_GALERA_PORT");
}
bool haveCluster() {
    return galeraPort() > 0;
}
// The client port of node n (1..3).
int nodePort(int n) {
    return galeraPort() + n - 1;
}

struct RunResult {
    int exitCode = -1;
    QString err;
    QString log;
};

// A mailing directory with the mailer (a link to the built program), its emailing.ini and
// the program's settings one folder up, pointed at the database server on `port`.
class MailingDir {
public:
    explicit MailingDir(int port) {
        path_ = tmp_.path() + "/emailing_ostatni";
        QDir().mkpath(path_);
        QFile::link(QStringLiteral(EMAILING_MAILER_EXE), path_ + "/emailing");
        QByteArray picture = QByteArray::fromHex(
            "ffd8ffe000104a46494600010100000100010000ffc0000b080001000101011100"
            "ffda000801010000003f00");
        picture.append(QByteArray(500, 'a')).append(QByteArray::fromHex("ffd9"));
        QFile f(path_ + "/obrazek.jpg");
        if (f.open(QIODevice::WriteOnly)) f.write(picture);
        set("Email", "Predmet", "Zimní pobyty");
        set("Email", "Picture", "obrazek.jpg");
        set("Email", "Kontrolni", "kontrola@example.com");
        set("Email", "Proklik", "https://hotel.example/akce");
        set("Data", "Tabulka", "emladr_ost");
        set("Data", "Sloupec", "email");
        set("Data", "Podminka", "emladr_ost.telefon = \"A\"");
        set("Kampan", "Nazev", kLabel);
        set("Kampan", "Vlozeno", "2026-01-10 10:00:00");
        set("Kampan", "Typ", kType);
        set("Smtp", "Server", "127.0.0.1");
        set("Smtp", "Odesilatel", "info@hotel.example");
        set("Smtp", "Odhlaseni", "https://hotel.example/odhlasit");
        const QString ini = tmp_.path() + "/hotelemailing.INI";
        profile::writeString(ini, "MySql", "IP", "127.0.0.1");
        profile::writeString(ini, "MySql", "Port", QString::number(port));
        profile::writeString(ini, "MySql", "User", qEnvironmentVariable("EMAILING_TEST_DB_USER"));
        profile::writeString(ini, "MySql", "Password",
                             qEnvironmentVariable("EMAILING_TEST_DB_PASSWORD"));
    }
    void set(const QString& section, const QString& key, const QString& value) {
        profile::writeString(path_ + "/emailing.ini", section, key, value);
    }
    void useUser(const QString& user, const QString& password) {
        const QString ini = tmp_.path() + "/hotelemailing.INI";
        profile::writeString(ini, "MySql", "User", user);
        profile::writeString(ini, "MySql", "Password", password);
    }
    void useServer(const SmtpServer& server, int perMinute) {
        set("Smtp", "Port", QString::number(server.port()));
        set("Smtp", "ZpravZaMinutu", QString::number(perMinute));
    }
    // The silence after which a holder of the campaign counts as dead (60 s otherwise).
    void silenceLimit(int seconds) { silence_ = seconds; }
    QString result(const QString& key) const {
        return profile::readString(path_ + "/vysledek.ini", "Vysledek", key, "<missing>");
    }
    QString log() const {
        QFile f(path_ + "/emailing.log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QProcess* start() {
        process_ = std::make_unique<QProcess>();
        process_->setWorkingDirectory(path_);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (silence_ > 0) env.insert("EMAILING_CLAIM_SILENCE_SECONDS", QString::number(silence_));
        process_->setProcessEnvironment(env);
        process_->start(path_ + "/emailing", {});
        process_->waitForStarted(5000);
        return process_.get();
    }
    RunResult finish(int timeoutMs = 180000) {
        RunResult r;
        if (!process_->waitForFinished(timeoutMs)) process_->kill();
        process_->waitForFinished(2000);
        r.exitCode = process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1;
        r.err = QString::fromUtf8(process_->readAllStandardError());
        r.log = log();
        return r;
    }
    RunResult run() {
        start();
        return finish();
    }
    qint64 pid() const { return process_->processId(); }

private:
    QTemporaryDir tmp_;
    QString path_;
    int silence_ = 0;
    std::unique_ptr<QProcess> process_;
};

class Sink : public SmtpServer {
public:
    Sink() : SmtpServer(27400, 27500) {}
    // The scriptable server of the mailer's tests (tests/mailer/smtpserver.py).
    bool startScripted(const QStringList& options) {
        return start(Aiosmtpd, options, QStringLiteral(EMAILING_MAILER_FIXTURES "/smtpserver.py"));
    }
};

// A statement of the test's own on a node may be aborted by what the cluster applies
// there at the same moment (error 1213, as a deadlock): it is tried again.
template <typename F>
auto retried(F f) {
    for (int attempt = 1;; ++attempt) {
        try {
            return f();
        } catch (const SqlError& e) {
            if (e.code() != sqlerror::ER_LOCK_DEADLOCK || attempt == 5) throw;
            QTest::qWait(200);
        }
    }
}
void exec(const QString& sql) {
    retried([&] { testdb::exec(sql); });
}
QString scalar(const QString& sql) {
    return retried([&] { return testdb::scalar(sql); });
}

void freshDatabase(int guests) {
    retried([] {
        testdb::recreateDatabase();
        testdb::createResortTables();
        testdb::createImportedListTable();
    });
    QStringList values;
    for (int i = 0; i < guests; ++i)
        values << QString("('Host', 'host%1@example.com', 'A', '1', 'host%1@example.com', now())")
                      .arg(i, 4, 10, QChar('0'));
    exec("insert into emladr_ost (jmeno, email, telefon, oznpokoje, kemail, od) values " +
         values.join(','));
}

// Rows of the sent log under the label, and of those the addresses recorded twice.
int sentLogRows() {
    return scalar("select count(*) from emladr_odeslano where kampan = " +
                  Connection::quote(kLabel))
        .toInt();
}
int doubledRows() {
    return scalar(
               "select count(*) from (select email from emladr_odeslano where kampan "
               "= " +
               Connection::quote(kLabel) + " group by email having count(*) > 1) d")
        .toInt();
}

// The addresses the sink got more than once.
QStringList twice(const SmtpServer& server) {
    QStringList out;
    const QMap<QString, int> d = server.deliveries();
    for (auto it = d.begin(); it != d.end(); ++it)
        if (it.value() > 1) out << it.key();
    return out;
}

// The most messages one guest got.
int mostToOne(const SmtpServer& server) {
    const QMap<QString, int> d = server.deliveries();
    return d.isEmpty() ? 0 : *std::max_element(d.begin(), d.end());
}

// A connection of the test's own to node n, which first waits for what the cluster
// committed before to be applied there.
std::unique_ptr<Connection> nodeConnection(int n) {
    auto c = std::make_unique<Connection>();
    testdb::configure(*c);
    c->setPort(nodePort(n));
    c->ensureOpen();
    c->execute("set session wsrep_sync_wait = 1");
    return c;
}

// What node n holds of the campaign: its sent log (rows and a digest of the addresses
// with their states) and the claims' rows.
QString nodeState(int n) {
    return retried([n] {
        const std::unique_ptr<Connection> c = nodeConnection(n);
        c->execute("set session group_concat_max_len = 1000000");
        const ResultSet rs = c->select(
            "select count(*), md5(group_concat(email, ':', stav order by email, stav)), "
            "(select count(*) from emladr_kampan_drzitel) from emladr_odeslano where kampan = " +
            Connection::quote(kLabel));
        return QString("%1 rows %2, %3 claims").arg(rs.value(0, 0), rs.value(0, 1), rs.value(0, 2));
    });
}

// Starts node n again at the end of a test that killed it (scripts/galera.sh restart),
// whether the test passed or not, so that the tests after it find three nodes.
class NodeRestart {
public:
    explicit NodeRestart(int node) : node_(node) {
        // The cluster's folder: the nodes' data folders are <folder>/node<n>/data.
        QDir data(scalar("select @@datadir"));
        data.cdUp();
        data.cdUp();
        folder_ = data.path();
    }
    ~NodeRestart() {
        if (!done_) restart();
    }
    NodeRestart(const NodeRestart&) = delete;
    NodeRestart& operator=(const NodeRestart&) = delete;
    // True when the node is back and synced; `ms` is how long that took.
    bool restart(qint64* ms = nullptr) {
        done_ = true;
        QElapsedTimer took;
        took.start();
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(QStringLiteral(EMAILING_GALERA_SCRIPT),
                {"restart", folder_, QString::number(node_)});
        const bool ok = p.waitForFinished(300000) && p.exitStatus() == QProcess::NormalExit &&
                        p.exitCode() == 0;
        if (ms) *ms = took.elapsed();
        return ok;
    }

private:
    int node_;
    QString folder_;
    bool done_ = false;
};

}  // namespace

class TestCluster : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // The tests' own statements go to the cluster's first node when there is one.
        if (haveCluster()) qputenv("EMAILING_TEST_DB_PORT", QByteArray::number(nodePort(1)));
    }

    void twoNodesAtOnce_data() {
        QTest::addColumn<int>("connections");
        QTest::newRow("one SMTP connection each") << 1;
        QTest::newRow("four SMTP connections each") << 4;
    }
    void twoNodesAtOnce() {
        // One campaign started at the same moment on two nodes: each node's named lock is
        // its own, the claim's row decides. One run sends everything, the other nothing.
        if (!haveCluster()) QSKIP("no Galera cluster (EMAILING_TEST_GALERA_PORT)");
        QFETCH(int, connections);
        freshDatabase(300);
        Sink server;
        QVERIFY(server.start(SmtpServer::Sink));
        MailingDir first(nodePort(1));
        MailingDir second(nodePort(2));
        for (MailingDir* d : {&first, &second}) {
            d->useServer(server, 12000);
            d->set("Smtp", "Spojeni", QString::number(connections));
        }
        first.start();
        second.start();
        const RunResult a = first.finish();
        const RunResult b = second.finish();
        QList<int> codes{a.exitCode, b.exitCode};
        std::sort(codes.begin(), codes.end());
        QCOMPARE(codes, (QList<int>{0, 2}));
        const RunResult& refused = a.exitCode == 2 ? a : b;
        QVERIFY2(refused.err.contains("právě rozesílá jiný běh"), qPrintable(refused.err));
        QCOMPARE(server.deliveries().size(), 300);
        QCOMPARE(twice(server), QStringList());
        QCOMPARE(sentLogRows(), 300);
        QCOMPARE(doubledRows(), 0);
    }

    void killedAndResumedOnAnotherNode() {
        // A run killed in the middle on node 1 and started again on node 2: the claim left
        // behind names a session node 2 cannot see, so the new run waits for the silence
        // limit (3 s here) to pass, then takes over; nobody is lost, nobody mailed twice
        // but the message that was on its way when the run was killed.
        if (!haveCluster()) QSKIP("no Galera cluster (EMAILING_TEST_GALERA_PORT)");
        freshDatabase(300);
        Sink server;
        QVERIFY(server.start(SmtpServer::Sink));
        MailingDir first(nodePort(1));
        first.useServer(server, 6000);
        QProcess* p = first.start();
        QTRY_VERIFY_WITH_TIMEOUT(sentLogRows() >= 40 || p->state() == QProcess::NotRunning, 60000);
        QVERIFY2(p->state() == QProcess::Running, "the run ended before it could be killed");
        ::kill(pid_t(p->processId()), SIGKILL);
        first.finish();
        const int atKill = sentLogRows();
        MailingDir second(nodePort(2));
        second.useServer(server, 12000);
        second.silenceLimit(3);
        QTest::qWait(4000);
        const RunResult resumed = second.run();
        QCOMPARE(resumed.exitCode, 0);
        QVERIFY2(resumed.log.contains("PŘEVZETÍ"), qPrintable(resumed.log));
        QCOMPARE(server.deliveries().size(), 300);
        QVERIFY2(twice(server).size() <= 1, qPrintable(twice(server).join(", ")));
        QCOMPARE(sentLogRows(), 300);
        QCOMPARE(doubledRows(), 0);
        qInfo("killed on node 1 after %d rows; resumed on node 2: %d addresses mailed twice",
              atKill, int(twice(server).size()));
    }

    void silentHolderTakenOver_data() {
        QTest::addColumn<int>("node");
        QTest::newRow("the same node: its session ended") << 1;
        QTest::newRow("another node: its heartbeat finds the claim gone") << 2;
    }
    void silentHolderTakenOver() {
        // A run frozen (SIGSTOP: its connections stay open, its heartbeat stops) is taken
        // over by a run started after the silence limit (4 s here); a run started before
        // it is refused. The frozen one, continued, sends nothing more.
        if (!haveCluster()) QSKIP("no Galera cluster (EMAILING_TEST_GALERA_PORT)");
        QFETCH(int, node);
        freshDatabase(300);
        Sink server;
        QVERIFY(server.start(SmtpServer::Sink));
        MailingDir frozen(nodePort(1));
        frozen.useServer(server, 3000);
        frozen.silenceLimit(4);
        QProcess* p = frozen.start();
        QTRY_VERIFY_WITH_TIMEOUT(sentLogRows() >= 30 || p->state() == QProcess::NotRunning, 60000);
        QVERIFY2(p->state() == QProcess::Running, "the run ended before it could be frozen");
        ::kill(pid_t(p->processId()), SIGSTOP);
        QElapsedTimer silent;
        silent.start();
        MailingDir early(nodePort(node));
        early.useServer(server, 12000);
        early.silenceLimit(4);
        const RunResult refused = early.run();
        QCOMPARE(refused.exitCode, 2);
        QVERIFY2(refused.err.contains("právě rozesílá jiný běh"), qPrintable(refused.err));
        QTest::qWait(int(std::max<qint64>(0, 5000 - silent.elapsed())));
        MailingDir later(nodePort(node));
        later.useServer(server, 12000);
        later.silenceLimit(4);
        QElapsedTimer took;
        took.start();
        later.start();
        const RunResult taken = later.finish();
        const qint64 takeoverMs = took.elapsed();
        ::kill(pid_t(p->processId()), SIGCONT);
        QCOMPARE(taken.exitCode, 0);
        QVERIFY2(taken.log.contains("PŘEVZETÍ Kampaň převzata od běhu"), qPrintable(taken.log));
        QVERIFY(later.result("Prevzato").contains("neozval"));
        const int before = int(server.messages().size());
        const RunResult old = frozen.finish();
        QCOMPARE(old.exitCode, 3);
        QCOMPARE(frozen.result("Pricina"), "bezi_jinde");
        // Continued, it sent at most the message it was sending when it was frozen.
        QVERIFY2(server.messages().size() <= before + 1,
                 qPrintable(QString("%1 more").arg(server.messages().size() - before)));
        QCOMPARE(server.deliveries().size(), 300);
        QVERIFY2(twice(server).size() <= 1, qPrintable(twice(server).join(", ")));
        QCOMPARE(doubledRows(), 0);
        qInfo(
            "taken over on node %d: the taking run took %lld ms (the holder silent %lld ms "
            "before it started), %d addresses mailed twice",
            node, takeoverMs, silent.elapsed() - takeoverMs, int(twice(server).size()));
    }

    void slowHolderNotTakenOver() {
        // A run whose SMTP server answers each message's data after 6 s, twice the silence
        // limit (3 s for every run here): its heartbeat goes on while it waits, so that runs
        // of the campaign started meanwhile, on its node and on another node, are refused
        // and take nothing over, and it ends normally with every guest mailed once.
        if (!haveCluster()) QSKIP("no Galera cluster (EMAILING_TEST_GALERA_PORT)");
        freshDatabase(3);
        Sink server;
        QVERIFY(server.startScripted({"--data-delay", "6"}));
        MailingDir slow(nodePort(1));
        slow.useServer(server, 12000);
        slow.silenceLimit(3);
        QElapsedTimer whole;
        whole.start();
        QProcess* p = slow.start();
        QTRY_VERIFY_WITH_TIMEOUT(
            QFile::exists(server.path() + "/.data-started") || p->state() == QProcess::NotRunning,
            30000);
        QVERIFY2(p->state() == QProcess::Running, "the run ended before its first message");
        // Longer than the limit waiting for the first message's answer.
        QTest::qWait(4000);
        for (const int node : {1, 2}) {
            MailingDir other(nodePort(node));
            other.useServer(server, 12000);
            other.silenceLimit(3);
            const RunResult refused = other.run();
            QVERIFY2(p->state() == QProcess::Running, "the slow run ended too soon");
            QCOMPARE(refused.exitCode, 2);
            QVERIFY2(refused.err.contains("právě rozesílá jiný běh"), qPrintable(refused.err));
            QVERIFY2(!refused.log.contains("PŘEVZETÍ"), qPrintable(refused.log));
            QCOMPARE(other.result("Pricina"), "bezi_jinde");
            // The claim is still the slow run's, and its heartbeat fresh.
            QCOMPARE(scalar("select pid from emladr_kampan_drzitel"), QString::number(slow.pid()));
            const int silent = scalar(
                                   "select timestampdiff(second, tep, utc_timestamp()) from "
                                   "emladr_kampan_drzitel")
                                   .toInt();
            QVERIFY2(silent <= 2, qPrintable(QString("heartbeat silent %1 s").arg(silent)));
        }
        const int messagesMeanwhile = int(server.messages().size());
        const RunResult done = slow.finish();
        QCOMPARE(done.exitCode, 0);
        QVERIFY2(!done.log.contains("převzal"), qPrintable(done.log));
        QCOMPARE(slow.result("Odeslano"), "3");
        QCOMPARE(server.deliveries().size(), 3);
        QCOMPARE(mostToOne(server), 1);
        QCOMPARE(sentLogRows(), 3);
        QCOMPARE(doubledRows(), 0);
        QCOMPARE(scalar("select count(*) from emladr_kampan_drzitel"), "0");
        qInfo(
            "the slow run took %lld ms for 3 messages (%d stored while the two others were "
            "refused)",
            whole.elapsed(), messagesMeanwhile);
    }

    void nodeKilledMidRun() {
        // A run of four SMTP connections on node 2, whose server is killed (SIGKILL) in the
        // middle: the run ends with the database's fault. Resumed on node 1 once the claim
        // left behind is silent (3 s), it mails the rest: nobody is lost, only the messages
        // that were on their way (one per connection at most) go twice, the sent log has
        // each guest once, and the nodes left, and node 2 started again, hold the same.
        if (!haveCluster()) QSKIP("no Galera cluster (EMAILING_TEST_GALERA_PORT)");
        freshDatabase(300);
        NodeRestart node2(2);
        const qint64 serverPid = [] {
            QFile f(nodeConnection(2)->select("select @@pid_file").value(0, 0));
            return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : 0;
        }();
        QVERIFY(serverPid > 0);
        Sink server;
        QVERIFY(server.start(SmtpServer::Sink));
        MailingDir first(nodePort(2));
        first.useServer(server, 6000);
        first.set("Smtp", "Spojeni", "4");
        QProcess* p = first.start();
        QTRY_VERIFY_WITH_TIMEOUT(sentLogRows() >= 60 || p->state() == QProcess::NotRunning, 60000);
        QVERIFY2(p->state() == QProcess::Running, "the run ended before its node was killed");
        QVERIFY(::kill(pid_t(serverPid), SIGKILL) == 0);
        QElapsedTimer sinceKill;
        sinceKill.start();
        const RunResult failed = first.finish();
        const qint64 failedAfter = sinceKill.elapsed();
        QCOMPARE(failed.exitCode, 3);
        QCOMPARE(first.result("Pricina"), "databaze_spojeni");
        // The messages of the connections whose records were on their way are named.
        QVERIFY2(failed.err.contains("Záznam do emladr_odeslano se nepodařil"),
                 qPrintable(failed.err));
        const int mailedBefore = int(server.deliveries().size());
        // The claim left behind (its heartbeat went to node 2) counts as silent after the
        // limit; until then a new run is refused.
        QTRY_VERIFY_WITH_TIMEOUT(
            scalar("select count(*) from emladr_kampan_drzitel where timestampdiff(second, "
                   "tep, utc_timestamp()) > 3")
                    .toInt() == 1,
            30000);
        const qint64 resumedAfter = sinceKill.elapsed();
        MailingDir second(nodePort(1));
        second.useServer(server, 12000);
        second.set("Smtp", "Spojeni", "4");
        second.silenceLimit(3);
        QElapsedTimer resumeTook;
        resumeTook.start();
        const RunResult resumed = second.run();
        const qint64 resumeMs = resumeTook.elapsed();
        QCOMPARE(resumed.exitCode, 0);
        QVERIFY2(resumed.log.contains("PŘEVZETÍ"), qPrintable(resumed.log));
        QCOMPARE(server.deliveries().size(), 300);
        QVERIFY2(mostToOne(server) <= 2, qPrintable(QString::number(mostToOne(server))));
        QVERIFY2(twice(server).size() <= 4, qPrintable(twice(server).join(", ")));
        QCOMPARE(sentLogRows(), 300);
        QCOMPARE(doubledRows(), 0);
        const QString onFirst = nodeState(1);
        QCOMPARE(nodeState(3), onFirst);
        qint64 restartMs = 0;
        QVERIFY(node2.restart(&restartMs));
        QCOMPARE(nodeState(2), onFirst);
        QCOMPARE(scalar("select variable_value from information_schema.global_status where "
                        "variable_name = 'wsrep_cluster_size'"),
                 "3");
        qInfo("the resumed run: %s",
              qPrintable(resumed.log.section("PŘEVZETÍ", 1).section('\n', 0, 0)));
        qInfo(
            "node 2 killed after %d guests mailed; the run ended %lld ms later; the claim "
            "silent enough %lld ms after the kill; the resumed run on node 1 took %lld ms; "
            "%d guests mailed twice; node 2 back in %lld ms; nodes: %s",
            mailedBefore, failedAfter, resumedAfter, resumeMs, int(twice(server).size()), restartMs,
            qPrintable(onFirst));
    }

    void readOnlyServer() {
        // A server that takes no writes (read_only, as a replica) sends nothing: the run
        // could not record what it sent.
        const int port = haveCluster() ? nodePort(3) : testdb::admin().port();
        freshDatabase(20);
        Connection c;
        testdb::configure(c);
        c.setPort(port);
        c.ensureOpen();
        c.execute("set global read_only = 1");
        Sink server;
        QVERIFY(server.start(SmtpServer::Sink));
        MailingDir dir(port);
        dir.useServer(server, 12000);
        const RunResult r = dir.run();
        c.execute("set global read_only = 0");
        QCOMPARE(r.exitCode, 3);
        QVERIFY2(r.err.contains("je jen pro čtení (read_only"), qPrintable(r.err));
        QCOMPARE(dir.result("Pricina"), "databaze_jen_cteni");
        QCOMPARE(dir.result("Odeslano"), "0");
        QCOMPARE(server.messages().size(), 0);
    }

    void sentLogNotReplicated() {
        // On a cluster a sent log of another engine than InnoDB is not replicated: the
        // mailer names the statement that converts it, and sends nothing.
        if (!haveCluster()) QSKIP("no Galera cluster (EMAILING_TEST_GALERA_PORT)");
        freshDatabase(20);
        exec("alter table emladr_odeslano engine = Aria");
        Sink server;
        QVERIFY(server.start(SmtpServer::Sink));
        MailingDir dir(nodePort(1));
        dir.useServer(server, 12000);
        const RunResult r = dir.run();
        QCOMPARE(r.exitCode, 3);
        QVERIFY2(r.err.contains("ALTER TABLE hotel.emladr_odeslano ENGINE=InnoDB;"),
                 qPrintable(r.err));
        QCOMPARE(dir.result("Pricina"), "databaze_typ_tabulky");
        QCOMPARE(server.messages().size(), 0);
    }

    void missingRightNamedWithGrant() {
        // A user who may read the guests but not write the mailer's tables: the right is
        // named with the statement that grants it.
        freshDatabase(20);
        exec("create or replace user emailing_ctenar@'127.0.0.1' identified by 'cte'");
        exec("grant select on hotel.* to emailing_ctenar@'127.0.0.1'");
        Sink server;
        QVERIFY(server.start(SmtpServer::Sink));
        MailingDir dir(haveCluster() ? nodePort(1) : testdb::admin().port());
        dir.useServer(server, 12000);
        dir.useUser("emailing_ctenar", "cte");
        const RunResult r = dir.run();
        exec("drop user emailing_ctenar@'127.0.0.1'");
        QCOMPARE(r.exitCode, 3);
        // On a cluster the claim's table comes first (CREATE), on one server the sent log.
        QVERIFY2(r.err.contains("správce databáze mu ho dá příkazem: GRANT ") &&
                     r.err.contains(" ON `hotel`.`emladr_") &&
                     r.err.contains("TO 'emailing_ctenar'@'"),
                 qPrintable(r.err));
        QCOMPARE(dir.result("Pricina"), "databaze_pristup");
        QCOMPARE(server.messages().size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestCluster)
#include "tst_cluster.moc"
