#include "sentlog.h"

#include <mysql.h>

#include <QRegularExpression>

#include "database.h"
#include "textcodec.h"

namespace mailer {

namespace {

bool connectionBroken(unsigned int code) {
    return code == 2006 /* server gone */ || code == 2013 /* lost connection */ ||
           code == 2055 /* lost connection, system error */;
}

}  // namespace

SentLog::SentLog(Connection& connection, const QString& campaign, const QString& type,
                 const QString& inserted)
    : connection_(connection), campaign_(campaign), type_(type), inserted_(inserted) {}

QString SentLog::insertStatement(const QString& email) const {
    return "insert into emladr_odeslano (kampan, typ, vlozeno, email) values (" +
           Connection::quote(campaign_) + ", " + Connection::quote(type_) + ", " +
           Connection::quote(inserted_) + ", " + Connection::quote(email) + ")";
}

void SentLog::record(const QString& email) {
    pendingAddress_ = email;
    error_.clear();
    MYSQL* m = connection_.handle();
    const QByteArray sql = cp1250::encode(insertStatement(email));
    if (mysql_send_query(m, sql.constData(), (unsigned long)sql.size()) == 0) {
        pending_ = true;
        return;
    }
    // The statement did not leave: write it again over a new connection, waiting.
    pending_ = false;
    connection_.close();
    connection_.execute(insertStatement(email));
}

bool SentLog::writeAgain() {
    try {
        connection_.close();
        connection_.execute(insertStatement(pendingAddress_));
        return true;
    } catch (const SqlError& e) {
        error_ = e.message();
        return false;
    }
}

bool SentLog::settle() {
    if (!pending_) return true;
    pending_ = false;
    MYSQL* m = connection_.handle();
    if (mysql_read_query_result(m) == 0) {
        error_.clear();
        return true;
    }
    const unsigned int code = mysql_errno(m);
    error_ = "SQL Error: " + cp1250::decode(mysql_error(m));
    // A connection that broke off may or may not have written the row; a second row
    // for the same address does no harm, a missing one would.
    if (connectionBroken(code)) return writeAgain();
    return false;
}

bool SentLog::tableExists(Connection& connection) {
    const ResultSet rs = connection.select(
        "select count(*) as pocet from information_schema.tables where table_schema = "
        "database() and table_name = 'emladr_odeslano'");
    return rs.rowCount() > 0 && rs.value(0, 0).toInt() > 0;
}

void SentLog::ensureTable(Connection& connection, const QString& recipientTable) {
    if (tableExists(connection)) return;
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
    static const QRegularExpression word("^[A-Za-z0-9_]+$");
    if (!word.match(charset).hasMatch()) charset = "cp1250";
    if (!word.match(collation).hasMatch()) collation.clear();
    connection.execute(
        "create table if not exists emladr_odeslano (\n"
        "  id int unsigned not null auto_increment primary key,\n"
        "  kampan varchar(255) not null default '',\n"
        "  typ varchar(64) not null default '',\n"
        "  vlozeno datetime null,\n"
        "  email varchar(255) not null default '',\n"
        "  key kampan_email (kampan, email)\n"
        ") engine=InnoDB default character set " +
        charset + (collation.isEmpty() ? QString() : " collate " + collation));
}

}  // namespace mailer
