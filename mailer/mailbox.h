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
    bool configured() const { return !server.isEmpty(); }
};

// The keyword that marks a message the mailer has read.
inline constexpr const char* kMailboxKeyword = "$Emailing";

// One address a message asks to suppress.
struct MailboxFinding {
    QString address;
    QString reason;  // kReasonUnsubscribe or kReasonBounce
    QString note;    // what the message said (the status, the subject)
};

// What one message (its raw bytes) asks for. `unsubscribe` is the Odhlaseni setting:
// a message addressed to its mailto: address is an unsubscribe request of its sender.
// A forwarded One-Click request (a message whose text holds
// "List-Unsubscribe=One-Click" and an "email=<address>" parameter) names its address.
// A delivery status report (multipart/report, message/delivery-status) gives each
// recipient with a 5.x.x status (Original-Recipient, else Final-Recipient); 4.x.x
// statuses give nothing.
std::vector<MailboxFinding> examineMessage(const QByteArray& raw, const QString& unsubscribe);

struct MailboxResult {
    int read = 0;   // messages read
    int added = 0;  // addresses newly on the list
};

// Reads the mailbox, lists what the messages ask for and marks them. `log` gets one
// line per address added and per message that could not be used. Throws
// std::runtime_error (Czech) when the mailbox cannot be used, SqlError when the
// database cannot.
MailboxResult collectFromMailbox(const MailboxSettings& settings, Connection& db,
                                 const QString& unsubscribe,
                                 const std::function<void(const QString&)>& log);

}  // namespace mailer
