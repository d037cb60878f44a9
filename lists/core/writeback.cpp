#include "writeback.h"

#include <map>

#include "database.h"
#include "schema.h"
#include "statement.h"

namespace writeback {

ResortTable HotelTable() {
    return {QStringLiteral("hotel"), QStringLiteral("email"), QStringLiteral("identifik")};
}

ResortTable WellnessTable() {
    return {QStringLiteral("welltab"), QStringLiteral("predplatne_email"), QStringLiteral("id")};
}

namespace {

// The corrections: a row with a loaded address (a row typed into the grid has none, and
// "where email = ''" would give its address to every row without one) whose address
// was changed.
const QString kCorrected = QStringLiteral("email <> kemail and kemail <> \"\"");

// The work tables of one write-back, on the connection only.
const QString kCorrections = QStringLiteral("potvrdit_opravy");
const QString kRows = QStringLiteral("potvrdit_radky");

// A write-back's statements, each traced as the program's statements are.
class Work {
public:
    Work(Connection& db, const ResortTable& resort) : db_(db), r_(resort) {}

    void run(const QString& sql) { db_.execute(sql); }

    // The corrections, one per old address as the resort's column compares addresses
    // (the first row of emladr wins where two rows carried one address): the old address
    // as the resort's table holds it, the new one, a parking address of its own, and the
    // old address as emladr holds it. The columns take the types (and so the character
    // sets and collations) of the columns they stand for.
    void noteCorrections() {
        run(QStringLiteral("drop temporary table if exists %1, %2").arg(kRows, kCorrections));
        run(QStringLiteral("create temporary table %1 (primary key (stare)) engine=InnoDB select "
                           "r.%2 as stare, e.email as nove, r.%2 as parkovaci, e.kemail as "
                           "puvodni from %3 r, emladr e limit 0")
                .arg(kCorrections, QuoteIdentifier(r_.column), QuoteIdentifier(r_.table)));
        run(QStringLiteral("insert into %1 (stare, nove, parkovaci, puvodni) select kemail, email, "
                           "concat(\"~potvrdit~\", left(sha1(kemail), 16)), kemail from emladr "
                           "where %2 order by id on duplicate key update stare = stare")
                .arg(kCorrections, kCorrected));
    }

    // The resort's rows to change, by their identifier, with the address each carries:
    // those with an old address and those left parked by an earlier try.
    void noteRows() {
        const QString select =
            QStringLiteral(
                "select r.%1 as klic, r.%2 as adresa, o.stare, o.nove, o.parkovaci "
                "from %3 r join %4 o on r.%2 = o.%5")
                .arg(QuoteIdentifier(r_.key), QuoteIdentifier(r_.column), QuoteIdentifier(r_.table),
                     kCorrections);
        run(QStringLiteral("create temporary table %1 (key (klic)) engine=InnoDB ").arg(kRows) +
            select.arg(QStringLiteral("stare")));
        run(QStringLiteral("insert into %1 ").arg(kRows) + select.arg(QStringLiteral("parkovaci")));
    }

    // Every row that carries an old address gets its new one, in one statement: the server
    // finds all of them before it changes any (a row changed is not read again), so that
    // corrections that exchange or pass on addresses do not meet each other's work.
    void writeAll() {
        run(QStringLiteral("update %1 r join %2 o on r.%3 = o.stare set r.%3 = o.nove")
                .arg(QuoteIdentifier(r_.table), kCorrections, QuoteIdentifier(r_.column)));
    }

    // The noted rows that carry `from` now get `to` (columns of the noted rows).
    void move(const QString& from, const QString& to) {
        run(QStringLiteral("update %1 r join %2 p on r.%3 = p.klic and r.%4 = p.%5 set r.%4 = p.%6")
                .arg(QuoteIdentifier(r_.table), kRows, QuoteIdentifier(r_.key),
                     QuoteIdentifier(r_.column), from, to));
    }

    // kemail follows the corrections written back.
    void mirror() {
        run(QStringLiteral("update emladr e join %1 o on e.kemail = o.puvodni set e.kemail = "
                           "o.nove")
                .arg(kCorrections));
    }

    // After a failure without transactions: a correction whose rows all carry its parking
    // address, or all its new address (or that had no rows), is mirrored so; one whose rows
    // are (partly) as before keeps its address in kemail, and its parked rows are found
    // again by the next try.
    void mirrorWhereRowsStand() {
        struct State {
            QString puvodni, parkovaci, nove;
            bool allParked = true, allNew = true;
        };
        std::map<QString, State> states;
        const ResultSet corrections = db_.select(
            QStringLiteral("select stare, puvodni, parkovaci, nove from %1").arg(kCorrections));
        for (int i = 0; i < corrections.rowCount(); ++i) {
            states[corrections.value(i, 0)] = {corrections.value(i, 1), corrections.value(i, 2),
                                               corrections.value(i, 3)};
        }
        const ResultSet rows =
            db_.select(QStringLiteral("select p.stare, r.%1 from %2 p join %3 r on r.%4 = p.klic")
                           .arg(QuoteIdentifier(r_.column), kRows, QuoteIdentifier(r_.table),
                                QuoteIdentifier(r_.key)));
        for (int i = 0; i < rows.rowCount(); ++i) {
            const auto it = states.find(rows.value(i, 0));
            if (it == states.end()) continue;
            const QString now = rows.value(i, 1);
            it->second.allParked = it->second.allParked && now == it->second.parkovaci;
            it->second.allNew = it->second.allNew && now == it->second.nove;
        }
        for (const auto& [stare, s] : states) {
            const QString& at = s.allNew ? s.nove : s.allParked ? s.parkovaci : QString();
            if (at.isNull()) continue;
            run(QStringLiteral("update emladr set kemail = %1 where kemail = %2")
                    .arg(Connection::quote(at), Connection::quote(s.puvodni)));
        }
    }

    // The list confirmed: every row's kemail takes its email.
    void accept() { run(schema::AcceptAddresses(schema::recipient::emladr)); }

    void dropTables() {
        try {
            run(QStringLiteral("drop temporary table if exists %1, %2").arg(kRows, kCorrections));
        } catch (const SqlError&) {
            // They go with the connection in any case.
        }
    }

private:
    Connection& db_;
    ResortTable r_;
};

}  // namespace

int CountCorrections(Connection& connection) {
    const ResultSet rs =
        connection.select(QStringLiteral("select count(*) from emladr where ") + kCorrected);
    return rs.rowCount() > 0 ? rs.value(0, 0).toInt() : 0;
}

bool TableUndoes(Connection& connection, const QString& table) {
    const ResultSet rs = connection.select(
        QStringLiteral("select e.transactions from information_schema.tables t join "
                       "information_schema.engines e on e.engine = t.engine where "
                       "t.table_schema = database() and t.table_name = %1")
            .arg(Connection::quote(table)));
    return rs.rowCount() == 1 && rs.value(0, 0) == QLatin1String("YES");
}

void WriteBack(Connection& connection, const ResortTable& resort) {
    const bool undoes = TableUndoes(connection, resort.table);
    Work work(connection, resort);
    struct DropTables {
        Work& work;
        ~DropTables() { work.dropTables(); }
    } dropTables{work};
    work.noteCorrections();

    if (undoes) {
        // All or nothing: a failure leaves the resort's addresses as they were and the
        // corrections unconfirmed, for another try.
        // The list is confirmed in the same transaction (every row's kemail takes its email).
        Transaction transaction(connection);
        work.writeAll();
        work.accept();
        transaction.commit();
        return;
    }

    // Each statement stands by itself: the rows are parked first, so that no row takes an
    // address that another row still carries as its old one, and a failure can be taken
    // back by the addresses the rows carry.
    work.noteRows();
    bool parked = false;
    try {
        work.move(QStringLiteral("adresa"), QStringLiteral("parkovaci"));
        parked = true;
        work.move(QStringLiteral("parkovaci"), QStringLiteral("nove"));
    } catch (const SqlError&) {
        try {
            if (parked) work.move(QStringLiteral("nove"), QStringLiteral("parkovaci"));
            work.move(QStringLiteral("parkovaci"), QStringLiteral("adresa"));
        } catch (const SqlError&) {
            // What could not be taken back is told by kemail below.
        }
        try {
            work.mirrorWhereRowsStand();
        } catch (const SqlError&) {
            // The failure that ended the write-back is the one to report.
        }
        throw;
    }
    work.mirror();
    work.accept();
}

}  // namespace writeback
