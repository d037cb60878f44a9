// Stands in for a second copy of the window program on another computer, working over the
// same database (EMAILING_TEST_DB_*): it holds the recipient tables as the program does.
//
//   otherprogram hold TABLE    takes the table (building a list in it: emladr is made
//                              anew with one row), marks the list as its own, prints
//                              READY and holds the table until its standard input closes
//   otherprogram build TABLE   the same, then gives the table up at once and ends
//
// It prints REFUSED and the holder when another program holds the table. On a node of a
// Galera cluster it claims the table across the cluster, as the program does.
#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>
#include <iostream>
#include <string>

#include "database.h"
#include "listlocks.h"
#include "workclaim.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fputs("usage: otherprogram hold|build TABLE\n", stderr);
        return 2;
    }
    Connection::initLibrary();
    Connection db;
    db.setHost(qEnvironmentVariable("EMAILING_TEST_DB_HOST", "127.0.0.1"));
    db.setPort(qEnvironmentVariableIntValue("EMAILING_TEST_DB_PORT"));
    db.setUser(qEnvironmentVariable("EMAILING_TEST_DB_USER", "root"));
    db.setPassword(qEnvironmentVariable("EMAILING_TEST_DB_PASSWORD"));
    db.setDatabase("hotel");
    const QString table = args[2];
    try {
        ListLocks locks(db);
        locks.setServer(ClaimServer::of(db));
        if (!locks.take(table)) {
            std::printf("REFUSED %s\n", locks.holder().describe().toUtf8().constData());
            return 1;
        }
        if (table == QLatin1String("emladr")) {
            db.execute("drop table if exists emladr");
            db.execute(
                "create table emladr (id int unsigned not null primary key, jmeno varchar(60), "
                "email varchar(80), telefon varchar(100), oznpokoje varchar(10), kemail "
                "varchar(80), od datetime)");
            db.execute(
                "insert into emladr values (1, 'Jiný', 'jiny@example.com', '', 'P1', "
                "'jiny@example.com', now())");
        }
        locks.markBuilt(table);
        if (args[1] == QLatin1String("hold")) {
            std::printf("READY\n");
            std::fflush(stdout);
            std::string line;
            while (std::getline(std::cin, line)) {
            }
        }
        locks.release(table);
    } catch (const SqlError& e) {
        std::fprintf(stderr, "%s\n", e.message().toUtf8().constData());
        return 3;
    }
    return 0;
}
