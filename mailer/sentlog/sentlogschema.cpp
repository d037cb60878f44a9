#include "sentlogschema.h"

#include "collation.h"
#include "database.h"
#include "mailercontract.h"
#include "statement.h"

namespace mailer::sentlogschema {

namespace {

bool hasIndex(Connection& connection, const QString& name) {
    const ResultSet rs = connection.select(
        "select count(*) from information_schema.statistics where table_schema = database() "
        "and table_name = " + Connection::quote(contract::sentlog::table) + " and index_name = " +
        Connection::quote(name));
    return rs.rowCount() > 0 && rs.value(0, 0).toInt() > 0;
}

bool hasColumn(Connection& connection, const QString& name) {
    const ResultSet rs = connection.select(
        "select count(*) from information_schema.columns where table_schema = database() and "
        "table_name = " + Connection::quote(contract::sentlog::table) + " and column_name = " +
        Connection::quote(name));
    return rs.rowCount() > 0 && rs.value(0, 0).toInt() > 0;
}

// An index added while campaigns may read and write the table, where the server can.
void addIndex(Connection& connection, const QString& definition) {
    try {
        connection.execute("alter table " + contract::sentlog::table + " add " + definition +
                           ", algorithm=inplace, lock=none");
    } catch (const SqlError& e) {
        if (!sqlerror::onlineAlterRefused(e.code())) throw;
        connection.execute("alter table " + contract::sentlog::table + " add " + definition);
    }
}

// The unique key on (typ, kampan, email_bin): email_bin is the address's bytes, so that
// forms that the address column's collation takes for one ("anna@…" and "ANNA@…") are
// kept apart, as the mailer records every stored form.
QString addUniqueKey(Connection& connection) {
    if (!hasColumn(connection, "email_bin")) {
        const ResultSet octets = connection.select(
            "select character_octet_length from information_schema.columns where table_schema "
            "= database() and table_name = " + Connection::quote(contract::sentlog::table) + " and column_name = 'email'");
        const int length = octets.rowCount() > 0 ? octets.value(0, 0).toInt() : 0;
        connection.execute(
            QString("alter table " + contract::sentlog::table + " add column email_bin varbinary(%1) as "
                    "(cast(email as binary)) virtual")
                .arg(length > 0 ? qMin(length, 3072) : 1020));
    }
    try {
        addIndex(connection, "unique key jednou (typ, kampan, email_bin)");
        return {};
    } catch (const SqlError& e) {
        if (e.kind() != SqlError::Kind::Duplicate) throw;
    }
    const ResultSet doubled = connection.select(
        "select count(*), coalesce(sum(n) - count(*), 0) from (select count(*) as n from " +
        contract::sentlog::table + " group by typ, kampan, email_bin having count(*) > 1) as d");
    return QString::fromUtf8(
               "emladr_odeslano obsahuje adresy zapsané pod jednou kampaní vícekrát (%1 adres, "
               "%2 řádků navíc); jedinečný klíč proti dvojímu zápisu nelze přidat, dokud tam "
               "jsou (dotaz na ně je v README programu emailing)")
        .arg(doubled.value(0, 0), doubled.value(0, 1));
}

}  // namespace

bool tableExists(Connection& connection) {
    return TableExists(connection, contract::sentlog::table);
}

bool hasStatusColumn(Connection& connection) {
    const ResultSet rs = connection.select(
        "select count(*) as pocet from information_schema.columns where table_schema = "
        "database() and table_name = " + Connection::quote(contract::sentlog::table) + " and column_name = 'stav'");
    return rs.rowCount() > 0 && rs.value(0, 0).toInt() > 0;
}

bool hasNoteColumn(Connection& connection) {
    return hasColumn(connection, "poznamka");
}

bool hasMessageIdColumn(Connection& connection) {
    return hasColumn(connection, "message_id");
}

QStringList upgrade(Connection& connection) {
    QStringList warnings;
    if (!hasStatusColumn(connection)) {
        connection.execute(
            "alter table " + contract::sentlog::table + " add column stav varchar(12) not null default "
            "'odeslano'");
    }
    // What a sent log of an earlier installation lacks; without it campaigns still run
    // (the campaign lock keeps two runs of one campaign apart; a bounce cannot be told
    // from a stranger's without the Message-ID), so what cannot be added is a warning.
    if (!hasColumn(connection, "message_id")) {
        try {
            connection.execute(
                "alter table " + contract::sentlog::table + " add column message_id varchar(255) character set "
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
                "alter table " + contract::sentlog::table + " add column poznamka varchar(255) not null default ''");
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
            connection.execute("alter table " + contract::sentlog::table + " add column odeslano_kdy datetime null");
            connection.execute(
                "alter table " + contract::sentlog::table + " alter column odeslano_kdy set default "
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
        if (QString(name) == "zprava" && !hasColumn(connection, "message_id")) continue;
        try {
            addIndex(connection, definition);
        } catch (const SqlError& e) {
            warnings << QString("klíč %1 emladr_odeslano nelze přidat: ").arg(name) + e.message();
        }
    }
    return warnings;
}

QStringList ensureTable(Connection& connection, const QString& recipientTable) {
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
    if (nopad.rowCount() > 0 && nopad.value(0, 0).toInt() > 0)
        labelCollation = charset + "_nopad_bin";
    const ResultSet maxlen = connection.select(
        "select maxlen from information_schema.character_sets where character_set_name = " +
        Connection::quote(charset));
    const int bytes = 255 * qMax(1, maxlen.rowCount() > 0 ? maxlen.value(0, 0).toInt() : 4);
    connection.execute(
        "create table if not exists " + contract::sentlog::table + " (\n"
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
    return warnings;
}

SentLogShape shape(Connection& connection) {
    SentLogShape s;
    s.exists = tableExists(connection);
    s.hasStatus = s.exists && hasStatusColumn(connection);
    return s;
}

}  // namespace mailer::sentlogschema
