#pragma once
// The write-back of "potvrdit": corrected addresses carried back to the resort's table.
#include <QString>
#include <vector>

namespace writeback {

// One write-back: the resort's rows that carry `from` get `to`.
struct WriteBack {
    QString from;
    QString to;
};

// The write-backs in the order found, except that a correction whose new address is
// the old address of another one waits for that one, so that no statement meets an
// address that an earlier statement wrote; corrections that exchange addresses go
// through a temporary address.
std::vector<WriteBack> Plan(const std::vector<WriteBack>& corrections);

}  // namespace writeback
