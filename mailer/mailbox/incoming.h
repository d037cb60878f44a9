#pragma once
// What one message of the mailbox of unsubscribes and bounces is. The mailbox takes mail
// from anyone: the message's structure, its transfer encodings and its encoded words
// (RFC 2047) are read by GMime; what counts as a request or a report is decided here.
//
// - A delivery status report (RFC 3464: multipart/report with message/delivery-status)
//   lists the recipients whose status is permanent (5.x.x) and the Message-IDs of the
//   message it returns (its text/rfc822-headers or message/rfc822 part; failing that, the
//   report's own In-Reply-To and References). Whether it is about a message this mailer
//   sent to that recipient is for the sent log to say (see mailbox.h).
// - An automatic reply (a null sender, Auto-Submitted other than "no", Precedence bulk,
//   junk, list or auto_reply, X-Autoreply, or a sender MAILER-DAEMON or postmaster) is
//   never a request, even when it is addressed to the unsubscribe address.
// - A message to the unsubscribe address (the mailto: of Odhlaseni) is a request of its
//   sender; a One-Click request (RFC 8058) forwarded as mail by the web server (a text
//   holding "List-Unsubscribe=One-Click" and "email=<address>") is a request for that
//   address.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

namespace mailer {

struct Incoming {
    enum class Kind { Other, Unsubscribe, AutoReply, Report };
    Kind kind = Kind::Other;
    QString subject;  // decoded
    QString from;     // the sender's address, as written

    // Unsubscribe: who asks, and how.
    QString address;
    QString via;

    // AutoReply: what marks it ("Auto-Submitted: auto-replied").
    QString autoReplyMark;

    // Report: the recipients with a permanent status, and the returned message's ids.
    struct Failure {
        QString address;  // Original-Recipient, else Final-Recipient
        QString status;   // "5.1.1"
        QString diagnostic;
    };
    std::vector<Failure> failures;
    QStringList returnedIds;  // "<…>", the returned message's own first
};

// `unsubscribe` is the Odhlaseni setting (a mailto: or https: address).
Incoming examineIncoming(const QByteArray& raw, const QString& unsubscribe);

// A Message-ID in the form the sent log keeps it: "<id>"; empty when the text is no id
// (blanks, control characters or angle brackets inside, or nothing).
QString normalMessageId(const QString& id);

}  // namespace mailer
