/*
 * Appends time-stamped UTF-8 lines to a log file under a mutex. After a failed open, write or
 * flush, later writes are dropped and the error text is kept for failed() and error().
 */
#include "eventlog.h"

#include <QDateTime>

#include "message.h"

namespace mailer {

EventLog::EventLog(const QString& path) : file_(path) {
    opened_ = file_.open(QIODevice::WriteOnly | QIODevice::Append);
    if (!opened_) {
        failed_ = true;
        error_ = file_.fileName() + ": " + file_.errorString();
    }
}

void EventLog::write(const QString& text) {
    const QByteArray line = (QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss") + " " +
                             escapeControls(text) + "\n")
                                .toUtf8();
    std::function<void(const QString&)> tell;
    QString error;
    {
        std::lock_guard lock(mutex_);
        if (!opened_ || failed_) return;
        if (file_.write(line) == line.size() && file_.flush()) return;
        failed_ = true;
        error = error_ = file_.fileName() + ": " + file_.errorString();
        // The handler is copied under the lock and called only after the lock is released, so the
        // handler may call failed() or error() without blocking on the same mutex.
        tell = onFailure_;
    }
    if (tell) tell(error);
}

bool EventLog::failed() {
    std::lock_guard lock(mutex_);
    return failed_;
}

QString EventLog::error() {
    std::lock_guard lock(mutex_);
    return error_;
}

void EventLog::setFailureHandler(std::function<void(const QString&)> handler) {
    std::lock_guard lock(mutex_);
    onFailure_ = std::move(handler);
}

void say(std::FILE* out, const QString& text) {
    std::fputs((text + "\n").toUtf8().constData(), out);
    std::fflush(out);
}

}  // namespace mailer
