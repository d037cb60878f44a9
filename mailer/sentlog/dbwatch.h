#pragma once
// Database calls that may stall (a lock held by another session, a frozen server).
// Each such call is registered while it runs; a watcher thread logs a long wait and,
// once a stop has been asked for, cuts the connection's socket, so that the call
// returns at once with a lost connection instead of waiting out the lock.
#include <QString>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

class Connection;

namespace mailer {

class DbWatch {
public:
    // `log` writes one line of the event log; `stopRequested` is polled ten times a
    // second (it also notices the stop file).
    DbWatch(std::function<void(const QString&)> log, std::function<bool()> stopRequested);
    ~DbWatch();
    DbWatch(const DbWatch&) = delete;
    DbWatch& operator=(const DbWatch&) = delete;

    // A call that lasts longer than this is logged.
    static constexpr std::chrono::seconds kLogAfter{3};
    // After a stop, a call still waiting this long has its socket cut.
    static constexpr std::chrono::milliseconds kCutAfterStop{1000};

private:
    friend class WatchedCall;
    struct Call {
        int socket = -1;
        QString what;
        std::chrono::steady_clock::time_point since;
        std::chrono::steady_clock::time_point lastLogged{};
        bool cut = false;
    };
    int add(int socket, const QString& what);
    void remove(int id);
    void watch();

    std::function<void(const QString&)> log_;
    std::function<bool()> stopRequested_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<int, Call> calls_;
    int nextId_ = 0;
    bool ending_ = false;
    std::thread thread_;
};

// Registers one blocking call on an open connection with the watcher for as long as it
// lives. The connection must stay open (no reconnect) while the object exists. Does
// nothing without a watcher.
class WatchedCall {
public:
    WatchedCall(DbWatch* watch, Connection& connection, const QString& what);
    ~WatchedCall();
    WatchedCall(const WatchedCall&) = delete;
    WatchedCall& operator=(const WatchedCall&) = delete;
    // The socket was cut because of a stop.
    bool cut() const;

private:
    DbWatch* watch_ = nullptr;
    int id_ = -1;
};

}  // namespace mailer
