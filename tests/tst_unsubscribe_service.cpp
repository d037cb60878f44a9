// The unsubscribe service emailing-odhlaseni as the resort runs it: the real program on
// loopback, talking HTTP with the test as a mail provider's one-click request and a guest's
// browser do, writing to the private test server (reached through a forwarder where the
// test takes the database away and brings it back).
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <optional>

#include "database.h"
#include "mailercontract.h"
#include "profile.h"
#include "secret.h"
#include "smtpserver.h"
#include "tcpproxy.h"
#include "testdb.h"

namespace {

int offset() {
    return qEnvironmentVariableIntValue("EMAILING_TEST_PORT_OFFSET");
}

struct Reply {
    int status = 0;  // 0: no answer (the connection closed)
    QByteArray head;
    QByteArray body;
    QByteArray header(const QByteArray& name) const {
        for (const QByteArray& line : head.split('\n'))
            if (line.toLower().startsWith(name.toLower() + ":"))
                return line.mid(name.size() + 1).trimmed();
        return {};
    }
};

// One request as raw bytes; the reply as far as it came before the server closed the
// connection or `ms` passed.
Reply exchange(int port, const QByteArray& request, int ms = 10000) {
    QTcpSocket socket;
    socket.connectToHost("127.0.0.1", quint16(port));
    Reply r;
    if (!socket.waitForConnected(3000)) return r;
    socket.write(request);
    socket.waitForBytesWritten(3000);
    QByteArray data;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        const qsizetype split = data.indexOf("\r\n\r\n");
        if (split >= 0) {
            const QRegularExpression length("(?im)^content-length:\\s*(\\d+)");
            const auto m = length.match(QString::fromLatin1(data.left(split)));
            if (m.hasMatch() && data.size() - split - 4 >= m.captured(1).toInt()) break;
        }
        if (!socket.waitForReadyRead(100)) {
            if (socket.state() != QAbstractSocket::ConnectedState) break;
            continue;
        }
        data += socket.readAll();
    }
    data += socket.readAll();
    const qsizetype split = data.indexOf("\r\n\r\n");
    if (!data.startsWith("HTTP/1.1 ") || split < 0) return r;
    r.status = data.mid(9, 3).toInt();
    r.head = data.left(split);
    r.body = data.mid(split + 4);
    return r;
}

QByteArray post(const QString& target, const QByteArray& body,
                const QByteArray& type = "application/x-www-form-urlencoded") {
    return "POST " + target.toLatin1() +
           " HTTP/1.1\r\nHost: hotel.example\r\nContent-Type: " + type +
           "\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

QByteArray get(const QString& target) {
    return "GET " + target.toLatin1() +
           " HTTP/1.1\r\nHost: hotel.example\r\nConnection: close\r\n\r\n";
}

const QByteArray kOneClick = "List-Unsubscribe=One-Click";

// The program, started with a settings file naming the database's port.
class ServiceProcess {
public:
    explicit ServiceProcess(const QString& journal) : journal_(journal) {}
    ~ServiceProcess() { stop(); }
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    bool start(int dbPort, const QStringList& extra = {}) {
        const QString ini = dir_.filePath("hotelemailing.INI");
        profile::writeString(ini, "MySql", "IP",
                             qEnvironmentVariable("EMAILING_TEST_DB_HOST", "127.0.0.1"));
        profile::writeString(ini, "MySql", "Port", QString::number(dbPort));
        profile::writeString(ini, "MySql", "User",
                             qEnvironmentVariable("EMAILING_TEST_DB_USER", "root"));
        profile::writeString(ini, "MySql", "Password",
                             qEnvironmentVariable("EMAILING_TEST_DB_PASSWORD"));
        port_ = loopback::freePort(36100 + offset(), 36200 + offset());
        process_.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        process_.start(
            QStringLiteral(EMAILING_UNSUBSCRIBE_EXE),
            QStringList{"--nastaveni", ini, "--port", QString::number(port_), "--denik", journal_} +
                extra);
        if (!process_.waitForStarted(5000)) return false;
        for (int i = 0; i < 100; ++i) {
            if (loopback::portAccepts(port_)) return true;
            QThread::msleep(50);
        }
        return false;
    }
    void stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(10000)) process_.kill();
        process_.waitForFinished(3000);
    }
    void kill() {
        ::kill(pid_t(process_.processId()), SIGKILL);
        process_.waitForFinished(3000);
    }
    int port() const { return port_; }

private:
    QTemporaryDir dir_;
    QString journal_;
    QProcess process_;
    int port_ = 0;
};

int dbPort() {
    return qEnvironmentVariableIntValue("EMAILING_TEST_DB_PORT");
}

int listed(const QString& address) {
    return testdb::scalar("select count(*) from emladr_odhlaseno where email = " +
                          Connection::quote(address))
        .toInt();
}

int listedAll() {
    return testdb::scalar("select count(*) from emladr_odhlaseno").toInt();
}

}  // namespace

class TestUnsubscribeService : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void oneClickRequest_data();
    void oneClickRequest();
    void pageWithButton();
    void refusedRequests_data();
    void refusedRequests();
    void boundedConnections();
    void databaseAwayThenBack();
    void journalAfterKill();

private:
    QString tokenFor(const QString& address, const QString& campaign) {
        Connection db;
        testdb::configure(db);
        return unsubscribe::loadOrCreateKey(db).make(address, campaign);
    }
    QTemporaryDir state_;
};

void TestUnsubscribeService::initTestCase() {
    testdb::recreateDatabase();
}

void TestUnsubscribeService::init() {
    // Empty, as the mailer makes it (the service makes it too when it is missing).
    testdb::exec("drop table if exists emladr_odhlaseno");
    testdb::exec(contract::suppression::createStatement());
    QFile::remove(state_.filePath("denik"));
}

void TestUnsubscribeService::oneClickRequest_data() {
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("form") << QByteArray("application/x-www-form-urlencoded") << kOneClick;
    QTest::newRow("multipart")
        << QByteArray("multipart/form-data; boundary=XyZ")
        << QByteArray(
               "--XyZ\r\nContent-Disposition: form-data; name=\"List-Unsubscribe\"\r\n\r\n"
               "One-Click\r\n--XyZ--\r\n");
}

void TestUnsubscribeService::oneClickRequest() {
    // A mail provider's one-click request lists the token's address at once (200, no
    // cookie, no redirect), with the campaign and the time; the same request again answers
    // the same and adds nothing.
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, body);
    ServiceProcess service(state_.filePath("denik"));
    QVERIFY(service.start(dbPort()));
    const QString token = tokenFor("Anna.Nova@Example.com", "Jaro 2027");
    for (int i = 0; i < 2; ++i) {
        const Reply r = exchange(service.port(), post("/?t=" + token, body, type));
        QCOMPARE(r.status, 200);
        QVERIFY(r.header("set-cookie").isEmpty());
        QVERIFY(r.header("location").isEmpty());
        QVERIFY2(QString::fromUtf8(r.body).contains("Adresa byla odhlášena"), r.body.constData());
        QVERIFY(!r.body.contains("anna"));
        // Written within moments of the answer.
        QTRY_COMPARE_WITH_TIMEOUT(listed("anna.nova@example.com"), 1, 5000);
        QCOMPARE(listedAll(), 1);
    }
    QCOMPARE(testdb::scalar("select duvod from emladr_odhlaseno"), "odhlaseni");
    QVERIFY2(testdb::scalar("select poznamka from emladr_odhlaseno").contains("\"Jaro 2027\""),
             qPrintable(testdb::scalar("select poznamka from emladr_odhlaseno")));
    QVERIFY(testdb::scalar("select timestampdiff(second, kdy, now()) < 60 from emladr_odhlaseno") ==
            "1");
}

void TestUnsubscribeService::pageWithButton() {
    // A browser's GET shows a page with one button and lists nobody; the button posts the
    // one-click request, and the page after it says so without naming the address.
    ServiceProcess service(state_.filePath("denik"));
    QVERIFY(service.start(dbPort()));
    const QString token = tokenFor("petr@example.com", "Léto");
    const Reply page = exchange(service.port(), get("/odhlaseni?t=" + token));
    QCOMPARE(page.status, 200);
    QVERIFY(page.header("content-type").contains("charset=utf-8"));
    const QString html = QString::fromUtf8(page.body);
    QVERIFY2(html.contains("Odhlásit se z odběru"), qPrintable(html));
    QVERIFY(!html.contains("petr"));
    QCOMPARE(listedAll(), 0);
    // The form, as the browser reads it: where it posts, and what.
    const auto form = QRegularExpression("<form method=\"post\" action=\"([^\"]*)\">(.*)</form>",
                                         QRegularExpression::DotMatchesEverythingOption)
                          .match(html);
    QVERIFY2(form.hasMatch(), qPrintable(html));
    QCOMPARE(html.count("<button"), 1);
    QByteArray fields;
    auto inputs = QRegularExpression("<input type=\"hidden\" name=\"([^\"]*)\" value=\"([^\"]*)\">")
                      .globalMatch(form.captured(2));
    while (inputs.hasNext()) {
        const auto input = inputs.next();
        if (!fields.isEmpty()) fields += '&';
        fields += QUrl::toPercentEncoding(input.captured(1)) + '=' +
                  QUrl::toPercentEncoding(input.captured(2));
    }
    // A relative action with only a query keeps the page's path.
    const QString action = form.captured(1).replace("&amp;", "&");
    QVERIFY(action.startsWith('?'));
    const Reply done = exchange(service.port(), post("/odhlaseni" + action, fields));
    QCOMPARE(done.status, 200);
    QVERIFY2(QString::fromUtf8(done.body).contains("Adresa byla odhlášena"), done.body.constData());
    QVERIFY(!done.body.contains("petr"));
    QTRY_COMPARE_WITH_TIMEOUT(listed("petr@example.com"), 1, 5000);
}

void TestUnsubscribeService::refusedRequests_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("get");  // a GET is refused the same way
    const QString token = [] {
        Connection db;
        testdb::configure(db);
        return unsubscribe::loadOrCreateKey(db).make("eva@example.com", "Jaro");
    }();
    QString changed = token;
    changed[token.size() / 2] = changed[token.size() / 2] == 'a' ? 'b' : 'a';
    const QString foreign = unsubscribe::TokenKey::ephemeral().make("eva@example.com", "Jaro");
    QTest::newRow("one character changed") << "/?t=" + changed << kOneClick << 403 << true;
    // The token of this address and label ends in a character of which base64 uses two bits
    // of six: one that differs only in the others decodes to the same bytes.
    const QString alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    QString unusedBits = token;
    unusedBits.back() = alphabet[alphabet.indexOf(token.back()) ^ 1];
    QTest::newRow("last character's unused bits")
        << "/?t=" + unusedBits << kOneClick << 403 << true;
    QTest::newRow("made with another key") << "/?t=" + foreign << kOneClick << 403 << true;
    QTest::newRow("cut short") << "/?t=" + token.left(30) << kOneClick << 403 << true;
    QTest::newRow("the address itself") << "/?t=eva%40example.com" << kOneClick << 400 << true;
    QTest::newRow("no token") << "/" << kOneClick << 400 << true;
    QTest::newRow("not the one-click body") << "/?t=" + token << QByteArray("a=b") << 400 << false;
    QTest::newRow("empty body") << "/?t=" + token << QByteArray() << 400 << false;
}

void TestUnsubscribeService::refusedRequests() {
    // A damaged or forged token, or a POST that is no one-click request: refused, nobody
    // listed.
    QFETCH(QString, target);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(bool, get);
    ServiceProcess service(state_.filePath("denik"));
    QVERIFY(service.start(dbPort()));
    QCOMPARE(exchange(service.port(), post(target, body)).status, status);
    if (get) QCOMPARE(exchange(service.port(), ::get(target)).status, status);
    QCOMPARE(listedAll(), 0);
}

void TestUnsubscribeService::boundedConnections() {
    // A body beyond a few kB is refused, a client that stalls is cut off after the time
    // limit, connections beyond the limit are not served; the service keeps answering.
    ServiceProcess service(state_.filePath("denik"));
    QVERIFY(service.start(dbPort(), {"--limit", "1", "--spojeni", "3"}));
    const QString token = tokenFor("jan@example.com", "Jaro");
    // Declared too long: 413 before the body is read.
    const QByteArray big = kOneClick + "&x=" + QByteArray(100000, 'x');
    QCOMPARE(exchange(service.port(), post("/?t=" + token, big)).status, 413);
    // Sent in chunks without a length, growing beyond the limit: cut off, no answer.
    QByteArray chunked = "POST /?t=" + token.toLatin1() +
                         " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 10; ++i) chunked += "400\r\n" + QByteArray(1024, 'x') + "\r\n";
    chunked += "0\r\n\r\n";
    QCOMPARE(exchange(service.port(), chunked, 5000).status, 0);
    QCOMPARE(listedAll(), 0);
    // A client that sends half a request and waits: closed after the limit (1 s).
    QTcpSocket slow;
    slow.connectToHost("127.0.0.1", quint16(service.port()));
    QVERIFY(slow.waitForConnected(3000));
    slow.write("POST /?t=" + token.toLatin1() + " HTTP/1.1\r\nHost: x\r\n");
    QVERIFY(slow.waitForBytesWritten(1000));
    QElapsedTimer waited;
    waited.start();
    QVERIFY(slow.state() == QAbstractSocket::UnconnectedState || slow.waitForDisconnected(5000));
    QVERIFY2(waited.elapsed() < 4000, qPrintable(QString::number(waited.elapsed())));
    // Three idle connections take every place; a fourth gets no answer until they go.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost("127.0.0.1", quint16(service.port()));
        QVERIFY(idle.back()->waitForConnected(3000));
    }
    QThread::msleep(200);
    QCOMPARE(exchange(service.port(), post("/?t=" + token, kOneClick), 500).status, 0);
    idle.clear();
    QThread::msleep(200);
    QCOMPARE(exchange(service.port(), post("/?t=" + token, kOneClick)).status, 200);
    QTRY_COMPARE_WITH_TIMEOUT(listed("jan@example.com"), 1, 5000);
}

void TestUnsubscribeService::databaseAwayThenBack() {
    // The database goes away while the service runs: a request is answered all the same
    // (kept in the journal), a forged one still refused, and the kept one is written once
    // the database is back.
    const int proxyPort = loopback::freePort(36200 + offset(), 36300 + offset());
    TcpProxy proxy(dbPort());
    QVERIFY(proxy.start(proxyPort));
    ServiceProcess service(state_.filePath("denik"));
    QVERIFY(service.start(proxyPort, {}));
    const QString first = tokenFor("prvni@example.com", "Jaro");
    QCOMPARE(exchange(service.port(), post("/?t=" + first, kOneClick)).status, 200);
    QTRY_COMPARE_WITH_TIMEOUT(listed("prvni@example.com"), 1, 5000);
    proxy.stop();
    const QString token = tokenFor("druhy@example.com", "Jaro");
    QCOMPARE(exchange(service.port(), post("/?t=" + token, kOneClick)).status, 200);
    QString forged = token;
    forged[10] = forged[10] == 'a' ? 'b' : 'a';
    QCOMPARE(exchange(service.port(), post("/?t=" + forged, kOneClick)).status, 403);
    QCOMPARE(listed("druhy@example.com"), 0);
    QVERIFY(QFileInfo(state_.filePath("denik")).size() > 0);
    // The journal holds tokens, never the addresses.
    QFile journal(state_.filePath("denik"));
    QVERIFY(journal.open(QIODevice::ReadOnly));
    const QByteArray kept = journal.readAll();
    QVERIFY(kept.contains(token.toLatin1()) && !kept.contains("druhy"));
    QVERIFY(!kept.contains(forged.toLatin1()));
    QVERIFY(proxy.start(proxyPort));
    QTRY_COMPARE_WITH_TIMEOUT(listed("druhy@example.com"), 1, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(state_.filePath("denik")).size(), 0, 5000);
    QCOMPARE(listedAll(), 2);
}

void TestUnsubscribeService::journalAfterKill() {
    // With the database out of reach since its start, the service keeps the request in the
    // journal (202: checked once the key can be read) and is killed right after answering;
    // started again with the database there, it writes what the journal holds, and drops a
    // forged token kept beside it.
    const int deadPort = loopback::freePort(36200 + offset(), 36300 + offset());
    const QString token = tokenFor("treti@example.com", "Podzim");
    const QString forged = unsubscribe::TokenKey::ephemeral().make("cizi@example.com", "Podzim");
    {
        ServiceProcess service(state_.filePath("denik"));
        QVERIFY(service.start(deadPort));
        QCOMPARE(exchange(service.port(), post("/?t=" + token, kOneClick)).status, 202);
        QCOMPARE(exchange(service.port(), post("/?t=" + forged, kOneClick)).status, 202);
        service.kill();
    }
    QCOMPARE(listedAll(), 0);
    QVERIFY(QFileInfo(state_.filePath("denik")).size() > 0);
    ServiceProcess again(state_.filePath("denik"));
    QVERIFY(again.start(dbPort()));
    QTRY_COMPARE_WITH_TIMEOUT(listed("treti@example.com"), 1, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(state_.filePath("denik")).size(), 0, 5000);
    QCOMPARE(listedAll(), 1);
    QCOMPARE(testdb::scalar("select poznamka from emladr_odhlaseno").contains("Podzim"), true);
}

QTEST_GUILESS_MAIN(TestUnsubscribeService)
#include "tst_unsubscribe_service.moc"
