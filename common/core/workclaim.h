#pragma once
// The claim of a piece of work (a campaign the mailer sends, an address list the window
// program builds): one row per work in emladr_kampan_drzitel, keyed by the work's lock
// name, written and committed by the run that does it before it starts, and refreshed by
// it (its heartbeat) while it runs. The server's named lock (WorkLock) holds on one
// server only; on a Galera cluster each node has its own, and two runs started on two
// nodes would both get it. The row replicates: of two runs that claim one work at once on
// two nodes, the second one's commit fails (a certification conflict, error 1213, or the
// unique key), and that run does not start.
//
// A computer that lost its power leaves its row behind with a heartbeat that no longer
// moves (and its named lock on the server, until the server notices the dead connection,
// which takes hours): a run that finds the heartbeat silent for longer than the silence
// limit takes the work over, ends the dead holder's database session where it can see
// it, and says so. A holder whose session is known to be gone (on this server) is taken
// over at once.
#include <QDateTime>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "database.h"

// Who holds a work's claim, as its row says.
struct ClaimHolder {
    bool present = false;  // there is a row
    QString instance;      // the holder's run (WorkLock::instance())
    QString computer;
    QString user;
    QString node;  // the database server the holder spoke to (ClaimServer::node)
    quint64 connection = 0;
    qint64 pid = 0;
    QDateTime since;
    QDateTime heartbeat;  // the server's UTC time of the last heartbeat
    qint64 silentSeconds = 0;

    // "počítač PC-RECEPCE, uživatel eva, od 13.12.2026 14:05:09, naposledy se ozval před 75 s"
    QString describe() const;
};

// What a program learns about the database server at its start.
struct ClaimServer {
    bool galera = false;    // a node of a Galera cluster (wsrep_on)
    bool readOnly = false;  // read_only (a replica): nothing can be recorded
    QString node;           // host:port of the server, with the Galera node's name
    // Asks the server. Throws SqlError.
    static ClaimServer of(Connection& connection);
};

// What the window program tells its user at its start about the server it works on: a
// replica (read_only), or a Galera node whose tables of the program are not InnoDB (which
// the cluster does not replicate), with the statements that convert them. Empty on a
// plain server and on a cluster with every table replicated. Throws SqlError.
QString ServerNotice(Connection& connection, const ClaimServer& server);

class WorkClaim {
public:
    // `lock`: the server's name of the work's lock (WorkLock::serverName()), which keys
    // the row; `label`, `type` (a campaign and its mailing type, a list's table and
    // "seznam"): for people reading the table.
    WorkClaim(const QString& lock, const QString& label, const QString& type);

    enum class Outcome {
        Claimed,       // the work is this run's
        TakenOver,     // it is, taken over from a holder that fell silent (previous())
        HeldElsewhere  // another living run holds it (previous()); nothing written
    };
    // Claims the work in one transaction on `connection` (the one that holds the
    // named lock): the row is written and committed, or another run's claim stands.
    // `silenceLimit`: how long a holder may stay silent before it counts as dead.
    // Throws SqlError (not for a conflict with another run's claim).
    Outcome claim(Connection& connection, const ClaimServer& server,
                  std::chrono::seconds silenceLimit);
    // The holder found by the last claim() that did not simply claim.
    const ClaimHolder& previous() const { return previous_; }
    // The claim's row, as it stands. Throws SqlError.
    ClaimHolder holder(Connection& connection) const;
    // Whether the holder's session is gone: it spoke to this server (`server`), and the
    // server lists no session of that number. Throws SqlError.
    static bool sessionGone(Connection& connection, const ClaimServer& server,
                            const ClaimHolder& holder);
    // Ends the holder's database session when it is on this server and still there;
    // true when it was ended. Never throws.
    static bool endSession(Connection& connection, const ClaimServer& server,
                           const ClaimHolder& holder);
    // Refreshes the heartbeat of this run's claim; false when the row is no longer this
    // run's (another run took the work over). Throws SqlError.
    bool beat(Connection& connection) const;
    // Removes this run's row (not another run's). Throws SqlError.
    void release(Connection& connection) const;

    // The silence limit: 60 s, or EMAILING_CLAIM_SILENCE_SECONDS (for tests).
    static std::chrono::seconds silenceLimit();
    // How often the holder refreshes its heartbeat: a sixth of the silence limit, at most
    // every 10 s, at least every second.
    static std::chrono::milliseconds heartbeatInterval(std::chrono::seconds silenceLimit);
    // Makes the table when it is missing. Throws SqlError.
    static void ensureTable(Connection& connection);

private:
    QString lock_;
    QString label_;
    QString type_;
    ClaimHolder previous_;
};

// The heartbeat of a claim: a thread with a database connection of its own that refreshes
// the claim's row every interval, also while the run waits (for a server that asks to try
// later, for the database). When the row is found to be another run's, `lost` is called
// once (the run then ends before its next message). Failures of the database are retried
// at the next beat. Ends with the object, which then removes the run's row.
class ClaimHeartbeat {
public:
    ClaimHeartbeat(const WorkClaim& claim, const std::function<void(Connection&)>& configure,
                   std::chrono::milliseconds interval, std::function<void()> lost);
    ~ClaimHeartbeat();
    ClaimHeartbeat(const ClaimHeartbeat&) = delete;
    ClaimHeartbeat& operator=(const ClaimHeartbeat&) = delete;
    // Ends the thread; `release`: the run's row is removed (not on a stop with a server
    // that may not answer: it then stays until another run takes it over).
    void finish(bool release);

private:
    void beatUntilEnd();

    const WorkClaim& claim_;
    Connection connection_;
    std::chrono::milliseconds interval_;
    std::function<void()> lost_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool ending_ = false;
    bool finished_ = false;
    std::thread thread_;
};
