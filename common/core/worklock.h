#pragma once
// Work that only one program at a time may do on the database, whichever computer it
// runs on: a run of one campaign (the mailer), the list in one recipient table (the
// window program). The lock is the server's own named lock (GET_LOCK), held by one
// connection: the server releases it when that connection ends, so a program that died
// holds nothing. Who holds a lock (computer, user, program, since when) is written beside
// it in the table emladr_zamky, so that the next one can be told.
#include <QDateTime>
#include <QString>

class Connection;

// Who holds a lock, as far as it is known.
struct LockHolder {
    bool described = false;  // the holder wrote its row in emladr_zamky
    QString computer;
    QString user;     // the user of the computer
    QString program;  // "emailing", "hotelemailing"
    QString what;     // the work, in words
    QDateTime since;
    qint64 pid = 0;
    quint64 connection = 0;  // the holder's database connection
    QString instance;        // the holder's run (WorkLock::instance()), when described
    QString dbUser;          // from the server's process list, when not described
    QString dbHost;

    // "počítač PC-RECEPCE, uživatel eva, program emailing, od 13.12.2026 14:05:09"
    QString describe() const;
};

class WorkLock {
public:
    // `name`: what the lock guards, any text (it is hashed into the server's lock name);
    // `what`: the work in words, for others to read; `program`: this program's name.
    WorkLock(Connection& connection, const QString& name, const QString& what,
             const QString& program);
    ~WorkLock();
    WorkLock(const WorkLock&) = delete;
    WorkLock& operator=(const WorkLock&) = delete;

    // Takes the lock, waiting at most `seconds` for it; true when this connection holds
    // it (also when it held it already). On false, holder() tells who has it. Throws
    // SqlError.
    bool take(int seconds = 0);
    // take() after this connection was opened anew: a holder that is this run's own
    // earlier connection (broken off, the server not yet aware of it) is ended first.
    bool takeBack(int seconds = 5);
    // The connection that holds the lock.
    Connection& connection() { return connection_; }
    // Who held the lock when take() last failed.
    const LockHolder& holder() const { return holder_; }
    // Asks the server whether this connection still holds the lock (a connection that
    // was opened anew holds nothing). Throws SqlError.
    bool held();
    // Gives the lock back; nothing when it is not held. Never throws.
    void release();
    // Leaves the lock to end with the connection (closed here), without a statement to
    // the server: for a stop, when the server may not answer.
    void abandon();

    // The server's name of the lock (at most 64 characters).
    static QString serverName(const QString& name);
    // Who holds the lock of that name now; empty (connection 0) when nobody does.
    static LockHolder holderOf(Connection& connection, const QString& name);
    // The user of this computer, as the system names them.
    static QString currentUser();
    // This program's run: a random text, the same for the whole process.
    static QString instance();

    // What the work left behind (a list built in a table) is marked as this run's, so
    // that a later look can tell whether another program replaced it meanwhile (when the
    // lock was not held in between). Never throws; false when it could not be marked.
    bool markDone();
    // Who marked the work's result last; empty (no connection, not described) when
    // nobody did or the table is missing. `mine` tells whether it was this run. Throws
    // SqlError.
    static LockHolder lastDone(Connection& connection, const QString& name, bool* mine);

private:
    void describeSelf();

    Connection& connection_;
    QString name_;
    QString serverName_;
    QString what_;
    QString program_;
    bool taken_ = false;
    LockHolder holder_;
};
