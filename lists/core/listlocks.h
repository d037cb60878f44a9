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
#include <QString>
#include <map>
#include <memory>
#include <set>

#include "worklock.h"

class Connection;

class ListLocks {
public:
    explicit ListLocks(Connection& connection);
    ~ListLocks();
    ListLocks(const ListLocks&) = delete;
    ListLocks& operator=(const ListLocks&) = delete;

    // Takes the table for this program; false when another program holds it (holder()
    // says who). Throws SqlError.
    bool take(const QString& table);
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
    WorkLock& lockOf(const QString& table);

    Connection& connection_;
    std::map<QString, std::unique_ptr<WorkLock>> locks_;
    LockHolder holder_;
    std::set<QString> held_;  // the tables this program holds now
};
