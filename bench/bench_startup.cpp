// Start-up time of the program: from the start of the process (the parent reads the clock
// as it starts the child) until the main window is shown on the screen, measured in child
// processes and compared with a bare Qt program that shows one window with one line of text
// in the toolkit's default face (the first text of a process loads the system's font
// configuration, which any window with text pays for): goal 1.15 or less. Prints the
// medians and their ratio; for information also the same bare window without text.
//   bench_startup [runs]            (QT_QPA_PLATFORM=offscreen by default)
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "application.h"
#include "forms.h"
#include "helpers.h"
#include "lookandfeel.h"
#include "mainwindow.h"
#include "result.h"

namespace {

// CLOCK_MONOTONIC in milliseconds, the same clock in the parent and in its children.
double monotonicMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

// Waits for the window's first exposure (and so its first paint) without the pauses of
// QTest's waiting, which sleeps 10 ms after a pass of the event loop that did not expose
// it (on a real display the exposure comes from the display server later): the event
// loop blocks until the next event, and a timer wakes it now and then.
bool waitUntilExposed(QWidget* widget) {
    QTimer wake;
    wake.start(5);
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const QWindow* window = widget->windowHandle();
        if (window && window->isExposed()) return true;
        if (waited.elapsed() > 60000) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

enum class Shown { Program, Bare, BareWithText };

// `started`: the parent's clock just before it started this process.
int child(int argc, char** argv, Shown what, double started) {
    Application app(argc, argv);
    const bool program = what == Shown::Program;
    QWidget* shown = nullptr;
    std::unique_ptr<QWidget> bare;
    if (program) {
        // The program's folder is the child's empty working folder: no settings file.
        // Then as the program's main() starts.
        SetAppDirForTesting(QDir::currentPath());
        SetupLookAndFeel();
        StartForms();
        shown = Form1;
    } else {
        bare = std::make_unique<QWidget>();
        bare->resize(680, 154);
        if (what == Shown::BareWithText) {
            (new QLabel(QStringLiteral("Emailing Hotel a wellness a ostatní"), bare.get()))
                ->move(8, 8);
        }
        bare->show();
        shown = bare.get();
    }
    if (!waitUntilExposed(shown)) return 1;
    // With a decimal point whatever the locale (the application set the C library's).
    const QByteArray ms = QByteArray::number(monotonicMs() - started, 'f', 3) + '\n';
    std::fwrite(ms.constData(), 1, std::size_t(ms.size()), stdout);
    if (program) DestroyForms();
    return 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2) {
        const double started = argc >= 3 ? QByteArray(argv[2]).toDouble() : monotonicMs();
        if (qstrcmp(argv[1], "--program") == 0) return child(argc, argv, Shown::Program, started);
        if (qstrcmp(argv[1], "--bare") == 0) return child(argc, argv, Shown::Bare, started);
        if (qstrcmp(argv[1], "--bare-text") == 0) {
            return child(argc, argv, Shown::BareWithText, started);
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    const int runs = argc >= 2 ? std::max(1, atoi(argv[1])) : 31;
    // Each run starts in an empty folder of its own, without a settings file, as on a new
    // machine (the program writes its settings file when it ends). The three windows take
    // turns, so that what else the machine does at the time weighs on each of them.
    const QString exe = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath();
    auto run = [&](const char* mode, std::vector<double>& times) {
        QTemporaryDir dir;
        QProcess p;
        p.setWorkingDirectory(dir.path());
        // The clock is read here and handed over, not the child's start time taken
        // from /proc: that counts in clock ticks (10 ms), a bias of some 5 ms on
        // every run, which made both times longer and their ratio smaller.
        p.start(exe, {QString::fromLatin1(mode), QString::number(monotonicMs(), 'f', 3)});
        p.waitForFinished(60000);
        bool ok = false;
        const double ms = p.readAllStandardOutput().trimmed().toDouble(&ok);
        if (ok) times.push_back(ms);
    };
    std::vector<double> bareTimes;
    std::vector<double> textTimes;
    std::vector<double> programTimes;
    for (int i = 0; i < runs; ++i) {
        if (i % 2 == 0) {
            run("--bare", bareTimes);
            run("--program", programTimes);
            run("--bare-text", textTimes);
        } else {
            run("--bare-text", textTimes);
            run("--program", programTimes);
            run("--bare", bareTimes);
        }
    }
    const double bare = median(bareTimes);
    const double text = median(textTimes);
    const double program = median(programTimes);
    std::printf("start-up, process start to main window shown (median of %d runs)\n", runs);
    std::printf("  bare Qt window:   %8.1f ms\n", bare);
    std::printf("  with one text:    %8.1f ms (ratio %.2f to the bare window)\n", text,
                bare > 0 ? text / bare : 0.0);
    std::printf(
        "  hotelemailing:    %8.1f ms (ratio %.2f to the window with one text, goal 1.15 "
        "or less; %.2f to the bare window)\n",
        program, text > 0 ? program / text : 0.0, bare > 0 ? program / bare : 0.0);
    // Any window with text pays for the first load of the font configuration: the program
    // is measured against the window with one line of text.
    bench::printRatio("startup", program, text, "ms", 1.15);
    return 0;
}
