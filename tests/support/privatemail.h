#pragma once
// Real mail servers of the tests' own on loopback, each with its configuration in a
// temporary folder: Debian's dovecot (IMAP, and the SASL login of the Postfix below) and
// Debian's Postfix as a submission relay (STARTTLS and implicit TLS, login through
// dovecot), with certificates of a test authority made by openssl.
#include <sys/types.h>

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The certificates of the tests: an authority of their own ("CertifikatCA"), another
// authority nobody trusts, and server certificates of 127.0.0.1 from them.
class TestCertificates {
public:
    enum Kind {
        Good,            // ours, for 127.0.0.1 and localhost, valid
        OtherAuthority,  // of the other authority
        OtherName,       // ours, for another host name only
        Expired,         // ours, for 127.0.0.1, valid in 2020 only
    };
    // Makes them all; false (with a warning) when openssl cannot.
    bool make();
    QString authority() const { return dir_.filePath("ca.pem"); }
    QString otherAuthority() const { return dir_.filePath("other-ca.pem"); }
    QString certificate(Kind kind) const;
    QString key() const { return dir_.filePath("server.key"); }

private:
    bool openssl(const QStringList& args);
    QTemporaryDir dir_;
};

// Debian's dovecot with a configuration of its own, on 127.0.0.1 and a free port of
// 26100-26199 (moved by EMAILING_TEST_PORT_OFFSET), one passwd-file user "hotel"
// whose maildir the test fills. With `authSocket` it also answers logins of other
// programs (Postfix's SASL) on a socket of its folder.
class PrivateDovecot {
public:
    static inline const QString user = QStringLiteral("hotel");
    static inline const QString password = QStringLiteral("heslo");
    ~PrivateDovecot();
    bool start(bool authSocket = false);
    int port() const { return port_; }
    QString authSocket() const { return dir_.path() + "/run/auth-client"; }
    QString log() const;
    // Puts a message into the inbox as new (unread).
    void deliver(const QString& name, const QByteArray& data);
    // The flags of the message stored under `name` ("" when it has none, "?" when it is
    // not in cur/).
    QString flags(const QString& name) const;

private:
    QString maildir() const { return dir_.path() + "/home/hotel/Maildir"; }
    void chownAll();

    QTemporaryDir dir_;
    QProcess process_;
    int port_ = 0;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

// Debian's Postfix as the resort's relay: its own config_directory, queue and data in a
// temporary folder, started with `postfix -c` (its master needs root). Each listener is a
// port of its own from 26500-26599 (moved by EMAILING_TEST_PORT_OFFSET); the login is
// PrivateDovecot's user and password over dovecot's SASL socket; what it accepts is
// discarded. Its log tells for each connection which commands came (the "disconnect"
// line: "ehlo=2 starttls=1 auth=1 mail=1 rcpt=1 data=1 quit=1").
class PrivatePostfix {
public:
    enum Listener {
        Submission,      // 587-like: STARTTLS required before MAIL and AUTH, good certificate
        Smtps,           // 465-like: TLS from the first byte, good certificate
        OtherAuthority,  // as Submission, the certificate of another authority
        OtherName,       // as Submission, a certificate for another name
        Expired,         // as Submission, an expired certificate
        Clear,           // no TLS offered, AUTH PLAIN/LOGIN in clear
    };
    static constexpr int kListeners = 6;

    ~PrivatePostfix();
    // Empty when this machine can run it; else why not (for QSKIP).
    static QString unavailable();
    bool start(const TestCertificates& certificates);
    int port(Listener listener) const { return ports_.value(listener); }
    QString log() const;
    // The command counts of each connection to the listener that ended ("ehlo=1
    // starttls=0/1 commands=1/2"), in their order.
    QStringList sessions(Listener listener) const;
    // Messages the relay took (each "queued" once).
    int accepted() const;

private:
    QString conf() const { return dir_.path() + "/conf"; }
    PrivateDovecot auth_;
    QTemporaryDir dir_;
    QMap<int, int> ports_;
    bool started_ = false;
};
