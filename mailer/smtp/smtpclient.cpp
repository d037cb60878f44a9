#include "smtpclient.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "capture.h"
#include "headertext.h"
#include "platform.h"
#include "stop.h"

namespace mailer {

namespace {

// The most libcurl reads of a message at once: a message of the usual size (a picture
// of some 40 KB) leaves in one step before its held-back end.
constexpr long kUploadStep = 128 * 1024;

bool isTlsFailure(CURLcode rc) {
    switch (rc) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_USE_SSL_FAILED:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
            return true;
        default:
            return false;
    }
}

// The server's address for libcurl. The path of an SMTP address is the name the client
// gives in EHLO: a name of the sender's own, as mail servers check it (never "localhost").
std::string serverUrl(const SmtpSettings& s) {
    QString host = s.server;
    if (host.contains(':') && !host.startsWith('[')) host = '[' + host + ']';
    const std::string ehlo = s.ehlo.isEmpty() ? domainOf(s.sender) : s.ehlo.toStdString();
    return (s.security == Security::Tls ? "smtps://" : "smtp://") + host.toStdString() + ":" +
           std::to_string(s.port) + "/" + ehlo;
}

}  // namespace

// Cuts the connections of the messages in flight when a stop is asked for: one thread
// for the run, looking ten times a second while any message is in flight. A connection
// whose message has not wholly left is cut at once (the message is not delivered); one
// whose message has left gets kAnswerAfterStop for the server's answer. Cutting is a
// shutdown of the socket, so that libcurl's wait ends at once with a failed read or
// write, which says as ever whether the end of the message can have arrived.
class StopWatcher {
public:
    static StopWatcher& instance() {
        static StopWatcher watcher;
        return watcher;
    }
    void watch(SmtpClient* client) {
        std::lock_guard lock(mutex_);
        client->cutByStop_.store(false);
        clients_.push_back(client);
        if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
        wake_.notify_all();
    }
    void unwatch(SmtpClient* client) {
        std::lock_guard lock(mutex_);
        clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
    }
    void opened(SmtpClient* client, curl_socket_t socket) {
        std::lock_guard lock(mutex_);
        client->sockets_.push_back(socket);
        client->openSockets_.store(int(client->sockets_.size()));
    }
    // A socket of the client closes: never cut a descriptor that may be reused meanwhile.
    void closing(SmtpClient* client, curl_socket_t socket) {
        std::lock_guard lock(mutex_);
        auto& open = client->sockets_;
        open.erase(std::remove(open.begin(), open.end(), socket), open.end());
        client->openSockets_.store(int(open.size()));
    }
    // Cuts the client's connection now (its sockets shut down, left for libcurl to close).
    void cut(SmtpClient* client) {
        std::lock_guard lock(mutex_);
        cutLocked(client);
    }
    ~StopWatcher() {
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        std::chrono::steady_clock::time_point stopSeen{};
        while (!ending_) {
            wake_.wait_for(lock, std::chrono::milliseconds(50), [this] { return ending_; });
            if (ending_ || clients_.empty()) continue;
            if (!stopRequested()) continue;
            const auto now = std::chrono::steady_clock::now();
            if (stopSeen == std::chrono::steady_clock::time_point{}) stopSeen = now;
            for (SmtpClient* c : clients_) {
                if (c->cutByStop_ || c->sockets_.empty()) continue;
                if (c->endLeft_.load() && now - stopSeen < SmtpClient::kAnswerAfterStop) continue;
                cutLocked(c);
            }
        }
    }
    static void cutLocked(SmtpClient* c) {
        c->cutByStop_.store(true);
        for (const curl_socket_t s : c->sockets_) platform::shutdownSocket(s);
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<SmtpClient*> clients_;
    bool ending_ = false;
    std::thread thread_;
};

// The client watched by the stop watcher for as long as it exists.
class Watched {
public:
    explicit Watched(SmtpClient* client) : client_(client) {
        StopWatcher::instance().watch(client);
    }
    ~Watched() { StopWatcher::instance().unwatch(client_); }
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;

private:
    SmtpClient* client_;
};

const char* outcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::Accepted:
            return "accepted";
        case Outcome::TemporaryFailure:
            return "temporary failure";
        case Outcome::Refused:
            return "refused";
        case Outcome::ConnectionLost:
            return "connection lost";
        case Outcome::Unreachable:
            return "unreachable";
        case Outcome::Unusable:
            return "unusable";
        case Outcome::Aborted:
            return "aborted";
    }
    return "?";
}

SmtpClient::SmtpClient(const SmtpSettings& settings, const MessageTemplate& message, bool capture)
    : settings_(settings), message_(&message), capture_(capture) {
    // Never contacted in capture mode: the connection goes to the capture receiver's
    // local socket.
    url_ = capture_ ? "smtp://capture.localhost/emailing.localhost" : serverUrl(settings_);
    from_ = "<" + settings_.sender.toStdString() + ">";
    setUp();
}

SmtpClient::SmtpClient(const SmtpSettings& settings)
    : settings_(settings), message_(nullptr), capture_(false) {
    url_ = serverUrl(settings_);
    from_ = "<" + settings_.sender.toStdString() + ">";
    setUp();
}

SmtpClient::~SmtpClient() {
    // Closing the connection (QUIT) still calls back into this object: first, while
    // every member is alive.
    closeConnection();
}

void SmtpClient::setUp() {
    easy_.reset(curl_easy_init());
    if (!easy_) throw std::bad_alloc();
    CURL* h = easy_.get();
    curl_easy_setopt(h, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer_);
    curl_easy_setopt(h, CURLOPT_MAIL_FROM, from_.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 20L);
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, 300L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 300L);
    curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
    // The message is handed over as prepared bytes (see MessageStream): all but its
    // last bytes in one step, then those after the wait that may precede them.
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &readMessage);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &seekMessage);
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kUploadStep);
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);  // the server's replies reach debugCallback
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &SmtpClient::debugCallback);
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, this);
    // The socket is known from its opening to its closing, so that what the peer has
    // acknowledged can be asked while the answer to the data is awaited.
    curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, &SmtpClient::socketOpened);
    curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, this);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &SmtpClient::closeSocket);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, this);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &SmtpClient::progressCallback);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    if (settings_.security == Security::StartTls)
        curl_easy_setopt(h, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    if (!settings_.caFile.isEmpty()) {
        const QByteArray ca = settings_.caFile.toLocal8Bit();
        curl_easy_setopt(h, CURLOPT_CAINFO, ca.constData());  // libcurl copies it
    }
    // Without encryption the password is given only where the settings allow it in so
    // many words: libcurl would log in wherever the server offers AUTH.
    if (!settings_.user.isEmpty() && !settings_.refusesClearPassword()) {
        const std::string user = settings_.user.toStdString();
        const std::string password = settings_.password.toStdString();
        curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());  // libcurl copies both
        curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
    }
}

int SmtpClient::debugCallback(CURL*, curl_infotype type, char* data, size_t size, void* self) {
    auto* client = static_cast<SmtpClient*>(self);
    if (type == CURLINFO_HEADER_OUT) {
        // Only the command word: an AUTH line carries the credentials.
        QByteArray verb(data, qsizetype(std::min<size_t>(size, 8)));
        const qsizetype end = verb.indexOf(' ') >= 0 ? verb.indexOf(' ') : verb.indexOf('\r');
        if (end >= 0) verb.truncate(end);
        client->lastCommand_ = QString::fromLatin1(verb).toUpper();
        if (client->lastCommand_ == QLatin1String("EHLO")) {
            client->extensions_.clear();
            client->ehloAnswered_ = false;
        }
    } else if (type == CURLINFO_TEXT) {
        // "SSL connection using TLSv1.3 / TLS_AES_256_GCM_SHA384"
        static const QByteArray tls("SSL connection using ");
        const QByteArray text(data, qsizetype(size));
        if (text.startsWith(tls)) client->tls_ = QString::fromUtf8(text.mid(tls.size())).trimmed();
    } else if (type == CURLINFO_HEADER_IN) {
        const QString line = QString::fromUtf8(data, qsizetype(size)).trimmed();
        client->lastReply_ = line;
        if (client->lastCommand_.isEmpty() && client->greeting_.isEmpty()) client->greeting_ = line;
        // The lines after the first of the answer to EHLO name the extensions offered.
        if (client->lastCommand_ == QLatin1String("EHLO") &&
            line.startsWith(QLatin1String("250"))) {
            if (client->ehloAnswered_) client->extensions_ << line.mid(4).trimmed();
            client->ehloAnswered_ = true;
        }
        // The first refusal is what the server said about this message; a QUIT
        // answered afterwards must not hide it.
        // A refused EHLO is not about the message: libcurl goes on with HELO.
        if (client->failureReply_.isEmpty() && client->lastCommand_ != QLatin1String("EHLO") &&
            (line.startsWith('4') || line.startsWith('5'))) {
            client->failureReply_ = line;
            client->failureCommand_ = client->lastCommand_;
        }
    }
    return 0;
}

int SmtpClient::socketOpened(void* self, curl_socket_t socket, curlsocktype) {
    StopWatcher::instance().opened(static_cast<SmtpClient*>(self), socket);
    return CURL_SOCKOPT_OK;
}

int SmtpClient::closeSocket(void* self, curl_socket_t socket) {
    StopWatcher::instance().closing(static_cast<SmtpClient*>(self), socket);
    return platform::closeSocket(socket);
}

// libcurl calls this while it waits for the answer to the data, after every wait and
// before it reads what arrived (a reply, or the end of the connection). Once the whole
// message has been handed over, the bytes still unacknowledged by the peer are noted:
// when the connection then ends without an answer and some are left, the final "."
// never reached the server.
int SmtpClient::progressCallback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* client = static_cast<SmtpClient*>(self);
    const MessageStream* s = client->stream_;
    if (!s || !s->complete()) return 0;
    client->endLeft_.store(true);
    if (client->cutByStop_.load()) return 0;
    // The socket of the connection libcurl settled on: once connected, the only one open
    // (libcurl names its active socket only after a transfer). The list changes only on
    // this thread.
    if (client->sockets_.size() != 1) return 0;
    const curl_socket_t socket = client->sockets_.front();
    if (const auto unacked = platform::unacknowledgedBytes(socket)) {
        client->unacked_ = int(*unacked);
        client->unackedSampled_ = true;
    }
    return 0;
}

void SmtpClient::disconnect() {
    closeConnection();
    setUp();
}

void SmtpClient::closeConnection() {
    if (!easy_) return;
    if (stopRequested()) StopWatcher::instance().cut(this);
    // libcurl waits for the answer to QUIT as long as for any answer otherwise.
    curl_easy_setopt(easy_.get(), CURLOPT_SERVER_RESPONSE_TIMEOUT, 5L);
    easy_.reset();
}

void SmtpClient::setTimeLimit(int seconds) {
    CURL* h = easy_.get();
    curl_easy_setopt(h, CURLOPT_TIMEOUT, long(std::max(0, seconds)));
    if (seconds > 0) curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, long(std::min(20, seconds)));
}

CURLcode SmtpClient::command(CURL* h, const char* verb) {
    // A command of its own instead of a message: no sender, no recipients, nothing
    // uploaded, the reply not written anywhere.
    curl_easy_setopt(h, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, static_cast<curl_slist*>(nullptr));
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, verb);
    endLeft_.store(false);
    CURLcode rc;
    {
        const Watched watched(this);  // a stop cuts a server that does not answer
        rc = curl_easy_perform(h);
    }
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
    curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    return rc;
}

bool SmtpClient::reset() {
    if (stopRequested()) {
        // Nothing more is sent during a stop: the connection simply ends.
        disconnect();
        return false;
    }
    CURL* h = easy_.get();
    lastReply_.clear();
    failureReply_.clear();
    errorBuffer_[0] = 0;
    const CURLcode rc = command(h, "RSET");
    needsReset_ = false;
    if (rc == CURLE_OK) return true;
    disconnect();
    return false;
}

SendResult SmtpClient::send(const QString& recipient, const Personal& personal,
                            const std::function<bool()>& beforeEnd) {
    if (!capture_ && settings_.refusesClearPassword()) return refuseClearPassword();
    const std::string to = "<" + recipient.toStdString() + ">";
    // After a refusal some servers keep the transaction open (a refusal at the end of
    // the data by Postfix's end-of-data restrictions), and answer the next MAIL with
    // "503 5.5.1 Error: nested MAIL command": the transaction is ended first.
    if (needsReset_ && connected()) reset();
    SendResult result = attempt(to, recipient, personal, beforeEnd);
    if (result.code == 503 && failureCommand_ == "MAIL" && !result.bodySent) {
        // A transaction left open all the same: ended, and the message tried once more
        // before anything is concluded about the server.
        reset();
        result = attempt(to, recipient, personal, beforeEnd);
    }
    needsReset_ = !capture_ && result.outcome != Outcome::Accepted;
    return result;
}

SendResult SmtpClient::attempt(const std::string& to, const QString& recipient,
                               const Personal& personal, const std::function<bool()>& beforeEnd) {
    CURL* h = easy_.get();
    SendResult result;
    lastReply_.clear();
    failureReply_.clear();
    failureCommand_.clear();
    lastCommand_.clear();
    errorBuffer_[0] = 0;

    CurlSlist rcpt;
    if (!append(rcpt, to.c_str())) throw std::bad_alloc();
    MessageStream stream;
    if (!message_) throw std::logic_error("SmtpClient without a message");
    stream.message = message_->render(recipient, personal);
    result.messageId = QString::fromStdString(stream.message.messageId);
    stream.beforeEnd = beforeEnd;
    stream_ = &stream;
    unackedSampled_ = false;
    unacked_ = 0;
    endLeft_.store(false);

    std::unique_ptr<CaptureReceiver> receiver;
    if (capture_) {
        receiver = std::make_unique<CaptureReceiver>();
        curl_easy_setopt(
            h, receiver->nameIsAbstract() ? CURLOPT_ABSTRACT_UNIX_SOCKET : CURLOPT_UNIX_SOCKET_PATH,
            receiver->name().c_str());
        curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    }
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt.get());
    curl_easy_setopt(h, CURLOPT_READDATA, &stream);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, &stream);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(stream.message.size()));

    CURLcode rc;
    {
        const Watched watched(this);
        rc = curl_easy_perform(h);
    }

    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    result.bodySent = stream.complete();
    stream_ = nullptr;
    // A failed write means the end of the message did not leave whole; bytes the peer
    // never acknowledged mean the same. Otherwise the "." can have arrived.
    // After a cut by a stop the kernel's count no longer tells (the FIN it queued counts
    // as unacknowledged): the message that wholly left is taken as possibly arrived.
    result.endMayHaveArrived = result.bodySent && rc != CURLE_SEND_ERROR &&
                               rc != CURLE_ABORTED_BY_CALLBACK &&
                               !(unackedSampled_ && unacked_ > 0 && !cutByStop_.load());
    // The handle must not point at the list and the message freed below.
    curl_easy_setopt(h, CURLOPT_READDATA, static_cast<void*>(nullptr));
    curl_easy_setopt(h, CURLOPT_SEEKDATA, static_cast<void*>(nullptr));
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, static_cast<curl_slist*>(nullptr));
    if (receiver) {
        receiver->finish();
        result.message = receiver->message();
    }

    if (rc != CURLE_OK && !failureReply_.isEmpty()) {
        result.reply = failureReply_;
        code = failureReply_.left(3).toLong();
    } else {
        result.reply = lastReply_;
    }
    result.code = code;
    if (rc == CURLE_OK) {
        result.outcome = Outcome::Accepted;
        return result;
    }
    concludeFailure(result, rc);
    return result;
}

void SmtpClient::concludeFailure(SendResult& result, int curlCode) {
    const auto rc = CURLcode(curlCode);
    const long code = result.code;
    result.error = QString::fromUtf8(errorBuffer_[0] ? errorBuffer_ : curl_easy_strerror(rc));
    result.curlCode = int(rc);
    if (cutByStop_) {
        result.error = result.bodySent ? QStringLiteral("zastaveno při čekání na odpověď serveru")
                                       : QStringLiteral("zastaveno před koncem zprávy");
        disconnect();
    }
    if (rc == CURLE_ABORTED_BY_CALLBACK)
        result.outcome = Outcome::Aborted;
    else if (result.endMayHaveArrived &&
             (rc == CURLE_RECV_ERROR || rc == CURLE_GOT_NOTHING || rc == CURLE_OPERATION_TIMEDOUT))
        // The whole message left and its answer never came: whatever an earlier reply
        // said, the server may have taken it.
        result.outcome = Outcome::ConnectionLost;
    else if (rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_CONNECT)
        result.outcome = Outcome::Unreachable;
    else if (rc == CURLE_LOGIN_DENIED || isTlsFailure(rc))
        result.outcome = Outcome::Unusable;
    else if (code >= 400 && code < 500)
        result.outcome = Outcome::TemporaryFailure;
    else if (code == 530 ||
             (code >= 500 && code < 600 && failureCommand_ != "RCPT" && failureCommand_ != "DATA"))
        // Refused greeting, login or sender: no message of this run would be taken.
        result.outcome = Outcome::Unusable;
    else if (code >= 500 && code < 600)
        result.outcome = Outcome::Refused;
    else
        result.outcome = Outcome::ConnectionLost;
    if (result.outcome == Outcome::Unusable) result.problem = problemOf(rc, code);
}

Problem SmtpClient::problemOf(int curlCode, long code) const {
    const QString error = QString::fromUtf8(errorBuffer_);
    switch (CURLcode(curlCode)) {
        case CURLE_PEER_FAILED_VERIFICATION: {
            // libcurl's own check of the name, after a chain found good: "SSL: no
            // alternative certificate subject name matches target host name '…'", "SSL:
            // certificate subject name '…' does not match target host name '…'".
            if (error.contains(QLatin1String("target host name"))) return Problem::CertificateName;
            // OpenSSL's verdict on the chain (X509_V_ERR_*).
            long verify = 0;
            curl_easy_getinfo(easy_.get(), CURLINFO_SSL_VERIFYRESULT, &verify);
            constexpr long kNotYetValid = 9;  // X509_V_ERR_CERT_NOT_YET_VALID
            constexpr long kExpired = 10;     // X509_V_ERR_CERT_HAS_EXPIRED
            if (verify == kNotYetValid || verify == kExpired ||
                error.contains(QLatin1String("expired")))
                return Problem::CertificateExpired;
            return Problem::CertificateUntrusted;
        }
        case CURLE_SSL_CACERT_BADFILE:
            return Problem::CertificateUntrusted;
        case CURLE_USE_SSL_FAILED:
            return Problem::NoStartTls;
        case CURLE_LOGIN_DENIED:
            return Problem::LoginRefused;
        default:
            break;
    }
    // "530 5.7.0 Must issue a STARTTLS command first"
    if (settings_.security == Security::None && code >= 500 &&
        failureReply_.contains(QLatin1String("TLS"), Qt::CaseInsensitive))
        return Problem::TlsRequired;
    // 535: user or password refused; "530 5.7.0 Authentication required": no login given.
    if (code == 535 ||
        (code == 530 && failureReply_.contains(QLatin1String("auth"), Qt::CaseInsensitive)))
        return Problem::LoginRefused;
    return Problem::None;
}

ProbeResult SmtpClient::probe() {
    CURL* h = easy_.get();
    lastReply_.clear();
    failureReply_.clear();
    failureCommand_.clear();
    lastCommand_.clear();
    greeting_.clear();
    tls_.clear();
    extensions_.clear();
    errorBuffer_[0] = 0;
    // NOOP instead of a message: the connection, its TLS and the login, and no sender.
    const CURLcode rc = command(h, "NOOP");
    ProbeResult p;
    p.greeting = greeting_;
    p.tls = tls_;
    p.extensions = extensions_;
    const bool offersAuth = std::any_of(
        extensions_.begin(), extensions_.end(),
        [](const QString& e) { return e.startsWith(QLatin1String("AUTH "), Qt::CaseInsensitive); });
    p.loggedIn = rc == CURLE_OK && !settings_.user.isEmpty() && offersAuth &&
                 !settings_.refusesClearPassword();
    if (rc == CURLE_OK) {
        if (settings_.refusesClearPassword()) {
            // A server that offers encryption wants it used; one that does not would get
            // the password in clear.
            SendResult& r = p.failure;
            r.outcome = Outcome::Unusable;
            const bool offersTls =
                extensions_.contains(QLatin1String("STARTTLS"), Qt::CaseInsensitive);
            r.problem = offersTls ? Problem::TlsRequired : Problem::ClearPassword;
            r.error = greeting_ + " / EHLO: " + extensions_.join(", ");
        }
        return p;
    }
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    SendResult& r = p.failure;
    r.reply = failureReply_.isEmpty() ? lastReply_ : failureReply_;
    r.code = failureReply_.isEmpty() ? code : failureReply_.left(3).toLong();
    r.curlCode = int(rc);
    concludeFailure(r, rc);
    // A refusal of the test's own command says nothing of the relay.
    if (failureCommand_ == QLatin1String("NOOP") && r.problem == Problem::None) {
        p.failure = SendResult{};
        return p;
    }
    if (r.outcome == Outcome::Refused || r.outcome == Outcome::TemporaryFailure)
        r.outcome = Outcome::Unusable;
    return p;
}

SendResult SmtpClient::refuseClearPassword() {
    return probe().failure;
}

}  // namespace mailer
