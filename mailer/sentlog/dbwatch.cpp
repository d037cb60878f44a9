/*
 * Tracks blocking database calls so that long waits are logged and, after a stop, their sockets
 * are shut down. WatchedCall registers a call through add() when constructed and unregisters it
 * through remove() when destroyed. A watcher thread wakes every 100 ms, scans all registered calls
 * under the mutex, and marks the ones it cuts. cut() reads that mark under the same mutex.
 */
#include "dbwatch.h"

#include "database.h"
#include "platform.h"

namespace mailer {

DbWatch::DbWatch(std::function<void(const QString&)> log, std::function<bool()> stopRequested)
    : log_(std::move(log)), stopRequested_(std::move(stopRequested)) {
    thread_ = std::thread([this] { watch(); });
}

DbWatch::~DbWatch() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    // Waking the thread makes the join return without waiting out the rest of the 100 ms sleep.
    wake_.notify_all();
    thread_.join();
}

int DbWatch::add(int socket, const QString& what) {
    std::lock_guard lock(mutex_);
    // Ids start at 1 and only grow, so a removed call's id is never handed out again.
    const int id = ++nextId_;
    Call& c = calls_[id];
    c.socket = socket;
    c.what = what;
    c.since = std::chrono::steady_clock::now();
    return id;
}

void DbWatch::remove(int id) {
    std::lock_guard lock(mutex_);
    const auto it = calls_.find(id);
    if (it == calls_.end()) return;
    const auto waited = std::chrono::steady_clock::now() - it->second.since;
    // The end of a wait is logged only for calls whose wait was logged at least once.
    if (it->second.lastLogged != std::chrono::steady_clock::time_point{})
        log_(QString("ČEKÁNÍ na databázi skončilo po %1 s: %2")
                 .arg(std::chrono::duration_cast<std::chrono::seconds>(waited).count())
                 .arg(it->second.what));
    calls_.erase(it);
}

void DbWatch::watch() {
    using namespace std::chrono;
    steady_clock::time_point stopSeen{};
    std::unique_lock lock(mutex_);
    while (!ending_) {
        wake_.wait_for(lock, milliseconds(100));
        if (ending_) break;
        const auto now = steady_clock::now();
        // The stop file is looked for here too, so a stop is seen while a call waits.
        lock.unlock();
        const bool stop = stopRequested_();
        lock.lock();
        // The first stop seen is kept. A call started 0.3 s before the stop is cut 1 s after the
        // stop; one started 2 s after it is cut 1 s after its own start.
        if (stop && stopSeen == steady_clock::time_point{}) stopSeen = now;
        for (auto& [id, c] : calls_) {
            const auto waited = now - c.since;
            if (waited >= kLogAfter &&
                (c.lastLogged == steady_clock::time_point{} || now - c.lastLogged >= seconds(15))) {
                c.lastLogged = now;
                log_(QString("ČEKÁNÍ na databázi již %1 s: %2")
                         .arg(duration_cast<seconds>(waited).count())
                         .arg(c.what));
            }
            if (stop && !c.cut && now - std::max(c.since, stopSeen) >= kCutAfterStop) {
                // The blocked read returns at once; the server rolls back what the
                // session had not committed.
                c.cut = true;
                platform::shutdownSocket(c.socket);
                log_("ČEKÁNÍ na databázi přerušeno zastavením: " + c.what);
            }
        }
    }
}

WatchedCall::WatchedCall(DbWatch* watch, Connection& connection, const QString& what) {
    DbWatch* w = watch;
    if (!w) return;
    connection.handle();  // opens it
    const int socket = connection.socket();
    // Without a socket, nothing is registered, and cut() stays false.
    if (socket < 0) return;
    watch_ = w;
    id_ = w->add(socket, what);
}

WatchedCall::~WatchedCall() {
    if (watch_) watch_->remove(id_);
}

bool WatchedCall::cut() const {
    if (!watch_) return false;
    std::lock_guard lock(watch_->mutex_);
    const auto it = watch_->calls_.find(id_);
    return it != watch_->calls_.end() && it->second.cut;
}

}  // namespace mailer
