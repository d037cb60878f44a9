#include "listlocks.h"

#include <limits>

#include "database.h"

namespace {

QString LockName(const QString& table) {
    return QStringLiteral("seznam\n") + table;
}

const QString kProgram = QStringLiteral("hotelemailing");

// The holder of a table's claim, told as the holder of its named lock is.
LockHolder AsLockHolder(const ClaimHolder& h) {
    LockHolder l;
    if (!h.present) return l;
    l.described = true;
    l.computer = h.computer;
    l.user = h.user;
    l.program = kProgram;
    l.since = h.since;
    l.pid = h.pid;
    l.connection = h.connection != 0 ? h.connection : 1;
    l.instance = h.instance;
    return l;
}

}  // namespace

ListLocks::ListLocks(Connection& connection) : connection_(connection) {}

ListLocks::~ListLocks() {
    // The heartbeats end before the connection does; the claims go with them.
    for (auto& [table, claimed] : claims_) {
        if (claimed.heartbeat) claimed.heartbeat->finish(true);
        claimed.heartbeat.reset();
    }
}

WorkLock& ListLocks::lockOf(const QString& table) {
    std::unique_ptr<WorkLock>& lock = locks_[table];
    if (!lock)
        lock =
            std::make_unique<WorkLock>(connection_, LockName(table),
                                       QStringLiteral("seznam adres v tabulce ") + table, kProgram);
    return *lock;
}

bool ListLocks::take(const QString& table) {
    return takeTable(table, false);
}

bool ListLocks::takeOver(const QString& table) {
    return takeTable(table, true);
}

bool ListLocks::lost(const QString& table) const {
    const auto it = claims_.find(table);
    return it != claims_.end() && it->second.heartbeat && *it->second.lost;
}

ClaimHolder ListLocks::claimRow(const QString& table) {
    try {
        return WorkClaim(WorkLock::serverName(LockName(table)), QString(), QString())
            .holder(connection_);
    } catch (const SqlError& e) {
        if (e.code() != sqlerror::ER_NO_SUCH_TABLE) throw;
        return {};
    }
}

void ListLocks::stopHeartbeat(const QString& table, bool release) {
    const auto it = claims_.find(table);
    if (it == claims_.end() || !it->second.heartbeat) return;
    it->second.heartbeat->finish(release);
    it->second.heartbeat.reset();
}

bool ListLocks::takeTable(const QString& table, bool overSilent) {
    silent_ = {};
    WorkLock& lock = lockOf(table);
    const bool cluster = server_.galera;
    if (cluster && !lost(table) && held_.contains(table) && lock.take(0)) return true;
    // Taken over by another program meanwhile: claimed anew below, which tells who has it.
    stopHeartbeat(table, false);
    const std::chrono::seconds limit = WorkClaim::silenceLimit();
    bool ended = false;  // the silent holder's session was ended
    if (!lock.take(0)) {
        holder_ = lock.holder();
        if (!cluster) return false;
        // The holder may be a computer that lost its power: the server keeps its session
        // (and the lock) for hours, its claim's heartbeat tells.
        const ClaimHolder row = claimRow(table);
        const bool sameHolder = row.present && row.connection == holder_.connection;
        // Its description may not have been written (a write the cluster aborted): the
        // claim tells who it is.
        if (sameHolder && !holder_.described) holder_ = AsLockHolder(row);
        if (!sameHolder || row.silentSeconds <= limit.count()) return false;
        silent_ = row;
        if (!overSilent) return false;
        ended = WorkClaim::endSession(connection_, server_, row);
        if (!lock.take(10)) {
            holder_ = lock.holder();
            silent_ = {};
            return false;
        }
    }
    if (cluster) {
        Claimed& claimed = claims_[table];
        if (!claimed.claim)
            claimed.claim = std::make_unique<WorkClaim>(
                lock.serverName(LockName(table)), QStringLiteral("seznam adres v tabulce ") + table,
                QStringLiteral("seznam"));
        WorkClaim::Outcome outcome = WorkClaim::Outcome::Claimed;
        try {
            // Without the user's word a silent holder stays: a limit never reached.
            outcome = claimed.claim->claim(
                connection_, server_,
                overSilent ? limit : std::chrono::seconds(std::numeric_limits<int>::max()));
        } catch (const SqlError&) {
            lock.release();
            held_.erase(table);
            throw;
        }
        if (outcome == WorkClaim::Outcome::HeldElsewhere) {
            // Another node's program holds the table: its own node's lock is not this one.
            const ClaimHolder& other = claimed.claim->previous();
            lock.release();
            held_.erase(table);
            holder_ = AsLockHolder(other);
            if (other.present && other.silentSeconds > limit.count()) silent_ = other;
            return false;
        }
        if (outcome == WorkClaim::Outcome::TakenOver && !ended)
            WorkClaim::endSession(connection_, server_, claimed.claim->previous());
        claimed.lost = std::make_shared<std::atomic<bool>>(false);
        const std::shared_ptr<std::atomic<bool>> lostFlag = claimed.lost;
        claimed.heartbeat = std::make_unique<ClaimHeartbeat>(
            *claimed.claim,
            [this](Connection& c) {
                c.setHost(connection_.host());
                c.setPort(connection_.port());
                c.setUser(connection_.user());
                c.setPassword(connection_.password());
                c.setDatabase(connection_.database());
                c.setTls(connection_.tls(), connection_.caFile());
                // A server that does not answer holds up the heartbeat, not the window.
                c.setTimeouts(5, 10, 10);
            },
            WorkClaim::heartbeatInterval(limit), [lostFlag] { *lostFlag = true; });
    }
    held_.insert(table);
    return true;
}

void ListLocks::release(const QString& table) {
    stopHeartbeat(table, true);
    const auto it = locks_.find(table);
    if (it != locks_.end()) it->second->release();
    held_.erase(table);
}

void ListLocks::markBuilt(const QString& table) {
    lockOf(table).markDone();
}

ListLocks::State ListLocks::check(const QString& table) {
    if (!take(table)) return State::HeldByOther;
    bool mine = false;
    const LockHolder last = WorkLock::lastDone(connection_, LockName(table), &mine);
    // No mark at all (no right to write emladr_zamky): nothing tells otherwise.
    if (last.described && !mine) {
        holder_ = last;
        return State::Replaced;
    }
    return State::Ours;
}

ListLocks::State ListLocks::look(const QString& table) {
    const QString name = LockName(table);
    if (!held_.contains(table)) {
        const LockHolder now = WorkLock::holderOf(connection_, name);
        if (now.connection != 0 && !(now.described && now.instance == WorkLock::instance())) {
            holder_ = now;
            return State::HeldByOther;
        }
        // On a cluster a program on another node holds the table by its claim alone.
        if (server_.galera) {
            const ClaimHolder row = claimRow(table);
            if (row.present && row.instance != WorkLock::instance() &&
                row.silentSeconds <= WorkClaim::silenceLimit().count()) {
                holder_ = AsLockHolder(row);
                return State::HeldByOther;
            }
        }
    }
    bool mine = false;
    const LockHolder last = WorkLock::lastDone(connection_, name, &mine);
    if (last.described && !mine) {
        holder_ = last;
        return State::Replaced;
    }
    return State::Ours;
}
