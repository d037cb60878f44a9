#include "sentlog.h"

#include <QRegularExpression>

#include "database.h"
#include "dbwatch.h"
#include "mailer.h"
#include "statement.h"
#include "textcodec.h"

namespace mailer {

namespace {

const QRegularExpression& wordPattern() {
    static const QRegularExpression word("^[A-Za-z0-9_]+$");
    return word;
}

}  // namespace

SentLog::SentLog(Connection& connection, const QString& campaign, const QString& type,
                 const QString& inserted)
    : connection_(connection), campaign_(campaign), type_(type), inserted_(inserted) {}

QString SentLog::insertStatement(const std::vector<SentRow>& rows) const {
    QString sql = "insert into emladr_odeslano (kampan, typ, vlozeno, email, stav) values ";
    const QString common = Connection::quote(campaign_) + ", " + Connection::quote(type_) + ", " +
                           Connection::quote(inserted_) + ", ";
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i) sql += ", ";
        sql += "(" + common + Connection::quote(rows[i].email) + ", " +
               Connection::quote(rows[i].status) + ")";
    }
    return sql;
}

void SentLog::record(const std::vector<SentRow>& rows, const QString& address) {
    pendingAddress_ = address;
    pendingRows_ = rows;
    error_.clear();
    if (SentStatement(connection_).send(insertStatement(rows))) {
        pending_ = true;
        return;
    }
    // The statement did not leave: write it again over a new connection, waiting.
    pending_ = false;
    connection_.close();
    write(rows);
}

void SentLog::write(const std::vector<SentRow>& rows) {
    if (rows.empty()) return;
    connection_.ensureOpen();
    const WatchedCall call(connection_, "zápis do emladr_odeslano");
    connection_.execute(insertStatement(rows));
}

bool SentLog::writeAgain() {
    if (stopRequested()) return false;
    try {
        connection_.close();
        write(pendingRows_);
        return true;
    } catch (const SqlError& e) {
        error_ = e.message();
        return false;
    }
}

bool SentLog::settle() {
    if (!pending_) return true;
    pending_ = false;
    bool cut = false;
    std::optional<SqlError> failure;
    {
        const WatchedCall call(connection_, "záznam " + pendingAddress_ + " do emladr_odeslano");
        failure = SentStatement(connection_).settle();
        cut = call.cut();
    }
    if (!failure) {
        error_.clear();
        return true;
    }
    const int code = failure->code();
    error_ = "SQL Error: " + failure->serverText();
    if (cut) {
        // Stopped while the database held the row back: whether it was written is not
        // known, and nothing more is written.
        connection_.close();
        error_ = QString::fromUtf8("zastaveno během čekání na databázi");
        return false;
    }
    // A connection that broke off may or may not have written the row; a second row
    // for the same address does no harm, a missing one would.
    if (sqlerror::connectionBroken(code)) return writeAgain();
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

void SentLog::checkWritable() {
    connection_.execute("start transaction");
    try {
        connection_.execute(
            insertStatement({{QStringLiteral("zkouska@emailing.invalid"), kStatusSent}}));
    } catch (const SqlError&) {
        try {
            connection_.execute("rollback");
        } catch (const SqlError&) {
        }
        throw;
    }
    connection_.execute("rollback");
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
