/*
 * Builds the tests' private mail setup on loopback. TestCertificates runs openssl in its temporary
 * folder to make two authorities and four server certificates. PrivateDovecot writes a dovecot
 * configuration and passwd file, starts dovecot in the foreground and waits for its IMAP port, and
 * for its auth socket when asked. PrivatePostfix first starts its own PrivateDovecot with that
 * socket. It then writes main.cf and master.cf with one smtpd listener per Listener value, starts
 * postfix and waits until every listener has answered and logged a disconnect. Its certificates
 * come from a TestCertificates whose make() has to succeed before PrivatePostfix::start is called.
 */
#include "privatemail.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtTest>

#include "smtpserver.h"

namespace {

// Replaces the file's contents with the UTF-8 text and returns false when the file cannot be
// opened or the write fails. An empty text yields an empty file, which is how index.txt is created
// below.
bool writeText(const QString& path, const QString& text) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(text.toUtf8()) >= 0;
}

// Gives an empty string both for an empty file and for one that cannot be opened, so a log that
// was never written simply has no matches.
QString readText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Folders other users' processes (dovecot's, postfix's) must pass through.
void openToAll(const QString& path) {
    // The owner gets read, write and search; group and others get read and search but no write, so
    // they can pass through and read but not create files.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                    QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                    QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                    QFileDevice::ExeOther);
}

}  // namespace

// --- TestCertificates ---

bool TestCertificates::openssl(const QStringList& args) {
    // Runs in the certificate folder so the relative file names in the arguments (ca.key,
    // server.csr and so on) are created and found there.
    QProcess p;
    p.setWorkingDirectory(dir_.path());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("openssl", args);
    // Allows a minute at most. A timeout, a crash or a non-zero exit all count as failure, and the
    // warning shows the command line with openssl's merged output.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning("openssl %s: %s", qPrintable(args.join(' ')), p.readAll().constData());
        return false;
    }
    return true;
}

// Returns only a path inside the folder; the file exists only after make() has succeeded.
QString TestCertificates::certificate(Kind kind) const {
    switch (kind) {
        case Good:
            return dir_.filePath("good.pem");
        case OtherAuthority:
            return dir_.filePath("other-authority.pem");
        case OtherName:
            return dir_.filePath("other-name.pem");
        case Expired:
            return dir_.filePath("expired.pem");
    }
    // Reached only for a value outside the enum, which gets an empty path.
    return {};
}

bool TestCertificates::make() {
    // Fails at once when the temporary folder could not be created, before any file is written.
    if (!dir_.isValid()) return false;
    openToAll(dir_.path());  // postfix reads them as root, dovecot's user may not
    const QString d = dir_.path();
    // Server certificates as authorities issue them: a leaf of the server's names.
    if (!writeText(d + "/ours.ext",
                   "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n") ||
        !writeText(d + "/other-name.ext",
                   "basicConstraints=CA:FALSE\nsubjectAltName=DNS:smtp.jinde.example\n") ||
        // An authority of openssl ca, which alone takes a start and an end in the past.
        !writeText(d + "/ca.cnf",
                   "[ca]\ndefault_ca = test\n[test]\ndir = " + d +
                       "\ndatabase = $dir/index.txt\nnew_certs_dir = $dir\nserial = $dir/serial\n"
                       "default_md = sha256\npolicy = any\nunique_subject = no\n"
                       "[any]\ncommonName = supplied\n[leaf]\nbasicConstraints=CA:FALSE\n"
                       "subjectAltName=IP:127.0.0.1,DNS:localhost\n") ||
        !writeText(d + "/index.txt", "") || !writeText(d + "/serial", "1000\n"))
        return false;
    // Common prefix of the two self-signed authorities: a new 2048-bit RSA key, stored unencrypted
    // (-nodes), valid for 30 days.
    const QStringList ca{"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30"};
    // The && chain stops at the first failing step, and the order is required: both authorities
    // and both requests must exist before anything is signed. Good and other-authority sign the
    // same server.csr, and other-name.csr is made from server.key too, so every server certificate
    // matches the one key that key() returns. Expired is made with openssl ca, using the [leaf]
    // extensions and the index.txt and serial files written above.
    return openssl(ca + QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-subj",
                                    "/CN=Emailing test authority"}) &&
           openssl(ca + QStringList{"-keyout", "other-ca.key", "-out", "other-ca.pem", "-subj",
                                    "/CN=Some other authority"}) &&
           openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out",
                    "server.csr", "-subj", "/CN=127.0.0.1"}) &&
           openssl({"req", "-new", "-key", "server.key", "-out", "other-name.csr", "-subj",
                    "/CN=smtp.jinde.example"}) &&
           openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                    "-CAcreateserial", "-days", "30", "-extfile", "ours.ext", "-out",
                    "good.pem"}) &&
           openssl({"x509", "-req", "-in", "server.csr", "-CA", "other-ca.pem", "-CAkey",
                    "other-ca.key", "-CAcreateserial", "-days", "30", "-extfile", "ours.ext",
                    "-out", "other-authority.pem"}) &&
           openssl({"x509", "-req", "-in", "other-name.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                    "-CAcreateserial", "-days", "30", "-extfile", "other-name.ext", "-out",
                    "other-name.pem"}) &&
           openssl({"ca", "-batch", "-notext", "-config", "ca.cnf", "-cert", "ca.pem", "-keyfile",
                    "ca.key", "-in", "server.csr", "-out", "expired.pem", "-startdate",
                    "20200101000000Z", "-enddate", "20200201000000Z", "-extensions", "leaf"});
}

// --- PrivateDovecot ---

PrivateDovecot::~PrivateDovecot() {
    // Sends terminate first and gives dovecot five seconds to exit, then kills it. The last wait
    // reaps the process so QProcess is not destroyed while the child still runs.
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(5000)) process_.kill();
        process_.waitForFinished(2000);
    }
}

bool PrivateDovecot::start(bool authSocket) {
    // EMAILING_DOVECOT overrides the binary's path, and the file must be executable.
    const QString program = qEnvironmentVariable("EMAILING_DOVECOT", "/usr/sbin/dovecot");
    if (!QFileInfo(program).isExecutable()) {
        qWarning("dovecot not found: %s (package dovecot-imapd)", qPrintable(program));
        return false;
    }
    const int offset = SmtpServer::portOffset();
    // The range moves with SmtpServer::portOffset(), so runs with different offsets use separate
    // ports. With offset 1000, for example, ports 27100 to 27199 are searched. A result of 0 means
    // no port in the range was free.
    port_ = loopback::freePort(26100 + offset, 26200 + offset);
    if (port_ == 0) return false;
    const QString base = dir_.path();
    // The auth and mail processes run as dovecot's own user when the test runs as root.
    openToAll(base);
    // The maildir's cur, new and tmp have to exist before dovecot opens the mailbox. mkpath also
    // creates every missing parent.
    for (const char* sub : {"run", "state", "home/hotel/Maildir/cur", "home/hotel/Maildir/new",
                            "home/hotel/Maildir/tmp"})
        QDir().mkpath(base + "/" + sub);
    // Writes one user line with the password in the plain scheme, matching scheme=PLAIN in the
    // passdb below.
    if (!writeText(base + "/passwd", user + ":{PLAIN}" + password + "\n")) return false;
    // Run as root, dovecot wants its own users for the login and the mail
    // processes; run as anybody else, it runs everything as that user.
    QString login, internal, group;
    // uid_ and gid_ become the owner of the mail files: the dovecot account when running as root,
    // otherwise the test's own user. chownAll hands the home tree to them.
    if (::getuid() == 0) {
        const struct passwd* mail = ::getpwnam("dovecot");
        // Without a dovecot account the root setup cannot be written, so start fails.
        if (!mail) return false;
        uid_ = mail->pw_uid;
        gid_ = mail->pw_gid;
        login = "dovenull";
        internal = "dovecot";
        group = "dovecot";
    } else {
        uid_ = ::getuid();
        gid_ = ::getgid();
        const struct passwd* me = ::getpwuid(uid_);
        if (!me) return false;
        // As an ordinary user, the login and internal services both run as that user, and no
        // internal group line is written.
        login = internal = QString::fromLocal8Bit(me->pw_name);
        group.clear();
    }
    // Postfix's smtpd (its own user) asks for logins on this socket.
    const QString authService = authSocket ? QStringLiteral(
                                                 "service auth {\n  unix_listener auth-client {\n"
                                                 "    mode = 0666\n  }\n}\n")
                                           : QString();
    // The first arg() fills %1 (base folder) through %4 (an optional internal-group line), and the
    // three following calls fill %5 and %6 (the mail uid and gid) and %7 (the IMAP port). %u is
    // not a numbered marker, so arg() leaves it for dovecot's own user substitution. The imaps
    // listener is switched off with port 0, and SSL is off, so tests log in with PLAIN over the
    // bare port.
    const QString conf =
        QString(
            "protocols = imap\n"
            "listen = 127.0.0.1\n"
            "base_dir = %1/run\n"
            "state_dir = %1/state\n"
            "log_path = %1/dovecot.log\n"
            "ssl = no\n"
            "disable_plaintext_auth = no\n"
            "auth_mechanisms = plain login\n"
            "first_valid_uid = 1\n"
            "default_login_user = %2\n"
            "default_internal_user = %3\n"
            "%4"
            "passdb {\n  driver = passwd-file\n"
            "  args = scheme=PLAIN username_format=%u %1/passwd\n}\n"
            "userdb {\n  driver = static\n"
            "  args = uid=%5 gid=%6 home=%1/home/%u\n}\n"
            "mail_location = maildir:~/Maildir\n"
            "service imap-login {\n  inet_listener imap {\n"
            "    address = 127.0.0.1\n    port = %7\n  }\n"
            "  inet_listener imaps {\n    port = 0\n  }\n}\n")
            .arg(base, login, internal,
                 group.isEmpty() ? QString() : "default_internal_group = " + group + "\n")
            .arg(uid_)
            .arg(gid_)
            .arg(port_) +
        authService;
    // chownAll runs after the configuration is written, so the home tree belongs to the mail uid
    // before dovecot starts.
    if (!writeText(base + "/dovecot.conf", conf)) return false;
    chownAll();
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // -F keeps dovecot in the foreground, so it stays the QProcess child that the destructor
    // stops.
    process_.start(program, {"-F", "-c", base + "/dovecot.conf"});
    if (!process_.waitForStarted(5000)) return false;
    // Polls up to 100 times, 100 ms apart (about ten seconds), until the IMAP port accepts and,
    // when asked, the auth socket file exists. qWait keeps the event loop running between polls.
    for (int i = 0; i < 100; ++i) {
        if (loopback::portAccepts(port_) && (!authSocket || QFileInfo::exists(this->authSocket())))
            return true;
        QTest::qWait(100);
    }
    // The warning shows dovecot's merged process output, not its log file.
    qWarning("dovecot did not start: %s", process_.readAll().constData());
    return false;
}

QString PrivateDovecot::log() const {
    return readText(dir_.path() + "/dovecot.log");
}

// Writes straight into new/. If the file cannot be created, QVERIFY fails the calling test and
// returns from here. chownAll afterwards gives the new file to the mail uid, so dovecot's mail
// process can take it over.
void PrivateDovecot::deliver(const QString& name, const QByteArray& data) {
    QFile f(maildir() + "/new/" + name);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
    f.close();
    chownAll();
}

// Looks in cur/ for a name followed by ":2,". For name "m1", a file "m1:2,RS" gives "RS", because
// mid() skips the name plus the three characters ":2,". A message still in new/ matches nothing
// and gives "?".
QString PrivateDovecot::flags(const QString& name) const {
    for (const QString& f : QDir(maildir() + "/cur").entryList(QDir::Files))
        if (f.startsWith(name + ":2,")) return f.mid(name.size() + 3);
    return "?";
}

// Changes home itself and, recursively, every entry beneath it. chown's results are ignored, so a
// failed change is not reported.
void PrivateDovecot::chownAll() {
    QDirIterator it(dir_.path() + "/home", QDir::AllEntries | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    (void)::chown(QFile::encodeName(dir_.path() + "/home").constData(), uid_, gid_);
    while (it.hasNext()) (void)::chown(QFile::encodeName(it.next()).constData(), uid_, gid_);
}

// --- PrivatePostfix ---

QString PrivatePostfix::unavailable() {
    // Checks in a fixed order and returns the first reason found. A machine without postfix
    // therefore reports that, even when the tests are not run as root.
    if (!QFileInfo(QStringLiteral("/usr/sbin/postfix")).isExecutable())
        return QStringLiteral("postfix is not installed (package postfix)");
    if (!QFileInfo(QStringLiteral("/usr/sbin/dovecot")).isExecutable())
        return QStringLiteral("dovecot is not installed (package dovecot-core)");
    if (::geteuid() != 0)
        return QStringLiteral("Postfix's master starts as root only; run the tests as root");
    if (!::getpwnam("postfix")) return QStringLiteral("the user postfix is missing");
    return {};
}

PrivatePostfix::~PrivatePostfix() {
    // Only a postfix that was started successfully is stopped; postfix abort stops the master
    // without a clean shutdown.
    if (!started_) return;
    QProcess::execute("/usr/sbin/postfix", {"-c", conf(), "abort"});
    // The master ends at once; its children follow it.
    QFile pidFile(dir_.path() + "/queue/pid/master.pid");
    // Reads the master's pid and polls kill(pid, 0) up to 50 times, 100 ms apart (about five
    // seconds), until the process is gone. Members such as the temporary folder and dovecot are
    // destroyed only after this body. A missing pid file or an unreadable pid (0) skips the wait.
    if (pidFile.open(QIODevice::ReadOnly)) {
        const pid_t pid = pid_t(pidFile.readAll().trimmed().toInt());
        for (int i = 0; pid > 0 && i < 50 && ::kill(pid, 0) == 0; ++i) QThread::msleep(100);
    }
}

bool PrivatePostfix::start(const TestCertificates& certificates) {
    // unavailable() is checked again here, which also guarantees that the postfix account looked
    // up below exists.
    if (!unavailable().isEmpty() || !dir_.isValid()) return false;
    // Dovecot with its auth socket starts first, because main.cf names that socket as
    // smtpd_sasl_path.
    if (!auth_.start(true)) return false;
    const QString base = dir_.path();
    openToAll(base);
    for (const char* sub : {"conf", "queue", "data"}) QDir().mkpath(base + "/" + sub);
    const struct passwd* postfix = ::getpwnam("postfix");
    // Only data is handed to the postfix account; if chown fails, start fails.
    if (::chown(QFile::encodeName(base + "/data").constData(), postfix->pw_uid, postfix->pw_gid) !=
        0)
        return false;
    const int offset = SmtpServer::portOffset();
    int next = 26500 + offset;
    // Picks six ports in ascending order, each search starting one past the last port found, so no
    // port repeats. For example, if 26500 is free and 26501 is busy, Submission gets 26500 and
    // Smtps 26502. A listener with no free port below 26600 + offset fails the start.
    for (int l = 0; l < kListeners; ++l) {
        const int port = loopback::freePort(next, 26600 + offset);
        if (port == 0) return false;
        ports_[l] = port;
        next = port + 1;
    }
    // arg() fills %1 (base), %2 (dovecot's auth socket) and %3 and %4 (the Good certificate and
    // the shared server key). Every listener inherits these and the encrypt, auth-only TLS policy
    // unless its -o lines override them. mynetworks holds no loopback address, so only
    // SASL-authenticated clients are let through the relay restrictions.
    const QString mainCf =
        QString(
            "compatibility_level = 3.6\n"
            "queue_directory = %1/queue\n"
            "data_directory = %1/data\n"
            "mail_owner = postfix\n"
            "myhostname = relay.hotel.test\n"
            "mydomain = hotel.test\n"
            "mydestination =\n"
            "mynetworks = 192.0.2.1/32\n"
            "inet_interfaces = 127.0.0.1\n"
            "inet_protocols = ipv4\n"
            "maillog_file_prefixes = %1\n"
            "maillog_file = %1/maillog\n"
            "alias_maps =\n"
            "smtputf8_enable = no\n"
            // What the relay takes goes nowhere: the SMTP dialogue is what counts.
            "default_transport = discard\n"
            "relay_transport = discard\n"
            "smtpd_sasl_auth_enable = yes\n"
            "smtpd_sasl_type = dovecot\n"
            "smtpd_sasl_path = %2\n"
            "smtpd_relay_restrictions = permit_sasl_authenticated, reject\n"
            "smtpd_recipient_restrictions = permit_sasl_authenticated, reject\n"
            "smtpd_tls_security_level = encrypt\n"
            "smtpd_tls_auth_only = yes\n"
            "smtpd_tls_cert_file = %3\n"
            "smtpd_tls_key_file = %4\n"
            "smtpd_tls_loglevel = 1\n")
            .arg(base, auth_.authSocket(), certificates.certificate(TestCertificates::Good),
                 certificates.key());
    // Builds one master.cf line per listener on its own port. The syslog_name postfix/<name> is
    // what sessions() matches to tell the listeners apart in the shared log, and the options
    // follow as indented continuation lines.
    const auto listener = [&](Listener l, const QString& name, const QString& options) {
        return QString("127.0.0.1:%1 inet n - n - - smtpd\n  -o syslog_name=postfix/%2\n%3")
            .arg(ports_[l])
            .arg(name, options);
    };
    // Overrides only the certificate file; the key stays server.key, which every test certificate
    // was issued for.
    const auto certificate = [&](TestCertificates::Kind kind) {
        return "  -o smtpd_tls_cert_file=" + certificates.certificate(kind) + "\n";
    };
    // After the six listeners come the internal services the master runs; discard is the service
    // that default_transport and relay_transport point to.
    const QString masterCf =
        listener(Submission, "submission", {}) +
        listener(Smtps, "smtps", "  -o smtpd_tls_wrappermode=yes\n") +
        listener(OtherAuthority, "otherauthority", certificate(TestCertificates::OtherAuthority)) +
        listener(OtherName, "othername", certificate(TestCertificates::OtherName)) +
        listener(Expired, "expired", certificate(TestCertificates::Expired)) +
        listener(Clear, "clear",
                 "  -o smtpd_tls_security_level=none\n  -o smtpd_tls_auth_only=no\n") +
        "pickup unix n - n 60 1 pickup\n"
        "cleanup unix n - n - 0 cleanup\n"
        "qmgr unix n - n 300 1 qmgr\n"
        "rewrite unix - - n - - trivial-rewrite\n"
        "bounce unix - - n - 0 bounce\n"
        "defer unix - - n - 0 bounce\n"
        "trace unix - - n - 0 bounce\n"
        "verify unix - - n - 1 verify\n"
        "flush unix n - n 1000? 0 flush\n"
        "proxymap unix - - n - - proxymap\n"
        "discard unix - - n - - discard\n"
        "error unix - - n - - error\n"
        "retry unix - - n - - error\n"
        "anvil unix - - n - 1 anvil\n"
        "scache unix - - n - 1 scache\n"
        "tlsmgr unix - - n 1000? 1 tlsmgr\n"
        "postlog unix-dgram n - n - 1 postlogd\n";
    // Both files go into conf(), the folder passed with -c to every postfix command, including the
    // destructor's abort.
    if (!writeText(conf() + "/main.cf", mainCf) || !writeText(conf() + "/master.cf", masterCf))
        return false;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("/usr/sbin/postfix", {"-c", conf(), "start"});
    // On failure the warning also shows the maillog, which may already hold postfix's reasons.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        qWarning("postfix did not start: %s\n%s", p.readAll().constData(), qPrintable(log()));
        return false;
    }
    // Set before the readiness polling, so the destructor stops the master even if the listeners
    // never come up.
    started_ = true;
    // Ready when every listener took a connection and its end is logged, so that the
    // tests count their own sessions only.
    for (int i = 0; i < 100; ++i) {
        bool all = true;
        // Each portAccepts probe is itself a connection, and its end produces the disconnect line
        // being waited for. The && stops at the first listener that is not ready yet, and the
        // outer loop allows about ten seconds.
        for (int l = 0; l < kListeners && all; ++l)
            all = loopback::portAccepts(ports_[l]) && !sessions(Listener(l)).isEmpty();
        if (all) return true;
        QTest::qWait(100);
    }
    qWarning("postfix does not listen: %s", qPrintable(log()));
    return false;
}

QString PrivatePostfix::log() const {
    return readText(dir_.path() + "/maillog");
}

// The names are indexed by Listener value, so their order must follow the enum and match each
// syslog_name in master.cf.
QStringList PrivatePostfix::sessions(Listener listener) const {
    static const char* const names[] = {"submission", "smtps",   "otherauthority",
                                        "othername",  "expired", "clear"};
    const QRegularExpression line(
        QString("postfix/%1/smtpd\\[\\d+\\]: disconnect from \\S+ (.*)$").arg(names[listener]),
        QRegularExpression::MultilineOption);
    QStringList out;
    auto it = line.globalMatch(log());
    while (it.hasNext()) out << it.next().captured(1).trimmed();
    return out;
}

int PrivatePostfix::accepted() const {
    // Counts every cleanup message-id line in the whole log, so the number only grows while the
    // relay runs.
    static const QRegularExpression queued("postfix/cleanup\\[\\d+\\]: \\w+: message-id=");
    return int(log().count(queued));
}
