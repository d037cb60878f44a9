// The window program on a three-node Galera cluster (scripts/galera.sh, started by ./test:
// EMAILING_TEST_GALERA_PORT is the first node's port): an address list held on one node
// cannot be built on another, a holder whose heartbeat stopped is taken over only after
// the user agreed, and what the program says at its start of the server it works on.
// The program runs on node 2; the second program (tests/otherprogram) on node 1 or 2.
// Without a cluster the tests skip themselves.
#include <signal.h>

#include <QProcess>
#include <QSysInfo>
#include <QtTest>

#include "addresslistwindow.h"
#include "forms.h"
#include "mainwindow.h"
#include "modaldriver.h"
#include "programfixture.h"
#include "responder.h"
#include "testdb.h"

namespace {

int galeraPort() {
    return qEnvironmentVariableIntValue("EMAILING_TEST_GALERA_PORT");
}
int nodePort(int n) {
    return galeraPort() + n - 1;
}

// A statement of the test's own may be aborted by what the cluster applies at the same
// moment (error 1213): it is tried again.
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

// A second copy of the program on another computer (tests/otherprogram), over node `node`.
class OtherProgram {
public:
    bool hold(const QString& table, int node) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("EMAILING_TEST_DB_PORT", QString::number(nodePort(node)));
        process_.setProcessEnvironment(env);
        process_.start(QStringLiteral(OTHERPROGRAM_PATH), {"hold", table});
        if (!process_.waitForStarted(5000) || !process_.waitForReadyRead(20000)) return false;
        said_ = QString::fromUtf8(process_.readLine());
        if (said_.startsWith("REFUSED")) process_.waitForFinished(10000);
        return said_.startsWith("READY");
    }
    const QString& said() const { return said_; }
    void freeze() { ::kill(pid_t(process_.processId()), SIGSTOP); }
    void thaw() { ::kill(pid_t(process_.processId()), SIGCONT); }
    ~OtherProgram() {
        if (process_.state() == QProcess::NotRunning) return;
        thaw();
        process_.closeWriteChannel();
        if (!process_.waitForFinished(10000)) process_.kill();
    }

private:
    QProcess process_;
    QString said_;
};

}  // namespace

class TestClusterWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (galeraPort() <= 0) QSKIP("no Galera cluster (EMAILING_TEST_GALERA_PORT)");
        plainPort_ = qEnvironmentVariableIntValue("EMAILING_TEST_DB_PORT");
        // The program and the test's own statements go to node 2; a holder counts as
        // silent after 3 s (60 s otherwise).
        qputenv("EMAILING_TEST_DB_PORT", QByteArray::number(nodePort(2)));
        qputenv("EMAILING_CLAIM_SILENCE_SECONDS", "3");
        program_ = std::make_unique<ProgramFixture>();
        QVERIFY(program_->isValid());
        retried([] {
            testdb::recreateDatabase();
            testdb::createResortTables();
            testdb::createImportedListTable();
        });
        program_->createForms(true);
        Form1->checkServer();
        QVERIFY(Form1->listLocks()->server().galera);
    }
    void cleanupTestCase() { program_.reset(); }
    void init() { responder_.clear(); }

    void twoProgramsOneList_data() {
        QTest::addColumn<int>("node");
        QTest::newRow("the holder on another node") << 1;
        QTest::newRow("the holder on the same node") << 2;
    }
    void twoProgramsOneList() {
        // Each node has its own named locks: the claim's row keeps a second program off
        // the list, on any node, and it is told who holds it.
        QFETCH(int, node);
        OtherProgram holder;
        QVERIFY2(holder.hold("emladr", node), qPrintable(holder.said()));
        OtherProgram second;
        QVERIFY(!second.hold("emladr", 3 - node));
        QVERIFY2(second.said().startsWith("REFUSED počítač " + QSysInfo::machineHostName()),
                 qPrintable(second.said()));
        ModalDriver driver;
        bool shown = false;
        driver.whenShown(Form2, [&] {
            shown = true;
            Form2->close();
        });
        responder_.answers = {ui::mrCancel};  // "zpět"
        QTest::mouseClick(Form1->Button3, Qt::LeftButton);
        QVERIFY(!shown);
        QCOMPARE(responder_.messages.size(), 1);
        QVERIFY2(
            responder_.messages[0].text.contains("teď sestavuje nebo rozesílá jiný program (" +
                                                 QString("počítač ") + QSysInfo::machineHostName()),
            qPrintable(responder_.messages[0].text));
    }

    void silentHolderTakenOverAfterAsking_data() {
        QTest::addColumn<int>("node");
        QTest::newRow("the holder on another node") << 1;
        QTest::newRow("the holder on the same node: its session ended") << 2;
    }
    void silentHolderTakenOverAfterAsking() {
        // The holder freezes (its heartbeat stops, its connection stays): after the
        // silence limit the program asks whether to take the list over, names the holder
        // and since when it is silent; "zpět" leaves it, "převzít" takes it.
        QFETCH(int, node);
        OtherProgram holder;
        QVERIFY2(holder.hold("emladr", node), qPrintable(holder.said()));
        holder.freeze();
        QTest::qWait(4500);
        ModalDriver driver;
        int shown = 0;
        driver.whenShown(Form2, [&] {
            ++shown;
            Form2->close();
        });
        responder_.answers = {ui::mrCancel};  // "zpět"
        QTest::mouseClick(Form1->Button3, Qt::LeftButton);
        QCOMPARE(shown, 0);
        QCOMPARE(responder_.messages.size(), 1);
        const QString asked = responder_.messages[0].text;
        QVERIFY2(
            asked.startsWith(
                "Seznam adres pro Hotel nebo pro Wellness má rozpracovaný program na počítači " +
                QSysInfo::machineHostName()) &&
                asked.contains(", který se neozval od ") && asked.contains("Převzít seznam?"),
            qPrintable(asked));
        QCOMPARE(responder_.messages[0].captions, (QStringList{"převzít", "zpět"}));

        responder_.clear();
        responder_.answers = {ui::mrOk};  // "převzít"
        QTest::mouseClick(Form1->Button3, Qt::LeftButton);
        QCOMPARE(responder_.messages.size(), 1);
        QCOMPARE(shown, 1);
        // Released when the window closed: nobody holds the list now.
        QCOMPARE(retried([] {
                     return testdb::scalar(
                         "select count(*) from emladr_kampan_drzitel where "
                         "kampan = 'seznam adres v tabulce emladr'");
                 }),
                 QStringLiteral("0"));
    }

    void startNotice_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("setUp");
        QTest::addColumn<QString>("undo");
        QTest::addColumn<QString>("said");
        QTest::newRow("a plain server: nothing") << "plain"
                                                 << ""
                                                 << ""
                                                 << "";
        QTest::newRow("a cluster with every table InnoDB: nothing") << "node"
                                                                    << ""
                                                                    << ""
                                                                    << "";
        QTest::newRow("a table the cluster does not replicate")
            << "node"
            << "alter table emladr_ost engine = Aria"
            << "alter table emladr_ost engine = InnoDB"
            << "nevidí: emladr_ost (Aria). Co se do nich zapíše na tomto uzlu (seznamy adres, "
               "záznamy o rozeslání), na ostatních chybí, a rozesílání z jiného uzlu by tak "
               "mohlo poslat e-maily znovu. Správce databáze je převede příkazy:\n"
               "ALTER TABLE hotel.emladr_ost ENGINE=InnoDB;";
        QTest::newRow("a replica") << "node"
                                   << "set global read_only = 1"
                                   << "set global read_only = 0"
                                   << "je jen pro čtení (read_only): je to nejspíš replika "
                                      "hlavního serveru. Seznamy adres na něm nelze sestavit "
                                      "ani uložit";
    }
    void startNotice() {
        // One box at the start, only when the server is a replica or a cluster node with
        // tables that do not replicate; it says what that means.
        QFETCH(QString, server);
        QFETCH(QString, setUp);
        QFETCH(QString, undo);
        QFETCH(QString, said);
        if (!setUp.isEmpty()) retried([&] { testdb::exec(setUp); });
        const int port = server == "plain" ? plainPort_ : nodePort(2);
        if (server == "plain") {
            Connection c;
            testdb::configure(c);
            c.setPort(plainPort_);
            c.setDatabase(QString());
            c.execute("create database if not exists hotel");
        }
        Form1->well.close();
        Form1->well.setPort(port);
        Form1->checkServer();
        const bool cluster = Form1->listLocks()->server().galera;
        Form1->well.close();
        Form1->well.setPort(nodePort(2));
        Form1->checkServer();
        if (!undo.isEmpty()) retried([&] { testdb::exec(undo); });
        QCOMPARE(cluster, server != "plain");
        if (said.isEmpty()) {
            QVERIFY2(responder_.messages.isEmpty(), qPrintable(responder_.texts().join('\n')));
        } else {
            QVERIFY(!responder_.messages.isEmpty());
            QVERIFY2(responder_.messages[0].text.contains(said),
                     qPrintable(responder_.messages[0].text));
            QCOMPARE(responder_.messages[0].kind, ui::DialogKind::Warning);
        }
    }

private:
    std::unique_ptr<ProgramFixture> program_;
    Responder responder_;
    int plainPort_ = 0;
};

QTEST_MAIN(TestClusterWindow)
#include "tst_clusterwindow.moc"
