#pragma once
// Stopping a run: SIGTERM, SIGINT and the file emailing.stop in the mailing directory let
// the message in flight finish, record it, and stop the run. The window program creates
// the file (it works on Windows too, where there are no signals).
#include <QString>
#include <atomic>
#include <chrono>

namespace mailer {

void installSignalHandlers();
void requestStop();
// A stop was asked for (looks for the stop file, once it is set).
bool stopRequested();
// The stop file of the run (set once, before any thread starts).
void setStopFile(const QString& path);
// The stop came through the stop file (else through a signal).
bool stoppedByFile();

// Sleeps in short steps; false when a stop was asked for meanwhile or `fatal` was set.
bool sleepUntil(std::chrono::steady_clock::time_point until, const std::atomic<bool>& fatal);

}  // namespace mailer
