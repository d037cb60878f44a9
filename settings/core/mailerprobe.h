#pragma once
// "Vyzkoušet" of the mailer's servers and of the DKIM key: the mailer itself
// (emailing /VYZKOUSET=smtp|imap|dkim) run on the values of the window as they stand, saved
// or not. It runs in a private temporary folder (mode 0700) holding an emailing.ini made
// from the values, without any password, and a link to the mailer; a typed password goes
// through the mailer's standard input. The folder is removed afterwards; the real
// settings files are not touched, nothing is sent and nothing written to the database.
#include <QString>
#include <functional>

#include "installation.h"

namespace installation {

enum class ProbeKind { Smtp, Mailbox, Dkim };

struct ProbeVerdict {
    bool ok = false;
    // What the mailer found (the relay's greeting and TLS, the folder's messages, the
    // key's length), or its Czech sentence of what to check, the technical line last.
    QString text;
};

// The mailer the window's probes run: the one installed with the program
// (InstalledMailer), else the one a mailing folder holds; empty when there is none.
QString probeMailer(const Files& files);

// The mailer's waiting: it answers within contract::argument::probeSeconds; a mailer
// that has not ended killSeconds after its start is killed.
inline constexpr int kProbeKillSeconds = 12;

// Runs the probe and gives its verdict. Relative file names (CA, key) are taken against
// mailingDir, as the mailer takes them in a mailing folder. `beforeRemoval`, when given,
// sees the temporary folder once the mailer has ended, before it is removed. Blocks
// until the mailer has ended (at most kProbeKillSeconds): run it beside the window.
ProbeVerdict probeWithMailer(const QString& mailer, ProbeKind kind, const Settings& s,
                             const QString& mailingDir,
                             const std::function<void(const QString& folder)>& beforeRemoval = {});

}  // namespace installation
