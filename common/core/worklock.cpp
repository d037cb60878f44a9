/*
 * Guards a piece of work with the database server's named lock and records beside it, in the table
 * emladr_zamky, who holds it. The caller's name is hashed into a server lock name; take() asks for
 * it with GET_LOCK and, on success, describeSelf() writes a row keyed by that name and tied to
 * connection_id(); on failure holderOf() reports the holder from that row, or else from the
 * server's process list. release() deletes this connection's row and then releases the lock, and
 * the destructor calls it, so a WorkLock must not outlive the Connection it refers to. markDone()
 * and lastDone() use a second row per name, under a "hotovo" prefix, that stays after the lock is
 * given back.
 */
#include "worklock.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QThread>

#include "database.h"
#include "platform.h"

namespace {

QString Number(quint64 n) {
    return QString::number(n);
}

}  // namespace

QString LockHolder::describe() const {
    // A holder with connection 0 means nobody holds the lock, so it reads as an empty text.
    if (connection == 0) return {};
    QStringList parts;
    // A described holder is shown by its own row (the work and pid are not shown); otherwise only
    // what the server's process list gave, plus the connection number, which is always there.
    if (described) {
        if (!computer.isEmpty()) parts << QStringLiteral("počítač ") + computer;
        if (!user.isEmpty()) parts << QStringLiteral("uživatel ") + user;
        if (!program.isEmpty()) parts << QStringLiteral("program ") + program;
        // since is invalid when the server's datetime text did not match the parse format, and is
        // then left out.
        if (since.isValid())
            parts << QStringLiteral("od ") + since.toString(QStringLiteral("d.M.yyyy HH:mm:ss"));
    } else {
        if (!dbHost.isEmpty()) parts << QStringLiteral("z adresy ") + dbHost;
        if (!dbUser.isEmpty()) parts << QStringLiteral("databázový uživatel ") + dbUser;
        parts << QStringLiteral("spojení databáze č. ") + Number(connection);
    }
    return parts.join(QStringLiteral(", "));
}

// serverName_ is computed once here, so every statement below uses the same hashed name.
WorkLock::WorkLock(Connection& connection, const QString& name, const QString& what,
                   const QString& program)
    : connection_(connection),
      name_(name),
      serverName_(serverName(name)),
      what_(what),
      program_(program) {}

WorkLock::~WorkLock() {
    release();
}

// The MD5 hex digest is 32 characters, so the result is always 9 + 32 = 41 characters, within the
// 64 of the zamek column and of the server's lock names, whatever the length of the input.
QString WorkLock::serverName(const QString& name) {
    return QStringLiteral("emailing ") +
           QString::fromLatin1(
               QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Md5).toHex());
}

// Environment variables are tried in turn, the first non-empty one winning; the system account
// name is the last resort and may itself be empty.
QString WorkLock::currentUser() {
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty()) user = qEnvironmentVariable("USERNAME");
    if (user.isEmpty()) user = qEnvironmentVariable("LOGNAME");
    if (user.isEmpty()) user = platform::accountName();
    return user;
}

bool WorkLock::take(int seconds) {
    // taken_ alone is not trusted: after a reconnect the server no longer holds the lock for this
    // connection, so held() checks it.
    if (taken_ && held()) return true;
    taken_ = false;
    const ResultSet rs =
        connection_.select(QStringLiteral("select get_lock(") + Connection::quote(serverName_) +
                           ", " + QString::number(qMax(0, seconds)) + ')');
    // GET_LOCK returns 1 on success, 0 on timeout and NULL on error; only "1" counts as taken.
    if (rs.rowCount() > 0 && rs.value(0, 0) == QLatin1String("1")) {
        taken_ = true;
        // The previous holder is cleared, so holder() does not report a stale holder once this
        // connection has the lock.
        holder_ = {};
        describeSelf();
        return true;
    }
    // The holder writes its row right after it took the lock: a moment is given to it.
    for (int i = 0; i < 10; ++i) {
        // The loop ends as soon as the lock is free or its holder's row is found; otherwise it
        // retries ten times, 100 ms apart, so about one second at most.
        holder_ = holderOf(connection_, name_);
        if (holder_.connection == 0 || holder_.described) break;
        QThread::msleep(100);
    }
    // Connection 0 means the lock was released between the failed GET_LOCK and the look at its
    // holder.
    if (holder_.connection == 0) {
        // Given back meanwhile: one more try.
        const ResultSet again = connection_.select(QStringLiteral("select get_lock(") +
                                                   Connection::quote(serverName_) + ", 0)");
        if (again.rowCount() > 0 && again.value(0, 0) == QLatin1String("1")) {
            taken_ = true;
            describeSelf();
            return true;
        }
        // Another program took it first; holder_ is refreshed so holder() names that one.
        holder_ = holderOf(connection_, name_);
    }
    return false;
}

bool WorkLock::takeBack(int seconds) {
    // A free lock, or one this connection already holds, needs no kill.
    if (take(0)) return true;
    // Only a holder whose row carries this process's instance() is ended; an undescribed holder
    // has an empty instance, which never equals the 32-character id, so it is never killed.
    if (holder_.instance != instance() || holder_.connection == 0) return false;
    try {
        connection_.execute(QStringLiteral("kill connection ") + Number(holder_.connection));
    } catch (const SqlError&) {
        // Ended meanwhile.
    }
    // The kill may take a moment to free the lock on the server, hence the wait of seconds here.
    return take(seconds);
}

bool WorkLock::held() {
    const ResultSet rs =
        connection_.select(QStringLiteral("select is_used_lock(") + Connection::quote(serverName_) +
                           QStringLiteral(") = connection_id()"));
    // IS_USED_LOCK gives the holder's connection id or NULL when free; comparing it with
    // connection_id() yields 1 only for this connection, and NULL or 0 otherwise.
    return rs.rowCount() > 0 && rs.value(0, 0) == QLatin1String("1");
}

void WorkLock::release() {
    if (!taken_) return;
    // taken_ is cleared first, so a second call, such as the destructor's after an explicit
    // release(), does nothing.
    taken_ = false;
    if (!connection_.isOpen()) return;  // the server gave it back with the connection
    try {
        // The row is deleted before the lock is released, so a new holder's row cannot be removed;
        // the spojeni condition also spares a row written by another connection.
        connection_.execute(QStringLiteral("delete from emladr_zamky where zamek = ") +
                            Connection::quote(serverName_) +
                            QStringLiteral(" and spojeni = connection_id()"));
    } catch (const SqlError&) {
        // No table (no right to create it): nothing was written.
    }
    try {
        connection_.select(QStringLiteral("select release_lock(") + Connection::quote(serverName_) +
                           ')');
    } catch (const SqlError&) {
        // A lost connection gave the lock back already.
    }
}

// Closing the connection makes the server drop the lock; the row stays behind, but holderOf()
// matches rows by the holder's connection, so it is not reported later.
void WorkLock::abandon() {
    taken_ = false;
    connection_.close();
}

namespace {

void EnsureTable(Connection& connection) {
    // zamek is the primary key, so each lock name has at most one row and "replace into"
    // overwrites it; beh holds the 32 hex characters of instance().
    connection.execute(
        QStringLiteral("create table if not exists emladr_zamky (\n"
                       "  zamek varchar(64) character set ascii not null primary key,\n"
                       "  spojeni bigint unsigned not null,\n"
                       "  pocitac varchar(255) not null default '',\n"
                       "  uzivatel varchar(255) not null default '',\n"
                       "  program varchar(64) not null default '',\n"
                       "  popis varchar(255) not null default '',\n"
                       "  od datetime not null,\n"
                       "  pid bigint not null default 0,\n"
                       "  beh varchar(40) character set ascii not null default ''\n"
                       ") engine=InnoDB default character set utf8mb4"));
}

}  // namespace

void WorkLock::describeSelf() {
    try {
        EnsureTable(connection_);
        // The texts are cut to the column lengths (255 and 64) so that a strict server mode does
        // not reject the row.
        connection_.execute(
            QStringLiteral("replace into emladr_zamky (zamek, spojeni, pocitac, uzivatel, program, "
                           "popis, od, pid, beh) values (") +
            Connection::quote(serverName_) + QStringLiteral(", connection_id(), ") +
            Connection::quote(QSysInfo::machineHostName().left(255)) + ", " +
            Connection::quote(currentUser().left(255)) + ", " +
            Connection::quote(program_.left(64)) + ", " + Connection::quote(what_.left(255)) +
            QStringLiteral(", now(), ") + QString::number(QCoreApplication::applicationPid()) +
            ", " + Connection::quote(instance()) + ')');
    } catch (const SqlError&) {
        // Without the right to create or write the table the lock works all the same;
        // others learn only the holder's database session.
    }
}

QString WorkLock::instance() {
    // The static local is initialized once, on the first call, so every WorkLock of the process
    // reports the same 16 random bytes as 32 hex characters.
    static const QString id = [] {
        QByteArray bytes(16, '\0');
        QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
        return QString::fromLatin1(bytes.toHex());
    }();
    return id;
}

namespace {
// For example "emailing 0a1b…" becomes "hotovo 0a1b…": the same hash under another prefix, so
// release() never deletes this row.
QString DoneName(const QString& lock) {
    return QStringLiteral("hotovo ") + lock.mid(QStringLiteral("emailing ").size());
}
}  // namespace

bool WorkLock::markDone() {
    try {
        EnsureTable(connection_);
        // Same row as describeSelf() but under the done name, and it stays after the lock is
        // released.
        connection_.execute(
            QStringLiteral("replace into emladr_zamky (zamek, spojeni, pocitac, uzivatel, program, "
                           "popis, od, pid, beh) values (") +
            Connection::quote(DoneName(serverName_)) + QStringLiteral(", connection_id(), ") +
            Connection::quote(QSysInfo::machineHostName().left(255)) + ", " +
            Connection::quote(currentUser().left(255)) + ", " +
            Connection::quote(program_.left(64)) + ", " + Connection::quote(what_.left(255)) +
            QStringLiteral(", now(), ") + QString::number(QCoreApplication::applicationPid()) +
            ", " + Connection::quote(instance()) + ')');
        return true;
    } catch (const SqlError&) {
        return false;
    }
}

LockHolder WorkLock::lastDone(Connection& connection, const QString& name, bool* mine) {
    LockHolder h;
    // mine starts false, so it is false also on an empty result or a missing table.
    if (mine) *mine = false;
    try {
        const ResultSet row = connection.select(
            QStringLiteral("select pocitac, uzivatel, program, popis, od, pid, beh, spojeni from "
                           "emladr_zamky where zamek = ") +
            Connection::quote(DoneName(serverName(name))));
        if (row.rowCount() == 0) return h;
        h.described = true;
        h.computer = row.value(0, 0);
        h.user = row.value(0, 1);
        h.program = row.value(0, 2);
        h.what = row.value(0, 3);
        h.since = QDateTime::fromString(row.value(0, 4), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        h.pid = row.value(0, 5).toLongLong();
        h.connection = row.value(0, 7).toULongLong();
        // The row's beh column is compared with this process's instance(); h.instance itself is
        // not filled here.
        if (mine) *mine = row.value(0, 6) == instance();
    } catch (const SqlError& e) {
        // A missing table means nothing was ever marked; any other SQL error reaches the caller.
        if (e.code() != sqlerror::ER_NO_SUCH_TABLE) throw;
    }
    return h;
}

LockHolder WorkLock::holderOf(Connection& connection, const QString& name) {
    LockHolder h;
    const QString lock = serverName(name);
    const ResultSet used =
        connection.select(QStringLiteral("select is_used_lock(") + Connection::quote(lock) + ')');
    // NULL means the lock is free, and the holder with connection 0 is returned.
    if (used.rowCount() == 0 || used.isNull(0, 0)) return h;
    h.connection = used.value(0, 0).toULongLong();
    try {
        const ResultSet row = connection.select(
            QStringLiteral("select pocitac, uzivatel, program, popis, od, pid, beh from "
                           "emladr_zamky where zamek = ") +
            Connection::quote(lock) + QStringLiteral(" and spojeni = ") + Number(h.connection));
        if (row.rowCount() > 0) {
            h.described = true;
            h.computer = row.value(0, 0);
            h.user = row.value(0, 1);
            h.program = row.value(0, 2);
            h.what = row.value(0, 3);
            h.since = QDateTime::fromString(row.value(0, 4), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            h.pid = row.value(0, 5).toLongLong();
            h.instance = row.value(0, 6);
            return h;
        }
    } catch (const SqlError& e) {
        if (e.code() != sqlerror::ER_NO_SUCH_TABLE) throw;
    }
    // An older program, or one without the right to write the table: its session.
    const ResultSet session = connection.select(
        QStringLiteral("select user, host from information_schema.processlist where id = ") +
        Number(h.connection));
    // The process may have ended meanwhile; dbUser and dbHost then stay empty and describe() shows
    // only the connection number.
    if (session.rowCount() > 0) {
        h.dbUser = session.value(0, 0);
        h.dbHost = session.value(0, 1);
    }
    return h;
}
