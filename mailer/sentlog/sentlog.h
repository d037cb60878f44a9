#pragma once
// The sent log emladr_odeslano: one row per stored address the mailer dealt with, with
// its outcome in `stav` (sent, refused, invalid, uncertain).
//
// A row travels to the database while the next message is already on its way to the
// SMTP server: record() only hands the rows to the writer, and settle() waits for the
// server's answer to their insert. The sender calls settle() before the last bytes of the next
// message leave (see MessageStream), so no message is ever completed while the record of the one
// before it is still unconfirmed: at most one accepted message per SMTP connection at a
// time lacks its row.
//
// The SMTP connections of a run share one database connection (SentLogWriter), written
// by a thread of its own: it sends the rows that wait as soon as the insert before them
// is answered, so rows that wait while an insert is in flight go together in the next
// one, and with several connections one commit records the messages of several.
#include <QString>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "database.h"
#include "mailercontract.h"

namespace mailer {

class DbWatch;

// Values of emladr_odeslano.stav (see mailercontract.h).
inline const QString& kStatusSent = contract::sentlog::sent;
inline const QString& kStatusRefused = contract::sentlog::refused;
inline const QString& kStatusInvalid = contract::sentlog::invalid;
inline const QString& kStatusUncertain = contract::sentlog::uncertain;
// A report of the receiving side's server came back later: the message was not delivered.
inline const QString& kStatusBounced = contract::sentlog::bounced;

// The campaign whose rows a writer writes: their kampan, typ and vlozeno.
struct SentCampaign {
    QString campaign;
    QString type;
    QString inserted;
};

struct SentRow {
    QString email;  // the address exactly as stored in the recipient table
    QString status;
    QString messageId;  // of the message sent (or refused); empty when none was
    QString note;       // what the server said (a refusal), or why (uncertain)
    // Not empty: the address does not exist (the server said so for good): it goes on
    // the suppression list, with this note, in the same transaction as its row.
    QString suppressNote;
};

// The writer of the rows of all SMTP connections of a run, over one database connection;
// safe to use from several threads. Rows are numbered by tickets in the order they were
// given, and written in that order by the writer's thread, which starts with the first
// record() and ends with the writer (after writing what is still queued).
class SentLogWriter {
public:
    // The writer works over a database connection of its own, set up by `configure`;
    // `watch` (may be null) watches its waits, and `stopRequested` says whether the run
    // is being stopped.
    SentLogWriter(const std::function<void(Connection&)>& configure, DbWatch* watch,
                  std::function<bool()> stopRequested, const SentCampaign& campaign);
    ~SentLogWriter();
    SentLogWriter(const SentLogWriter&) = delete;
    SentLogWriter& operator=(const SentLogWriter&) = delete;

    // Queues the rows (`what`, their address, names them in messages; empty: a write of
    // the run's own) for the writer's thread, which sends them with any rows queued
    // before as one insert (all or none) once the insert before them is answered.
    // Returns their ticket at once.
    quint64 record(const std::vector<SentRow>& rows, const QString& what);
    // Waits until the rows of the ticket are written (true) or known to have failed
    // (false, with the reason in `error`).
    bool settle(quint64 ticket, QString& error, SqlError::Kind* kind = nullptr);
    // Writes the rows and waits for the answer. Throws SqlError.
    void write(const std::vector<SentRow>& rows);
    // Writes rows the run records before it sends anything (addresses that can never be
    // sent, further forms of addresses recorded before), leaving any row already there as
    // it is: they are not messages, and a row there already says the same. Only before
    // the first record(). Throws SqlError.
    void writeBeforeSending(const std::vector<SentRow>& rows);
    // The writer's connection, for what the run does on it before the first record (its
    // campaign lock, the check below); only the writer's thread uses it afterwards.
    Connection& connection();
    // Writes what is queued and ends the writer's thread (also at destruction).
    void finish();
    // Shows a missing right before anything is sent. A sent log that can undo gets a row
    // under the label inside a transaction that is rolled back (the label, type and time
    // stamp are tried too); one that cannot (MyISAM, Aria) an insert of no row, which
    // the server checks all the same: a trial row left there would stand as an address
    // sent in the campaign. Throws SqlError. Only before the first record().
    void checkWritable();

    // Whether the sent log has the column message_id (set before the first record()).
    void setWithMessageId(bool on) { withMessageId_ = on; }
    // Whether the sent log has the column poznamka (set before the first record()).
    void setWithNote(bool on) { withNote_ = on; }
    // Whether the suppression list emladr_odhlaseno exists to be written to.
    void setWithSuppressionList(bool on) { withSuppressionList_ = on; }
    // Runs on the writer's thread after the connection was opened anew and the rows
    // that may have been lost were written again. Before the first record().
    void setAfterReconnect(std::function<void()> hook) { afterReconnect_ = std::move(hook); }
    // Rows of several SMTP connections: a write waits up to `window` for the rows of
    // `tickets` records in all before it leaves, unless someone waits for its answer
    // already (a connection about to complete its next message) or the writer ends.
    // Fewer, larger inserts: fewer commits on the resort's server. Before the first
    // record().
    void setGathering(int tickets, std::chrono::microseconds window) {
        gatherTickets_ = std::max(1, tickets);
        gatherWindow_ = window;
    }

    // What the writing took so far, for the log.
    struct Stats {
        quint64 inserts = 0;
        quint64 rows = 0;
        double writingSeconds = 0;  // the inserts, from sending to the answer
        double waitingSeconds = 0;  // the callers of settle() and write(), added up
    };
    Stats stats();

private:
    struct FailedRows {
        quint64 first = 0;
        quint64 last = 0;
        std::shared_ptr<SqlError> error;  // as the database layer gave it
        QString reason;                   // as a message names it
    };
    struct WriteFailure {
        std::shared_ptr<SqlError> error;
        QString reason;
    };
    // `keepRowsThere`: a row that the unique key finds already written is left as it is
    // (a write repeated after a lost connection).
    QString insertStatement(const std::vector<SentRow>& rows, bool keepRowsThere = false) const;
    // "insert into emladr_odeslano (…)" with the columns the sent log has.
    QString insertInto() const;
    // "kampan, typ, vlozeno, email, stav" of one row, as SQL values.
    QString rowValues(const SentRow& row) const;
    // The writer's thread: writes what is queued, one insert at a time, until the
    // writer ends and nothing is queued.
    void writeQueued();
    // Writes the rows as one insert, waiting for the answer (the stop watched); a
    // connection that broke off is opened anew and the rows written again. Rows that put
    // an address on the suppression list are written with it in one transaction. Without
    // the lock. Nothing when they are written.
    std::optional<WriteFailure> writeRows(const std::vector<SentRow>& rows, const QString& what);
    // The statement that lists the rows' addresses marked for suppression; empty when none.
    QString suppressionStatement(const std::vector<SentRow>& rows) const;
    std::optional<WriteFailure> writeWithSuppression(const std::vector<SentRow>& rows,
                                                     const QString& what);
    // Writes the rows again over a new connection, waiting.
    std::optional<WriteFailure> writeAgain(const std::vector<SentRow>& rows);
    const FailedRows* failureOf(quint64 ticket) const;
    void waitFor(quint64 ticket, std::unique_lock<std::mutex>& lock);

    Connection connection_;
    DbWatch* watch_;
    std::function<bool()> stopRequested_;
    std::function<void()> afterReconnect_;
    bool withMessageId_ = false;
    bool withNote_ = false;
    bool withSuppressionList_ = false;
    QString campaign_;
    QString type_;
    QString inserted_;

    std::mutex mutex_;
    std::condition_variable queuedOrEnding_;
    std::condition_variable answered_;
    quint64 lastTicket_ = 0;      // the last ticket given
    quint64 writtenThrough_ = 0;  // every ticket up to this one is written or failed
    quint64 awaited_ = 0;         // the last ticket that someone waits for
    int gatherTickets_ = 1;
    std::chrono::microseconds gatherWindow_{0};
    std::vector<SentRow> queued_;
    QStringList queuedWhat_;
    std::vector<FailedRows> failures_;
    bool ending_ = false;
    bool started_ = false;  // the writer's thread runs: the connection is its own
    Stats stats_;
    std::thread thread_;
};

// The records of one SMTP connection: at most one set of rows pending.
class SentLog {
public:
    explicit SentLog(SentLogWriter& writer) : writer_(writer) {}

    // Hands the rows to the writer (one insert: all or none) without waiting for the
    // answer; `address` names them in messages. Nothing may be pending.
    void record(const std::vector<SentRow>& rows, const QString& address);
    // Writes the rows and waits for the answer. Throws SqlError.
    void write(const std::vector<SentRow>& rows) { writer_.write(rows); }
    // Waits for the answer to the last record(); true when there is none pending or
    // the rows are written. On false, error() says why and pendingAddress() is the
    // address whose rows may be missing.
    bool settle();
    bool pending() const { return ticket_ != 0; }
    const QString& pendingAddress() const { return pendingAddress_; }
    const QString& error() const { return error_; }
    // The kind of the database's failure behind error().
    SqlError::Kind errorKind() const { return errorKind_; }

private:
    SentLogWriter& writer_;
    quint64 ticket_ = 0;
    QString pendingAddress_;
    QString error_;
    SqlError::Kind errorKind_ = SqlError::Kind::Other;
};

}  // namespace mailer
