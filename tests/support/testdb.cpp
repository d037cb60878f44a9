/*
 * Points connections at the test server named by environment variables and keeps one admin
 * connection for fixtures. admin creates the database hotel on first use, with Windows-1250 and
 * Czech collation. The other helpers send their statements through admin, so the first call of any
 * of them creates it. The create functions build empty resort tables whose name columns compare
 * case-sensitively and whose address columns compare case-insensitively.
 */
#include "testdb.h"

#include <QtGlobal>
#include <cstdio>
#include <cstdlib>

namespace testdb {
namespace {

QString env(const char* name) {
    const QByteArray v = qgetenv(name);
    // Only an unset variable stops the run; one set to an empty text passes through as an empty
    // string.
    if (v.isNull()) {
        std::fprintf(stderr,
                     "%s is not set: the tests need the private test server that ./test "
                     "starts (see README).\n",
                     name);
        // Ends the whole test program with status 2 before any test runs.
        std::exit(2);
    }
    return QString::fromLocal8Bit(v);
}

}  // namespace

void configure(Connection& connection) {
    connection.setHost(env("EMAILING_TEST_DB_HOST"));
    // A port that is not a number becomes 0 through toInt.
    connection.setPort(env("EMAILING_TEST_DB_PORT").toInt());
    connection.setUser(env("EMAILING_TEST_DB_USER"));
    connection.setPassword(env("EMAILING_TEST_DB_PASSWORD"));
    connection.setDatabase(QStringLiteral("hotel"));
}

Connection& admin() {
    // Built once, on the first call; every later call returns the same connection.
    static Connection* c = [] {
        static Connection conn;
        configure(conn);
        // Connects to mysql first, because hotel may not exist yet; the use statement then makes
        // hotel the default.
        conn.setDatabase(QStringLiteral("mysql"));
        conn.execute(QStringLiteral(
            "create database if not exists hotel character set cp1250 collate cp1250_czech_cs"));
        conn.execute(QStringLiteral("use hotel"));
        return &conn;
    }();
    return *c;
}

void recreateDatabase() {
    Connection& c = admin();
    const ResultSet tables = c.select(QStringLiteral(
        "select table_name from information_schema.tables where table_schema = 'hotel'"));
    // Each table is dropped on its own and the database is kept, so connections whose default
    // database is hotel still have it.
    for (int i = 0; i < tables.rowCount(); ++i) {
        c.execute(QStringLiteral("drop table if exists `hotel`.`%1`").arg(tables.value(i, 0)));
    }
    // Resets the defaults, so tables created after this without a charset get Windows-1250 and
    // Czech collation again.
    c.execute(QStringLiteral("alter database hotel character set cp1250 collate cp1250_czech_cs"));
}

void exec(const QString& sql) { admin().execute(sql); }

QString scalar(const QString& sql) {
    const ResultSet r = admin().select(sql);
    // Returns an empty string for a select with no rows or no columns, for example a count over a
    // missing table's replacement that returns nothing.
    return r.rowCount() > 0 && r.columnCount() > 0 ? r.value(0, 0) : QString();
}

void createResortTables() {
    // The email columns use cp1250_general_ci, so matching addresses ignores letter case; names
    // and notes use cp1250_czech_cs and are case-sensitive.
    exec(QStringLiteral(
        "create table hotel ("
        " identifik int(10) unsigned not null auto_increment primary key,"
        " jmeno varchar(60) collate cp1250_czech_cs not null default '',"
        " email varchar(80) collate cp1250_general_ci not null default '',"
        " poznamka varchar(100) collate cp1250_czech_cs not null default '',"
        " oznpokoje varchar(10) collate cp1250_czech_cs not null default '',"
        " od datetime default null,"
        " do datetime default null,"
        " narod varchar(10) collate cp1250_czech_cs not null default 'ČR',"
        " nechce_infoemail char(1) collate cp1250_czech_cs not null default 'N',"
        " stav char(1) collate cp1250_czech_cs not null default '4',"
        " key hotel_email (email), key hotel_od (od)"
        ") engine=InnoDB default charset=cp1250 collate=cp1250_czech_cs"));
    exec(QStringLiteral(
        "create table welltab ("
        " id int(10) unsigned not null auto_increment primary key,"
        " predplatne_jmeno varchar(60) collate cp1250_czech_cs not null default '',"
        " predplatne_email varchar(80) collate cp1250_general_ci not null default '',"
        " predplatne_mbl varchar(20) collate cp1250_czech_cs not null default '',"
        " predplatne_platne char(1) collate cp1250_czech_cs not null default 'A',"
        " nechce_infoemail char(1) collate cp1250_czech_cs not null default 'N',"
        " predplatne_od date default null"
        ") engine=InnoDB default charset=cp1250 collate=cp1250_czech_cs"));
    // The key on (kampan, email) serves lookups of one campaign's addresses.
    exec(QStringLiteral(
        "create table emladr_odeslano ("
        " id int(10) unsigned not null auto_increment primary key,"
        " kampan varchar(100) collate cp1250_czech_cs not null default '',"
        " typ varchar(30) collate cp1250_czech_cs not null default '',"
        " vlozeno datetime default null,"
        " email varchar(80) collate cp1250_general_ci not null default '',"
        " key odeslano_kampan (kampan, email)"
        ") engine=InnoDB default charset=cp1250 collate=cp1250_czech_cs"));
}

void setResortEngine(const QString& engine) {
    for (const char* table : {"hotel", "welltab"}) {
        // The engine is inserted unquoted: "MyISAM" gives "alter table hotel engine = MyISAM".
        exec(QStringLiteral("alter table %1 engine = %2").arg(QLatin1String(table), engine));
    }
}

void createImportedListTable() {
    // No engine is named here, so the table gets the server's default engine.
    exec(QStringLiteral(
        "create table emladr_ost (id int(10) unsigned not null auto_increment primary key,"
        " jmeno varchar(60) collate cp1250_czech_cs not null default '',"
        " email varchar(80) collate cp1250_general_ci not null default '',"
        " telefon varchar(100) collate cp1250_czech_cs not null default '',"
        " oznpokoje varchar(10) collate cp1250_czech_cs not null default '',"
        " kemail varchar(80) collate cp1250_general_ci not null default '',"
        " od datetime default null) default charset=cp1250 collate=cp1250_czech_cs"));
}

}  // namespace testdb
