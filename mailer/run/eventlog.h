#pragma once
// The mailer's event log emailing.log, and its lines on standard output.
#include <QFile>
#include <QString>
#include <cstdio>
#include <functional>
#include <mutex>

namespace mailer {

// The text of one line of the event log: control characters (line breaks above all,
// and the Unicode line and paragraph separators) written as \r, \n, \t, \xHH or
// \uHHHH, so that a value never starts a line of its own.
QString escapeControls(const QString& text);

// emailing.log in the mailing directory: one line per event, UTF-8.
// A line that cannot be written (a full disk) is noted: the run is told once, through
// the handler, and reports it; nothing more is written.
class EventLog {
public:
    explicit EventLog(const QString& path);
    void write(const QString& text);
    bool opened() const { return opened_; }
    // A write failed (or the file could not be opened); why.
    bool failed();
    QString error();
    // Called once, on the writing thread, when a write fails (not under the log's lock).
    void setFailureHandler(std::function<void(const QString&)> handler);

private:
    std::mutex mutex_;
    QFile file_;
    bool opened_ = false;
    bool failed_ = false;
    QString error_;
    std::function<void(const QString&)> onFailure_;
};

// One line to standard output (or the given stream), flushed.
void say(std::FILE* out, const QString& text);

}  // namespace mailer
