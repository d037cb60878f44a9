#include "helpers.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QThread>
#include <cerrno>
#include <vector>

extern char** environ;

QString PadLeft(const QString& text, QChar fill, int minLength) {
    if (text.size() >= minLength) return text;
    return QString(minLength - text.size(), fill) + text;
}

QString TrimBlanks(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= u' ') ++begin;
    while (end > begin && text[end - 1].unicode() <= u' ') --end;
    return text.mid(begin, end - begin);
}

QString SplitFirst(QString& text, QChar separator) {
    const qsizetype at = text.indexOf(separator);
    if (at < 0) {
        QString all = text;
        text.clear();
        return all;
    }
    QString first = text.left(at);
    text = text.mid(at + 1);
    return first;
}

int FieldCount(const QString& text, QChar separator) {
    QString copy = text;
    int count = 0;
    while (!copy.isEmpty()) {
        SplitFirst(copy, separator);
        ++count;
    }
    return count;
}

QString NthField(const QString& text, QChar separator, int n) {
    QString result;
    int field = 0;
    for (QChar c : text) {
        if (field > n) break;
        if (c == separator) {
            ++field;
        } else if (field == n) {
            result += c;
        }
    }
    return result;
}

namespace {
QString& appDirOverride() {
    static QString dir;
    return dir;
}
}  // namespace

QString AppDir() {
    QString dir =
        appDirOverride().isEmpty() ? QCoreApplication::applicationDirPath() : appDirOverride();
    dir = QDir::toNativeSeparators(dir);
    if (!dir.endsWith(QDir::separator())) dir += QDir::separator();
    return dir;
}

void SetAppDirForTesting(const QString& dir) { appDirOverride() = dir; }

QStringList SplitCommandLine(const QString& s) {
    QStringList out;
    const qsizetype n = s.size();
    qsizetype i = 0;
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (i < n && blank(s[i])) ++i;
    if (i >= n) return out;
    // The program name: up to the closing quote, or up to the first blank.
    QString program;
    if (s[i] == u'"') {
        ++i;
        while (i < n && s[i] != u'"') program += s[i++];
        if (i < n) ++i;
    } else {
        while (i < n && !blank(s[i])) program += s[i++];
    }
    out << program;
    for (;;) {
        while (i < n && blank(s[i])) ++i;
        if (i >= n) break;
        QString arg;
        bool quoted = false;
        while (i < n) {
            const QChar c = s[i];
            if (!quoted && blank(c)) break;
            if (c == u'\\') {
                qsizetype k = 0;
                while (i < n && s[i] == u'\\') {
                    ++k;
                    ++i;
                }
                if (i < n && s[i] == u'"') {
                    arg += QString(k / 2, u'\\');
                    if (k % 2 == 1) {
                        arg += u'"';
                        ++i;
                    }
                } else {
                    arg += QString(k, u'\\');
                }
            } else if (c == u'"') {
                if (quoted && i + 1 < n && s[i + 1] == u'"') {
                    arg += u'"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += c;
                ++i;
            }
        }
        out << arg;
    }
    return out;
}

namespace {
int ExitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}
}  // namespace

namespace {

// The last lines (at most count, blank ones left out) of what the program wrote to its
// standard error, read from the end of the file that caught it.
QStringList LastLines(int fd, int count) {
    const off_t size = lseek(fd, 0, SEEK_END);
    if (size <= 0 || count <= 0) return {};
    const off_t from = size > 16384 ? size - 16384 : 0;
    QByteArray bytes(qsizetype(size - from), '\0');
    const ssize_t got = pread(fd, bytes.data(), std::size_t(bytes.size()), from);
    if (got <= 0) return {};
    bytes.truncate(qsizetype(got));
    QStringList lines;
    for (const QByteArray& line : bytes.split('\n')) {
        const QString text = QString::fromLocal8Bit(line).trimmed();
        if (!text.isEmpty()) lines << text;
    }
    // A line cut by the start of the window read is left out.
    if (from > 0 && !lines.isEmpty()) lines.removeFirst();
    return lines.mid(qMax<qsizetype>(0, lines.size() - count));
}

// Passes what the program wrote to its standard error on to ours.
void PassOn(int fd) {
    char buffer[4096];
    off_t at = 0;
    for (;;) {
        const ssize_t got = pread(fd, buffer, sizeof buffer, at);
        if (got <= 0) return;
        at += got;
        for (ssize_t done = 0; done < got;) {
            const ssize_t n = write(STDERR_FILENO, buffer + done, std::size_t(got - done));
            if (n <= 0) return;
            done += n;
        }
    }
}

}  // namespace

bool RunAndWait(const QString& commandLine, bool hidden, bool wait,
                const std::function<void()>& whileWaiting, int* exitCode, RunDetails* details) {
    Q_UNUSED(hidden);  // a started program has no window of ours to hide here
    if (exitCode) *exitCode = -1;
    if (details) {
        details->pid = -1;
        details->errorTail.clear();
    }
    const QStringList args = SplitCommandLine(commandLine);
    if (args.isEmpty() || args.first().isEmpty()) return false;
    std::vector<QByteArray> bytes;
    bytes.reserve(std::size_t(args.size()));
    for (const QString& a : args) bytes.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& b : bytes) argv.push_back(b.data());
    argv.push_back(nullptr);

    // The program's standard error goes to a file of its own (unlinked at once), read
    // after it ended: a pipe would stop a program that writes much while nobody reads.
    int errorFd = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (details && wait) {
        QByteArray name = QFile::encodeName(QDir::tempPath()) + "/emailing-stderr-XXXXXX";
        errorFd = mkostemp(name.data(), O_CLOEXEC);
        if (errorFd >= 0) {
            unlink(name.constData());
            posix_spawn_file_actions_adddup2(&actions, errorFd, STDERR_FILENO);
        }
    }
    const auto closeError = qScopeGuard([&] {
        posix_spawn_file_actions_destroy(&actions);
        if (errorFd >= 0) close(errorFd);
    });

    pid_t pid = 0;
    const char* program = bytes.front().constData();
    int rc = bytes.front().contains('/')
                 ? posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ)
                 : posix_spawnp(&pid, program, &actions, nullptr, argv.data(), environ);
    if (rc != 0) return false;
    if (!wait) {
        // Nobody waits for it: reap it in the background so it leaves no zombie.
        QThread* reaper = QThread::create([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        });
        QObject::connect(reaper, &QThread::finished, reaper, &QObject::deleteLater);
        reaper->start();
        return true;
    }
    if (details) details->pid = pid;
    int status = 0;
    pid_t r = 0;
    if (!whileWaiting) {
        while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
    } else {
        for (;;) {
            r = waitpid(pid, &status, WNOHANG);
            if (r == pid || (r < 0 && errno != EINTR)) break;
            whileWaiting();
            usleep(50 * 1000);
        }
    }
    if (exitCode && r == pid) *exitCode = ExitCodeOf(status);
    if (details && errorFd >= 0) {
        details->errorTail = LastLines(errorFd, details->errorLines);
        PassOn(errorFd);
    }
    return true;
}

bool IsValidEmail(const QString& address) {
    bool atSeen = false;
    bool dotAfterAt = false;
    for (QChar c : address) {
        const char16_t u = c.unicode();
        if (u == u'@') {
            if (atSeen) return false;
            atSeen = true;
            continue;
        }
        if (u == u'.' && atSeen) {
            dotAfterAt = true;
            continue;
        }
        const bool allowed = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') ||
                             (u >= u'0' && u <= u'9') || u == u'-' || u == u'.' || u == u'_';
        if (!allowed) return false;
    }
    if (!dotAfterAt) return false;
    if (address.endsWith(u'.')) return false;
    return true;
}
