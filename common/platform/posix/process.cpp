// Programs started by this one, on a POSIX system: posix_spawn and waitpid.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QThread>
#include <cerrno>
#include <vector>

#include "platform.h"

extern char** environ;

namespace platform {

namespace {

int exitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A signal gives 128 plus its number, so SIGKILL (9) yields 137; a stopped or otherwise
    // unknown status yields -1.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

struct ChildProcess::Data {
    pid_t pid = -1;
    // The unlinked file that catches the program's standard error, -1 without one.
    int errorFd = -1;

    ~Data() {
        if (errorFd >= 0) ::close(errorFd);
    }
};

ChildProcess::ChildProcess() : d_(std::make_unique<Data>()) {}

ChildProcess::~ChildProcess() = default;

bool ChildProcess::start(const QStringList& args, bool catchErrorOutput) {
    // An empty list or an empty program name cannot be started, and pid stays -1.
    if (args.isEmpty() || args.first().isEmpty()) return false;
    std::vector<QByteArray> bytes;
    bytes.reserve(std::size_t(args.size()));
    // The QByteArrays in bytes own the encoded arguments, so the char pointers in argv stay valid
    // until the spawn below.
    for (const QString& a : args) bytes.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& b : bytes) argv.push_back(b.data());
    // exec-style argument arrays must end with a null pointer.
    argv.push_back(nullptr);

    // The standard error goes to a file of its own (unlinked at once), read after the
    // program ended: a pipe would stop a program that writes much while nobody reads.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file is created only once per object; when mkostemp fails, the child keeps this
    // program's standard error.
    if (catchErrorOutput && d_->errorFd < 0) {
        QByteArray name = QFile::encodeName(QDir::tempPath()) + "/emailing-stderr-XXXXXX";
        d_->errorFd = ::mkostemp(name.data(), O_CLOEXEC);
        if (d_->errorFd >= 0) {
            ::unlink(name.constData());
            // dup2 onto descriptor 2 clears close-on-exec for the copy, so the child keeps the
            // file while this program's own descriptor stays out of other children.
            posix_spawn_file_actions_adddup2(&actions, d_->errorFd, STDERR_FILENO);
        }
    }
    pid_t pid = 0;
    const char* program = bytes.front().constData();
    // A name with a slash is used as a path; otherwise posix_spawnp searches PATH.
    const int rc = bytes.front().contains('/')
                       ? posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ)
                       : posix_spawnp(&pid, program, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // On failure pid stays -1, so wait() and poll() report the program as lost.
    if (rc != 0) return false;
    d_->pid = pid;
    return true;
}

qint64 ChildProcess::pid() const {
    return d_->pid;
}

std::optional<int> ChildProcess::wait() {
    int status = 0;
    pid_t r = 0;
    // waitpid is retried while a signal interrupts it.
    while ((r = ::waitpid(d_->pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // Any other failure, for example when poll() or detach() already reaped the child, gives no
    // exit code.
    if (r != d_->pid) return std::nullopt;
    return exitCodeOf(status);
}

ChildProcess::State ChildProcess::poll(int* exitCode) {
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs.
    const pid_t r = ::waitpid(d_->pid, &status, WNOHANG);
    if (r == d_->pid) {
        if (exitCode) *exitCode = exitCodeOf(status);
        return State::Ended;
    }
    // An interruption is reported as Running so the caller simply polls again.
    if (r < 0 && errno != EINTR) return State::Lost;
    return State::Running;
}

void ChildProcess::detach() {
    const pid_t pid = d_->pid;
    if (pid <= 0) return;
    // The thread blocks in waitpid until the child ends, so it leaves no zombie behind.
    QThread* reaper = QThread::create([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    });
    // The thread object deletes itself after it finished.
    QObject::connect(reaper, &QThread::finished, reaper, &QObject::deleteLater);
    reaper->start();
}

QByteArray ChildProcess::errorOutputTail(qint64 maxBytes, bool* cut) const {
    if (cut) *cut = false;
    const int fd = d_->errorFd;
    if (fd < 0) return {};
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size <= 0) return {};
    // For example size 10000 and maxBytes 4096 give from 5904, and cut becomes true.
    const off_t from = size > maxBytes ? size - off_t(maxBytes) : 0;
    QByteArray bytes(qsizetype(size - from), '\0');
    // pread reads at the given offset, independent of the descriptor's current position.
    const ssize_t got = ::pread(fd, bytes.data(), std::size_t(bytes.size()), from);
    if (got <= 0) return {};
    bytes.truncate(qsizetype(got));
    if (cut) *cut = from > 0;
    return bytes;
}

void ChildProcess::passErrorOutputOn() const {
    const int fd = d_->errorFd;
    if (fd < 0) return;
    char buffer[4096];
    off_t at = 0;
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
        // The copy ends at the end of the file, on a read failure, or below when writing to the
        // standard error fails.
        if (got <= 0) return;
        at += got;
        for (ssize_t done = 0; done < got;) {
            const ssize_t n = ::write(STDERR_FILENO, buffer + done, std::size_t(got - done));
            if (n <= 0) return;
            done += n;
        }
    }
}

}  // namespace platform
