#pragma once
// Whether each address list was reviewed and confirmed in this run of the program, and
// why a list is not confirmed now.
#include <QString>

struct ListConfirmedFlags {
    bool hotel = false;
    bool wellness = false;
    bool ostatni = false;
    bool ostatni2 = false;
    // The group each imported list was confirmed with: the mailing reads the group field,
    // which both lists share, when it runs.
    int ostatniGroup = 0;
    int ostatni2Group = 0;
    // Why the list is not confirmed (a sentence for the user); empty: it has not been
    // confirmed in this run yet.
    QString hotelLost;
    QString wellnessLost;
    QString ostatniLost;
    QString ostatni2Lost;
};
extern ListConfirmedFlags ListConfirmed;
