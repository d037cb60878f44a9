#pragma once
// The unsubscribe service emailing-odhlaseni: a small HTTP server (libmicrohttpd) that the
// resort's web server passes the unsubscribe links on to.
//
//   POST <link> with the body List-Unsubscribe=One-Click (RFC 8058): the token's address is
//        listed in emladr_odhlaseno (duvod odhlaseni, the campaign in poznamka, kdy the
//        time of the request); 200 with a short page "Adresa byla odhlášena", no cookie,
//        no redirect. An address listed already: 200, nothing added.
//   GET  <link>: a short Czech page with one button, a form that posts the same; a GET
//        alone never unsubscribes anybody.
//   A token that is damaged or made without the installation's key: 403 (400 when it is
//   no token at all, or the body is not the one-click one); nothing written.
//
// A one-click request is answered as soon as it is kept: appended to the journal (a file
// of the service, holding the tokens, not the addresses) and handed to the writer, a
// thread that syncs the journal and writes what came meanwhile in one statement (so a
// request is in the database within moments), then empties the journal. A kill of the
// service loses nothing the kernel has; the journal is read again at the start.
// While the database is out of reach (or before it was first reached) each request is
// synced to disk before its answer, and the writer tries the database every two seconds.
// Before the service could read the installation's key (the database out of reach since
// its start) a token cannot be checked: it is kept all the same (answered 202) and dropped
// when the key says it is forged.
#include <QString>
#include <memory>

struct MHD_Daemon;

namespace unsubscribe {

// A running libmicrohttpd server, stopped with its owner.
struct DaemonStop {
    void operator()(MHD_Daemon* daemon) const;
};
using Daemon = std::unique_ptr<MHD_Daemon, DaemonStop>;

struct ServiceSettings {
    QString address = QStringLiteral("127.0.0.1");  // where it listens
    int port = 8025;                                // 0: any free port (tests)
    // The database ([MySql] of hotelemailing.INI).
    QString dbHost = QStringLiteral("127.0.0.1");
    int dbPort = 3306;
    QString dbUser = QStringLiteral("root");
    QString dbPassword;
    bool dbTls = false;
    QString dbCaFile;
    QString journal;               // the journal file (its folder must exist)
    int connectionLimit = 64;      // connections at once; more are refused
    int timeoutSeconds = 10;       // a connection idle this long is closed
    int maxBody = 4096;            // bytes of a request body; more: 413
    int retryMilliseconds = 2000;  // between attempts at the database while it is away
};

class Service {
public:
    explicit Service(ServiceSettings settings);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Starts listening and the writer; false with the reason in `error`.
    bool start(QString* error);
    // Answers what is queued, stops listening and the writer.
    void stop();
    // The port it listens on (the one chosen when it was 0).
    int port() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// A plain server of the same library answering every request with a fixed page, for the
// benchmark's baseline.
class StaticServer {
public:
    explicit StaticServer(int connectionLimit);
    StaticServer(const StaticServer&) = delete;
    StaticServer& operator=(const StaticServer&) = delete;
    int port() const { return port_; }

private:
    Daemon daemon_;
    int port_ = 0;
};

}  // namespace unsubscribe
