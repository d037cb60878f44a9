/*
 * Keeps a rolling trace of database connection events while the monitor is active. record stamps
 * each event with the current time and appends it to an in-memory deque, dropping the oldest
 * entries beyond kMaxEntries. When a file name is set, it also appends the event's formatted line
 * to that file. formatLine builds the line from the timestamp, categoryName's label, the optional
 * protocol, the message and any error details.
 */
#include "monitor.h"

#include <QFile>

#include "textcodec.h"

QString SqlMonitor::categoryName(TraceCategory c) {
    switch (c) {
        case TraceCategory::Connect:
            return QStringLiteral("Connect");
        case TraceCategory::Disconnect:
            return QStringLiteral("Disconnect");
        case TraceCategory::Transaction:
            return QStringLiteral("Transaction");
        case TraceCategory::Execute:
            return QStringLiteral("Execute");
        case TraceCategory::Prepare:
            return QStringLiteral("Prepare");
        case TraceCategory::BindPrepared:
            return QStringLiteral("Bind prepared");
        case TraceCategory::ExecutePrepared:
            return QStringLiteral("Execute prepared");
        case TraceCategory::UnpreparePrepared:
            return QStringLiteral("Unprepare prepared");
        case TraceCategory::Other:
            break;
    }
    // Other, and any value not listed above, fall through to "Other".
    return QStringLiteral("Other");
}

QString SqlMonitor::formatLine(const TraceEntry& e) {
    QString line = e.time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    line += QStringLiteral(" cat: ") + categoryName(e.category);
    if (!e.protocol.isEmpty()) line += QStringLiteral(", proto: ") + e.protocol;
    line += QStringLiteral(", msg: ") + e.message;
    // The error part appears when either field is set; e.g. code 0 with error "timeout" still
    // gives ", errcode: 0, error: timeout".
    if (e.errorCode != 0 || !e.error.isEmpty()) {
        line += QStringLiteral(", errcode: ") + QString::number(e.errorCode) +
                QStringLiteral(", error: ") + e.error;
    }
    return line;
}

void SqlMonitor::record(TraceCategory category, const QString& protocol, const QString& message,
                        int errorCode, const QString& error) {
    // An inactive monitor neither stores nor logs anything.
    if (!active_) return;
    TraceEntry e{QDateTime::currentDateTime(), category, protocol, message, errorCode, error};
    entries_.push_back(e);
    while (entries_.size() > kMaxEntries) entries_.pop_front();
    if (fileName_.isEmpty()) return;
    // Opened for each entry and closed again; a log that cannot be written is skipped.
    QFile f(fileName_);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) return;
    // CR LF is added after encoding because formatLine returns the line without a line end.
    f.write(cp1250::encode(formatLine(e)) + "\r\n");
}
