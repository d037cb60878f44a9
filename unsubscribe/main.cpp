// emailing-odhlaseni: the unsubscribe service (see service.h); runs until SIGTERM or SIGINT.
#include <QStringList>
#include <csignal>
#include <cstdio>

#include "service.h"
#include "servicesettings.h"

// Parses the command line and runs the service until SIGTERM or SIGINT arrives. It exits 0 after
// help or a clean stop, 2 on bad arguments (the error, then usage, on stderr) and 3 when the
// service fails to start. The signals are blocked before the service is built, so sigwait receives
// them and stop runs here. SIGPIPE is ignored, so a write to a closed client socket fails instead
// of ending the process.
int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    QString error;
    bool help = false;
    const auto settings = unsubscribe::parseArguments(arguments, &error, &help);
    if (help) {
        std::fputs(unsubscribe::usage().toUtf8().constData(), stdout);
        return 0;
    }
    if (!settings) {
        std::fputs(
            ("emailing-odhlaseni: " + error + "\n\n" + unsubscribe::usage()).toUtf8().constData(),
            stderr);
        return 2;
    }
    // The threads started below keep these signals blocked; this one waits for them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    unsubscribe::Service service(*settings);
    if (!service.start(&error)) {
        std::fputs(("emailing-odhlaseni: " + error + "\n").toUtf8().constData(), stderr);
        return 3;
    }
    std::fprintf(stderr, "emailing-odhlaseni: naslouchá na %s:%d\n",
                 settings->address.toUtf8().constData(), service.port());
    std::fflush(stderr);
    int signal = 0;
    sigwait(&stopSignals, &signal);
    service.stop();
    return 0;
}
