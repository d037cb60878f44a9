#pragma once
// Work that would hold the user interface still (a long statement, a list built on a
// resort with years of data) runs on a thread of its own while the calling thread keeps
// its event loop going: windows repaint and timers run, so busy indicators turn. Input
// waits until the work has ended, as during a modal wait.
#include <functional>

// Runs `work` on a thread of its own and returns when it has ended, rethrowing what it
// threw. Meanwhile the calling thread processes every event but input, and runs `every`
// (when given) each `intervalMs`. The work touches no widget, and the calling thread
// leaves alone what the work uses (its database connection) until the work has ended.
void RunBeside(const std::function<void()>& work, const std::function<void()>& every = {},
               int intervalMs = 250);
