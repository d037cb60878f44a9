#pragma once
// Trace of every event of the database connection: the last 100 entries in memory,
// each entry also appended as one line to a log file.
#include <QDateTime>
#include <QString>
#include <deque>

enum class TraceCategory {
    Connect,
    Disconnect,
    Transaction,
    Execute,
    Prepare,
    BindPrepared,
    ExecutePrepared,
    UnpreparePrepared,
    Other
};

struct TraceEntry {
    QDateTime time;
    TraceCategory category;
    QString protocol;
    QString message;
    int errorCode = 0;
    QString error;
};

class SqlMonitor {
public:
    static constexpr std::size_t kMaxEntries = 100;
    void setFileName(const QString& path) { fileName_ = path; }
    QString fileName() const { return fileName_; }
    void setActive(bool active) { active_ = active; }
    bool active() const { return active_; }
    void record(TraceCategory category, const QString& protocol, const QString& message,
                int errorCode = 0, const QString& error = QString());
    const std::deque<TraceEntry>& entries() const { return entries_; }
    // The log line of an entry, without its line end.
    static QString formatLine(const TraceEntry& e);
    static QString categoryName(TraceCategory c);

private:
    QString fileName_;
    bool active_ = false;
    std::deque<TraceEntry> entries_;
};
