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

// What one run did, for the summary line; writeResult writes it as the result file
// (contract::ResultFile), with Neodeslano and the first uncertain addresses made from it.
struct Report {
    bool control = false;
    bool probe = false;  // /VYZKOUSET=: a test of a connection (Beh zkouska)
    int code = kExitAllSent;
    int total = 0;
    int sent = 0;
    int refused = 0;
    int invalid = 0;
    int uncertain = 0;
    int suppressed = 0;
    int bounced = 0;  // the campaign's messages reported back as not delivered (vraceno)
    QStringList uncertainAddresses;
    QString message;
    QString cause;      // Pricina: what stopped or spoiled the run, for the window program
    QString takenOver;  // Prevzato: the campaign was taken over from a run that fell silent
};

// vysledek.ini in the mailing directory, written aside (under a name of this process,
// so that two runs in one folder never write one file) and renamed over the old one.
// False, with the reason, when it could not be written.
bool writeResult(const QString& mailingDir, const Report& r, QString* error = nullptr);
// Whether the result file can be written in the folder (a trial file, removed), before
// anything is sent. False, with the reason, when not.
bool canWriteResult(const QString& mailingDir, QString* error);

// The recipients a run left out before sending: recorded under the label already, with
// an address that can never be sent, on the suppression list.
struct LeftOut {
    int alreadySent = 0;
    int invalid = 0;
    int suppressed = 0;
};

// The end of a run that got to sending: summary line, exit code.
Report finish(Run& run, std::FILE* out, const QString& what, const LeftOut& leftOut);

}  // namespace mailer
