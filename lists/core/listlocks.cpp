#include "listlocks.h"

#include "database.h"

namespace {

QString LockName(const QString& table) {
    return QStringLiteral("seznam\n") + table;
}

}  // namespace

ListLocks::ListLocks(Connection& connection) : connection_(connection) {}

ListLocks::~ListLocks() = default;

WorkLock& ListLocks::lockOf(const QString& table) {
    std::unique_ptr<WorkLock>& lock = locks_[table];
    if (!lock)
        lock = std::make_unique<WorkLock>(connection_, LockName(table),
                                          QStringLiteral("seznam adres v tabulce ") + table,
                                          QStringLiteral("hotelemailing"));
    return *lock;
}

bool ListLocks::take(const QString& table) {
    WorkLock& lock = lockOf(table);
    if (lock.take(0)) {
        held_.insert(table);
        return true;
    }
    holder_ = lock.holder();
    return false;
}

void ListLocks::release(const QString& table) {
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
    }
    bool mine = false;
    const LockHolder last = WorkLock::lastDone(connection_, name, &mine);
    if (last.described && !mine) {
        holder_ = last;
        return State::Replaced;
    }
    return State::Ours;
}
