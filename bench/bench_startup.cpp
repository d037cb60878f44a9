// Start-up time of the program: from the start of the process until the main window is
// shown on the screen, measured in child processes and compared with a bare Qt program
// that shows one empty window. Prints the medians and their ratio.
//   bench_startup [runs]            (QT_QPA_PLATFORM=offscreen by default)
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "application.h"
#include "forms.h"
#include "helpers.h"
#include "lookandfeel.h"
#include "result.h"
#include "tform1.h"

namespace {

// Milliseconds since this process started (its start time from /proc).
double sinceProcessStart() {
    QFile f(QStringLiteral("/proc/self/stat"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray stat = f.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    const double startTicks = fields.value(19).toDouble();  // field 22 of the whole line
    timespec boot{};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    const double nowMs = boot.tv_sec * 1000.0 + boot.tv_nsec / 1e6;
    return nowMs - startTicks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

int child(int argc, char** argv, bool program) {
    Application app(argc, argv);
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
        bare->show();
        shown = bare.get();
    }
    if (!QTest::qWaitForWindowExposed(shown)) return 1;
    std::printf("%.3f\n", sinceProcessStart());
    if (program) DestroyForms();
    return 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && (qstrcmp(argv[1], "--program") == 0 || qstrcmp(argv[1], "--bare") == 0)) {
        return child(argc, argv, qstrcmp(argv[1], "--program") == 0);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    const int runs = argc >= 2 ? std::max(1, atoi(argv[1])) : 31;
    // Each run starts in an empty folder of its own, without a settings file, as on a new
    // machine (the program writes its settings file when it ends). The bare window and the
    // program take turns, so that what else the machine does at the time weighs on both.
    const QString exe = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath();
    auto run = [&](const char* mode, std::vector<double>& times) {
        QTemporaryDir dir;
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(exe, {QString::fromLatin1(mode)});
        p.waitForFinished(60000);
        bool ok = false;
        const double ms = p.readAllStandardOutput().trimmed().toDouble(&ok);
        if (ok) times.push_back(ms);
    };
    std::vector<double> bareTimes;
    std::vector<double> programTimes;
    for (int i = 0; i < runs; ++i) {
        if (i % 2 == 0) {
            run("--bare", bareTimes);
            run("--program", programTimes);
        } else {
            run("--program", programTimes);
            run("--bare", bareTimes);
        }
    }
    const double bare = median(bareTimes);
    const double program = median(programTimes);
    std::printf("start-up, process start to main window shown (median of %d runs)\n", runs);
    std::printf("  bare Qt window:   %8.1f ms\n", bare);
    std::printf("  hotelemailing:    %8.1f ms\n", program);
    std::printf("  ratio:            %8.2f (goal 1.5 or less)\n", bare > 0 ? program / bare : 0.0);
    bench::printRatio("startup", program, bare, "ms", 1.5);
    return 0;
}
