#pragma once
// SMTP servers on loopback for tests and benchmarks: postfix's smtp-sink, or the
// scriptable aiosmtpd server of the mailer's tests, each on a free port of a range
// and storing every accepted message as a file in its own folder.
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>

namespace loopback {
// Nothing listens on the port yet (a second smtp-sink on a busy port binds silently).
bool portIsFree(int port);
// Something accepts connections on the port.
bool portAccepts(int port);
// The first free port of [from, to), or 0.
int freePort(int from, int to);
}  // namespace loopback

class SmtpServer {
public:
    enum Kind { Sink, Aiosmtpd };
    struct Stored {
        QString recipient;  // the (first) envelope recipient, lower case
        QByteArray data;
    };

    // EMAILING_TEST_PORT_OFFSET moves the range, so that test runs of several
    // work trees on one machine keep apart.
    SmtpServer(int firstPort, int lastPort)
        : first_(firstPort + portOffset()), last_(lastPort + portOffset()) {}
    static int portOffset() { return qEnvironmentVariableIntValue("EMAILING_TEST_PORT_OFFSET"); }
    ~SmtpServer() { stop(); }
    SmtpServer(const SmtpServer&) = delete;
    SmtpServer& operator=(const SmtpServer&) = delete;

    // Sink: smtp-sink (EMAILING_SMTP_SINK) with the extra options before its address.
    // Aiosmtpd: python3 with the script and then the extra options.
    bool start(Kind kind, const QStringList& extra = {}, const QString& script = {});
    void stop();
    int port() const { return port_; }
    QString path() const { return dir_.path(); }

    QList<Stored> messages() const;
    // Recipient -> number of messages received.
    QMap<QString, int> deliveries() const;
    // The connections over which the messages came (aiosmtpd only).
    QSet<QByteArray> sessions() const;
    // Forgets the messages received so far.
    void clear();

private:
    int first_;
    int last_;
    QTemporaryDir dir_;
    QProcess process_;
    int port_ = 0;
};
