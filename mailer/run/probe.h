#pragma once
// emailing /VYZKOUSET=smtp | imap | dkim: a test of one connection for the settings
// window. It connects for real (the key: reads it), sends nothing, writes nothing to the
// database and gives its verdict within contract::argument::probeSeconds.
#include <cstdio>

#include "mailersettings.h"
#include "report.h"

namespace mailer {

class EventLog;

// The verdict as the result file's report (Beh zkouska): Kod 0 with what was found in
// Zprava (the relay's greeting and TLS, the folder's messages, the key's length), or the
// cause and the Czech sentence of what to check, the technical line last. Also logged and
// written to `out`. With /HESLO=- the password is the first line of standard input.
Report probeConnection(MailerSettings settings, const Arguments& arguments, EventLog& log,
                       std::FILE* out);

}  // namespace mailer
