#pragma once
// The sending of one run: the shared state of its SMTP connections, and the work of one
// connection through the shared list of recipients.
//
// Each recipient is tried in turn. One refused for now (a 4xx reply, as greylisting
// servers give to every new sender for the first minutes) does not hold the run up: it
// goes to the back, the run goes on with the others, and it is tried again after the
// waits of [Smtp] OpakovaniSekund (1, 5, 10 and 20 minutes by default); only then is it
// reported as not sent. A control run tries it again after shorter waits until its time
// limit ([Smtp] LimitKontroly) passes. A connection that broke off is tried again at once, after 1,
// 2, 4, 8 and 16 s.
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "eventlog.h"
#include "mailersettings.h"
#include "message.h"
#include "progress.h"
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

// Why a run ended early, as the result file's Pricina names it for the window program.
namespace cause {
inline const QString kDatabaseUnreachable =
    contract::causeKey(contract::Cause::databaseUnreachable);
inline const QString kDatabaseLost = contract::causeKey(contract::Cause::databaseLost);
inline const QString kDatabaseAccess = contract::causeKey(contract::Cause::databaseAccess);
inline const QString kDatabaseUnknown = contract::causeKey(contract::Cause::databaseUnknown);
inline const QString kCondition = contract::causeKey(contract::Cause::condition);
inline const QString kSmtpUnreachable = contract::causeKey(contract::Cause::smtpUnreachable);
inline const QString kSmtpLogin = contract::causeKey(contract::Cause::smtpLogin);
inline const QString kSmtpTls = contract::causeKey(contract::Cause::smtpTls);
inline const QString kSmtpTimeout = contract::causeKey(contract::Cause::smtpTimeout);
inline const QString kSmtpRefuses = contract::causeKey(contract::Cause::smtpRefuses);
inline const QString kFile = contract::causeKey(contract::Cause::file);
inline const QString kSettings = contract::causeKey(contract::Cause::settings);
inline const QString kWrite = contract::causeKey(contract::Cause::write);
inline const QString kRunsElsewhere = contract::causeKey(contract::Cause::runsElsewhere);
inline const QString kStopped = contract::causeKey(contract::Cause::stopped);
inline const QString kSmtpGreylisted = contract::causeKey(contract::Cause::smtpGreylisted);
inline const QString kSmtpCertificateAuthority =
    contract::causeKey(contract::Cause::smtpCertificateAuthority);
inline const QString kSmtpCertificateName =
    contract::causeKey(contract::Cause::smtpCertificateName);
inline const QString kSmtpCertificateExpired =
    contract::causeKey(contract::Cause::smtpCertificateExpired);
inline const QString kSmtpTlsRequired = contract::causeKey(contract::Cause::smtpTlsRequired);
inline const QString kSmtpNoStartTls = contract::causeKey(contract::Cause::smtpNoStartTls);
inline const QString kSmtpClearPassword = contract::causeKey(contract::Cause::smtpClearPassword);
inline const QString kImapUnreachable = contract::causeKey(contract::Cause::imapUnreachable);
inline const QString kImapTls = contract::causeKey(contract::Cause::imapTls);
inline const QString kImapLogin = contract::causeKey(contract::Cause::imapLogin);
inline const QString kImapNoFolder = contract::causeKey(contract::Cause::imapNoFolder);
inline const QString kImapClearPassword = contract::causeKey(contract::Cause::imapClearPassword);
inline const QString kDkimKey = contract::causeKey(contract::Cause::dkimKey);
}  // namespace cause

struct Run {
    using Clock = std::chrono::steady_clock;

    Run(const MailerSettings& s, const MessageTemplate& m, EventLog& l)
        : settings(s), message(m), log(l), limiter(s.perMinute) {}

    const MailerSettings& settings;
    const MessageTemplate& message;
    EventLog& log;
    ProgressFile* progress = nullptr;  // none: nothing shown
    bool capture = false;              // /TEST
    bool record = false;               // campaign run: write the sent log
    bool control = false;
    // A control run gives its verdict by then (LimitKontroly), a greylisting server's
    // waits included; a server that does not answer at all, much sooner (see
    // controlAnswerSeconds).
    std::optional<Clock::time_point> deadline;
    // The longest a control run waits for an answer of a server that does not answer.
    int controlAnswerSeconds() const;
    RecipientList recipients;
    std::atomic<int> total{0};  // recipients of the run, the invalid and suppressed included
    std::atomic<size_t> next{0};
    std::atomic<int> done{0};  // recipients dealt with in this run, for the progress
    std::atomic<int> sent{0};
    std::atomic<int> refused{0};    // recorded (or, in a test run, would be) as refused
    std::atomic<int> uncertain{0};  // recorded as uncertain
    std::atomic<int> gaveUp{0};     // still refused for now after every attempt: left
    std::atomic<int> refusalsInARow{0};
    std::atomic<int> uncertainInARow{0};
    std::atomic<bool> fatal{false};
    std::mutex mutex;
    QStringList uncertainAddresses;
    // Sent, but their record was not confirmed: each connection's message in flight when
    // the database failed.
    QStringList unconfirmed;
    QString unconfirmedReason;
    int fatalCode = kExitAllSent;
    QString fatalCause;
    QString fatalMessage;
    RateLimiter limiter;

    // Ends the run with the code and the message (the first fault counts).
    void fail(int code, const QString& causeName, const QString& text);
    // Shows the step, when anything is shown.
    void step(Step s) {
        if (progress) progress->setStep(std::move(s));
    }

    // One recipient's turn: its index, and how many times it was refused for now.
    struct Turn {
        size_t index = 0;
        int deferrals = 0;
    };
    // The next recipient for a connection: a new one, else one refused for now whose
    // wait is over (waiting for it as long as any waits, or another connection may still
    // defer one); nothing when none is left, or a stop or a fault ends the run.
    // `beforeLongWait` runs before a wait of more than a few seconds.
    std::optional<Turn> nextTurn(const std::function<void()>& beforeLongWait);
    // The connection is done with its turn (sent, refused, deferred or given up).
    void endTurn();
    // Puts the recipient back, to be tried again after the wait for its round: when it
    // is due; nothing when every round has been tried, or in a control run when no
    // further attempt fits before the deadline.
    std::optional<Clock::time_point> defer(Turn turn);
    // The waits between the attempts at a recipient refused for now.
    std::vector<int> retrySeconds() const;
    // A control run's wait before the next attempt at a recipient refused for now
    // (greylisting), after `deferrals` waits: short at first, then a minute, for as long
    // as the deadline allows; the user waits for the verdict.
    static int controlRetrySeconds(int deferrals);
    // How many wait, and the earliest next attempt.
    std::pair<int, Clock::time_point> waiting();

private:
    std::mutex queueMutex_;
    std::condition_variable queueChanged_;
    struct Deferred {
        Turn turn;
        Clock::time_point due;
    };
    std::deque<Deferred> deferred_;
    int inTurn_ = 0;  // connections working on a recipient
};

struct SendResult;
// The cause of an SMTP failure that ends the run.
QString causeOf(const SendResult& r);
// What is wrong with an unusable relay, in Czech, naming the setting to check first
// ("Zkontrolujte [Smtp] CertifikatCA …"), and the technical line (libcurl's or the
// server's words) last; the reply alone when nothing more is known.
QString unusableText(const MailerSettings& settings, const SendResult& r);

// One SMTP connection working through the shared list of recipients until it is done,
// a stop is asked for or the run fails; its records go to `writer` (none: nothing is
// recorded).
void sendThroughOneConnection(Run& run, SentLogWriter* writer);

}  // namespace mailer
