#pragma once
// Whether each address list was reviewed and confirmed in this run of the program.
struct ListConfirmedFlags {
    bool hotel = false;
    bool wellness = false;
    bool ostatni = false;
    bool ostatni2 = false;
    // The group each imported list was confirmed with: the mailing reads the group field,
    // which both lists share, when it runs.
    int ostatniGroup = 0;
    int ostatni2Group = 0;
};
extern ListConfirmedFlags ListConfirmed;
