/*
 * Holds the process-wide stop state: two atomic flags and the path of the stop file. A signal
 * (through the platform hook) and requestStop set g_signalled. stopRequested also looks for the
 * stop file on each call and latches g_stopFileSeen once it exists, so removing the file later
 * does not cancel the stop. sleepUntil polls both, and a fatal flag, in steps of at most 50 ms.
 */
#include "stop.h"

#include <QFileInfo>
#include <algorithm>
#include <thread>

#include "platform.h"

namespace mailer {

namespace {

std::atomic<bool> g_signalled{false};
std::atomic<bool> g_stopFileSeen{false};
// A plain QString read by stopRequested from any thread, which relies on setStopFile running
// before any thread starts.
QString g_stopFile;

// Called in a signal handler's place: it only sets the flag.
void onStopSignal() {
    g_signalled.store(true);
}

}  // namespace

void installSignalHandlers() {
    platform::onStopRequest(&onStopSignal);
    platform::ignoreBrokenConnections();
}

void requestStop() {
    g_signalled.store(true);
}

bool stopRequested() {
    if (g_signalled.load() || g_stopFileSeen.load()) return true;
    // With no stop file set, only the flags count.
    if (!g_stopFile.isEmpty() && QFileInfo::exists(g_stopFile)) {
        g_stopFileSeen.store(true);
        return true;
    }
    return false;
}

void setStopFile(const QString& path) {
    g_stopFile = path;
}

bool stoppedByFile() {
    return g_stopFileSeen.load();
}

// Sleeps in short steps; false when a stop was asked for meanwhile.
bool sleepUntil(std::chrono::steady_clock::time_point until, const std::atomic<bool>& fatal) {
    while (std::chrono::steady_clock::now() < until) {
        if (stopRequested() || fatal.load()) return false;
        // The step is capped at 50 ms. For example, 120 ms left sleeps 50, 50, then 20 ms,
        // checking the flags before each step.
        const auto step = std::min<std::chrono::steady_clock::duration>(
            until - std::chrono::steady_clock::now(), std::chrono::milliseconds(50));
        if (step > std::chrono::steady_clock::duration::zero()) std::this_thread::sleep_for(step);
    }
    // The last check catches a stop or fatal flag set during the final sleep.
    return !stopRequested() && !fatal.load();
}

}  // namespace mailer
