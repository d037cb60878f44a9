#pragma once
// The sending of one run: the shared state of its SMTP connections, and the work of one
// connection through the shared list of recipients.
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "eventlog.h"
#include "mailersettings.h"
#include "message.h"
#include "selection.h"

namespace mailer {

class SentLogWriter;

// Spreads the messages of all connections evenly over the minute.
class RateLimiter {
public:
    explicit RateLimiter(int perMinute)
        : interval_(perMinute > 0 ? std::chrono::microseconds(60'000'000LL / perMinute)
                                  : std::chrono::microseconds(0)) {}
    // Waits for the next free slot; false when a stop or a fatal fault came first.
    bool wait(const std::atomic<bool>& fatal);

private:
    std::mutex mutex_;
    std::chrono::microseconds interval_;
    std::chrono::steady_clock::time_point next_{};
};

struct Run {
    Run(const MailerSettings& s, const MessageTemplate& m, EventLog& l)
        : settings(s), message(m), log(l), limiter(s.perMinute) {}

    const MailerSettings& settings;
    const MessageTemplate& message;
    EventLog& log;
    bool capture = false;  // /TEST
    bool record = false;   // campaign run: write the sent log
    bool control = false;
    std::vector<Recipient> recipients;
    std::atomic<size_t> next{0};
    std::atomic<int> sent{0};
    std::atomic<int> refused{0};    // recorded (or, in a test run, would be) as refused
    std::atomic<int> uncertain{0};  // recorded as uncertain
    std::atomic<int> deferred{0};   // given up after 4xx replies: left for a later run
    std::atomic<int> giveUpsInARow{0};
    std::atomic<int> refusalsInARow{0};
    std::atomic<int> uncertainInARow{0};
    std::atomic<bool> fatal{false};
    std::mutex mutex;
    QStringList uncertainAddresses;
    int fatalCode = kExitAllSent;
    QString fatalMessage;
    RateLimiter limiter;

    // Ends the run with the code and the message (the first fault counts).
    void fail(int code, const QString& text);
};

// One SMTP connection working through the shared list of recipients until it is done,
// a stop is asked for or the run fails; its records go to `writer` (none: nothing is
// recorded).
void sendThroughOneConnection(Run& run, SentLogWriter* writer);

}  // namespace mailer
