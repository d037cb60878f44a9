#pragma once
// Whether each address list was reviewed and confirmed in this run of the program.
struct ListConfirmedFlags {
    bool hotel = false;
    bool wellness = false;
    bool ostatni = false;
    bool ostatni2 = false;
};
extern ListConfirmedFlags ListConfirmed;
