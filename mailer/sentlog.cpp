/*
 * Sending threads hand rows for emladr_odeslano to SentLogWriter::record, which queues them under
 * one mutex, returns a rising ticket per call and starts one background thread on the first call.
 * That thread takes the whole queue as one multi-row insert, optionally waiting a short window to
 * gather more tickets. It stores a failure against the range of tickets the insert carried. settle
 * and write block until writtenThrough_ reaches the caller's ticket, then look the ticket up in
 * failures_. SentLog keeps one worker's single pending ticket. The free functions at the end
 * check, upgrade or create the table itself.
 */
#include "sentlog.h"

#include <stdexcept>

#include "collation.h"
#include "database.h"
#include "dbwatch.h"
#include "statement.h"
#include "textcodec.h"

namespace mailer {

namespace {

// The insert's columns: those of every sent log, then the ones that later logs have.
const QString kInsertColumns =
    QStringLiteral("insert into emladr_odeslano (kampan, typ, vlozeno, email, stav");

}  // namespace

// configure runs on connection_ before any writer thread exists; afterwards connection() hands it
// out only until the first record starts that thread.
SentLogWriter::SentLogWriter(const std::function<void(Connection&)>& configure, DbWatch* watch,
                             std::function<bool()> stopRequested, const QString& campaign,
                             const QString& type, const QString& inserted)
    : watch_(watch),
      stopRequested_(std::move(stopRequested)),
      campaign_(campaign),
      type_(type),
      inserted_(inserted) {
    configure(connection_);
}

// The values follow the column order of insertInto, so both must see the same withMessageId_ and
// withNote_ flags. The note is cut to 255 characters to fit its varchar(255) column.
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

// Two rows give "insert into emladr_odeslano (...) values (...), (...)", one statement for the
// whole batch.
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

// A failed insert carried tickets first..last, so every ticket in that range shares its failure.
// Finding none means the ticket's rows were written.
const SentLogWriter::FailedRows* SentLogWriter::failureOf(quint64 ticket) const {
    for (const FailedRows& f : failures_)
        if (ticket >= f.first && ticket <= f.last) return &f;
    return nullptr;
}

// finish lets the thread write whatever is still queued before it ends, so rows recorded before
// destruction are not dropped.
SentLogWriter::~SentLogWriter() {
    finish();
}

Connection& SentLogWriter::connection() {
    std::lock_guard lock(mutex_);
    // started_ is set under the same mutex in record, so this check cannot race with the thread's
    // start.
    if (started_)
        throw std::logic_error("the sent log's connection belongs to its writer's thread now");
    return connection_;
}

void SentLogWriter::finish() {
    {
        std::lock_guard lock(mutex_);
        // ending_ also breaks the gathering wait, so a pending batch leaves at once rather than
        // after the window.
        ending_ = true;
    }
    queuedOrEnding_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// Tickets count calls, not rows: a call with three rows takes one ticket. An empty description
// adds nothing to the text shown while waiting.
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
        // Wakes when some ticket is unwritten or the writer is ending.
        queuedOrEnding_.wait(lock, [this] { return ending_ || lastTicket_ > writtenThrough_; });
        // Reached only when ending with nothing left, so queued rows are always written before the
        // thread returns.
        if (lastTicket_ == writtenThrough_) return;
        // Gathering leaves early when ending, when someone waits on a ticket beyond
        // writtenThrough_ (awaited_), or once enough tickets are queued. Example: gatherTickets_
        // 10, writtenThrough_ 4, lastTicket_ 14 gives 10 ≥ 10, and the batch leaves.
        if (gatherTickets_ > 1 && gatherWindow_.count() > 0) {
            queuedOrEnding_.wait_until(
                lock, std::chrono::steady_clock::now() + gatherWindow_, [this] {
                    return ending_ || awaited_ > writtenThrough_ ||
                           lastTicket_ - writtenThrough_ >= quint64(gatherTickets_);
                });
        }
        const std::vector<SentRow> rows = std::move(queued_);
        // A moved-from vector has no guaranteed state, so it is cleared before new rows are
        // appended.
        queued_.clear();
        const QString what = queuedWhat_.join(", ");
        queuedWhat_.clear();
        // first, last and the rows are all read under the lock, so the ticket range matches
        // exactly the rows in this batch.
        const quint64 first = writtenThrough_ + 1;
        const quint64 last = lastTicket_;
        // Unlocked for the database work, so senders can keep queueing while the insert runs.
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
        // Advanced even after a failure: waiters are released and told, and the failed rows are
        // not retried by later batches.
        writtenThrough_ = last;
        answered_.notify_all();
    }
}

std::optional<SentLogWriter::WriteFailure> SentLogWriter::writeRows(
    const std::vector<SentRow>& rows, const QString& what) {
    const QString stopped = QString::fromUtf8("zastaveno během čekání na databázi");
    // A batch with no rows counts as written.
    if (rows.empty()) return std::nullopt;
    if (!connection_.isOpen()) {
        // Closed by an earlier failure: opened anew the way a broken connection is, so
        // that what the run held on it (its campaign lock) is taken again first.
        return writeAgain(rows);
    }
    // Rows carrying a suppression note (only when the suppression list is in use) take the
    // transactional path.
    if (!suppressionStatement(rows).isEmpty()) return writeWithSuppression(rows, what);
    const QString sql = insertStatement(rows);
    if (!SentStatement(connection_).send(sql)) {
        // The statement did not leave: write it again over a new connection.
        return writeAgain(rows);
    }
    bool cut = false;
    std::optional<SqlError> answer;
    {
        // The wait for the server's answer runs under a WatchedCall named after the addresses
        // involved; cut() then tells whether the wait was cut off.
        const WatchedCall call(watch_, connection_,
                               what.isEmpty() ? QString::fromUtf8("zápis do emladr_odeslano")
                                              : "záznam " + what + " do emladr_odeslano");
        answer = SentStatement(connection_).settle();
        cut = call.cut();
    }
    // No error in the answer: the rows are written.
    if (!answer) return std::nullopt;
    if (cut) {
        // Stopped while the database held the rows back: whether they were written is
        // not known, and nothing more is written over this connection.
        connection_.close();
        return WriteFailure{std::make_shared<SqlError>(*answer), stopped};
    }
    // During a stop a lost connection is not retried and ends below as a plain SQL failure.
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
            // Written again with "on duplicate key update id = id", which MySQL counts as one
            // affected row per inserted row and none per unchanged duplicate. Example: 5 rows, 3
            // added, report "2 z 5". min keeps the difference from going below zero.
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
    return WriteFailure{std::make_shared<SqlError>(*answer), "SQL Error: " + answer->serverText()};
}

// The address is trimmed and lower-cased, the same form under which selectRecipients looks
// addresses up in its suppressed set. An address already listed keeps its row. Empty result: list
// not in use or no note in the batch.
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
    return "insert into emladr_odhlaseno (email, kdy, duvod, poznamka) values " +
           listed.join(", ") + " on duplicate key update id = id";
}

// The plain insert has no duplicate clause, so an address already recorded fails this write
// instead of passing silently. Both inserts go in one transaction, so the sent rows and their
// listing are written together.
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
        // Only a lost connection outside a stop is retried; any other error is reported.
        if (e.kind() == SqlError::Kind::ConnectionLost && !stopRequested_())
            return writeAgain(rows);
        return WriteFailure{std::make_shared<SqlError>(e), e.message()};
    }
}

// The insert keeps rows already there, so rows the broken connection did write do not make the
// retry fail.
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

// The caller holds the lock. Raising awaited_ wakes a gathering writer so it sends at once; the
// time spent waiting goes into stats_.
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

// error and kind are set only on failure. kind stays Other when the failure holds no SqlError.
bool SentLogWriter::settle(quint64 ticket, QString& error, SqlError::Kind* kind) {
    std::unique_lock lock(mutex_);
    waitFor(ticket, lock);
    const FailedRows* f = failureOf(ticket);
    if (!f) return true;
    error = f->reason;
    if (kind) *kind = f->error ? f->error->kind() : SqlError::Kind::Other;
    return false;
}

// Blocks like settle but throws a copy of the stored SqlError, which is what flushRefusals in
// sending.cpp catches.
void SentLogWriter::write(const std::vector<SentRow>& rows) {
    if (rows.empty()) return;
    const quint64 ticket = record(rows, QString());
    std::unique_lock lock(mutex_);
    waitFor(ticket, lock);
    if (const FailedRows* f = failureOf(ticket)) throw *f->error;
}

// Runs on the caller's thread straight over connection_, outside the queue and its tickets; rows
// already present stay as they are.
void SentLogWriter::writeBeforeSending(const std::vector<SentRow>& rows) {
    if (rows.empty()) return;
    const WatchedCall call(watch_, connection_, "zápis do emladr_odeslano");
    connection_.execute(insertStatement(rows, true));
}

// Checks that a row could be inserted without leaving one there.
void SentLogWriter::checkWritable() {
    const SentRow trial{QStringLiteral("zkouska@emailing.invalid"), kStatusSent};
    const ResultSet engine = connection_.select(
        "select e.transactions from information_schema.tables t join information_schema.engines"
        " e on e.engine = t.engine where t.table_schema = database()"
        " and t.table_name = 'emladr_odeslano'");
    // When the engine is not transactional, or the engine is unknown, an insert … select … where 0
    // is checked by the server but inserts nothing.
    if (engine.rowCount() == 0 || engine.value(0, 0).compare("YES", Qt::CaseInsensitive) != 0) {
        // trial is passed through rowValues, so the column list and values match the flags of real
        // inserts.
        connection_.execute(insertInto() + " select " + rowValues(trial) + " from dual where 0");
        return;
    }
    connection_.execute("start transaction");
    try {
        // A transactional table takes a real trial row, then rolls it back.
        connection_.execute(insertStatement({trial}));
    } catch (const SqlError&) {
        try {
            // A failed rollback is ignored so that the insert's own error is the one rethrown.
            connection_.execute("rollback");
        } catch (const SqlError&) {
        }
        throw;
    }
    connection_.execute("rollback");
}

// Only one ticket is pending at a time. The address is kept so error messages can name the message
// whose record is in doubt.
void SentLog::record(const std::vector<SentRow>& rows, const QString& address) {
    pendingAddress_ = address;
    error_.clear();
    ticket_ = writer_.record(rows, address);
}

bool SentLog::settle() {
    // A zero ticket means nothing is pending.
    if (!ticket_) return true;
    const quint64 ticket = ticket_;
    // Cleared before waiting, so each failure is reported once; a second settle returns true.
    ticket_ = 0;
    QString error;
    if (writer_.settle(ticket, error, &errorKind_)) {
        error_.clear();
        return true;
    }
    error_ = error;
    return false;
}

bool SentLog::tableExists(Connection& connection) {
    return TableExists(connection, contract::sentlog::table);
}

bool SentLog::hasStatusColumn(Connection& connection) {
    const ResultSet rs = connection.select(
        "select count(*) as pocet from information_schema.columns where table_schema = "
        "database() and table_name = 'emladr_odeslano' and column_name = 'stav'");
    // A count of zero, or no result row, means the column is missing.
    return rs.rowCount() > 0 && rs.value(0, 0).toInt() > 0;
}

namespace {

bool hasIndex(Connection& connection, const QString& name) {
    const ResultSet rs = connection.select(
        "select count(*) from information_schema.statistics where table_schema = database() "
        "and table_name = 'emladr_odeslano' and index_name = " +
        Connection::quote(name));
    return rs.rowCount() > 0 && rs.value(0, 0).toInt() > 0;
}

bool hasColumn(Connection& connection, const QString& name) {
    const ResultSet rs = connection.select(
        "select count(*) from information_schema.columns where table_schema = database() and "
        "table_name = 'emladr_odeslano' and column_name = " +
        Connection::quote(name));
    return rs.rowCount() > 0 && rs.value(0, 0).toInt() > 0;
}

// An index added while campaigns may read and write the table, where the server can.
void addIndex(Connection& connection, const QString& definition) {
    try {
        connection.execute("alter table emladr_odeslano add " + definition +
                           ", algorithm=inplace, lock=none");
    } catch (const SqlError& e) {
        // Only when the server refuses the online form does it fall back to a plain alter, which
        // may lock the table while it runs.
        if (!sqlerror::onlineAlterRefused(e.code())) throw;
        connection.execute("alter table emladr_odeslano add " + definition);
    }
}

// The unique key on (typ, kampan, email_bin): email_bin is the address's bytes, so that
// forms that the address column's collation takes for one ("anna@…" and "ANNA@…") are
// kept apart, as the mailer records every stored form.
QString addUniqueKey(Connection& connection) {
    if (!hasColumn(connection, "email_bin")) {
        const ResultSet octets = connection.select(
            "select character_octet_length from information_schema.columns where table_schema "
            "= database() and table_name = 'emladr_odeslano' and column_name = 'email'");
        // The virtual column gets the email column's byte length, capped at 3072. When the length
        // is unknown it gets 1020, that is 255 characters of up to 4 bytes.
        const int length = octets.rowCount() > 0 ? octets.value(0, 0).toInt() : 0;
        connection.execute(
            QString("alter table emladr_odeslano add column email_bin varbinary(%1) as "
                    "(cast(email as binary)) virtual")
                .arg(length > 0 ? qMin(length, 3072) : 1020));
    }
    try {
        addIndex(connection, "unique key jednou (typ, kampan, email_bin)");
        return {};
    } catch (const SqlError& e) {
        // A duplicate error means the table already holds doubled rows. That becomes a warning
        // with counts; other errors are thrown.
        if (e.kind() != SqlError::Kind::Duplicate) throw;
    }
    // Example: two doubled addresses, with 3 and 2 rows, give count 2 and 5 − 2 = 3 extra rows.
    const ResultSet doubled = connection.select(
        "select count(*), coalesce(sum(n) - count(*), 0) from (select count(*) as n from "
        "emladr_odeslano group by typ, kampan, email_bin having count(*) > 1) as d");
    return QString::fromUtf8(
               "emladr_odeslano obsahuje adresy zapsané pod jednou kampaní vícekrát (%1 adres, "
               "%2 řádků navíc); jedinečný klíč proti dvojímu zápisu nelze přidat, dokud tam "
               "jsou (dotaz na ně je v README programu emailing)")
        .arg(doubled.value(0, 0), doubled.value(0, 1));
}

}  // namespace

bool SentLog::hasNoteColumn(Connection& connection) {
    return hasColumn(connection, "poznamka");
}

bool SentLog::hasMessageIdColumn(Connection& connection) {
    return hasColumn(connection, "message_id");
}

QStringList SentLog::upgrade(Connection& connection) {
    QStringList warnings;
    // A failure here is not caught and ends the upgrade, unlike the later columns, which only add
    // warnings.
    if (!hasStatusColumn(connection)) {
        connection.execute(
            "alter table emladr_odeslano add column stav varchar(12) not null default "
            "'odeslano'");
    }
    // What a sent log of an earlier installation lacks; without it campaigns still run
    // (the campaign lock keeps two runs of one campaign apart; a bounce cannot be told
    // from a stranger's without the Message-ID), so what cannot be added is a warning.
    if (!hasColumn(connection, "message_id")) {
        try {
            connection.execute(
                "alter table emladr_odeslano add column message_id varchar(255) character set "
                "ascii not null default ''");
        } catch (const SqlError& e) {
            warnings << "sloupec message_id emladr_odeslano nelze přidat (nedoručenky se "
                        "nepoznají): " +
                            e.message();
        }
    }
    if (!hasColumn(connection, "poznamka")) {
        try {
            connection.execute(
                "alter table emladr_odeslano add column poznamka varchar(255) not null default ''");
        } catch (const SqlError& e) {
            warnings << "sloupec poznamka emladr_odeslano nelze přidat (odpovědi serverů se "
                        "nezapíší): " +
                            e.message();
        }
    }
    // When each row was written (vlozeno is the campaign's time stamp, the same for all
    // of its rows). Added without a default first, so that the rows of earlier runs stay
    // without a time rather than all getting the time of this change.
    if (!hasColumn(connection, "odeslano_kdy")) {
        try {
            connection.execute("alter table emladr_odeslano add column odeslano_kdy datetime null");
            connection.execute(
                "alter table emladr_odeslano alter column odeslano_kdy set default "
                "current_timestamp");
        } catch (const SqlError& e) {
            warnings << "sloupec odeslano_kdy emladr_odeslano nelze přidat (průběh kampaně v "
                        "čase se nezapíše): " +
                            e.message();
        }
    }
    if (!hasIndex(connection, "jednou")) {
        try {
            const QString warning = addUniqueKey(connection);
            if (!warning.isEmpty()) warnings << warning;
        } catch (const SqlError& e) {
            warnings << "jedinečný klíč emladr_odeslano nelze přidat: " + e.message();
        }
    }
    const std::pair<const char*, const char*> keys[] = {
        {"kampane", "key kampane (typ, kampan, vlozeno)"}, {"zprava", "key zprava (message_id)"}};
    for (const auto& [name, definition] : keys) {
        if (hasIndex(connection, name)) continue;
        // The index on message_id is skipped when that column could not be added above.
        if (QString(name) == "zprava" && !hasColumn(connection, "message_id")) continue;
        try {
            addIndex(connection, definition);
        } catch (const SqlError& e) {
            warnings << QString("klíč %1 emladr_odeslano nelze přidat: ").arg(name) + e.message();
        }
    }
    return warnings;
}

QStringList SentLog::ensureTable(Connection& connection, const QString& recipientTable) {
    // An existing table is only upgraded. Only a new table takes the recipient column's character
    // set; cp1250 is used when that is unknown.
    if (tableExists(connection)) return upgrade(connection);
    QStringList warnings;
    // Addresses are compared between the recipient table and the sent log: a new sent
    // log takes the recipient column's character set and collation.
    QString charset = "cp1250";
    QString collation;
    const ColumnCollation email = ColumnCollationOf(connection, recipientTable, "email");
    if (email.known()) {
        charset = email.charset;
        collation = email.collation;
    }
    // Labels compare exactly: "Podzim" and "Podzím", "Jaro" and "JARO" are two
    // campaigns. The binary collation without padding also tells trailing blanks apart.
    QString labelCollation = charset + "_bin";
    const ResultSet nopad = connection.select(
        "select count(*) from information_schema.collations where collation_name = " +
        Connection::quote(charset + "_nopad_bin"));
    // The no-padding binary collation is preferred only when the server offers it for this
    // character set.
    if (nopad.rowCount() > 0 && nopad.value(0, 0).toInt() > 0)
        labelCollation = charset + "_nopad_bin";
    const ResultSet maxlen = connection.select(
        "select maxlen from information_schema.character_sets where character_set_name = " +
        Connection::quote(charset));
    // Room for 255 characters of the widest byte length: cp1250 with maxlen 1 gives 255; an
    // unknown maxlen gives 1020.
    const int bytes = 255 * qMax(1, maxlen.rowCount() > 0 ? maxlen.value(0, 0).toInt() : 4);
    // "if not exists" lets a table created meanwhile by another run stand.
    connection.execute(
        "create table if not exists emladr_odeslano (\n"
        "  id int unsigned not null auto_increment primary key,\n"
        "  kampan varchar(255) character set " +
        charset + " collate " + labelCollation +
        " not null default '',\n"
        "  typ varchar(64) not null default '',\n"
        "  vlozeno datetime null,\n"
        "  email varchar(255) not null default '',\n"
        "  stav varchar(12) not null default 'odeslano',\n"
        "  message_id varchar(255) character set ascii not null default '',\n"
        "  poznamka varchar(255) not null default '',\n"
        "  odeslano_kdy datetime null default current_timestamp,\n"
        "  email_bin varbinary(" +
        QString::number(bytes) +
        ") as (cast(email as binary)) virtual,\n"
        "  key kampan_email (kampan, email),\n"
        "  unique key jednou (typ, kampan, email_bin),\n"
        "  key kampane (typ, kampan, vlozeno),\n"
        "  key zprava (message_id)\n"
        ") engine=InnoDB default character set " +
        charset + (collation.isEmpty() ? QString() : " collate " + collation));
    // A newly created table has every column and key, so it gives no warnings.
    return warnings;
}

}  // namespace mailer
