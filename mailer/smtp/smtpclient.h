#pragma once
// One SMTP client connection, kept open from message to message (libcurl reuses it),
// and the outcome of handing one message to the server.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>

#include "curlhandles.h"
#include "message.h"

namespace mailer {

enum class Security { None, StartTls, Tls };

struct SmtpSettings {
    QString server;
    int port = 25;
    Security security = Security::None;
    QString user;
    QString password;
    QString sender;
    QString caFile;  // PEM file of the certificates to trust; empty: the system's
    QString ehlo;    // the name given in EHLO ([Smtp] Ehlo; by default the sender's domain)
    // [Smtp] HesloBezSifrovani=ano: the password may cross an unencrypted connection
    // (Zabezpeceni none); otherwise such a connection never logs in.
    bool clearPasswordAllowed = false;
    // A login with a password is set but the connection is not encrypted, and the settings do not
    // allow that in so many words: the mailer does not log in (and sends nothing).
    bool refusesClearPassword() const {
        return security == Security::None && !user.isEmpty() && !password.isEmpty() &&
               !clearPasswordAllowed;
    }
};

enum class Outcome {
    Accepted,          // the server took the message (250 after the data)
    TemporaryFailure,  // a 4xx reply: try again later
    Refused,           // a 5xx reply: this message will not be taken
    ConnectionLost,    // the connection broke off without a reply
    Unreachable,       // no connection could be made
    Unusable,          // login refused, TLS failed: trying again will not help
    Aborted,           // the message was withdrawn before its end (see MessageStream)
};

// What is wrong with the connection to the relay when it is unusable, so that the user
// is told which setting to check.
enum class Problem {
    None,
    CertificateUntrusted,  // of an authority not trusted (another one, self-signed)
    CertificateName,       // made out for another name than [Smtp] Server
    CertificateExpired,    // expired or not yet valid
    TlsRequired,           // the server wants STARTTLS, Zabezpeceni is none
    NoStartTls,            // Zabezpeceni is starttls, the server does not offer it
    LoginRefused,          // the server refused the user or the password
    ClearPassword,         // the password would cross the wire unencrypted: not sent
};

struct SendResult {
    Outcome outcome = Outcome::Accepted;
    Problem problem = Problem::None;
    long code = 0;       // the server's last reply code, 0 when none
    QString reply;       // the server's last reply line
    QString error;       // libcurl's description of the failure
    int curlCode = 0;    // libcurl's code of the failure (CURLcode), 0 when none
    QByteArray message;  // capture mode: the message as it would have been sent
    QString messageId;   // the message's Message-ID
    // Every byte of the message was handed to libcurl (nothing held back).
    bool bodySent = false;
    // The final "." can have reached the server: the whole message was written to the
    // connection and the peer was not seen to leave its end unacknowledged. Only then
    // may a lost connection have left the message delivered without an answer; in
    // every other case it was not delivered and is sent again.
    bool endMayHaveArrived = false;
};

// What a test of the connection found: the server's greeting, the TLS it spoke and the
// extensions it offered after its last EHLO.
struct ProbeResult {
    SendResult failure;      // Outcome::Accepted: the connection works
    QString greeting;        // "220 relay.example ESMTP Postfix"
    QString tls;             // "TLSv1.3 / TLS_AES_256_GCM_SHA384"; empty: not encrypted
    QStringList extensions;  // "STARTTLS", "AUTH PLAIN LOGIN", ...
    bool loggedIn = false;
};

class SmtpClient {
public:
    // With `capture` set, nothing goes to the network: each message is handed over
    // through a socket pair to a small receiver in this process, which keeps it.
    SmtpClient(const SmtpSettings& settings, const MessageTemplate& message, bool capture = false);
    // A client for probe() alone, which sends no message.
    explicit SmtpClient(const SmtpSettings& settings);
    ~SmtpClient();
    SmtpClient(const SmtpClient&) = delete;
    SmtpClient& operator=(const SmtpClient&) = delete;

    // Sends the message to one recipient over the open connection (opening it when
    // needed). `beforeEnd` runs before the last bytes of the message leave; returning
    // false withdraws the message (Outcome::Aborted).
    // `personal` fills the fields of the message's bodies ({jmeno}, and a control
    // e-mail's guest).
    SendResult send(const QString& recipient, const Personal& personal = {},
                    const std::function<bool()>& beforeEnd = {});
    // Connects, greets (EHLO), encrypts and logs in as a message would, then only asks
    // NOOP: no MAIL, nothing sent. The connection stays open (QUIT when it is closed).
    // Where the password would go unencrypted (refusesClearPassword) it does not log in,
    // and the failure says why (Problem::ClearPassword, or Problem::TlsRequired when the
    // server offers STARTTLS).
    ProbeResult probe();
    // Closes the connection (the next message opens a new one).
    void disconnect();
    // A connection to the server is open.
    bool connected() const { return openSockets_.load() > 0; }
    // The longest a message may take, from connecting to the server's answer (0: no
    // limit beyond the single waits'); for a control run, whose verdict must come soon.
    void setTimeLimit(int seconds);

    // A stop cuts the connection of a message at once while its end has not left (the
    // message is not delivered), and after this long when it has and its answer is
    // awaited (then it counts as uncertain), so that a run ends within two seconds of a
    // stop also on a server that never answers.
    static constexpr std::chrono::milliseconds kAnswerAfterStop{1500};

private:
    void setUp();
    // Hands the message over once; send() may do so twice.
    SendResult attempt(const std::string& to, const QString& recipient, const Personal& personal,
                       const std::function<bool()>& beforeEnd);
    // Ends an unfinished transaction on the kept connection (RSET); false when the
    // connection could not take it (it is then closed).
    bool reset();
    // One bare command (RSET, NOOP) on the connection, which it makes first when needed;
    // a stop cuts it short.
    CURLcode command(CURL* h, const char* verb);
    // Ends the connection (QUIT): at once when a stop was asked for, and never waiting
    // long for a server that does not answer.
    void closeConnection();
    // Why the attempt that ended with `rc` failed, from what libcurl and the server said.
    Problem problemOf(int curlCode, long code) const;
    // The outcome (and problem) of a failed transfer: result.code holds the server's
    // last reply code; sets error, curlCode, outcome and problem.
    void concludeFailure(SendResult& result, int curlCode);
    // The result of a message never sent because the password would go in clear.
    SendResult refuseClearPassword();
    static int debugCallback(CURL*, curl_infotype type, char* data, size_t size, void* self);
    static int progressCallback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    static int socketOpened(void* self, curl_socket_t socket, curlsocktype purpose);
    static int closeSocket(void* self, curl_socket_t socket);

    SmtpSettings settings_;
    const MessageTemplate* message_;  // none: probe() only
    bool capture_;
    CurlEasy easy_;
    std::string url_;
    std::string from_;
    char errorBuffer_[CURL_ERROR_SIZE] = {};
    QString lastReply_;
    QString failureReply_;
    QString failureCommand_;  // the command the refusal answered
    QString lastCommand_;
    QString greeting_;           // the server's first line
    QString tls_;                // the protocol and cipher libcurl reported
    QStringList extensions_;     // offered in answer to the last EHLO
    bool ehloAnswered_ = false;  // the first line of the answer to EHLO came
    // The sockets libcurl has open (more than one while it tries several addresses of
    // the server), kept under the stop watcher's lock, which may cut them from its thread.
    std::vector<curl_socket_t> sockets_;
    std::atomic<int> openSockets_{0};
    // What the kernel said about the connection's socket after the whole message had
    // been handed over: bytes the peer has not acknowledged.
    const MessageStream* stream_ = nullptr;
    bool unackedSampled_ = false;
    int unacked_ = 0;
    // The last message on the kept connection did not end with the server taking it:
    // its transaction may still be open on the server's side.
    bool needsReset_ = false;
    // The whole current message has been handed over (read by the stop watcher).
    std::atomic<bool> endLeft_{false};
    // The stop watcher cut the connection: what the kernel says about it after that
    // (a FIN not yet acknowledged) no longer tells whether the message's end arrived.
    std::atomic<bool> cutByStop_{false};
    friend class StopWatcher;
};

const char* outcomeName(Outcome outcome);

}  // namespace mailer
