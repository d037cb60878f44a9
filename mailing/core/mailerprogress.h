#pragma once
// What the mailer is doing right now: during every run it keeps prubeh.ini ([Prubeh])
// in its mailing directory up to date (written aside and renamed over the old one,
// Windows-1250), at every change of step and at most about twice a second otherwise.
// The mailing dialog removes an old one before it starts a run and reads it a few
// times a second meanwhile: no database work.
#include <QString>
#include <optional>

namespace mailing {

// AppDir + typ + "/prubeh.ini".
QString ProgressPath(const QString& typ);

struct Progress {
    QString beh;  // "kontrola" or "kampan"
    qint64 pid = 0;
    QString krok;                         // one Czech line: what the mailer does now
    std::optional<qlonglong> celkem;      // recipients of the run
    std::optional<qlonglong> zpracovano;  // recipients dealt with so far
    std::optional<qlonglong> odeslano;    // messages the server accepted so far
    std::optional<qlonglong> odlozeno;    // recipients waiting for another attempt
    std::optional<qlonglong> dalsiPokus;  // seconds until that attempt
};

// The progress file of the mailing directory; nothing when there is none or it has no
// [Prubeh] section.
std::optional<Progress> ReadProgress(const QString& typ);

// The progress of the run that the dialog started: the file of that run (the kind of
// run, and the process when the file names one) and nothing else.
bool BelongsTo(const Progress& p, const QString& beh, qint64 pid);

}  // namespace mailing
