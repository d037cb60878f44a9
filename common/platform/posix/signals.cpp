// Requests to end the program on a POSIX system: signals.
#include <signal.h>

#include <atomic>

#include "platform.h"

namespace platform {

namespace {

std::atomic<void (*)()> g_stopHandler{nullptr};

extern "C" void onStopSignal(int) {
    if (const auto handler = g_stopHandler.load()) handler();
}

}  // namespace

void onStopRequest(void (*handler)()) {
    g_stopHandler.store(handler);
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

void ignoreBrokenConnections() {
    signal(SIGPIPE, SIG_IGN);
}

}  // namespace platform
