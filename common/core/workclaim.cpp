/*
 * Claims a piece of work through one row per lock name in emladr_kampan_drzitel and keeps that
 * claim alive. claim() reads the row under "for update" and either returns HeldElsewhere or
 * upserts the row with this run's identity. A ClaimHeartbeat thread then calls beat() every
 * interval over its own connection. release() and beat() both touch the row only while its beh
 * column still holds WorkLock::instance(), so a run whose work was taken over neither refreshes
 * nor deletes the new holder's row.
 */
#include "workclaim.h"

#include <QCoreApplication>
#include <QSysInfo>
#include <algorithm>

#include "statement.h"
#include "worklock.h"

namespace {

const QString kTable = QStringLiteral("emladr_kampan_drzitel");

QString Columns() {
    return QStringLiteral(
        "beh, pocitac, uzivatel, uzel, spojeni, pid, od, tep, "
        "timestampdiff(second, tep, utc_timestamp())");
}

// Reads only the first row, in the column order of Columns(). An empty result gives a holder with
// present false. silentSeconds comes from timestampdiff on the server, so the clocks of the
// computers involved do not enter the silence test.
ClaimHolder HolderOf(const ResultSet& row) {
    ClaimHolder h;
    if (row.rowCount() == 0) return h;
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    h.present = true;
    h.instance = row.value(0, 0);
    h.computer = row.value(0, 1);
    h.user = row.value(0, 2);
    h.node = row.value(0, 3);
    h.connection = row.value(0, 4).toULongLong();
    h.pid = row.value(0, 5).toLongLong();
    h.since = QDateTime::fromString(row.value(0, 6), format);
    h.heartbeat = QDateTime::fromString(row.value(0, 7), format);
    // tep is written with utc_timestamp(), while od is written with now(), so only the heartbeat
    // is marked as UTC.
    h.heartbeat.setTimeSpec(Qt::UTC);
    h.silentSeconds = row.value(0, 8).toLongLong();
    return h;
}

// The row's values for this run, after "beh": computer, user, node, connection, pid.
QString OwnValues(const ClaimServer& server) {
    // connection_id() is evaluated by the server, so the row records the id of the session that
    // runs the insert. left(255) keeps each text within its varchar(255) column.
    return Connection::quote(WorkLock::instance()) + ", " +
           Connection::quote(QSysInfo::machineHostName().left(255)) + ", " +
           Connection::quote(WorkLock::currentUser().left(255)) + ", " +
           Connection::quote(server.node.left(255)) + ", connection_id(), " +
           QString::number(QCoreApplication::applicationPid());
}

}  // namespace

QString ClaimHolder::describe() const {
    QStringList parts;
    if (!computer.isEmpty()) parts << QStringLiteral("počítač ") + computer;
    if (!user.isEmpty()) parts << QStringLiteral("uživatel ") + user;
    if (since.isValid())
        parts << QStringLiteral("od ") + since.toString(QStringLiteral("d.M.yyyy HH:mm:ss"));
    if (!node.isEmpty()) parts << QStringLiteral("databázový server ") + node;
    // The silence is always appended, e.g. computer "PC1", no user, invalid since, node "db:3306",
    // 75 s gives "počítač PC1, databázový server db:3306, naposledy se ozval před 75 s".
    parts << QStringLiteral("naposledy se ozval před %1 s").arg(silentSeconds);
    return parts.join(QStringLiteral(", "));
}

ClaimServer ClaimServer::of(Connection& connection) {
    ClaimServer s;
    const ResultSet rs =
        connection.select(QStringLiteral("select @@read_only, @@hostname, @@port"));
    s.readOnly = rs.value(0, 0) == QLatin1String("1");
    // For example "db1" and "3306" give "db1:3306", with " (n1)" added below on a Galera node
    // named n1.
    s.node = rs.value(0, 1) + ':' + rs.value(0, 2);
    // A server built without Galera (or not MariaDB) does not know wsrep_on.
    try {
        const ResultSet w =
            connection.select(QStringLiteral("select @@wsrep_on, @@wsrep_node_name"));
        s.galera = w.value(0, 0) == QLatin1String("1");
        if (s.galera && !w.value(0, 1).isEmpty()) s.node += " (" + w.value(0, 1) + ')';
    } catch (const SqlError& e) {
        // Any other SqlError, such as an unknown wsrep variable, leaves galera false and the node
        // without a Galera name.
        if (e.connectionFailed()) throw;
    }
    return s;
}

QString ServerNotice(Connection& connection, const ClaimServer& server) {
    // A read_only server returns its notice at once, without looking for non-InnoDB tables.
    if (server.readOnly)
        return QStringLiteral(
                   "Databázový server %1 je jen pro čtení (read_only): je to nejspíš replika "
                   "hlavního serveru. Seznamy adres na něm nelze sestavit ani uložit a "
                   "rozesílání na něm neproběhne – kampaně musí běžet proti hlavnímu serveru "
                   "(primary). V okně Nastavení zadejte hlavní databázový server.")
            .arg(server.node);
    if (!server.galera) return {};
    // Lists the base tables of the current database whose names start with emladr and whose engine
    // is not InnoDB.
    const ResultSet rs = connection.select(
        QStringLiteral("select table_name, engine from information_schema.tables where "
                       "table_schema = database() and table_type = 'BASE TABLE' and "
                       "table_name like ") +
        Connection::quote(QStringLiteral("emladr%")) +
        QStringLiteral(" and engine <> 'InnoDB' order by table_name"));
    if (rs.rowCount() == 0) return {};
    QStringList tables;
    QStringList statements;
    for (int i = 0; i < rs.rowCount(); ++i) {
        tables << rs.value(i, 0) + QStringLiteral(" (") + rs.value(i, 1) + ')';
        // The table is qualified with the database name, so the administrator can run the
        // statements from any session.
        statements << QStringLiteral("ALTER TABLE ") + connection.database() + '.' +
                          rs.value(i, 0) + QStringLiteral(" ENGINE=InnoDB;");
    }
    return QStringLiteral(
               "Databázový server %1 je uzel clusteru Galera, který mezi uzly přenáší jen "
               "tabulky typu InnoDB. Tyto tabulky programu jsou jiného typu a ostatní uzly je "
               "nevidí: %2. Co se do nich zapíše na tomto uzlu (seznamy adres, záznamy o "
               "rozeslání), na ostatních chybí, a rozesílání z jiného uzlu by tak mohlo "
               "poslat e-maily znovu. Správce databáze je převede příkazy:\n%3")
        .arg(server.node, tables.join(QStringLiteral(", ")), statements.join(QStringLiteral("\n")));
}

WorkClaim::WorkClaim(const QString& lock, const QString& label, const QString& type)
    : lock_(lock), label_(label), type_(type) {}

std::chrono::seconds WorkClaim::silenceLimit() {
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("EMAILING_CLAIM_SILENCE_SECONDS", &ok);
    // An unset, non-numeric, zero or negative value gives the default of 60 s.
    return std::chrono::seconds(ok && seconds > 0 ? seconds : 60);
}

std::chrono::milliseconds WorkClaim::heartbeatInterval(std::chrono::seconds silenceLimit) {
    // For example 60 s gives 10000 ms, 30 s gives 5000 ms, 3 s gives 500 ms (raised to 1000), and
    // 120 s gives 20000 ms (lowered to 10000).
    const auto sixth = std::chrono::duration_cast<std::chrono::milliseconds>(silenceLimit) / 6;
    return std::clamp(sixth, std::chrono::milliseconds(1000), std::chrono::milliseconds(10000));
}

void WorkClaim::ensureTable(Connection& connection) {
    // InnoDB: the only engine a Galera cluster replicates.
    connection.execute("create table if not exists " + kTable +
                       " (\n"
                       "  zamek varchar(64) character set ascii not null primary key,\n"
                       "  kampan varchar(255) not null default '',\n"
                       "  typ varchar(64) not null default '',\n"
                       "  beh varchar(40) character set ascii not null default '',\n"
                       "  pocitac varchar(255) not null default '',\n"
                       "  uzivatel varchar(255) not null default '',\n"
                       "  uzel varchar(255) not null default '',\n"
                       "  spojeni bigint unsigned not null default 0,\n"
                       "  pid bigint not null default 0,\n"
                       "  od datetime not null,\n"
                       "  tep datetime not null\n"
                       ") engine=InnoDB default character set utf8mb4");
}

ClaimHolder WorkClaim::holder(Connection& connection) const {
    // A plain read without a lock, outside any transaction of claim().
    return HolderOf(connection.select("select " + Columns() + " from " + kTable +
                                      " where zamek = " + Connection::quote(lock_)));
}

WorkClaim::Outcome WorkClaim::claim(Connection& connection, const ClaimServer& server,
                                    std::chrono::seconds silenceLimit) {
    // "if not exists" makes this a no-op after the first run, so it can precede every claim.
    ensureTable(connection);
    // Cleared so that previous() never reports a holder from an earlier call.
    previous_ = {};
    try {
        Transaction transaction(connection);
        // "for update" locks the row, or the gap where it would be, until the commit, so two
        // claims on one server run one after the other.
        const ClaimHolder found = HolderOf(
            connection.select("select " + Columns() + " from " + kTable +
                              " where zamek = " + Connection::quote(lock_) + " for update"));
        Outcome outcome = Outcome::Claimed;
        // A row already written by this run is simply rewritten, giving Claimed.
        if (found.present && found.instance != WorkLock::instance()) {
            previous_ = found;
            // Strictly greater: with a 60 s limit, 60 silent seconds still count as alive and 61
            // do not.
            const bool silent = found.silentSeconds > silenceLimit.count();
            // A holder that is not silent but whose session is gone is overwritten too, yet the
            // outcome stays Claimed, with previous() still set.
            if (!silent && !sessionGone(connection, server, found)) return Outcome::HeldElsewhere;
            // Taken over only when the row is still the one read (a third run may be
            // faster): the heartbeat it was read with.
            if (silent) outcome = Outcome::TakenOver;
        }
        // The upsert replaces every column, including od, so the row then describes this run
        // alone.
        connection.execute(
            "insert into " + kTable +
            " (zamek, kampan, typ, beh, pocitac, uzivatel, uzel, spojeni, pid, od, tep) values (" +
            Connection::quote(lock_) + ", " + Connection::quote(label_.left(255)) + ", " +
            Connection::quote(type_.left(64)) + ", " + OwnValues(server) +
            ", now(), utc_timestamp()) on duplicate key update beh = values(beh), "
            "pocitac = values(pocitac), uzivatel = values(uzivatel), uzel = values(uzel), "
            "spojeni = values(spojeni), pid = values(pid), od = values(od), tep = values(tep), "
            "kampan = values(kampan), typ = values(typ)");
        transaction.commit();
        return outcome;
    } catch (const SqlError& e) {
        // Another node's claim of the work came first: the commit failed its
        // certification, or the row replicated before this insert.
        if (e.code() != sqlerror::ER_LOCK_DEADLOCK && e.code() != sqlerror::ER_DUP_ENTRY) throw;
        // Read again outside the failed transaction, so previous() shows the winning run's row.
        previous_ = holder(connection);
        return Outcome::HeldElsewhere;
    }
}

bool WorkClaim::sessionGone(Connection& connection, const ClaimServer& server,
                            const ClaimHolder& holder) {
    // Connection ids are numbered per server, so an id recorded on another node, or a zero id,
    // says nothing here and the session counts as present.
    if (holder.node != server.node || holder.connection == 0) return false;
    const ResultSet rs =
        connection.select("select count(*) from information_schema.processlist where id = " +
                          QString::number(holder.connection));
    // A count of "0" means the server lists no session with that id.
    return rs.value(0, 0) == QLatin1String("0");
}

bool WorkClaim::endSession(Connection& connection, const ClaimServer& server,
                           const ClaimHolder& holder) {
    if (holder.node != server.node || holder.connection == 0) return false;
    try {
        // Checked first so that only a session the server still lists is killed; errors from this
        // check are caught below as well.
        if (sessionGone(connection, server, holder)) return false;
        connection.execute("kill connection " + QString::number(holder.connection));
        return true;
    } catch (const SqlError&) {
        // Ended meanwhile, or not ours to end.
        return false;
    }
}

bool WorkClaim::beat(Connection& connection) const {
    const quint64 changed =
        connection.execute("update " + kTable +
                           " set tep = utc_timestamp() where zamek = " + Connection::quote(lock_) +
                           " and beh = " + Connection::quote(WorkLock::instance()));
    // The affected-row count covers only rows whose value changed, so zero may mean either a lost
    // row or a beat within the same second.
    if (changed > 0) return true;
    // The same second as the last beat changes nothing: the row is looked at.
    return holder(connection).instance == WorkLock::instance();
}

void WorkClaim::release(Connection& connection) const {
    // The beh condition leaves alone a row that another run has taken over.
    connection.execute("delete from " + kTable + " where zamek = " + Connection::quote(lock_) +
                       " and beh = " + Connection::quote(WorkLock::instance()));
}

ClaimHeartbeat::ClaimHeartbeat(const WorkClaim& claim,
                               const std::function<void(Connection&)>& configure,
                               std::chrono::milliseconds interval, std::function<void()> lost)
    : claim_(claim), interval_(interval), lost_(std::move(lost)) {
    // The connection is configured before the thread starts, since only the thread uses it
    // afterwards. claim_ is a reference, so the WorkClaim must outlive this object.
    configure(connection_);
    thread_ = std::thread([this] { beatUntilEnd(); });
}

ClaimHeartbeat::~ClaimHeartbeat() {
    // Stops the thread without removing the row; a caller that wants the row removed calls
    // finish(true) first, which makes this call a no-op.
    finish(false);
}

void ClaimHeartbeat::finish(bool release) {
    {
        std::lock_guard lock(mutex_);
        // finished_ makes a second finish a no-op, including the one from the destructor.
        if (finished_) return;
        finished_ = true;
        // Set under the mutex so that the wait predicate in beatUntilEnd sees it.
        ending_ = true;
    }
    wake_.notify_all();
    // The thread is joined before the release, so the delete never runs on connection_ while a
    // beat is using it.
    if (thread_.joinable()) thread_.join();
    if (!release) return;
    try {
        connection_.ensureOpen();
        claim_.release(connection_);
    } catch (const SqlError&) {
        // Left behind: its heartbeat stops, and the next run takes it over.
    }
}

void ClaimHeartbeat::beatUntilEnd() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Returns true only once ending_ is set. A timeout returns false and leads to a beat.
        if (wake_.wait_for(lock, interval_, [this] { return ending_; })) return;
        // Unlocked during the database work, so finish() can set ending_ without waiting for a
        // slow beat.
        lock.unlock();
        bool mine = true;
        try {
            connection_.ensureOpen();
            mine = claim_.beat(connection_);
        } catch (const SqlError&) {
            // The next beat tries again (over a new connection when this one broke).
            connection_.close();
        }
        // A database error leaves mine true, so only a row seen to belong to another run calls
        // lost_.
        if (!mine) {
            // lost_ runs on the heartbeat thread, and after it no further beats happen.
            lost_();
            return;
        }
        lock.lock();
    }
}
