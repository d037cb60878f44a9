#pragma once
// Whether each address list was reviewed and confirmed in this run of the program, and why
// a list is not confirmed now, as the main window shows it on its mailing buttons. A
// confirmation covers the list as its table held it when "potvrdit" was pressed: a show of
// a list that builds the table anew, an address file added to it, rows changed in the
// grid, another program's list built into it, and for an imported list another group in
// the group field, each take it away with a sentence for the user saying why.
#include <QString>
#include <map>

#include "listtypes.h"

class ListConfirmation {
public:
    // Nothing confirmed and no reason given: the program's start.
    void reset();

    bool confirmed(const QString& listType) const;
    // The group field's value an imported list was confirmed with (0: all groups).
    int group(const QString& listType) const;
    // Why the list is not confirmed now: the sentence of its loss, or that it has not been
    // confirmed in this run yet.
    QString reason(const QString& listType) const;

    // "potvrdit" confirmed the list (an imported list with the group field's value).
    void confirm(const QString& listType, int group = 0);
    // The list is being shown to be confirmed again: not confirmed meanwhile; the reason
    // stays as it was.
    void withdraw(const QString& listType);
    // The address list window closed without confirming the list: "storno" or its close
    // box, or its build failed.
    void closedUnconfirmed(const QString& listType, bool buildFailed);
    // The address list window built a recipient table anew, added the lines of an address
    // file to it, or wrote rows changed in the grid, while it showed the list shownList:
    // the lists that read the table are no longer the lists the user confirmed.
    void tableChanged(const QString& table, TableChange change, const QString& shownList);
    // The group field of the address list window shows groupNow: an imported list confirmed
    // with another group is confirmed no longer (its campaign would mail another selection).
    void groupShown(int groupNow);
    // Another program built another list in the list's table meanwhile (holder says which
    // and where): the list is confirmed no longer. Gives the reason.
    QString replacedElsewhere(const QString& listType, const QString& table, const QString& holder);

private:
    struct State {
        bool confirmed = false;
        int group = 0;
        QString lost;  // empty: not confirmed in this run yet
    };
    // The list is confirmed no longer, for the reason given (nothing when it was not).
    void lose(const QString& listType, const QString& reason);
    const State* find(const QString& listType) const;
    State* find(const QString& listType);

    std::map<QString, State> states_;
};
