#pragma once
// Unsubscribes and bounces collected from an IMAP mailbox (libcurl's IMAP): messages
// not yet marked with the keyword $Emailing are read; an unsubscribe request and a
// permanent delivery failure report put their address on the suppression list
// (emladr_odhlaseno). Every message read gets the keyword, so it is read once; those
// that led to an entry are also marked \Seen, the others are left unread for people.
#include <QByteArray>
#include <QString>
#include <functional>
#include <vector>

#include "smtpclient.h"

class Connection;

namespace mailer {

struct MailboxSettings {
    QString server;  // empty: no mailbox
    int port = 143;
    Security security = Security::None;
    QString user;
    QString password;
    QString folder = QStringLiteral("INBOX");
    QString caFile;  // PEM file of the certificates to trust; empty: the system's
    // [Odhlaseni] HesloBezSifrovani=ano: the password may cross an unencrypted connection
    // (Zabezpeceni none); otherwise such a connection never logs in.
    bool clearPasswordAllowed = false;
    bool configured() const { return !server.isEmpty(); }
    // A password is set but the connection is not encrypted, and the settings do not
    // allow that in so many words: the mailer does not connect.
    bool refusesClearPassword() const {
        return security == Security::None && !password.isEmpty() && !clearPasswordAllowed;
    }
};

// The keyword that marks a message the mailer has read.
inline constexpr const char* kMailboxKeyword = "$Emailing";

struct MailboxResult {
    int read = 0;   // messages read
    int added = 0;  // addresses newly on the list
};

// What a test of the mailbox found (emailing /VYZKOUSET=imap).
struct MailboxProbe {
    enum class Fault { None, Unreachable, Timeout, Tls, Login, NoFolder, ClearPassword, Other };
    Fault fault = Fault::None;
    int messages = -1;  // in the folder, as EXAMINE tells; -1 when not known
    QString technical;  // libcurl's or the server's words of the fault
};

// Logs in and opens the folder read-only (EXAMINE), changing nothing; within `seconds`.
// A password that would go unencrypted is not sent: Fault::ClearPassword, no connection.
MailboxProbe probeMailbox(const MailboxSettings& settings, int seconds);

// Reads the mailbox, lists what the messages ask for and marks them (see incoming.h for
// what counts). A delivery status report counts for a recipient only when the Message-ID
// of the message it returns is one the sent log holds for that same address: the
// address goes on the suppression list (trvala_chyba) and its rows of that message
// become vraceno; otherwise it is logged as not recognised, suppresses nobody and stays
// unread. `log` gets one line per address added and per message that could not be used. Throws
// std::runtime_error (Czech) when the mailbox cannot be used (also before connecting,
// when its password would go unencrypted), SqlError when the database cannot.
MailboxResult collectFromMailbox(const MailboxSettings& settings, Connection& db,
                                 const QString& unsubscribe,
                                 const std::function<void(const QString&)>& log);

}  // namespace mailer
