// Import of an address file of 100,000 lines: the program's import (ImportLines, lines
// already read into memory as the main window holds them) against LOAD DATA LOCAL INFILE
// of the same file into a table of the same shape, on the same server in the same run.
//
//   bench_import [lines] [runs]      (defaults: 100000 lines, 3 runs)
//
// The server comes from EMAILING_TEST_DB_HOST, _PORT, _USER, _PASSWORD; the benchmark
// works in its own database "emailing_bench_import".

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "database.h"
#include "failure.h"
#include "importlist.h"
#include "result.h"
#include "testdb.h"
#include "textcodec.h"

namespace {

const QString kDatabase = QStringLiteral("emailing_bench_import");

QStringList makeLines(int count) {
    const QStringList first = {"Jiří",  "Jana",     "Petr",   "Eva",  "Tomáš",  "Lucie",
                               "Pavel", "Kateřina", "Martin", "Věra", "Ondřej", "Zuzana"};
    const QStringList last = {"Novák",   "Dvořák", "Černý",   "Procházka", "Kučera",
                              "Veselý",  "Horák",  "Němec",   "Pokorný",   "Růžička",
                              "Šťastný", "Žáková", "Marková", "Beneš",     "Fiala"};
    const QStringList ascii = {"jiri",  "jana",     "petr",   "eva",  "tomas",  "lucie",
                               "pavel", "katerina", "martin", "vera", "ondrej", "zuzana"};
    QStringList lines;
    lines.reserve(count);
    for (int i = 0; i < count; ++i) {
        const int f = i % int(first.size());
        const int l = (i / int(first.size())) % int(last.size());
        lines << QStringLiteral("%1 %2;%3.%4%5@example.cz")
                     .arg(first[f], last[l], ascii[f], QString::number(l), QString::number(i));
    }
    return lines;
}

// A second connection with LOCAL INFILE allowed (the program's connection never
// allows it).
std::unique_ptr<Connection> openLoadDataConnection(const Connection& settings) {
    auto c = std::make_unique<Connection>();
    c->setHost(settings.host());
    c->setPort(settings.port());
    c->setUser(settings.user());
    c->setPassword(settings.password());
    c->setDatabase(kDatabase);
    c->setLocalInfile(true);
    c->ensureOpen();
    return c;
}

// The imported list's table, made as the imported-list builder makes it.
void createListTable(Connection& c, const QString& table) {
    c.execute("drop table if exists " + table);
    c.execute("create table if not exists " + table +
              " select identifik as id, jmeno, email, poznamka as telefon, oznpokoje, "
              "email as kemail, od from hotel limit 0");
    c.execute("alter table " + table +
              " MODIFY COLUMN `id` INT(10) UNSIGNED PRIMARY KEY AUTO_INCREMENT;");
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 100'000;
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    try {
        testdb::admin().execute("create database if not exists " + kDatabase +
                                " character set cp1250 collate cp1250_czech_cs");
        Connection conn;
        testdb::configure(conn);
        conn.setDatabase(kDatabase);
        conn.execute("drop table if exists hotel");
        // The columns of the resort's guest stays that the list tables take their types from.
        conn.execute(
            "create table hotel (identifik int(10) unsigned not null auto_increment primary key,"
            " jmeno varchar(60) collate cp1250_czech_cs not null default '',"
            " email varchar(80) collate cp1250_general_ci not null default '',"
            " poznamka varchar(100) collate cp1250_czech_cs not null default '',"
            " oznpokoje varchar(10) collate cp1250_czech_cs not null default '',"
            " od datetime default null) engine=InnoDB default charset=cp1250");
        createListTable(conn, "imp_program");
        createListTable(conn, "imp_loaddata");
        createListTable(conn, "imp_loaddata_bulk");

        const QStringList lines = makeLines(count);
        QTemporaryDir dir;
        const QString path = dir.filePath("adresy.csv");
        {
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly)) throw Failure("cannot write " + path);
            f.write(cp1250::encode(lines.join('\n') + '\n'));
        }
        const std::unique_ptr<Connection> load = openLoadDataConnection(conn);
        auto loadDataInto = [&](const QString& table) {
            return "LOAD DATA LOCAL INFILE " + Connection::quote(path) + " INTO TABLE " + table +
                   " CHARACTER SET cp1250"
                   " FIELDS TERMINATED BY ';' ESCAPED BY '' LINES TERMINATED BY '\\n'"
                   " (jmeno, email) SET telefon = 'A', oznpokoje = '1', kemail = email, od = "
                   "now()";
        };
        const QString loadData = loadDataInto("imp_loaddata");
        // For comparison only: LOAD DATA with the server's bulk load too (the session's
        // unique and foreign key checks off, as the program's import sets them for an
        // empty table on the releases it trusts with it), over a connection of its own.
        const std::unique_ptr<Connection> bulkLoad = openLoadDataConnection(conn);
        bulkLoad->execute("set session unique_checks = 0, foreign_key_checks = 0");
        const QString loadDataBulk = loadDataInto("imp_loaddata_bulk");

        std::printf("import of %d lines, %d runs (server %s:%d)\n", count, runs,
                    qPrintable(conn.host()), conn.port());
        std::vector<double> program, loaddata, loaddataBulk;
        for (int run = 0; run < runs; ++run) {
            conn.execute("truncate table imp_program");
            conn.execute("truncate table imp_loaddata");
            conn.execute("truncate table imp_loaddata_bulk");
            QElapsedTimer t;
            // Alternate the order, so that neither side always runs on a warmer server.
            auto timeProgram = [&] {
                t.start();
                ImportLines(conn, "imp_program", lines);
                program.push_back(t.nsecsElapsed() / 1e9);
            };
            auto timeLoadData = [&] {
                t.start();
                load->execute(loadData);
                loaddata.push_back(t.nsecsElapsed() / 1e9);
            };
            if (run % 2 == 0) {
                timeProgram();
                timeLoadData();
            } else {
                timeLoadData();
                timeProgram();
            }
            t.start();
            bulkLoad->execute("start transaction");
            bulkLoad->execute(loadDataBulk);
            bulkLoad->execute("commit");
            loaddataBulk.push_back(t.nsecsElapsed() / 1e9);
            std::printf(
                "  run %d: ImportLines %.3f s, LOAD DATA LOCAL INFILE %.3f s (with the bulk load "
                "%.3f s)\n",
                run + 1, program.back(), loaddata.back(), loaddataBulk.back());
        }

        // Both sides must have stored the same rows.
        const QString check =
            "select count(*), sum(crc32(concat_ws(';', jmeno, email, telefon, oznpokoje, "
            "kemail))) from ";
        const ResultSet a = conn.select(check + "imp_program");
        const ResultSet b = conn.select(check + "imp_loaddata");
        const ResultSet c = conn.select(check + "imp_loaddata_bulk");
        if (c.value(0, 0) != b.value(0, 0) || c.value(0, 1) != b.value(0, 1)) {
            std::printf("MISMATCH: LOAD DATA with the bulk load %s rows (%s)\n",
                        qPrintable(c.value(0, 0)), qPrintable(c.value(0, 1)));
            return 1;
        }
        if (a.value(0, 0) != QString::number(count) || a.value(0, 0) != b.value(0, 0) ||
            a.value(0, 1) != b.value(0, 1)) {
            std::printf("MISMATCH: program %s rows (%s), LOAD DATA %s rows (%s)\n",
                        qPrintable(a.value(0, 0)), qPrintable(a.value(0, 1)),
                        qPrintable(b.value(0, 0)), qPrintable(b.value(0, 1)));
            return 1;
        }

        const double p = median(program), l = median(loaddata);
        std::printf("median: ImportLines %.3f s, LOAD DATA LOCAL INFILE %.3f s\n", p, l);
        // Each run times both side by side, under the same load: the median of the runs'
        // ratios.
        std::vector<double> ratios;
        for (std::size_t i = 0; i < program.size(); ++i) ratios.push_back(program[i] / loaddata[i]);
        const double ratio = median(ratios);
        std::printf(
            "ratio ImportLines / LOAD DATA: %.2f (median of the runs' ratios; goal: 1.0 or "
            "less)\n",
            ratio);
        std::vector<double> bulkRatios;
        for (std::size_t i = 0; i < program.size(); ++i)
            bulkRatios.push_back(program[i] / loaddataBulk[i]);
        std::printf(
            "  (for comparison: LOAD DATA with the bulk load too %.3f s; ImportLines / it: %.2f)\n",
            median(loaddataBulk), median(bulkRatios));
        bench::printResult("import_100k_lines", QString::number(p * 1000, 'f', 0) + "ms",
                           QString::number(l * 1000, 'f', 0) + "ms", ratio, "<=1", ratio <= 1.0);
        conn.execute("drop database " + kDatabase);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", qPrintable(FailureText(e)));
        return 2;
    }
}
