#pragma once
// What a run of the mailer left behind, and what the mailing dialog tells the user
// about it. After every run the mailer writes vysledek.ini ([Vysledek]) into its
// mailing directory; the dialog removes an old one before it starts a run, so a
// missing file means that the mailer did not get that far. The dialog asks a running
// mailer to stop by creating emailing.stop in the same directory.
#include <QString>
#include <QStringList>

#include "mailercontract.h"
#include "resultfile.h"

namespace mailing {

// AppDir + typ + "/vysledek.ini" and "/emailing.stop".
QString ResultPath(const QString& typ);
QString StopPath(const QString& typ);

struct MailerResult {
    QString typ;           // the mailing directory's MailingType
    bool started = false;  // the mailer could be started at all
    int exitCode = -1;     // its exit code (RunAndWait)
    // The last lines the mailer wrote to its standard error (the caller's).
    QStringList errorTail;
    // The user asked the run to stop ("zastavit"; the caller's).
    bool stopRequested = false;
    // The first invalid addresses of the run as the sent log holds them (the caller's),
    // and the statement that lists them all.
    QStringList invalidAddresses;
    QString invalidStatement;
    bool hasFile = false;       // it wrote vysledek.ini
    contract::ResultFile file;  // what it wrote there (nothing without the file)
};

// How many invalid addresses the box names at most.
inline constexpr int kInvalidShown = 20;

// The result file of the mailing directory (hasFile false when there is none); what
// is the caller's is left for the caller.
MailerResult ReadResult(const QString& typ);

// What the cause of a run means for the user and what to check, in Czech, naming the
// settings files and keys of the mailing directory of typ. stopRequested: the user
// pressed "zastavit".
QString CauseText(contract::Cause cause, const QString& typ, bool stopRequested);

// A control run that sent its e-mail: started, result file written, exit code 0.
bool ControlSent(const MailerResult& r);
// A control run that the user stopped.
bool ControlStopped(const MailerResult& r);
// The text of a control run that did not send its e-mail.
QString ControlFailureText(const MailerResult& r, const QString& mailerPath);

// The box that ends a campaign run.
struct CampaignReport {
    bool finished = false;  // the campaign went through to its end (exit 0 or 1)
    bool error = false;     // shown as an error box, else as an information box
    QString text;
};
CampaignReport CampaignReportFor(const MailerResult& r, const QString& label, bool dryRun,
                                 const QString& mailerPath);

}  // namespace mailing
