/*
 * Keeps the event log and prints output lines. Each log line gets a timestamp, has its control
 * characters escaped so it stays one physical line, and is appended as UTF-8 and flushed under the
 * log's mutex. A failed open or the first failed write marks the log failed and keeps the error
 * text. After that, write() returns without writing anything.
 */
#include "eventlog.h"

#include <QDateTime>

namespace mailer {

QString escapeControls(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '\r') {
            out += QLatin1String("\\r");
        } else if (u == '\n') {
            out += QLatin1String("\\n");
        } else if (u == '\t') {
            out += QLatin1String("\\t");
        } else if (u < 0x20 || (u >= 0x7f && u <= 0x9f)) {
            // C0 and C1 control characters become two-digit hex: 0x1B is written as \x1b.
            out += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QChar('0'));
        } else if (u == 0x2028 || u == 0x2029) {
            out += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QChar('0'));
        } else {
            out += c;
        }
    }
    return out;
}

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
        // A log that never opened writes nothing and never calls the failure handler.
        if (!opened_ || failed_) return;
        // A short write or a failed flush both count as a failed write.
        if (file_.write(line) == line.size() && file_.flush()) return;
        failed_ = true;
        error = error_ = file_.fileName() + ": " + file_.errorString();
        // The handler is copied under the lock and called after it is released. It may then write
        // to the log without deadlocking, since failed_ makes that call return at once.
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
