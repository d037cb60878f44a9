#pragma once
// A recipient table on the test server with the given rows (name, address, column 2),
// opened as the address list window opens it, and the grid's model over it.
#include <QList>
#include <QStringList>

#include "database.h"
#include "recipientmodel.h"
#include "testdb.h"

struct ListOnServer {
    Connection connection;
    Query view{connection};
    RecipientModel model;

    // `open`: the model is bound to the view at once.
    explicit ListOnServer(const QList<QStringList>& rows, bool open = true) {
        testdb::recreateDatabase();
        testdb::exec(
            "create table emladr_ost (id int unsigned not null auto_increment primary "
            "key, jmeno varchar(60), email varchar(60), telefon varchar(60), oznpokoje "
            "varchar(10)) default charset=cp1250");
        for (const QStringList& r : rows) {
            testdb::exec(QStringLiteral("insert into emladr_ost (jmeno, email, telefon, oznpokoje) "
                                        "values (%1, %2, %3, '1')")
                             .arg(Connection::quote(r.value(0)), Connection::quote(r.value(1)),
                                  Connection::quote(r.value(2))));
        }
        testdb::configure(connection);
        view.setSql(
            {QStringLiteral("select id, jmeno, email, telefon, oznpokoje from emladr_ost")});
        if (open) reopen();
    }
    void reopen() {
        view.open();
        model.setView(&view, QStringLiteral("emladr_ost"));
    }
};
