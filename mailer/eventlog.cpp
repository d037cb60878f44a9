#include "eventlog.h"

#include <QDateTime>

#include "message.h"

namespace mailer {

EventLog::EventLog(const QString& path) : file_(path) {
    opened_ = file_.open(QIODevice::WriteOnly | QIODevice::Append);
}

void EventLog::write(const QString& text) {
    const QByteArray line = (QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss") + " " +
                             escapeControls(text) + "\n")
                                .toUtf8();
    std::lock_guard lock(mutex_);
    if (opened_) {
        file_.write(line);
        file_.flush();
    }
}

void say(std::FILE* out, const QString& text) {
    std::fputs((text + "\n").toUtf8().constData(), out);
    std::fflush(out);
}

}  // namespace mailer
