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
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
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
// The writer gathers requests this long, or this many, for one statement.
constexpr auto kGather = std::chrono::milliseconds(10);
constexpr size_t kBatch = 2000;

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

const QByteArray& donePage() {
    static const QByteArray done =
        page(QString::fromUtf8("Adresa byla odhlášena"),
             QString::fromUtf8("<p>Další e-maily s nabídkami vám už nepošleme.</p>\n"));
    return done;
}

const QByteArray& acceptedPage() {
    static const QByteArray accepted =
        page(QString::fromUtf8("Žádost o odhlášení přijata"),
             QString::fromUtf8("<p>Adresu odhlásíme co nejdříve.</p>\n"));
    return accepted;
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

// One request while it is read and answered.
struct Request {
    std::string body;
    bool tooLarge = false;
};

// A one-click request on its way to the database: as the journal keeps it, and what its
// token says once the key could read it.
struct Entry {
    qint64 time = 0;  // seconds since 1970
    QString token;
    std::optional<TokenContent> content;
};

struct Service::Impl {
    explicit Impl(ServiceSettings s) : settings(std::move(s)) {}

    ServiceSettings settings;
    Daemon daemon;
    int port = 0;

    std::mutex keyMutex;
    std::optional<TokenKey> key;

    // The journal and the queue of the writer, in the same order: a request is appended
    // to both under the mutex.
    std::mutex queueMutex;
    std::condition_variable wake;
    Fd journal;
    std::vector<Entry> queue;
    bool stopping = false;
    // The database away (or not reached yet): each request is synced to disk before its
    // answer.
    std::atomic<bool> away{true};
    std::thread writer;

    // The writer's own: what is in the journal and not yet committed, in its order.
    std::vector<Entry> pending;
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
    // Appends the request to the journal (synced while the database is away) and to the
    // writer's queue; false when the journal cannot be written.
    bool keep(Entry entry);
    void run();
    bool connectDb();
    void writePending();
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
        const bool tooLarge =
            length && std::strtoull(length, nullptr, 10) > unsigned(self->settings.maxBody);
        *state = request.release();
        if (tooLarge)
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

bool Service::Impl::keep(Entry entry) {
    const QByteArray line = QByteArray::number(entry.time) + '\t' + entry.token.toLatin1() + '\n';
    {
        const std::lock_guard lock(queueMutex);
        if (stopping) return false;
        // One write of a short line to a file opened for appending: whole or not at all.
        ssize_t n;
        do {
            n = ::write(journal.get(), line.constData(), size_t(line.size()));
        } while (n < 0 && errno == EINTR);
        if (n != line.size()) return false;
        if ((away || !entry.content) && ::fdatasync(journal.get()) != 0) return false;
        queue.push_back(std::move(entry));
        // The writer waits for the first request, then for a batch (see run()).
        if (queue.size() != 1 && queue.size() != kBatch) return true;
    }
    wake.notify_one();
    return true;
}

MHD_Result Service::Impl::handle(MHD_Connection* connection, const QString& method, Request& r,
                                 const char* upload, size_t* uploadSize) {
    static const QByteArray tokenParameter =
        contract::unsubscribeservice::tokenParameter.toLatin1();
    if (*uploadSize) {
        if (r.body.size() + *uploadSize > size_t(settings.maxBody)) return MHD_NO;  // cut off
        r.body.append(upload, *uploadSize);
        *uploadSize = 0;
        return MHD_YES;
    }
    const char* t =
        MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, tokenParameter.constData());
    // Older links put the token where the guest's address once was.
    if (!t) t = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "email");
    Entry entry;
    entry.token = t ? QString::fromUtf8(t) : QString();
    if (!looksLikeToken(entry.token))
        return respond(connection, MHD_HTTP_BAD_REQUEST,
                       errorPage(QString::fromUtf8("Neplatný odkaz")));
    const std::optional<TokenKey> key = currentKey();
    if (key) {
        entry.content = key->open(entry.token);
        if (!entry.content)
            return respond(connection, MHD_HTTP_FORBIDDEN,
                           errorPage(QString::fromUtf8("Neplatný odkaz")));
    }
    if (method == "GET" || method == "HEAD")
        return respond(connection, MHD_HTTP_OK, askPage(entry.token));
    if (method != "POST")
        return respond(connection, MHD_HTTP_METHOD_NOT_ALLOWED,
                       errorPage(QString::fromUtf8("Nepodporovaný požadavek")));
    if (!isOneClick(r.body))
        return respond(connection, MHD_HTTP_BAD_REQUEST,
                       errorPage(QString::fromUtf8("Neplatný požadavek")));
    entry.time = QDateTime::currentSecsSinceEpoch();
    const bool checked = entry.content.has_value();
    if (!keep(std::move(entry))) {
        note(QString::fromUtf8("do deníku %1 nelze zapisovat: %2")
                 .arg(settings.journal, QString::fromLocal8Bit(std::strerror(errno))));
        return respond(connection, MHD_HTTP_SERVICE_UNAVAILABLE,
                       errorPage(QString::fromUtf8("Služba je dočasně nedostupná")));
    }
    // Kept: written to the database within moments, or when it is back.
    return checked ? respond(connection, MHD_HTTP_OK, donePage())
                   : respond(connection, MHD_HTTP_ACCEPTED, acceptedPage());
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
        away = true;
        db.close();
        nextTry = Clock::now() + std::chrono::milliseconds(settings.retryMilliseconds);
        return false;
    }
}

void Service::Impl::writePending() {
    if (!connectDb()) return;
    const std::optional<TokenKey> k = currentKey();
    namespace s = contract::suppression;
    size_t forged = 0;
    quint64 added = 0;
    std::vector<const Entry*> rows;
    rows.reserve(pending.size());
    for (Entry& e : pending) {
        if (!e.content) e.content = k->open(e.token);
        if (e.content)
            rows.push_back(&e);
        else
            ++forged;
    }
    qint64 time = -1;
    QString when;
    QString campaign;
    QString remark;
    const QString reason = Connection::quote(s::unsubscribed);
    try {
        for (size_t from = 0; from < rows.size(); from += kBatch) {
            QString sql = "insert ignore into " + s::table + " (" + s::email + ", " + s::kdy +
                          ", " + s::duvod + ", poznamka) values ";
            for (size_t i = from; i < rows.size() && i < from + kBatch; ++i) {
                const Entry& e = *rows[i];
                // Requests of one second, and of one campaign, share their texts.
                if (e.time != time) {
                    time = e.time;
                    when = Connection::quote(
                        QDateTime::fromSecsSinceEpoch(time).toString("yyyy-MM-dd HH:mm:ss"));
                }
                if (e.content->campaign != campaign || remark.isEmpty()) {
                    campaign = e.content->campaign;
                    remark = Connection::quote(noteOf(*e.content));
                }
                if (i > from) sql += ", ";
                sql += "(" + Connection::quote(addressKey(e.content->address)) + ", " + when +
                       ", " + reason + ", " + remark + ")";
            }
            added += db.execute(sql);
        }
    } catch (const std::exception& e) {
        note(QString::fromUtf8(
                 "zápis do emladr_odhlaseno se nezdařil (%1); žádosti zůstávají v deníku")
                 .arg(QString::fromUtf8(e.what())));
        dbReady = false;
        away = true;
        db.close();
        nextTry = Clock::now() + std::chrono::milliseconds(settings.retryMilliseconds);
        return;
    }
    note(QString::fromUtf8("ZAPSÁNO do emladr_odhlaseno: žádostí %1, nově na seznamu %2%3")
             .arg(rows.size())
             .arg(added)
             .arg(forged ? QString::fromUtf8(", neplatných %1").arg(forged) : QString()));
    pending.clear();
    away = false;
    // Everything the journal holds is in the database unless a request came meanwhile.
    const std::lock_guard lock(queueMutex);
    if (queue.empty() && ::ftruncate(journal.get(), 0) != 0)
        note(QString::fromUtf8("deník %1 nelze vyprázdnit: %2")
                 .arg(settings.journal, QString::fromLocal8Bit(std::strerror(errno))));
}

void Service::Impl::run() {
    for (;;) {
        bool last = false;
        {
            std::unique_lock lock(queueMutex);
            wake.wait_for(lock, std::chrono::milliseconds(200),
                          [this] { return stopping || !queue.empty(); });
            // What comes within a few milliseconds goes in the same statement: many
            // requests at once cost the database one commit, not one each.
            if (!queue.empty())
                wake.wait_for(lock, kGather, [this] { return stopping || queue.size() >= kBatch; });
            // A batch goes to disk as a whole before it goes to the database.
            if (!queue.empty()) ::fdatasync(journal.get());
            std::move(queue.begin(), queue.end(), std::back_inserter(pending));
            queue.clear();
            last = stopping;
        }
        if ((!pending.empty() || !dbReady) && (dbReady || Clock::now() >= nextTry)) {
            if (pending.empty())
                connectDb();
            else
                writePending();
        }
        if (last) break;
    }
}

// The requests of the journal from before (a stop or a crash while the database was away).
std::vector<Entry> readJournal(int fd) {
    std::vector<Entry> entries;
    QByteArray content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, off_t(content.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        content.append(buffer, n);
    }
    for (const QByteArray& line : content.split('\n')) {
        const qsizetype tab = line.indexOf('\t');
        if (tab < 0) continue;  // an empty or cut last line
        bool ok = false;
        Entry e;
        e.time = line.left(tab).toLongLong(&ok);
        e.token = QString::fromLatin1(line.mid(tab + 1));
        if (ok && looksLikeToken(e.token)) entries.push_back(std::move(e));
    }
    return entries;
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
    d.pending = readJournal(d.journal.get());
    if (!d.pending.empty())
        note(QString::fromUtf8("deník %1: %2 žádostí čeká na zápis do databáze")
                 .arg(d.settings.journal)
                 .arg(d.pending.size()));
    d.db.setHost(d.settings.dbHost);
    d.db.setPort(d.settings.dbPort);
    d.db.setUser(d.settings.dbUser);
    d.db.setPassword(d.settings.dbPassword);
    d.db.setTls(d.settings.dbTls, d.settings.dbCaFile);
    d.db.setDatabase(contract::database::name);
    d.db.setTimeouts(2, 10, 10);
    d.db.setInitCommand("set session innodb_lock_wait_timeout = 10, lock_wait_timeout = 10");

    // The key first, so that the tokens are checked from the first request on (when the
    // database is there; otherwise the writer keeps trying).
    d.connectDb();

    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(quint16(d.settings.port));
    if (::inet_pton(AF_INET, d.settings.address.toLatin1().constData(), &where.sin_addr) != 1) {
        if (error) *error = QString::fromUtf8("Neplatná adresa %1.").arg(d.settings.address);
        return false;
    }
    d.daemon.reset(MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO | MHD_USE_ERROR_LOG, 0, nullptr, nullptr,
        &Impl::access, &d, MHD_OPTION_SOCK_ADDR, &where, MHD_OPTION_CONNECTION_LIMIT,
        unsigned(d.settings.connectionLimit), MHD_OPTION_CONNECTION_TIMEOUT,
        unsigned(d.settings.timeoutSeconds), MHD_OPTION_CONNECTION_MEMORY_LIMIT, size_t(64 * 1024),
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
    // No new request is kept from now on; the writer writes what is kept, if it can (the
    // journal holds it otherwise), and ends.
    d.daemon.reset();
    {
        const std::lock_guard lock(d.queueMutex);
        d.stopping = true;
    }
    d.wake.notify_one();
    if (d.writer.joinable()) d.writer.join();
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
    return respond(connection, MHD_HTTP_OK, donePage());
}
}  // namespace

StaticServer::StaticServer(int connectionLimit) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    daemon_.reset(MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO | MHD_USE_ERROR_LOG, 0, nullptr, nullptr,
        &staticAnswer, nullptr, MHD_OPTION_SOCK_ADDR, &where, MHD_OPTION_CONNECTION_LIMIT,
        unsigned(connectionLimit), MHD_OPTION_CONNECTION_TIMEOUT, 10u, MHD_OPTION_END));
    if (daemon_) {
        const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_.get(), MHD_DAEMON_INFO_BIND_PORT);
        port_ = info ? info->port : 0;
    }
}

}  // namespace unsubscribe
