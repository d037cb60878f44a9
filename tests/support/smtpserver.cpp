/*
 * Provides loopback port probes and an SMTP test server run as a child process, either smtp-sink
 * or a python script given by the test. The server writes each message it receives as a file in a
 * temporary folder, and messages(), deliveries() and sessions() read those files back. start()
 * stops any running server before choosing a port.
 */
#include "smtpserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QRegularExpression>
#include <QThread>

namespace loopback {
namespace {
bool tryPort(int port, bool listen) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(quint16(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto* a = reinterpret_cast<sockaddr*>(&addr);
    const bool ok = listen ? ::bind(fd, a, sizeof addr) == 0 : ::connect(fd, a, sizeof addr) == 0;
    ::close(fd);
    return ok;
}
}  // namespace

// A port counts as free only when it can be bound and nothing accepts a connection on it.
bool portIsFree(int port) { return tryPort(port, true) && !tryPort(port, false); }
bool portAccepts(int port) { return tryPort(port, false); }

int freePort(int from, int to) {
    // Searches from `from` up to but not including `to`; 0, which is not a usable port, means none
    // was free.
    for (int p = from; p < to; ++p) {
        if (portIsFree(p)) return p;
    }
    return 0;
}
}  // namespace loopback

bool SmtpServer::start(Kind kind, const QStringList& extra, const QString& script) {
    stop();
    // Ports are taken in turn, so a server just stopped does not have to free its port.
    static int next = 0;
    // next is shared by every SmtpServer and keeps rising, so each start begins where the last
    // search stopped. For example, with first_ 25000, last_ 25010 and next 12, the first try is
    // 25002. A span of 0 leaves port_ at 0, and start fails.
    const int span = last_ - first_;
    port_ = 0;
    for (int i = 0; i < span && !port_; ++i) {
        const int p = first_ + (next++ % span);
        if (loopback::portIsFree(p)) port_ = p;
    }
    if (!port_ || !dir_.isValid()) return false;
    QString program;
    QStringList args;
    if (kind == Sink) {
        program = qEnvironmentVariable("EMAILING_SMTP_SINK", QStringLiteral("/usr/sbin/smtp-sink"));
        if (::geteuid() == 0) args << "-u" << QString::fromLocal8Bit(getpwuid(0)->pw_name);
        // The -d pattern makes smtp-sink write each message as its own file in the folder, named
        // by the time it arrived.
        args << extra << "-d" << dir_.path() + "/%H%M%S." << QStringLiteral("127.0.0.1:%1").arg(port_)
             << "256";
    } else {
        program = QStringLiteral("/usr/bin/python3");
        args << script << "--port" << QString::number(port_) << "--dir" << dir_.path() << extra;
    }
    // Forwards only stderr to the test's output; stdout stays in the process buffer.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(program, args);
    if (!process_.waitForStarted(5000)) return false;
    // Polls up to 200 times, 50 ms apart (about ten seconds). msleep blocks without running the
    // event loop.
    for (int i = 0; i < 200; ++i) {
        if (loopback::portAccepts(port_)) return true;
        QThread::msleep(50);
    }
    return false;
}

void SmtpServer::stop() {
    // Does nothing when no process is running, which lets start() call it unconditionally.
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) process_.kill();
    process_.waitForFinished(2000);
}

QList<SmtpServer::Stored> SmtpServer::messages() const {
    QList<Stored> out;
    const QDir dir(dir_.path());
    static const QRegularExpression rcpt(QStringLiteral("^X-Rcpt(?:-Args)?: <?([^>\\r\\n]*)>?"),
                                         QRegularExpression::MultilineOption);
    // Reads the files in name order and skips those ending in .part. The recipient is taken from
    // the first X-Rcpt or X-Rcpt-Args header, without angle brackets and in lower case; a file
    // without either header gets an empty recipient.
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
        if (name.endsWith(QLatin1String(".part"))) continue;
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::ReadOnly)) continue;
        Stored s;
        s.data = f.readAll();
        s.recipient = rcpt.match(QString::fromLatin1(s.data)).captured(1).toLower();
        out << s;
    }
    return out;
}

QMap<QString, int> SmtpServer::deliveries() const {
    QMap<QString, int> count;
    // Counts stored files per recipient, so a recipient that received two messages counts 2.
    for (const Stored& s : messages()) ++count[s.recipient];
    return count;
}

QSet<QByteArray> SmtpServer::sessions() const {
    QSet<QByteArray> out;
    static const QRegularExpression session(QStringLiteral("^X-Session: (\\d+)"),
                                            QRegularExpression::MultilineOption);
    // Collects the distinct X-Session numbers; every message without that header adds the same
    // empty entry.
    for (const Stored& s : messages()) {
        out.insert(session.match(QString::fromLatin1(s.data)).captured(1).toLatin1());
    }
    return out;
}

void SmtpServer::clear() {
    const QDir dir(dir_.path());
    // Removes only the stored files; a running server keeps running.
    for (const QString& name : dir.entryList(QDir::Files)) QFile::remove(dir.filePath(name));
}
