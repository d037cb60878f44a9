#pragma once
// A program started by a benchmark in a folder, its output thrown away, waited for with
// its own peak resident memory.
//
// The peak is the child's VmHWM in /proc/<pid>/status, read when the child is about to
// end: a thread of the benchmark starts it, attaches to it with ptrace and stops it at its
// exit event, where its memory is still there (once it is a zombie, its status has no
// VmHWM any more). wait4's ru_maxrss is no measure of it: exec records the peak of the
// memory it replaces, which for a child of posix_spawn is the benchmark's own, so that a
// child smaller than the benchmark reports the benchmark's size.
//
// The thread that attaches is the one that must answer the child's stops, so it starts
// the child and waits for it; it lets every signal through as it came.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

extern char** environ;

namespace bench {

// The VmHWM line of /proc/<pid>/status in kB; -1 when there is none.
inline long peakResidentKb(pid_t pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            bool ok = false;
            const long kb = line.mid(6).trimmed().split(' ').value(0).toLong(&ok);
            return ok ? kb : -1;
        }
    }
    return -1;
}

class Child {
public:
    // Starts `program` with `args` in `dir`; `error` is set when it could not be started
    // or watched.
    explicit Child(const QString& program, const QStringList& args, const QString& dir) {
        std::promise<pid_t> started;
        std::future<pid_t> pid = started.get_future();
        watcher_ = std::thread([this, program, args, dir, started = std::move(started)]() mutable {
            run(program, args, dir, started);
        });
        pid_ = pid.get();
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (watcher_.joinable()) {
            kill();
            watcher_.join();
        }
    }

    // True when the child runs under watch.
    bool started() const { return pid_ > 0; }
    QString error() const { return error_; }

    void kill() {
        if (pid_ > 0) ::kill(pid_, SIGKILL);
    }

    // Waits for the end; gives the child's peak resident memory in MB (0 when it ended
    // without its exit event, e.g. killed).
    double wait() {
        if (watcher_.joinable()) watcher_.join();
        return peakKb_ > 0 ? double(peakKb_) / 1024.0 : 0.0;
    }

private:
    void run(const QString& program, const QStringList& args, const QString& dir,
             std::promise<pid_t>& started) {
        std::vector<QByteArray> bytes{QFile::encodeName(program)};
        for (const QString& a : args) bytes.push_back(a.toUtf8());
        std::vector<char*> argv;
        for (QByteArray& b : bytes) argv.push_back(b.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const QByteArray where = QFile::encodeName(dir);
        posix_spawn_file_actions_addchdir_np(&actions, where.constData());
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            error_ = QStringLiteral("cannot start %1: %2").arg(program, strerror(spawned));
            started.set_value(0);
            return;
        }
        if (ptrace(PTRACE_SEIZE, pid, nullptr, PTRACE_O_TRACEEXIT) != 0) {
            error_ = QStringLiteral("cannot watch %1 (ptrace): %2").arg(program, strerror(errno));
            ::kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            started.set_value(0);
            return;
        }
        started.set_value(pid);
        for (;;) {
            int status = 0;
            if (waitpid(pid, &status, 0) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (WIFEXITED(status) || WIFSIGNALED(status)) return;
            if (!WIFSTOPPED(status)) continue;
            const int event = status >> 16;
            int pass = 0;
            if (event == PTRACE_EVENT_EXIT)
                peakKb_ = peakResidentKb(pid);
            else if (event == 0)
                pass = WSTOPSIG(status);  // a signal on its way to the child
            // A group stop (PTRACE_EVENT_STOP) is let go on at once.
            ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(long(pass)));
        }
    }

    std::thread watcher_;
    pid_t pid_ = 0;
    long peakKb_ = 0;
    QString error_;
};

}  // namespace bench
