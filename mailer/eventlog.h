#pragma once
// The mailer's event log emailing.log, and its lines on standard output.
#include <QFile>
#include <QString>
#include <cstdio>
#include <mutex>

namespace mailer {

// emailing.log in the mailing directory: one line per event, UTF-8.
class EventLog {
public:
    explicit EventLog(const QString& path);
    void write(const QString& text);
    bool opened() const { return opened_; }

private:
    std::mutex mutex_;
    QFile file_;
    bool opened_ = false;
};

// One line to standard output (or the given stream), flushed.
void say(std::FILE* out, const QString& text);

}  // namespace mailer
