/*
 * Gathers small helpers: splitting text into fields, locating the program's folders and its data
 * folder, finding the installed mailer, and starting another program. RunAndWait splits its
 * command line with SplitCommandLine and starts it through platform::ChildProcess. It then either
 * detaches the process or waits, polling when a callback must run meanwhile, and finally reads the
 * tail of the caught standard error with LastLines. DataDir chooses between AppDir and UserDataDir
 * through KeepsFilesInOwnFolder.
 */
#include "helpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <chrono>
#include <optional>
#include <thread>

#include "mailercontract.h"
#include "platform.h"

QString PadLeft(const QString& text, QChar fill, int minLength) {
    if (text.size() >= minLength) return text;
    return QString(minLength - text.size(), fill) + text;
}

// Every character at or below the space, control characters included, counts as blank; an
// all-blank text gives an empty result.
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

// Counts by repeated SplitFirst. "a;b" gives 2, and a trailing separator adds no field ("a;" gives
// 1). A leading separator counts its empty field (";a" gives 2), and an empty text gives 0.
int FieldCount(const QString& text, QChar separator) {
    QString copy = text;
    int count = 0;
    while (!copy.isEmpty()) {
        SplitFirst(copy, separator);
        ++count;
    }
    return count;
}

// Counts separators while scanning, copies only the characters of field n and stops once past it:
// "a;b;c" with n 1 gives "b".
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

bool KeepsFilesInOwnFolder(const QString& dir, const QString& account) {
    const QFileInfo info(dir);
    if (!info.isDir()) return false;
    const QString path = info.canonicalFilePath();
    // The comparison uses the canonical path, so a symlink into /usr counts as /usr.
    if (path == QLatin1String("/usr") || path.startsWith(QLatin1String("/usr/"))) return false;
    const QFile::Permissions mode = info.permissions();
    // When the account owns the folder, only the owner's write bit decides, even if the group or
    // others may write there.
    if (!account.isEmpty() && info.owner() == account) return mode.testFlag(QFile::WriteOwner);
    if (mode.testFlag(QFile::WriteOther)) return true;
    // Whether the user belongs to the folder's group the system's own check tells; the
    // group's write bit comes first, so that root's right to write everywhere does not
    // make a folder without it the user's.
    return mode.testFlag(QFile::WriteGroup) && info.isWritable();
}

QString UserDataDir() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dir.isEmpty()) dir = QDir::homePath() + QStringLiteral("/.local/share");
    dir = QDir::toNativeSeparators(QDir::cleanPath(dir + QStringLiteral("/emailing")));
    return dir + QDir::separator();
}

QString DataDir() {
    const QString own = AppDir();
    return KeepsFilesInOwnFolder(own, platform::accountName()) ? own : UserDataDir();
}

QString InstalledMailer() {
    // The package's folder for the mailer (see the install rules of the top CMakeLists.txt).
    for (const QString& folder : {AppDir(), AppDir() + QStringLiteral("../lib/emailing/")}) {
        const QFileInfo mailer(folder + contract::file::mailer);
        if (mailer.isFile() && mailer.isExecutable())
            return QDir::toNativeSeparators(QDir::cleanPath(mailer.absoluteFilePath()));
    }
    return QString();
}

QStringList SplitCommandLine(const QString& s) {
    QStringList out;
    const qsizetype n = s.size();
    qsizetype i = 0;
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (i < n && blank(s[i])) ++i;
    if (i >= n) return out;
    // The program name: up to the closing quote, or up to the first blank.
    QString program;
    // The program name takes no escapes: it runs to the closing quote or to the first blank, with
    // backslashes copied as they are.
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
            // A run of backslashes is halved only before a quote, and an odd run also makes that
            // quote literal. Three backslashes and a quote give one backslash and a literal quote.
            // Two backslashes and a quote give one backslash, and the quote then toggles quoting.
            // Before any other character the backslashes stay as written.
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
                // Inside quotes, a doubled quote yields one literal quote and leaves quoting on.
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

// The last lines (at most count, blank ones left out) of what the program wrote to its
// standard error.
QStringList LastLines(const platform::ChildProcess& process, int count) {
    if (count <= 0) return {};
    bool cut = false;
    // Only the last 16384 bytes are read. cut reports that earlier output was dropped, so the
    // first line may be partial.
    const QByteArray bytes = process.errorOutputTail(16384, &cut);
    QStringList lines;
    for (const QByteArray& line : bytes.split('\n')) {
        const QString text = QString::fromLocal8Bit(line).trimmed();
        if (!text.isEmpty()) lines << text;
    }
    // A line cut by the start of the window read is left out.
    if (cut && !lines.isEmpty()) lines.removeFirst();
    // qMax keeps the start index at 0 when fewer lines than count are left.
    return lines.mid(qMax<qsizetype>(0, lines.size() - count));
}

}  // namespace

bool RunAndWait(const QString& commandLine, bool hidden, bool wait,
                const std::function<void()>& whileWaiting, int* exitCode, RunDetails* details) {
    Q_UNUSED(hidden);  // a started program has no window of ours to hide here
    // Reset first, so every early return leaves -1 and no stale pid or lines.
    if (exitCode) *exitCode = -1;
    if (details) {
        details->pid = -1;
        details->errorTail.clear();
    }
    const QStringList args = SplitCommandLine(commandLine);
    if (args.isEmpty() || args.first().isEmpty()) return false;

    // The program's standard error is caught, to be read after it ended.
    const bool catchErrors = details && wait;
    platform::ChildProcess process;
    if (!process.start(args, catchErrors)) return false;
    if (!wait) {
        // Nobody waits for it: reaped in the background so it leaves no zombie.
        process.detach();
        return true;
    }
    if (details) details->pid = process.pid();
    std::optional<int> code;
    if (!whileWaiting) {
        code = process.wait();
    } else {
        for (;;) {
            int ended = -1;
            const auto state = process.poll(&ended);
            // A state that is neither Ended nor Running also ends the loop but leaves code empty,
            // so exitCode keeps -1.
            if (state == platform::ChildProcess::State::Ended) code = ended;
            if (state != platform::ChildProcess::State::Running) break;
            whileWaiting();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    if (exitCode && code) *exitCode = *code;
    if (catchErrors) {
        details->errorTail = LastLines(process, details->errorLines);
        process.passErrorOutputOn();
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
