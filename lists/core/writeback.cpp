#include "writeback.h"

#include <QCryptographicHash>
#include <algorithm>

namespace writeback {

std::vector<WriteBack> Plan(const std::vector<WriteBack>& corrections) {
    // Addresses that the database may take for equal (an over-estimate: letter case is
    // ignored), so that an ordering is never missed.
    const auto same = [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) == 0;
    };
    std::vector<WriteBack> pending = corrections;
    std::vector<WriteBack> plan;
    while (!pending.empty()) {
        // The first correction whose new address no other pending correction still replaces.
        auto ready = std::find_if(pending.begin(), pending.end(), [&](const WriteBack& w) {
            return std::none_of(pending.begin(), pending.end(), [&](const WriteBack& other) {
                return &other != &w && same(other.from, w.to);
            });
        });
        if (ready != pending.end()) {
            plan.push_back(*ready);
            pending.erase(ready);
            continue;
        }
        // Nothing is ready: every pending correction waits for another one. Following
        // the waits from the first comes back to a correction met before, which lies on a
        // cycle of corrections that exchange addresses. That one parks its rows under an
        // address of its own and takes its new address once the others are written; this
        // frees the cycle, so every round makes progress.
        std::vector<bool> met(pending.size(), false);
        size_t at = 0;
        while (!met[at]) {
            met[at] = true;
            const WriteBack& w = pending[at];
            const auto blocker =
                std::find_if(pending.begin(), pending.end(),
                             [&](const WriteBack& o) { return &o != &w && same(o.from, w.to); });
            at = size_t(blocker - pending.begin());
        }
        WriteBack& onCycle = pending[at];
        // The same address parks under the same name every time, so that a write-back
        // tried again after a failure finds rows parked by the one before.
        const QString park = QStringLiteral("~potvrdit~") +
                             QString::fromLatin1(QCryptographicHash::hash(onCycle.from.toUtf8(),
                                                                          QCryptographicHash::Sha1)
                                                     .toHex()
                                                     .left(16));
        plan.push_back({onCycle.from, park});
        onCycle.from = park;
    }
    return plan;
}

}  // namespace writeback
