#include "sentlog.h"

#include <stdexcept>

#include "database.h"
#include "dbwatch.h"
#include "statement.h"
#include "textcodec.h"

namespace mailer {

namespace {

// The insert's columns: those of every sent log, then the ones that later logs have.
const QString kInsertColumns = QStringLiteral("insert into ") + contract::sentlog::table +
                               QStringLiteral(" (kampan, typ, vlozeno, email, stav");

}  // namespace

SentLogWriter::SentLogWriter(const std::function<void(Connection&)>& configure, DbWatch* watch,
                             std::function<bool()> stopRequested, const SentCampaign& campaign)
    : watch_(watch),
      stopRequested_(std::move(stopRequested)),
      campaign_(campaign.campaign),
      type_(campaign.type),
      inserted_(campaign.inserted) {
    configure(connection_);
}

QString SentLogWriter::rowValues(const SentRow& row) const {
    return Connection::quote(campaign_) + ", " + Connection::quote(type_) + ", " +
           Connection::quote(inserted_) + ", " + Connection::quote(row.email) + ", " +
           Connection::quote(row.status) +
           (withMessageId_ ? ", " + Connection::quote(row.messageId) : QString()) +
           (withNote_ ? ", " + Connection::quote(row.note.left(255)) : QString());
}

QString SentLogWriter::insertInto() const {
    return kInsertColumns + (withMessageId_ ? QStringLiteral(", message_id") : QString()) +
           (withNote_ ? QStringLiteral(", poznamka") : QString()) + ')';
}

QString SentLogWriter::insertStatement(const std::vector<SentRow>& rows, bool keepRowsThere) const {
    QString sql = insertInto() + " values ";
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i) sql += ", ";
        sql += "(" + rowValues(rows[i]) + ")";
    }
    // A row the unique key finds there already stays as it is.
    if (keepRowsThere) sql += " on duplicate key update id = id";
    return sql;
}

const SentLogWriter::FailedRows* SentLogWriter::failureOf(quint64 ticket) const {
    for (const FailedRows& f : failures_)
        if (ticket >= f.first && ticket <= f.last) return &f;
    return nullptr;
}

SentLogWriter::~SentLogWriter() {
    finish();
}

Connection& SentLogWriter::connection() {
    std::lock_guard lock(mutex_);
    if (started_)
        throw std::logic_error("the sent log's connection belongs to its writer's thread now");
    return connection_;
}

void SentLogWriter::finish() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    queuedOrEnding_.notify_all();
    if (thread_.joinable()) thread_.join();
}

quint64 SentLogWriter::record(const std::vector<SentRow>& rows, const QString& what) {
    std::lock_guard lock(mutex_);
    const quint64 ticket = ++lastTicket_;
    queued_.insert(queued_.end(), rows.begin(), rows.end());
    if (!what.isEmpty()) queuedWhat_ << what;
    if (!thread_.joinable()) {
        started_ = true;
        thread_ = std::thread([this] { writeQueued(); });
    }
    queuedOrEnding_.notify_one();
    return ticket;
}

void SentLogWriter::writeQueued() {
    std::unique_lock lock(mutex_);
    for (;;) {
        queuedOrEnding_.wait(lock, [this] { return ending_ || lastTicket_ > writtenThrough_; });
        if (lastTicket_ == writtenThrough_) return;
        if (gatherTickets_ > 1 && gatherWindow_.count() > 0) {
            queuedOrEnding_.wait_until(
                lock, std::chrono::steady_clock::now() + gatherWindow_, [this] {
                    return ending_ || awaited_ > writtenThrough_ ||
                           lastTicket_ - writtenThrough_ >= quint64(gatherTickets_);
                });
        }
        const std::vector<SentRow> rows = std::move(queued_);
        queued_.clear();
        const QString what = queuedWhat_.join(", ");
        queuedWhat_.clear();
        const quint64 first = writtenThrough_ + 1;
        const quint64 last = lastTicket_;
        lock.unlock();
        std::optional<WriteFailure> failure;
        const auto start = std::chrono::steady_clock::now();
        try {
            failure = writeRows(rows, what);
        } catch (const SqlError& e) {
            failure = WriteFailure{std::make_shared<SqlError>(e), e.message()};
        } catch (const std::exception& e) {
            const QString reason = QString::fromUtf8(e.what());
            failure = WriteFailure{std::make_shared<SqlError>(0, reason), reason};
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        lock.lock();
        ++stats_.inserts;
        stats_.rows += rows.size();
        stats_.writingSeconds += took.count();
        if (failure) failures_.push_back({first, last, failure->error, failure->reason});
        writtenThrough_ = last;
        answered_.notify_all();
    }
}

std::optional<SentLogWriter::WriteFailure> SentLogWriter::writeRows(
    const std::vector<SentRow>& rows, const QString& what) {
    const QString stopped = QString::fromUtf8("zastaveno během čekání na databázi");
    if (rows.empty()) return std::nullopt;
    if (!connection_.isOpen()) {
        // Closed by an earlier failure: opened anew the way a broken connection is, so
        // that what the run held on it (its campaign lock) is taken again first.
        return writeAgain(rows);
    }
    if (!suppressionStatement(rows).isEmpty()) return writeWithSuppression(rows, what);
    const QString sql = insertStatement(rows);
    if (!SentStatement(connection_).send(sql)) {
        // The statement did not leave: write it again over a new connection.
        return writeAgain(rows);
    }
    bool cut = false;
    std::optional<SqlError> answer;
    {
        const WatchedCall call(watch_, connection_,
                               what.isEmpty() ? QString::fromUtf8("zápis do emladr_odeslano")
                                              : "záznam " + what + " do emladr_odeslano");
        answer = SentStatement(connection_).settle();
        cut = call.cut();
    }
    if (!answer) return std::nullopt;
    if (cut) {
        // Stopped while the database held the rows back: whether they were written is
        // not known, and nothing more is written over this connection.
        connection_.close();
        return WriteFailure{std::make_shared<SqlError>(*answer), stopped};
    }
    if (answer->kind() == SqlError::Kind::ConnectionLost && !stopRequested_()) {
        // A connection that broke off may or may not have written the rows: written
        // again, the rows it did write staying as they are.
        return writeAgain(rows);
    }
    if (answer->kind() == SqlError::Kind::Duplicate) {
        // An address already recorded under the label: another run of this campaign (one
        // that took no campaign lock) recorded it. The other rows are written all the
        // same, the doubled ones are not, and the run is told.
        try {
            const quint64 added = connection_.execute(insertStatement(rows, true));
            const QString reason =
                QString::fromUtf8(
                    "%1 z %2 adres (%3) už emladr_odeslano pod touto kampaní obsahuje: kampaň "
                    "zřejmě zároveň rozesílá jiný program; tyto adresy mohly dostat e-mail "
                    "dvakrát")
                    .arg(rows.size() - std::min<quint64>(added, rows.size()))
                    .arg(rows.size())
                    .arg(what);
            return WriteFailure{std::make_shared<SqlError>(*answer), reason};
        } catch (const SqlError& e) {
            return WriteFailure{std::make_shared<SqlError>(e), e.message()};
        }
    }
    if (answer->code() == sqlerror::ER_LOCK_DEADLOCK) {
        // On a cluster: another node committed rows of the same addresses under the label
        // first (the certification refused these). Another run sends the campaign: told as
        // the unique key's refusal, never taken for messages to send again.
        const QString reason =
            QString::fromUtf8(
                "záznam %1 odmítl cluster databází (konflikt s jiným uzlem, chyba 1213): kampaň "
                "zřejmě zároveň rozesílá jiný program; tyto adresy mohly dostat e-mail dvakrát")
                .arg(what);
        return WriteFailure{std::make_shared<SqlError>(sqlerror::ER_DUP_ENTRY, reason), reason};
    }
    return WriteFailure{std::make_shared<SqlError>(*answer), "SQL Error: " + answer->serverText()};
}

QString SentLogWriter::suppressionStatement(const std::vector<SentRow>& rows) const {
    if (!withSuppressionList_) return {};
    QStringList listed;
    for (const SentRow& row : rows) {
        if (row.suppressNote.isEmpty()) continue;
        listed << "(" + Connection::quote(row.email.trimmed().toLower()) +
                      ", now(), 'trvala_chyba', " + Connection::quote(row.suppressNote.left(255)) +
                      ")";
    }
    if (listed.isEmpty()) return {};
    return "insert into " + contract::suppression::table +
           " (email, kdy, duvod, poznamka) values " + listed.join(", ") +
           " on duplicate key update id = id";
}

std::optional<SentLogWriter::WriteFailure> SentLogWriter::writeWithSuppression(
    const std::vector<SentRow>& rows, const QString& what) {
    // Rare (an address the server says does not exist): written the plain way, in one
    // transaction with the suppression list's rows.
    try {
        const WatchedCall call(watch_, connection_,
                               what.isEmpty() ? QString::fromUtf8("zápis do emladr_odeslano")
                                              : "záznam " + what + " do emladr_odeslano");
        Transaction transaction(connection_);
        connection_.execute(insertStatement(rows));
        if (const QString listed = suppressionStatement(rows); !listed.isEmpty())
            connection_.execute(listed);
        transaction.commit();
        return std::nullopt;
    } catch (const SqlError& e) {
        if (e.kind() == SqlError::Kind::ConnectionLost && !stopRequested_())
            return writeAgain(rows);
        return WriteFailure{std::make_shared<SqlError>(e), e.message()};
    }
}

std::optional<SentLogWriter::WriteFailure> SentLogWriter::writeAgain(
    const std::vector<SentRow>& rows) {
    if (stopRequested_()) {
        // No new connection is waited for during a stop (a frozen server would hold
        // the stop up).
        connection_.close();
        const QString stopped = QString::fromUtf8("zastaveno během čekání na databázi");
        return WriteFailure{std::make_shared<SqlError>(0, stopped), stopped};
    }
    try {
        connection_.close();
        connection_.ensureOpen();
        {
            const WatchedCall call(watch_, connection_, "zápis do emladr_odeslano");
            Transaction transaction(connection_);
            connection_.execute(insertStatement(rows, true));
            if (const QString listed = suppressionStatement(rows); !listed.isEmpty())
                connection_.execute(listed);
            transaction.commit();
        }
        // What the run held on the old connection (its campaign lock) is taken again.
        if (afterReconnect_) afterReconnect_();
        return std::nullopt;
    } catch (const SqlError& e) {
        return WriteFailure{std::make_shared<SqlError>(e), e.message()};
    }
}

void SentLogWriter::waitFor(quint64 ticket, std::unique_lock<std::mutex>& lock) {
    if (writtenThrough_ >= ticket) return;
    if (ticket > awaited_) {
        // A write gathering rows leaves now.
        awaited_ = ticket;
        queuedOrEnding_.notify_one();
    }
    const auto start = std::chrono::steady_clock::now();
    answered_.wait(lock, [this, ticket] { return writtenThrough_ >= ticket; });
    const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
    stats_.waitingSeconds += waited.count();
}

SentLogWriter::Stats SentLogWriter::stats() {
    std::lock_guard lock(mutex_);
    return stats_;
}

bool SentLogWriter::settle(quint64 ticket, QString& error, SqlError::Kind* kind) {
    std::unique_lock lock(mutex_);
    waitFor(ticket, lock);
    const FailedRows* f = failureOf(ticket);
    if (!f) return true;
    error = f->reason;
    if (kind) *kind = f->error ? f->error->kind() : SqlError::Kind::Other;
    return false;
}

void SentLogWriter::write(const std::vector<SentRow>& rows) {
    if (rows.empty()) return;
    const quint64 ticket = record(rows, QString());
    std::unique_lock lock(mutex_);
    waitFor(ticket, lock);
    if (const FailedRows* f = failureOf(ticket)) throw *f->error;
}

void SentLogWriter::writeBeforeSending(const std::vector<SentRow>& rows) {
    if (rows.empty()) return;
    const WatchedCall call(watch_, connection_, "zápis do emladr_odeslano");
    connection_.execute(insertStatement(rows, true));
}

void SentLogWriter::checkWritable() {
    const SentRow trial{QStringLiteral("zkouska@emailing.invalid"), kStatusSent};
    const ResultSet engine = connection_.select(
        "select e.transactions from information_schema.tables t join information_schema.engines"
        " e on e.engine = t.engine where t.table_schema = database()"
        " and t.table_name = " +
        Connection::quote(contract::sentlog::table));
    if (engine.rowCount() == 0 || engine.value(0, 0).compare("YES", Qt::CaseInsensitive) != 0) {
        connection_.execute(insertInto() + " select " + rowValues(trial) + " from dual where 0");
        return;
    }
    connection_.execute("start transaction");
    try {
        connection_.execute(insertStatement({trial}));
    } catch (const SqlError&) {
        try {
            connection_.execute("rollback");
        } catch (const SqlError&) {
        }
        throw;
    }
    connection_.execute("rollback");
}

void SentLog::record(const std::vector<SentRow>& rows, const QString& address) {
    pendingAddress_ = address;
    error_.clear();
    ticket_ = writer_.record(rows, address);
}

bool SentLog::settle() {
    if (!ticket_) return true;
    const quint64 ticket = ticket_;
    ticket_ = 0;
    QString error;
    if (writer_.settle(ticket, error, &errorKind_)) {
        error_.clear();
        return true;
    }
    error_ = error;
    return false;
}

}  // namespace mailer
