#include "service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QStringList>
#include <QUrl>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "database.h"
#include "mailercontract.h"
#include "secret.h"
#include "token.h"

namespace unsubscribe {

// A file descriptor closed with its owner.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

void DaemonStop::operator()(MHD_Daemon* daemon) const {
    MHD_stop_daemon(daemon);
}

namespace {

using Clock = std::chrono::steady_clock;

// What the service says about its work, one line each, for the journal of systemd.
void note(const QString& line) {
    std::fputs(("emailing-odhlaseni: " + line + "\n").toUtf8().constData(), stderr);
}

struct ResponseFree {
    void operator()(MHD_Response* r) const { MHD_destroy_response(r); }
};
using Response = std::unique_ptr<MHD_Response, ResponseFree>;

MHD_Result respond(MHD_Connection* connection, unsigned status, const QByteArray& page) {
    const Response response(MHD_create_response_from_buffer(
        size_t(page.size()), const_cast<char*>(page.constData()), MHD_RESPMEM_MUST_COPY));
    if (!response) return MHD_NO;
    MHD_add_response_header(response.get(), "Content-Type", "text/html; charset=utf-8");
    MHD_add_response_header(response.get(), "Cache-Control", "no-store");
    // The token in the address goes nowhere else.
    MHD_add_response_header(response.get(), "Referrer-Policy", "no-referrer");
    MHD_add_response_header(response.get(), "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response.get(), "Content-Security-Policy",
                            "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'");
    if (status == MHD_HTTP_METHOD_NOT_ALLOWED)
        MHD_add_response_header(response.get(), "Allow", "GET, HEAD, POST");
    return MHD_queue_response(connection, status, response.get());
}

QByteArray page(const QString& title, const QString& body) {
    return QString(
               "<!DOCTYPE html>\n<html lang=\"cs\"><head><meta charset=\"utf-8\">"
               "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
               "<title>%1</title></head>\n"
               "<body style=\"font-family:Arial,sans-serif;max-width:36em;margin:3em auto;"
               "padding:0 1em\">\n<h1 style=\"font-size:1.4em\">%1</h1>\n%2</body></html>\n")
        .arg(title, body)
        .toUtf8();
}

// The page of a link opened in a browser: one button, which posts what a one-click
// request posts to the same address.
QByteArray askPage(const QString& token) {
    const QString action = "?" + contract::unsubscribeservice::tokenParameter + "=" +
                           QString::fromLatin1(QUrl::toPercentEncoding(token)).toHtmlEscaped();
    return page(
        QString::fromUtf8("Odhlášení z odběru"),
        QString::fromUtf8("<p>Přejete si, abychom vám už neposílali e-maily s nabídkami?</p>\n"
                          "<form method=\"post\" action=\"%1\">\n"
                          "<input type=\"hidden\" name=\"List-Unsubscribe\" value=\"One-Click\">\n"
                          "<button type=\"submit\">Odhlásit se z odběru</button>\n</form>\n")
            .arg(action));
}

QByteArray donePage() {
    return page(QString::fromUtf8("Adresa byla odhlášena"),
                QString::fromUtf8("<p>Další e-maily s nabídkami vám už nepošleme.</p>\n"));
}

QByteArray acceptedPage() {
    return page(QString::fromUtf8("Žádost o odhlášení přijata"),
                QString::fromUtf8("<p>Adresu odhlásíme co nejdříve.</p>\n"));
}

QByteArray errorPage(const QString& title) {
    return page(title, QString::fromUtf8(
                           "<p>Odkaz není platný. Použijte prosím odkaz z posledního e-mailu, "
                           "nebo nám napište.</p>\n"));
}

// The body of a one-click request, as a form sends it or as multipart/form-data.
bool isOneClick(const std::string& body) {
    const QByteArray b = QByteArray::fromStdString(body).trimmed();
    if (b == contract::unsubscribeservice::oneClickBody.toLatin1()) return true;
    for (const QByteArray& part : b.split('&'))
        if (part == contract::unsubscribeservice::oneClickBody.toLatin1()) return true;
    return b.contains("name=\"List-Unsubscribe\"") && b.contains("One-Click");
}

bool looksLikeToken(const QString& token) {
    if (token.isEmpty() || token.size() > kLongestToken) return false;
    for (const QChar ch : token)
        if (!(ch.isDigit() || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '-' ||
              ch == '_'))
            return false;
    return true;
}

QString noteOf(const TokenContent& content) {
    const QString text =
        content.campaign.isEmpty()
            ? QString::fromUtf8("odkaz odhlášení v e-mailu")
            : QString::fromUtf8("odkaz odhlášení v e-mailu kampaně \"%1\"").arg(content.campaign);
    return text.left(255);
}

}  // namespace

// One request while it is read, waits for its row and is answered.
struct Request {
    std::string body;
    bool tooLarge = false;
    bool answered = false;
    unsigned status = 0;
    QString token;
    std::optional<TokenContent> content;  // nothing while the key is not known
    qint64 time = 0;                      // seconds since 1970
};

struct Service::Impl {
    explicit Impl(ServiceSettings s) : settings(std::move(s)) {}

    ServiceSettings settings;
    Daemon daemon;
    int port = 0;

    std::mutex keyMutex;
    std::optional<TokenKey> key;

    struct Pending {
        MHD_Connection* connection;
        Request* request;
    };
    std::mutex queueMutex;
    std::condition_variable wake;
    std::vector<Pending> queue;
    bool stopping = false;
    bool writerDone = false;
    std::thread writer;

    // The writer's own.
    Fd journal;
    bool journalHasEntries = false;
    Connection db;
    bool dbReady = false;  // connected, the table and the key there
    Clock::time_point nextTry{};

    std::optional<TokenKey> currentKey() {
        const std::lock_guard lock(keyMutex);
        return key;
    }

    static MHD_Result access(void* cls, MHD_Connection* connection, const char* url,
                             const char* method, const char* version, const char* upload,
                             size_t* uploadSize, void** state);
    static void completed(void* cls, MHD_Connection* connection, void** state,
                          MHD_RequestTerminationCode code);
    MHD_Result handle(MHD_Connection* connection, const QString& method, Request& r,
                      const char* upload, size_t* uploadSize);
    void run();
    void writeBatch(std::vector<Pending>& batch);
    bool connectDb();
    void insertRows(const std::vector<std::pair<TokenContent, qint64>>& rows);
    bool appendToJournal(const std::vector<Pending>& batch);
    void drainJournal();
};

MHD_Result Service::Impl::access(void* cls, MHD_Connection* connection, const char*,
                                 const char* method, const char*, const char* upload,
                                 size_t* uploadSize, void** state) {
    auto* self = static_cast<Impl*>(cls);
    if (!*state) {
        // libmicrohttpd keeps the request's state as a plain pointer; completed() gives it
        // back to a unique_ptr.
        auto request = std::make_unique<Request>();
        const char* length =
            MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length");
        if (length && std::strtoull(length, nullptr, 10) > unsigned(self->settings.maxBody))
            request->tooLarge = true;
        *state = request.release();
        if (static_cast<Request*>(*state)->tooLarge)
            return respond(connection, MHD_HTTP_CONTENT_TOO_LARGE,
                           errorPage(QString::fromUtf8("Příliš dlouhý požadavek")));
        return MHD_YES;
    }
    return self->handle(connection, QString::fromLatin1(method), *static_cast<Request*>(*state),
                        upload, uploadSize);
}

void Service::Impl::completed(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
    std::unique_ptr<Request> request(static_cast<Request*>(*state));
    *state = nullptr;
}

MHD_Result Service::Impl::handle(MHD_Connection* connection, const QString& method, Request& r,
                                 const char* upload, size_t* uploadSize) {
    if (*uploadSize) {
        if (r.body.size() + *uploadSize > size_t(settings.maxBody)) return MHD_NO;  // cut off
        r.body.append(upload, *uploadSize);
        *uploadSize = 0;
        return MHD_YES;
    }
    if (r.answered)
        return respond(connection, r.status,
                       r.status == MHD_HTTP_OK         ? donePage()
                       : r.status == MHD_HTTP_ACCEPTED ? acceptedPage()
                       : r.status == MHD_HTTP_FORBIDDEN
                           ? errorPage(QString::fromUtf8("Neplatný odkaz"))
                           : errorPage(QString::fromUtf8("Služba je dočasně nedostupná")));
    const char* t = MHD_lookup_connection_value(
        connection, MHD_GET_ARGUMENT_KIND,
        contract::unsubscribeservice::tokenParameter.toLatin1().constData());
    // Older links put the token where the guest's address once was.
    if (!t) t = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "email");
    r.token = t ? QString::fromUtf8(t) : QString();
    const std::optional<TokenKey> key = currentKey();
    if (!looksLikeToken(r.token))
        return respond(connection, MHD_HTTP_BAD_REQUEST,
                       errorPage(QString::fromUtf8("Neplatný odkaz")));
    if (key) {
        r.content = key->open(r.token);
        if (!r.content)
            return respond(connection, MHD_HTTP_FORBIDDEN,
                           errorPage(QString::fromUtf8("Neplatný odkaz")));
    }
    if (method == "GET" || method == "HEAD")
        return respond(connection, MHD_HTTP_OK, askPage(r.token));
    if (method != "POST")
        return respond(connection, MHD_HTTP_METHOD_NOT_ALLOWED,
                       errorPage(QString::fromUtf8("Nepodporovaný požadavek")));
    if (!isOneClick(r.body))
        return respond(connection, MHD_HTTP_BAD_REQUEST,
                       errorPage(QString::fromUtf8("Neplatný požadavek")));
    r.time = QDateTime::currentSecsSinceEpoch();
    {
        const std::lock_guard lock(queueMutex);
        if (!writerDone) {
            queue.push_back({connection, &r});
            MHD_suspend_connection(connection);
            wake.notify_one();
            return MHD_YES;
        }
    }
    return respond(connection, MHD_HTTP_SERVICE_UNAVAILABLE,
                   errorPage(QString::fromUtf8("Služba je dočasně nedostupná")));
}

bool Service::Impl::connectDb() {
    try {
        if (dbReady && db.isOpen()) return true;
        db.close();
        db.ensureOpen();
        db.execute(contract::suppression::createStatement());
        TokenKey loaded = loadOrCreateKey(db);
        {
            const std::lock_guard lock(keyMutex);
            key = loaded;
        }
        dbReady = true;
        return true;
    } catch (const std::exception& e) {
        note(QString::fromUtf8("databáze %1:%2 není dostupná (%3); žádosti jdou do deníku %4")
                 .arg(settings.dbHost)
                 .arg(settings.dbPort)
                 .arg(QString::fromUtf8(e.what()), settings.journal));
        dbReady = false;
        db.close();
        nextTry = Clock::now() + std::chrono::milliseconds(settings.retryMilliseconds);
        return false;
    }
}

void Service::Impl::insertRows(const std::vector<std::pair<TokenContent, qint64>>& rows) {
    namespace s = contract::suppression;
    for (size_t from = 0; from < rows.size(); from += 500) {
        QString sql = "insert ignore into " + s::table + " (" + s::email + ", " + s::kdy + ", " +
                      s::duvod + ", poznamka) values ";
        for (size_t i = from; i < rows.size() && i < from + 500; ++i) {
            const auto& [content, time] = rows[i];
            if (i > from) sql += ", ";
            sql += "(" + Connection::quote(addressKey(content.address)) + ", " +
                   Connection::quote(
                       QDateTime::fromSecsSinceEpoch(time).toString("yyyy-MM-dd HH:mm:ss")) +
                   ", " + Connection::quote(s::unsubscribed) + ", " +
                   Connection::quote(noteOf(content)) + ")";
        }
        const quint64 added = db.execute(sql);
        note(QString::fromUtf8("ZAPSÁNO do emladr_odhlaseno: žádostí %1, nově na seznamu %2")
                 .arg(qMin(rows.size() - from, size_t(500)))
                 .arg(added));
    }
}

bool Service::Impl::appendToJournal(const std::vector<Pending>& batch) {
    QByteArray lines;
    for (const Pending& p : batch) {
        if (p.request->answered) continue;
        lines += QByteArray::number(p.request->time) + '\t' + p.request->token.toLatin1() + '\n';
    }
    if (lines.isEmpty()) return true;
    qsizetype done = 0;
    while (done < lines.size()) {
        const ssize_t n =
            ::write(journal.get(), lines.constData() + done, size_t(lines.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    if (::fsync(journal.get()) != 0) return false;
    journalHasEntries = true;
    return true;
}

void Service::Impl::writeBatch(std::vector<Pending>& batch) {
    bool written = false;
    if (!journalHasEntries && (dbReady || Clock::now() >= nextTry) && connectDb()) {
        const std::optional<TokenKey> k = currentKey();
        std::vector<std::pair<TokenContent, qint64>> rows;
        for (Pending& p : batch) {
            if (!p.request->content) p.request->content = k->open(p.request->token);
            if (!p.request->content) {
                p.request->answered = true;
                p.request->status = MHD_HTTP_FORBIDDEN;
                continue;
            }
            rows.emplace_back(*p.request->content, p.request->time);
        }
        try {
            insertRows(rows);
            written = true;
        } catch (const std::exception& e) {
            note(QString::fromUtf8(
                     "zápis do emladr_odhlaseno se nezdařil (%1); žádosti jdou do deníku")
                     .arg(QString::fromUtf8(e.what())));
            dbReady = false;
            db.close();
            nextTry = Clock::now() + std::chrono::milliseconds(settings.retryMilliseconds);
        }
    }
    bool journaled = false;
    if (!written) journaled = appendToJournal(batch);
    if (!written && !journaled)
        note(QString::fromUtf8("do deníku %1 nelze zapisovat: %2")
                 .arg(settings.journal, QString::fromLocal8Bit(std::strerror(errno))));
    for (Pending& p : batch) {
        if (!p.request->answered) {
            p.request->answered = true;
            p.request->status = written              ? MHD_HTTP_OK
                                : !journaled         ? MHD_HTTP_SERVICE_UNAVAILABLE
                                : p.request->content ? MHD_HTTP_OK
                                                     : MHD_HTTP_ACCEPTED;
        }
        MHD_resume_connection(p.connection);
    }
}

void Service::Impl::drainJournal() {
    if (!connectDb()) return;
    const std::optional<TokenKey> k = currentKey();
    QByteArray content;
    if (::lseek(journal.get(), 0, SEEK_SET) < 0) return;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(journal.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        content.append(buffer, n);
    }
    std::vector<std::pair<TokenContent, qint64>> rows;
    int forged = 0;
    for (const QByteArray& line : content.split('\n')) {
        const qsizetype tab = line.indexOf('\t');
        if (tab < 0) continue;  // an empty or cut last line
        bool ok = false;
        const qint64 time = line.left(tab).toLongLong(&ok);
        const auto opened = k->open(QString::fromLatin1(line.mid(tab + 1)));
        if (!ok || !opened) {
            ++forged;
            continue;
        }
        rows.emplace_back(*opened, time);
    }
    try {
        insertRows(rows);
    } catch (const std::exception& e) {
        note(QString::fromUtf8("deník nelze zapsat do databáze (%1), další pokus později")
                 .arg(QString::fromUtf8(e.what())));
        dbReady = false;
        db.close();
        nextTry = Clock::now() + std::chrono::milliseconds(settings.retryMilliseconds);
        return;
    }
    // Only this thread writes the journal: what was read is all there is.
    if (::ftruncate(journal.get(), 0) == 0 && ::fsync(journal.get()) == 0)
        journalHasEntries = false;
    note(QString::fromUtf8("DENÍK zapsán do databáze: žádostí %1, neplatných %2")
             .arg(rows.size())
             .arg(forged));
}

void Service::Impl::run() {
    for (;;) {
        std::vector<Pending> batch;
        {
            std::unique_lock lock(queueMutex);
            wake.wait_for(lock, std::chrono::milliseconds(200),
                          [this] { return stopping || !queue.empty(); });
            batch.swap(queue);
            if (stopping && batch.empty()) {
                writerDone = true;
                break;
            }
        }
        if (!batch.empty()) writeBatch(batch);
        if ((journalHasEntries || !dbReady) && Clock::now() >= nextTry) {
            if (journalHasEntries)
                drainJournal();
            else
                connectDb();
        }
    }
}

Service::Service(ServiceSettings settings) : impl_(std::make_unique<Impl>(std::move(settings))) {}

Service::~Service() {
    stop();
}

bool Service::start(QString* error) {
    Impl& d = *impl_;
    Connection::initLibrary();
    d.journal.reset(::open(QFile::encodeName(d.settings.journal).constData(),
                           O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (d.journal.get() < 0) {
        if (error)
            *error = QString::fromUtf8("Deník %1 nelze otevřít: %2")
                         .arg(d.settings.journal, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat st {};
    d.journalHasEntries = ::fstat(d.journal.get(), &st) == 0 && st.st_size > 0;
    d.db.setHost(d.settings.dbHost);
    d.db.setPort(d.settings.dbPort);
    d.db.setUser(d.settings.dbUser);
    d.db.setPassword(d.settings.dbPassword);
    d.db.setTls(d.settings.dbTls, d.settings.dbCaFile);
    d.db.setDatabase(contract::database::name);
    d.db.setTimeouts(2, 10, 10);
    d.db.setInitCommand("set session innodb_lock_wait_timeout = 10, lock_wait_timeout = 10");

    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(quint16(d.settings.port));
    if (::inet_pton(AF_INET, d.settings.address.toLatin1().constData(), &where.sin_addr) != 1) {
        if (error) *error = QString::fromUtf8("Neplatná adresa %1.").arg(d.settings.address);
        return false;
    }
    d.daemon.reset(
        MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO | MHD_ALLOW_SUSPEND_RESUME |
                             MHD_USE_ERROR_LOG,
                         0, nullptr, nullptr, &Impl::access, &d, MHD_OPTION_SOCK_ADDR, &where,
                         MHD_OPTION_CONNECTION_LIMIT, unsigned(d.settings.connectionLimit),
                         MHD_OPTION_CONNECTION_TIMEOUT, unsigned(d.settings.timeoutSeconds),
                         MHD_OPTION_CONNECTION_MEMORY_LIMIT, size_t(64 * 1024),
                         MHD_OPTION_NOTIFY_COMPLETED, &Impl::completed, &d, MHD_OPTION_END));
    if (!d.daemon) {
        if (error)
            *error = QString::fromUtf8("Na %1:%2 nelze naslouchat.")
                         .arg(d.settings.address)
                         .arg(d.settings.port);
        return false;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(d.daemon.get(), MHD_DAEMON_INFO_BIND_PORT);
    d.port = info ? info->port : d.settings.port;
    d.writer = std::thread([&d] { d.run(); });
    return true;
}

void Service::stop() {
    Impl& d = *impl_;
    if (!d.daemon) return;
    {
        const std::lock_guard lock(d.queueMutex);
        d.stopping = true;
    }
    d.wake.notify_one();
    if (d.writer.joinable()) d.writer.join();
    d.daemon.reset();
}

int Service::port() const {
    return impl_->port;
}

namespace {
MHD_Result staticAnswer(void*, MHD_Connection* connection, const char*, const char*, const char*,
                        const char*, size_t* uploadSize, void** state) {
    // The same steps as a one-click request: the body read, then the page.
    if (!*state) {
        *state = connection;
        return MHD_YES;
    }
    if (*uploadSize) {
        *uploadSize = 0;
        return MHD_YES;
    }
    static const QByteArray done = donePage();
    return respond(connection, MHD_HTTP_OK, done);
}
}  // namespace

StaticServer::StaticServer(int connectionLimit) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    daemon_.reset(MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO |
                                       MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG,
                                   0, nullptr, nullptr, &staticAnswer, nullptr,
                                   MHD_OPTION_SOCK_ADDR, &where, MHD_OPTION_CONNECTION_LIMIT,
                                   unsigned(connectionLimit), MHD_OPTION_CONNECTION_TIMEOUT, 10u,
                                   MHD_OPTION_END));
    if (daemon_) {
        const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_.get(), MHD_DAEMON_INFO_BIND_PORT);
        port_ = info ? info->port : 0;
    }
}

}  // namespace unsubscribe
