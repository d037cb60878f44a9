// The mailer `emailing` against a real relay: Debian's Postfix as a submission service
// (STARTTLS, implicit TLS, login through dovecot) with certificates of the tests' own
// authority. Each fault of the TLS or the login ends the run with its own cause and a
// Czech sentence naming the setting to check, nothing is sent, and no password crosses
// the wire in clear.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <mutex>
#include <thread>

#include "privatemail.h"
#include "profile.h"
#include "secrets.h"
#include "smtpserver.h"
#include "testdb.h"

namespace {

// A relay of TCP bytes between the mailer and a server, keeping what the mailer sent:
// what crossed the wire, as anybody on the network would see it.
class WireTap {
public:
    // Stops the thread before destruction; a joinable std::thread that is destroyed would
    // terminate the program.
    ~WireTap() { stop(); }
    // Listens on a free port of 26600-26699 (moved by EMAILING_TEST_PORT_OFFSET).
    bool start(int targetPort) {
        // Stopping first closes any earlier listener and resets port_ to 0, which the port search
        // below needs in order to run at all.
        stop();
        target_ = targetPort;
        // The offset shifts the whole range of 100 ports.
        const int offset = SmtpServer::portOffset();
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // SO_REUSEADDR lets the socket bind a port whose earlier connections are still closing.
        const int yes = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // Tries the ports in order until one binds; port_ stays 0 when none does.
        for (int p = 26600 + offset; p < 26700 + offset && port_ == 0; ++p) {
            sockaddr_in a = address(p);
            if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) port_ = p;
        }
        // Gives up when no port was bound or listen fails.
        if (port_ == 0 || ::listen(listener_, 8) != 0) return false;
        // Cleared before the thread starts; the true left by stop would otherwise end the loop at
        // once.
        ending_ = false;
        thread_ = std::thread([this] { loop(); });
        return true;
    }
    // Both loops poll with 50 ms timeouts and test ending_, so the join returns soon after the
    // current poll. The listener is closed only after the join, so the thread never polls a closed
    // descriptor.
    void stop() {
        ending_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
        listener_ = -1;
        port_ = 0;
    }
    int port() const { return port_; }
    // Locks because the relay thread may still be appending; returns a copy of the bytes.
    QByteArray sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    // Loopback only, for both the listener and the connection to the target.
    static sockaddr_in address(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(quint16(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }
    // One connection at a time, as the mailer makes them.
    void loop() {
        // Handles one client fully before accepting the next; a client whose server connection
        // fails is closed at once.
        while (!ending_) {
            pollfd p{listener_, POLLIN, 0};
            // The 50 ms timeout lets the loop notice ending_ while no one connects.
            if (::poll(&p, 1, 50) <= 0) continue;
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) continue;
            const int server = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a = address(target_);
            if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
                relay(client, server);
            ::close(server);
            ::close(client);
        }
    }
    // Copies bytes both ways, recording in sent_ only those from the client (i == 0). It ends on
    // end of file or an error on either side, on a short write, or when stopped.
    void relay(int client, int server) {
        char buffer[16384];
        while (!ending_) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                // POLLHUP and POLLERR are also read, so that read returns 0 or -1 and the relay
                // ends.
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::read(p[i].fd, buffer, sizeof buffer);
                if (n <= 0) return;
                if (i == 0) {
                    std::lock_guard lock(mutex_);
                    sent_.append(buffer, n);
                }
                // Bytes from the client go to the server, and bytes from the server go to the
                // client.
                if (::write(i == 0 ? server : client, buffer, size_t(n)) != n) return;
            }
        }
    }

    int target_ = 0;
    // -1 while there is no listening socket.
    int listener_ = -1;
    // 0 while not listening; port() returns it as is.
    int port_ = 0;
    // Atomic because the relay thread reads it while the test thread sets it.
    std::atomic<bool> ending_{false};
    std::thread thread_;
    // Mutable so that the const sent() can lock it.
    mutable std::mutex mutex_;
    QByteArray sent_;
};

// The outcome of one run of the mailer.
struct RunResult {
    // -1 when the process crashed or was killed after the timeout.
    int exitCode = -1;
    QString out;
    QString err;
    // The keys read from vysledek.ini; empty when the mailer wrote no such file.
    QMap<QString, QString> result;  // [Vysledek]
};

// A mailing folder with the mailer (a link to the built program) and its emailing.ini,
// sending through the relay on 127.0.0.1.
class MailingDir {
public:
    // Builds the folder "emailing_ostatni" inside a temporary directory with a symbolic link to
    // the built mailer and a fixed byte sequence saved as obrazek.jpg, the file that Picture
    // names. It also writes emailing.ini with a subject, picture, link, server and sender, and
    // hotelemailing.INI, one level up, whose [MySql] values come from the environment or defaults.
    MailingDir() {
        path_ = tmp_.path() + "/emailing_ostatni";
        QDir().mkpath(path_);
        QFile::link(QStringLiteral(EMAILING_MAILER_EXE), path_ + "/emailing");
        QFile picture(path_ + "/obrazek.jpg");
        if (picture.open(QIODevice::WriteOnly))
            picture.write(
                QByteArray::fromHex("ffd8ffe000104a46494600010100000100010000ffc0000b08"
                                    "0001000101011100ffda000801010000003f0012ffd9"));
        picture.close();
        set("Email", "Predmet", "Podzimní pobyty");
        set("Email", "Picture", "obrazek.jpg");
        set("Email", "Proklik", "https://hotel.example/akce");
        set("Smtp", "Server", "127.0.0.1");
        set("Smtp", "Odesilatel", "info@hotel.example");
        // The program's settings file sits in the parent of the mailing folder, beside it rather
        // than inside it.
        const QString program = tmp_.path() + "/hotelemailing.INI";
        profile::writeString(program, "MySql", "IP",
                             qEnvironmentVariable("EMAILING_TEST_DB_HOST", "127.0.0.1"));
        profile::writeString(program, "MySql", "Port",
                             qEnvironmentVariable("EMAILING_TEST_DB_PORT", "3306"));
        profile::writeString(program, "MySql", "User",
                             qEnvironmentVariable("EMAILING_TEST_DB_USER", "root"));
        // Without the variable the password is written empty.
        profile::writeString(program, "MySql", "Password",
                             qEnvironmentVariable("EMAILING_TEST_DB_PASSWORD"));
    }
    const QString& path() const { return path_; }
    // The database of the window program's settings file, where nothing listens: a run
    // that needs no database does not notice.
    void withoutDatabase() {
        // Overwrites only the port, so the other [MySql] values stay as the constructor wrote
        // them.
        profile::writeString(tmp_.path() + "/hotelemailing.INI", "MySql", "Port", "1");
    }
    // Writes into the folder's emailing.ini through profile::writeString.
    void set(const QString& section, const QString& key, const QString& value) {
        profile::writeString(path_ + "/emailing.ini", section, key, value);
    }
    // Runs the mailer; `input` goes to its standard input.
    RunResult run(const QStringList& args, const QByteArray& input = {}, int timeoutMs = 60000) {
        // The mailer runs in its own folder. Input is written, then the write channel is closed so
        // that a mailer reading standard input sees end of file. A run that outlives timeoutMs is
        // killed and waited for 2 s more.
        QProcess p;
        p.setWorkingDirectory(path_);
        p.start(path_ + "/emailing", args);
        p.waitForStarted(5000);
        if (!input.isEmpty()) p.write(input);
        p.closeWriteChannel();
        if (!p.waitForFinished(timeoutMs)) p.kill();
        p.waitForFinished(2000);
        RunResult r;
        // The exit code means nothing after a crash or a kill, so such a run gives -1.
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        // A key missing from vysledek.ini reads as "<missing>", so it cannot be mistaken for an
        // empty value.
        const QString file = path_ + "/vysledek.ini";
        if (QFile::exists(file))
            for (const char* key : {"Kod", "Beh", "Odeslano", "Zprava", "Pricina"})
                r.result[key] = profile::readString(file, "Vysledek", key, "<missing>");
        return r;
    }

private:
    // Declared before path_, so it is built first; destroying it removes the folder with every
    // file in it.
    QTemporaryDir tmp_;
    QString path_;
};

// What a password looks like on the wire: as it is, as AUTH PLAIN sends it (base64 of
// "\0user\0password") and as AUTH LOGIN does (base64 of the password).
QList<QByteArray> passwordForms(const QString& user, const QString& password) {
    // The forms are, in order: the raw UTF-8 password, its base64, and the base64 of
    // "\0user\0password".
    const QByteArray nul(1, '\0');
    const QByteArray p = password.toUtf8();
    return {p, p.toBase64(), (nul + user.toUtf8() + nul + p).toBase64()};
}

}  // namespace

class TestRelay : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void faultsOfTheRelay_data();
    void faultsOfTheRelay();
    void storedPassword_data();
    void storedPassword();
    void probeSmtp_data();
    void probeSmtp();
    void probeImap_data();
    void probeImap();
    void probeDkim_data();
    void probeDkim();

private:
    // The passwords' file of the mailer (no keyring in the tests' session).
    QTemporaryDir config_;
    // Makes the tests' own authority and the certificates that the listeners present; authority()
    // is given to the mailer as CertifikatCA.
    TestCertificates certificates_;
    // A single relay shared by all rows, so its counters only grow and each test compares them
    // with the values taken before its run.
    PrivatePostfix postfix_;
};

// The whole test case is skipped with the relay's own reason when it cannot run. XDG_CONFIG_HOME
// points at config_, and the session bus and keyring are turned off, so stored passwords go to a
// file in the temporary directory. The certificates are made before the relay is started with
// them.
void TestRelay::initTestCase() {
    const QString why = PrivatePostfix::unavailable();
    if (!why.isEmpty()) QSKIP(qPrintable(why));
    qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    secrets::useKeyringForTesting(false);
    QVERIFY(certificates_.make());
    QVERIFY(postfix_.start(certificates_));
    // A control run reads the suppression list of the database "hotel".
    testdb::recreateDatabase();
    testdb::createResortTables();
}

// Each row picks a listener of the relay, the mailer's [Smtp] settings, the cause expected in
// Pricina, and the word that the Czech sentence has to name.
void TestRelay::faultsOfTheRelay_data() {
    QTest::addColumn<int>("listener");
    QTest::addColumn<QString>("security");      // [Smtp] Zabezpeceni
    QTest::addColumn<bool>("ourAuthority");     // [Smtp] CertifikatCA: the tests' authority
    QTest::addColumn<QString>("password");      // [Smtp] Heslo of the user "hotel"
    QTest::addColumn<QString>("clearAllowed");  // [Smtp] HesloBezSifrovani
    QTest::addColumn<QString>("cause");         // Pricina; empty: sent
    QTest::addColumn<QString>("check");         // what the Czech sentence names first
    // The password that the relay accepts for PrivateDovecot::user.
    const QString good = PrivateDovecot::password;
    using P = PrivatePostfix;
    // Both encrypted ports send when the tests' authority is given.
    QTest::newRow("starttls, our authority")
        << int(P::Submission) << "starttls" << true << good << ""
        << ""
        << "";
    QTest::newRow("tls, our authority") << int(P::Smtps) << "tls" << true << good << ""
                                        << ""
                                        << "";
    QTest::newRow("certificate of another authority")
        << int(P::OtherAuthority) << "starttls" << true << good << ""
        << "smtp_certifikat_autorita"
        << "CertifikatCA";
    // Without CertifikatCA the relay's certificate is rejected with the authority cause even over
    // implicit TLS.
    QTest::newRow("our authority not given, tls") << int(P::Smtps) << "tls" << false << good << ""
                                                  << "smtp_certifikat_autorita"
                                                  << "CertifikatCA";
    QTest::newRow("certificate for another name")
        << int(P::OtherName) << "starttls" << true << good << ""
        << "smtp_certifikat_jmeno"
        << "Server";
    QTest::newRow("certificate expired") << int(P::Expired) << "starttls" << true << good << ""
                                         << "smtp_certifikat_platnost"
                                         << "správce";
    // An empty Zabezpeceni against a listener that requires STARTTLS fails with the cause naming
    // Zabezpeceni.
    QTest::newRow("starttls required, Zabezpeceni empty")
        << int(P::Submission) << "" << true << good << ""
        << "smtp_vyzaduje_tls"
        << "Zabezpeceni";
    // Even without any password, "none" is refused when the server requires TLS.
    QTest::newRow("starttls required, none, no password")
        << int(P::Submission) << "none" << true << ""
        << ""
        << "smtp_vyzaduje_tls"
        << "Zabezpeceni";
    QTest::newRow("no STARTTLS offered") << int(P::Clear) << "starttls" << true << good << ""
                                         << "smtp_bez_starttls"
                                         << "Zabezpeceni";
    QTest::newRow("wrong password") << int(P::Submission) << "starttls" << true << "spatne-heslo"
                                    << ""
                                    << "smtp_prihlaseni"
                                    << "Heslo";
    // With "none" and a password, the mailer refuses before logging in unless HesloBezSifrovani is
    // "ano"; the row with "ne" below is refused the same way.
    QTest::newRow("none with a password, AUTH offered in clear")
        << int(P::Clear) << "none" << true << good << ""
        << "smtp_heslo_nesifrovane"
        << "HesloBezSifrovani";
    // The one case the password crosses the wire unencrypted: the tap sees it.
    QTest::newRow("none with a password, clear login allowed in so many words")
        << int(P::Clear) << "none" << true << good << "ano"
        << ""
        << "";
    QTest::newRow("none with a password, clear login not allowed by a no")
        << int(P::Clear) << "none" << true << good << "ne"
        << "smtp_heslo_nesifrovane"
        << "HesloBezSifrovani";
}

// Puts the wire tap in front of the chosen listener, points the mailer at the tap's port, records
// the relay's counters, and sends a control e-mail with /EML.
void TestRelay::faultsOfTheRelay() {
    QFETCH(int, listener);
    QFETCH(QString, security);
    QFETCH(bool, ourAuthority);
    QFETCH(QString, password);
    QFETCH(QString, clearAllowed);
    QFETCH(QString, cause);
    QFETCH(QString, check);
    const auto l = PrivatePostfix::Listener(listener);
    WireTap tap;
    QVERIFY(tap.start(postfix_.port(l)));
    MailingDir dir;
    dir.set("Smtp", "Port", QString::number(tap.port()));
    dir.set("Smtp", "Zabezpeceni", security);
    if (ourAuthority) dir.set("Smtp", "CertifikatCA", certificates_.authority());
    // Uzivatel is left empty when the row has no password, so no login is tried.
    dir.set("Smtp", "Uzivatel", password.isEmpty() ? QString() : PrivateDovecot::user);
    dir.set("Smtp", "Heslo", password);
    // Written only when the row gives it, so that its absence is covered too.
    if (!clearAllowed.isEmpty()) dir.set("Smtp", "HesloBezSifrovani", clearAllowed);
    // Counters taken before the run, because the relay is shared across rows.
    const int acceptedBefore = postfix_.accepted();
    const int sessionsBefore = int(postfix_.sessions(l).size());

    const RunResult r = dir.run({"/EML=kontrola@example.com"});
    // Stopped before any check, so the relay thread is finished and sent() holds every byte of the
    // run.
    tap.stop();

    // On failure, shows Pricina, Zprava and the mailer's standard error.
    QVERIFY2(r.result["Pricina"] == cause,
             qPrintable(r.result["Pricina"] + ": " + r.result["Zprava"] + r.err));
    if (cause.isEmpty()) {
        QCOMPARE(r.exitCode, 0);
        // QTRY_ polls until the relay's counters show the message, up to QtTest's default timeout.
        QTRY_COMPARE(postfix_.accepted(), acceptedBefore + 1);
        QTRY_COMPARE(postfix_.sessions(l).size(), sessionsBefore + 1);
        // The last session must show one each of login, sender, recipient and data.
        QVERIFY2(postfix_.sessions(l).last().contains("auth=1 mail=1 rcpt=1 data=1"),
                 qPrintable(postfix_.sessions(l).last()));
    } else {
        // Every failing row in this table ends with exit code 3.
        QCOMPARE(r.exitCode, 3);
        const QString message = r.result["Zprava"];
        // The Czech sentence first, naming what to check; the technical line last.
        QVERIFY2(message.contains(check), qPrintable(message));
        // If "Technicky:" were missing, indexOf would give -1, and a check found at, say, 10 would
        // fail 10 < -1; so both must be present, in this order.
        QVERIFY2(message.indexOf(check) < message.indexOf("Technicky:"), qPrintable(message));
        // The message must not begin with a raw SSL error or a raw 5xx reply of the server.
        QVERIFY2(!message.startsWith("SSL") && !message.startsWith("5"), qPrintable(message));
        // Nothing sent: no message taken, no recipient nor data on any connection.
        QTRY_VERIFY(postfix_.sessions(l).size() > sessionsBefore);
        // No message taken, however many sessions the failed run opened.
        QCOMPARE(postfix_.accepted(), acceptedBefore);
        // Checks only the sessions this run opened.
        for (const QString& s : postfix_.sessions(l).mid(sessionsBefore))
            QVERIFY2(!s.contains("rcpt=") && !s.contains("data="), qPrintable(s));
    }
    // Never the password in clear on the wire, unless the settings say so.
    const QByteArray wire = tap.sent();
    // The forms are built from the row's password, which may be the wrong one.
    const QList<QByteArray> forms = passwordForms(PrivateDovecot::user, password);
    // A row without a password has nothing to look for and counts as not on the wire.
    const bool onWire =
        !password.isEmpty() && std::any_of(forms.begin(), forms.end(),
                                           [&](const QByteArray& f) { return wire.contains(f); });
    // Exactly the row that allows clear login with "ano" must show the password on the wire; on
    // failure the captured bytes are printed.
    QVERIFY2(onWire == (clearAllowed == "ano"), wire.constData());
}

// The password only in the user's store, as the settings window keeps it: emailing.ini
// names the user and no Heslo, and the control e-mail goes with a login through the
// submission port (STARTTLS); without the stored password the relay takes nothing.
void TestRelay::storedPassword_data() {
    // Whether the password is put into the store before the run.
    QTest::addColumn<bool>("stored");
    QTest::newRow("in the store") << true;
    QTest::newRow("nowhere") << false;
}

void TestRelay::storedPassword() {
    QFETCH(bool, stored);
    WireTap tap;
    QVERIFY(tap.start(postfix_.port(PrivatePostfix::Submission)));
    MailingDir dir;
    dir.set("Smtp", "Port", QString::number(tap.port()));
    dir.set("Smtp", "Zabezpeceni", "starttls");
    dir.set("Smtp", "CertifikatCA", certificates_.authority());
    dir.set("Smtp", "Uzivatel", PrivateDovecot::user);
    const QString name =
        secrets::name(secrets::smtp, PrivateDovecot::user, "127.0.0.1", tap.port());
    // The "nowhere" row writes an empty string under the same name.
    secrets::write(name, stored ? PrivateDovecot::password : QString());
    // emailing.ini holds no Heslo, so the store is the only source of the password.
    QVERIFY(!profile::readValue(dir.path() + "/emailing.ini", "Smtp", "Heslo"));
    const int acceptedBefore = postfix_.accepted();
    const int sessionsBefore = int(postfix_.sessions(PrivatePostfix::Submission).size());

    const RunResult r = dir.run({"/EML=kontrola@example.com"});
    tap.stop();
    // Removed so that no later row or test finds the entry.
    secrets::remove(name);

    if (stored) {
        QVERIFY2(r.exitCode == 0, qPrintable(r.result["Pricina"] + ": " + r.result["Zprava"]));
        QTRY_COMPARE(postfix_.accepted(), acceptedBefore + 1);
        QTRY_COMPARE(postfix_.sessions(PrivatePostfix::Submission).size(), sessionsBefore + 1);
        const QString session = postfix_.sessions(PrivatePostfix::Submission).last();
        // The session must show STARTTLS before the login and the message.
        QVERIFY2(session.contains("starttls=1") && session.contains("auth=1 mail=1 rcpt=1 data=1"),
                 qPrintable(session));
    } else {
        // Any failing exit code with any cause will do; on failure standard output is printed.
        QVERIFY2(r.exitCode != 0 && !r.result["Pricina"].isEmpty(), qPrintable(r.out));
        QCOMPARE(postfix_.accepted(), acceptedBefore);
    }
    // Encrypted all the way: the password never on the wire as it is.
    const QByteArray wire = tap.sent();
    // Checked in both rows against the real password, so it must never cross the wire unencrypted.
    for (const QByteArray& form : passwordForms(PrivateDovecot::user, PrivateDovecot::password))
        QVERIFY2(!wire.contains(form), wire.constData());
}

// A password of "-" is given with /HESLO=- and on standard input instead of in emailing.ini.
void TestRelay::probeSmtp_data() {
    QTest::addColumn<int>("listener");
    QTest::addColumn<QString>("security");
    QTest::addColumn<QString>("password");  // "-": given on standard input
    QTest::addColumn<QString>("cause");     // empty: the connection works
    QTest::addColumn<QString>("said");      // in Zprava
    const QString good = PrivateDovecot::password;
    using P = PrivatePostfix;
    // The "said" column is a fragment that Zprava must contain.
    QTest::newRow("starttls, login") << int(P::Submission) << "starttls" << good << ""
                                     << "šifrování TLSv1";
    QTest::newRow("tls, password on standard input") << int(P::Smtps) << "tls"
                                                     << "-"
                                                     << ""
                                                     << "přihlášení jako hotel v pořádku";
    QTest::newRow("certificate of another authority")
        << int(P::OtherAuthority) << "starttls" << good << "smtp_certifikat_autorita"
        << "CertifikatCA";
    QTest::newRow("wrong password") << int(P::Submission) << "starttls"
                                    << "spatne-heslo"
                                    << "smtp_prihlaseni"
                                    << "Heslo";
    QTest::newRow("starttls required, none")
        << int(P::Submission) << "none" << good << "smtp_vyzaduje_tls"
        << "Zabezpeceni";
    QTest::newRow("password in clear")
        << int(P::Clear) << "none" << good << "smtp_heslo_nesifrovane"
        << "HesloBezSifrovani";
}

// Runs the /VYZKOUSET=smtp probe through the tap: it connects and may log in, but must send
// nothing and must never show the password in clear.
void TestRelay::probeSmtp() {
    QFETCH(int, listener);
    QFETCH(QString, security);
    QFETCH(QString, password);
    QFETCH(QString, cause);
    QFETCH(QString, said);
    const auto l = PrivatePostfix::Listener(listener);
    WireTap tap;
    QVERIFY(tap.start(postfix_.port(l)));
    MailingDir dir;
    // The probe needs no database, so the settings point at a port where nothing listens.
    dir.withoutDatabase();
    dir.set("Smtp", "Port", QString::number(tap.port()));
    dir.set("Smtp", "Zabezpeceni", security);
    dir.set("Smtp", "CertifikatCA", certificates_.authority());
    dir.set("Smtp", "Uzivatel", PrivateDovecot::user);
    QStringList args{"/VYZKOUSET=smtp"};
    QByteArray input;
    // The password goes on standard input, ended by a newline.
    if (password == "-") {
        args << "/HESLO=-";
        input = PrivateDovecot::password.toUtf8() + "\n";
    } else {
        dir.set("Smtp", "Heslo", password);
    }
    const int acceptedBefore = postfix_.accepted();
    const int sessionsBefore = int(postfix_.sessions(l).size());

    const RunResult r = dir.run(args, input);
    tap.stop();

    // Beh "zkouska" marks a probe run.
    QCOMPARE(r.result["Beh"], "zkouska");
    QVERIFY2(r.result["Pricina"] == cause,
             qPrintable(r.result["Pricina"] + ": " + r.result["Zprava"]));
    QCOMPARE(r.exitCode, cause.isEmpty() ? 0 : 3);
    // Kod repeats the exit code as text.
    QCOMPARE(r.result["Kod"], QString::number(r.exitCode));
    QVERIFY2(r.result["Zprava"].contains(said), qPrintable(r.result["Zprava"]));
    // The same message is also printed on standard output.
    QVERIFY2(r.out.contains(r.result["Zprava"]), qPrintable(r.out));
    // A working connection reports the relay's greeting line in its message.
    if (cause.isEmpty())
        QVERIFY2(r.result["Zprava"].contains("220 relay.hotel.test ESMTP"),
                 qPrintable(r.result["Zprava"]));
    // It sends nothing: no MAIL on the connection, no message taken.
    QTRY_VERIFY(postfix_.sessions(l).size() > sessionsBefore);
    // The last session is the probe's; it must show neither a sender nor data.
    const QString session = postfix_.sessions(l).last();
    QVERIFY2(!session.contains("mail=") && !session.contains("data="), qPrintable(session));
    // A working probe logs in and then ends the session with QUIT.
    if (cause.isEmpty())
        QVERIFY2(session.contains("auth=1") && session.contains("quit=1"), qPrintable(session));
    // The probe never hands over a message.
    QCOMPARE(postfix_.accepted(), acceptedBefore);
    const QByteArray wire = tap.sent();
    // This also holds for the row refused for a clear password, since that refusal comes before
    // the password is sent.
    for (const QByteArray& form : passwordForms(PrivateDovecot::user, PrivateDovecot::password))
        QVERIFY2(!wire.contains(form), wire.constData());
}

void TestRelay::probeImap_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("clearAllowed");  // [Odhlaseni] HesloBezSifrovani
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("said");
    // The private dovecot speaks without TLS: the password goes in clear where allowed.
    QTest::newRow("inbox") << "INBOX" << PrivateDovecot::password << "ano"
                           << ""
                           << "složka INBOX má 1 zpráv";
    // A folder that does not exist gives the folder cause, and the message points to Slozka.
    QTest::newRow("folder missing") << "Odhlaseni" << PrivateDovecot::password << "ano"
                                    << "imap_slozka"
                                    << "Zkontrolujte [Odhlaseni] Slozka";
    QTest::newRow("wrong password") << "INBOX"
                                    << "spatne"
                                    << "ano"
                                    << "imap_prihlaseni"
                                    << "Zkontrolujte [Odhlaseni] Uzivatel a [Odhlaseni] Heslo";
    // An empty HesloBezSifrovani does not allow a clear password, and the message points to
    // Zabezpeceni.
    QTest::newRow("password in clear not allowed") << "INBOX" << PrivateDovecot::password << ""
                                                   << "imap_heslo_nesifrovane"
                                                   << "Zkontrolujte [Odhlaseni] Zabezpeceni";
    // An explicit "ne" is refused too, but this time the message says to set
    // HesloBezSifrovani=ano.
    QTest::newRow("password in clear not allowed by a no")
        << "INBOX" << PrivateDovecot::password << "ne"
        << "imap_heslo_nesifrovane"
        << "nastavte [Odhlaseni] HesloBezSifrovani=ano";
}

// Each row starts its own dovecot holding one delivered message, puts a tap in front of it, and
// runs the /VYZKOUSET=imap probe with the password on standard input.
void TestRelay::probeImap() {
    QFETCH(QString, folder);
    QFETCH(QString, password);
    QFETCH(QString, clearAllowed);
    QFETCH(QString, cause);
    QFETCH(QString, said);
    PrivateDovecot imap;
    QVERIFY(imap.start());
    // One message, so that INBOX reports 1 message.
    imap.deliver("1.hotel", "From: a@b.cz\r\nSubject: x\r\n\r\nx\r\n");
    MailingDir dir;
    dir.withoutDatabase();
    dir.set("Odhlaseni", "Server", "127.0.0.1");
    WireTap tap;
    QVERIFY(tap.start(imap.port()));
    dir.set("Odhlaseni", "Port", QString::number(tap.port()));
    dir.set("Odhlaseni", "Uzivatel", PrivateDovecot::user);
    dir.set("Odhlaseni", "Slozka", folder);
    if (!clearAllowed.isEmpty()) dir.set("Odhlaseni", "HesloBezSifrovani", clearAllowed);
    // Given on standard input, as the settings window gives one not saved yet.
    const RunResult r = dir.run({"/VYZKOUSET=imap", "/HESLO=-"}, password.toUtf8() + "\n");
    // Beh "zkouska" marks a probe run here as well.
    QCOMPARE(r.result["Beh"], "zkouska");
    QVERIFY2(r.result["Pricina"] == cause,
             qPrintable(r.result["Pricina"] + ": " + r.result["Zprava"]));
    QCOMPARE(r.exitCode, cause.isEmpty() ? 0 : 3);
    QVERIFY2(r.result["Zprava"].contains(said), qPrintable(r.result["Zprava"]));
    // For a failure, the Czech hint must come before the technical line.
    if (!cause.isEmpty())
        QVERIFY2(r.result["Zprava"].indexOf(said) < r.result["Zprava"].indexOf("Technicky:"),
                 qPrintable(r.result["Zprava"]));
    // Refused before connecting: not a byte to the server.
    tap.stop();
    // The tap stays empty exactly when the clear password is refused; every other row connects and
    // sends bytes.
    QCOMPARE(tap.sent().isEmpty(), cause == "imap_heslo_nesifrovane");
    // Read-only: the message stays new and unread.
    QCOMPARE(imap.flags("1.hotel"), "?");
}

// Each row runs openssl with the given arguments in the mailing folder to write key.pem; an empty
// list writes no key.
void TestRelay::probeDkim_data() {
    QTest::addColumn<QStringList>("make");  // openssl's arguments writing key.pem; empty: none
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("said");
    QTest::newRow("rsa 2048") << QStringList{"genrsa", "-out", "key.pem", "2048"} << ""
                              << "RSA, 2048 bitů";
    // A 1024-bit key still passes, but with the warning POZOR; the selector shown is built from
    // Selektor and Domena.
    QTest::newRow("rsa 1024, a warning")
        << QStringList{"genrsa", "-out", "key.pem", "1024"} << ""
        << "RSA, 1024 bitů, selektor leto._domainkey.hotel.example; POZOR";
    // No key.pem exists, so the key cannot be read.
    QTest::newRow("unreadable") << QStringList() << "dkim_klic"
                                << "nelze přečíst";
    // An EC key is refused as not being an RSA private key.
    QTest::newRow("not rsa")
        << QStringList{"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                       "-out",    "key.pem"}
        << "dkim_klic"
        << "není soukromý klíč RSA";
}

// Runs the /VYZKOUSET=dkim probe against [DKIM] settings that name key.pem relative to the mailing
// folder.
void TestRelay::probeDkim() {
    QFETCH(QStringList, make);
    QFETCH(QString, cause);
    QFETCH(QString, said);
    MailingDir dir;
    dir.withoutDatabase();
    if (!make.isEmpty()) {
        // Runs openssl in the mailing folder, so key.pem lands beside emailing.ini, where Klic
        // names it.
        QProcess openssl;
        openssl.setWorkingDirectory(dir.path());
        openssl.start("openssl", make);
        // Key generation may take up to 60 s, and openssl must exit with 0.
        QVERIFY(openssl.waitForFinished(60000) && openssl.exitCode() == 0);
    }
    dir.set("DKIM", "Domena", "hotel.example");
    dir.set("DKIM", "Selektor", "leto");
    dir.set("DKIM", "Klic", "key.pem");
    const RunResult r = dir.run({"/VYZKOUSET=dkim"});
    QCOMPARE(r.result["Beh"], "zkouska");
    QVERIFY2(r.result["Pricina"] == cause,
             qPrintable(r.result["Pricina"] + ": " + r.result["Zprava"]));
    QCOMPARE(r.exitCode, cause.isEmpty() ? 0 : 3);
    QVERIFY2(r.result["Zprava"].contains(said), qPrintable(r.result["Zprava"]));
    // POZOR must appear only in the row that expects it, so a 2048-bit key gives no warning.
    QCOMPARE(r.result["Zprava"].contains("POZOR"), said.contains("POZOR"));
}

// Runs the tests under QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestRelay)
#include "tst_relay.moc"
