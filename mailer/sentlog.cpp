#include "sentlog.h"

#include <poll.h>

#include <QRegularExpression>

#include "database.h"
#include "dbwatch.h"
#include "mailer.h"
#include "statement.h"
#include "textcodec.h"

namespace mailer {

namespace {

const QString kInsertInto =
    QStringLiteral("insert into emladr_odeslano (kampan, typ, vlozeno, email, stav)");

const QRegularExpression& wordPattern() {
    static const QRegularExpression word("^[A-Za-z0-9_]+$");
    return word;
}

}  // namespace

SentLogWriter::SentLogWriter(Connection& connection, const QString& campaign, const QString& type,
                             const QString& inserted)
    : connection_(connection), campaign_(campaign), type_(type), inserted_(inserted) {}

QString SentLogWriter::rowValues(const SentRow& row) const {
    return Connection::quote(campaign_) + ", " + Connection::quote(type_) + ", " +
           Connection::quote(inserted_) + ", " + Connection::quote(row.email) + ", " +
           Connection::quote(row.status);
}

QString SentLogWriter::insertStatement(const std::vector<SentRow>& rows) const {
    QString sql = kInsertInto + " values ";
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i) sql += ", ";
        sql += "(" + rowValues(rows[i]) + ")";
    }
    return sql;
}

const SentLogWriter::FailedRows* SentLogWriter::failureOf(quint64 ticket) const {
    for (const FailedRows& f : failures_)
        if (ticket >= f.first && ticket <= f.last) return &f;
    return nullptr;
}

quint64 SentLogWriter::record(const std::vector<SentRow>& rows, const QString& what) {
    std::unique_lock lock(mutex_);
    const quint64 ticket = ++lastTicket_;
    queued_.insert(queued_.end(), rows.begin(), rows.end());
    if (!what.isEmpty()) queuedWhat_ << what;
    // The answer to the insert in flight may be there already: then these rows need
    // not wait for somebody to read it.
    if (inFlight_ && !reading_) {
        const int socket = connection_.socket();
        pollfd p{socket, POLLIN, 0};
        if (socket >= 0 && ::poll(&p, 1, 0) > 0) collect(lock);
    }
    if (!inFlight_ && !reading_) sendQueued();
    if (const FailedRows* f = failureOf(ticket)) throw *f->error;
    return ticket;
}

void SentLogWriter::sendQueued() {
    if (queued_.empty()) return;
    std::vector<SentRow> rows = std::move(queued_);
    queued_.clear();
    const QString what = queuedWhat_.join(", ");
    queuedWhat_.clear();
    const quint64 first = sentThrough_ + 1;
    sentThrough_ = lastTicket_;
    if (!connection_.isOpen() && stopRequested()) {
        // A stop cut the connection while the database held rows back: no new
        // connection is waited for (a frozen server would hold the stop up).
        failures_.push_back(
            {first, sentThrough_,
             std::make_shared<SqlError>(0, QString::fromUtf8("zastaveno během čekání na databázi")),
             QString::fromUtf8("zastaveno během čekání na databázi")});
        writtenThrough_ = sentThrough_;
        answered_.notify_all();
        return;
    }
    if (SentStatement(connection_).send(insertStatement(rows))) {
        inFlight_ = true;
        inFlightFirst_ = first;
        inFlightRows_ = std::move(rows);
        inFlightWhat_ = what;
        return;
    }
    // The statement did not leave: write it again over a new connection, waiting.
    connection_.close();
    try {
        connection_.ensureOpen();
        const WatchedCall call(connection_, "zápis do emladr_odeslano");
        connection_.execute(insertStatement(rows));
    } catch (const SqlError& e) {
        failures_.push_back({first, sentThrough_, std::make_shared<SqlError>(e), e.message()});
    }
    writtenThrough_ = sentThrough_;
    answered_.notify_all();
}

void SentLogWriter::collect(std::unique_lock<std::mutex>& lock) {
    reading_ = true;
    lock.unlock();
    bool cut = false;
    std::optional<SqlError> answer;
    {
        const WatchedCall call(connection_,
                               inFlightWhat_.isEmpty()
                                   ? QString::fromUtf8("zápis do emladr_odeslano")
                                   : "záznam " + inFlightWhat_ + " do emladr_odeslano");
        answer = SentStatement(connection_).settle();
        cut = call.cut();
    }
    std::shared_ptr<SqlError> failure;
    QString reason;
    if (answer) {
        failure = std::make_shared<SqlError>(*answer);
        reason = "SQL Error: " + answer->serverText();
        if (cut) {
            // Stopped while the database held the rows back: whether they were written
            // is not known, and nothing more is written over this connection.
            connection_.close();
            reason = QString::fromUtf8("zastaveno během čekání na databázi");
        } else if (sqlerror::connectionBroken(answer->code()) && writeAgain(failure, reason)) {
            // A connection that broke off may or may not have written the rows; a
            // second row for the same address does no harm, a missing one would.
            failure.reset();
        }
    }
    lock.lock();
    reading_ = false;
    inFlight_ = false;
    if (failure) failures_.push_back({inFlightFirst_, sentThrough_, failure, reason});
    writtenThrough_ = sentThrough_;
    inFlightRows_.clear();
    sendQueued();
    answered_.notify_all();
}

bool SentLogWriter::writeAgain(std::shared_ptr<SqlError>& failure, QString& reason) {
    if (stopRequested()) return false;
    try {
        connection_.close();
        connection_.ensureOpen();
        const WatchedCall call(connection_, "zápis do emladr_odeslano");
        connection_.execute(insertStatement(inFlightRows_));
        return true;
    } catch (const SqlError& e) {
        failure = std::make_shared<SqlError>(e);
        reason = e.message();
        return false;
    }
}

void SentLogWriter::waitFor(quint64 ticket, std::unique_lock<std::mutex>& lock) {
    while (ticket > writtenThrough_) {
        if (inFlight_ && !reading_)
            collect(lock);
        else if (!inFlight_ && !reading_)
            sendQueued();
        else
            answered_.wait(lock);
    }
}

bool SentLogWriter::settle(quint64 ticket, QString& error) {
    std::unique_lock lock(mutex_);
    waitFor(ticket, lock);
    const FailedRows* f = failureOf(ticket);
    if (!f) return true;
    error = f->reason;
    return false;
}

void SentLogWriter::write(const std::vector<SentRow>& rows) {
    if (rows.empty()) return;
    const quint64 ticket = record(rows, QString());
    std::unique_lock lock(mutex_);
    waitFor(ticket, lock);
    if (const FailedRows* f = failureOf(ticket)) throw *f->error;
}

void SentLogWriter::checkWritable() {
    const SentRow trial{QStringLiteral("zkouska@emailing.invalid"), kStatusSent};
    const ResultSet engine = connection_.select(
        "select e.transactions from information_schema.tables t join information_schema.engines"
        " e on e.engine = t.engine where t.table_schema = database()"
        " and t.table_name = 'emladr_odeslano'");
    if (engine.rowCount() == 0 || engine.value(0, 0).compare("YES", Qt::CaseInsensitive) != 0) {
        connection_.execute(kInsertInto + " select " + rowValues(trial) + " from dual where 0");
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
    if (writer_.settle(ticket, error)) {
        error_.clear();
        return true;
    }
    error_ = error;
    return false;
}

bool SentLog::tableExists(Connection& connection) {
    const ResultSet rs = connection.select(
        "select count(*) as pocet from information_schema.tables where table_schema = "
        "database() and table_name = 'emladr_odeslano'");
    return rs.rowCount() > 0 && rs.value(0, 0).toInt() > 0;
}

bool SentLog::hasStatusColumn(Connection& connection) {
    const ResultSet rs = connection.select(
        "select count(*) as pocet from information_schema.columns where table_schema = "
        "database() and table_name = 'emladr_odeslano' and column_name = 'stav'");
    return rs.rowCount() > 0 && rs.value(0, 0).toInt() > 0;
}

void SentLog::ensureTable(Connection& connection, const QString& recipientTable) {
    if (tableExists(connection)) {
        if (!hasStatusColumn(connection)) {
            connection.execute(
                "alter table emladr_odeslano add column stav varchar(12) not null default "
                "'odeslano'");
        }
        return;
    }
    QString charset = "cp1250";
    QString collation;
    // Addresses are compared between the recipient table and the sent log: both sides
    // must share one collation, or the server refuses to compare them.
    QString table = recipientTable;
    QString schema;
    const qsizetype dot = table.lastIndexOf('.');
    if (dot > 0 && !table.endsWith('`')) {
        schema = table.left(dot);
        table = table.mid(dot + 1);
    } else if (table.count('`') == 4) {
        const qsizetype split = table.indexOf("`.`");
        schema = table.left(split + 1);
        table = table.mid(split + 2);
    }
    table.remove('`');
    schema.remove('`');
    const ResultSet rs = connection.select(
        "select character_set_name, collation_name from information_schema.columns where "
        "table_schema = " +
        (schema.isEmpty() ? QString("database()") : Connection::quote(schema)) +
        " and table_name = " + Connection::quote(table) + " and column_name = 'email'");
    if (rs.rowCount() > 0 && !rs.value(0, 0).isEmpty()) {
        charset = rs.value(0, 0);
        collation = rs.value(0, 1);
    }
    if (!wordPattern().match(charset).hasMatch()) charset = "cp1250";
    if (!wordPattern().match(collation).hasMatch()) collation.clear();
    // Labels compare exactly: "Podzim" and "Podzím", "Jaro" and "JARO" are two
    // campaigns. The binary collation without padding also tells trailing blanks apart.
    QString labelCollation = charset + "_bin";
    const ResultSet nopad = connection.select(
        "select count(*) from information_schema.collations where collation_name = " +
        Connection::quote(charset + "_nopad_bin"));
    if (nopad.rowCount() > 0 && nopad.value(0, 0).toInt() > 0)
        labelCollation = charset + "_nopad_bin";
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
        "  key kampan_email (kampan, email)\n"
        ") engine=InnoDB default character set " +
        charset + (collation.isEmpty() ? QString() : " collate " + collation));
}

}  // namespace mailer
