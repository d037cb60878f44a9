#pragma once
// What a run did: its summary line, its exit code and the result file vysledek.ini that
// the window program reads after every run.
#include <QString>
#include <QStringList>
#include <cstdio>

#include "mailersettings.h"

namespace mailer {

class EventLog;
struct Run;

// What one run did, for the summary line and the result file.
struct Report {
    bool control = false;
    int code = kExitAllSent;
    int total = 0;
    int sent = 0;
    int refused = 0;
    int invalid = 0;
    int uncertain = 0;
    int suppressed = 0;
    QStringList uncertainAddresses;
    QString message;
};

// vysledek.ini in the mailing directory, written aside and renamed over the old one.
void writeResult(const QString& mailingDir, const Report& r, EventLog& log);

// The end of a run that got to sending: summary line, exit code.
Report finish(Run& run, std::FILE* out, const QString& what, int alreadySent, int invalid,
              int suppressed = 0);

}  // namespace mailer
