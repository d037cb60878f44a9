#pragma once
// The recipient tables that this program works on (the table of a list:
// listtype::TableOf). Two programs over one database (two computers at reception) share the tables
// emladr, emladr_ost and emladr_ost2: one that rebuilds a table while the other confirms or mails
// the list in it would replace that list without a word. So a program holds a table while it
// builds and reviews a list in it (until the address list window closes) and while it mails it;
// another program is told who holds it. A list merely confirmed holds nothing: it is marked as
// this program's, and the program looks now and then (look()) and before mailing (check())
// whether another one took the table or built another list in it meanwhile. The lock is the
// server's (see WorkLock): a program that died holds nothing.
//
// On a Galera cluster each node has its own named locks: the table is also claimed by a
// row that replicates (WorkClaim), kept alive by a heartbeat while the table is held. A
// holder whose heartbeat fell silent (a computer without power) is taken over only when
// asked for (takeOver()), after the user agreed; silentHolder() tells who it was.
#include <QString>
#include <atomic>
#include <map>
#include <memory>
#include <set>

#include "workclaim.h"
#include "worklock.h"

class Connection;

class ListLocks {
public:
    explicit ListLocks(Connection& connection);
    ~ListLocks();
    ListLocks(const ListLocks&) = delete;
    ListLocks& operator=(const ListLocks&) = delete;

    // The server the connection speaks to (ClaimServer::of): on a Galera node the tables
    // are claimed across the cluster. Until it is set, the named lock alone holds them.
    void setServer(const ClaimServer& server) { server_ = server; }
    const ClaimServer& server() const { return server_; }

    // Takes the table for this program; false when another program holds it (holder()
    // says who, silentHolder() whether it fell silent). Throws SqlError.
    bool take(const QString& table);
    // take(), and a holder silent for longer than the silence limit is taken over: its
    // claim replaced, its database session ended where this server has it. Throws
    // SqlError.
    bool takeOver(const QString& table);
    // The holder found by the last take() that failed, when its heartbeat had been silent
    // for longer than the silence limit (present false otherwise).
    const ClaimHolder& silentHolder() const { return silent_; }
    // Whether the table held by this program was taken over by another one meanwhile
    // (its heartbeat found the claim another's).
    bool lost(const QString& table) const;
    // Gives the table up (nothing when it is not held). Never throws.
    void release(const QString& table);
    // Marks the list now in the table as this program's. Never throws.
    void markBuilt(const QString& table);

    enum class State {
        Ours,         // the list is the one this program built; the table is held again
        HeldByOther,  // another program works on the table now
        Replaced,     // another program built another list in the table meanwhile
    };
    // Whether the list in the table is still the one this program built, taking the table
    // again when it is free. Throws SqlError.
    State check(const QString& table);
    // The same question without taking the table: for a look every few seconds at a list
    // that is confirmed but not held (another program may take the table meanwhile).
    // HeldByOther also while another program builds a list in it. Throws SqlError.
    State look(const QString& table);
    // Who held or replaced the table at the last take(), check() or look() that failed.
    const LockHolder& holder() const { return holder_; }

private:
    // A table's claim on a cluster, with its heartbeat while the table is held.
    struct Claimed {
        std::unique_ptr<WorkClaim> claim;
        std::unique_ptr<ClaimHeartbeat> heartbeat;
        std::shared_ptr<std::atomic<bool>> lost = std::make_shared<std::atomic<bool>>(false);
    };

    WorkLock& lockOf(const QString& table);
    bool takeTable(const QString& table, bool overSilent);
    // The claim's row of the table, as a holder to be told; present false without one.
    ClaimHolder claimRow(const QString& table);
    void stopHeartbeat(const QString& table, bool release);

    Connection& connection_;
    ClaimServer server_;
    std::map<QString, std::unique_ptr<WorkLock>> locks_;
    std::map<QString, Claimed> claims_;
    LockHolder holder_;
    ClaimHolder silent_;
    std::set<QString> held_;  // the tables this program holds now
};
