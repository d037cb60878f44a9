#pragma once
// The campaign e-mail: header texts and the MIME structure, written out as the bytes
// that go to the server.
//
//   multipart/related; type="multipart/alternative"
//     multipart/alternative
//       text/plain (UTF-8, quoted-printable): subject and click-through address
//       text/html  (UTF-8, quoted-printable): the picture as a link to the address
//     image/jpeg (base64, inline, Content-ID): the picture
#include <curl/curl.h>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <functional>
#include <map>
#include <string>

#include "body.h"

namespace mailer {

// Longest header line where it can be folded, and the absolute limit of a line.
constexpr int kHeaderLine = 78;
constexpr int kHeaderLineMax = 998;

// Header text for an unstructured field such as Subject, as the rest of the line after
// the header's name; `used` is the length of the line before it ("Subject: " is 9).
// Control characters become blanks. Plain ASCII is folded (CRLF before a blank) so that
// no line is longer than 78 characters; text that is not plain ASCII, or that has no
// blank where it would have to be folded, becomes RFC 2047 encoded words (UTF-8,
// base64), folded so that no line is longer than 76 characters.
std::string encodeHeaderText(const QString& text, int used);
// "Name <address>" with the name quoted or encoded as needed, folded like
// encodeHeaderText; just the address when the name is empty (see foldBefore).
std::string formatMailbox(const QString& name, const QString& address, int used);
// A value that cannot be folded inside (an address, "<URL>", a Message-ID), on a line
// of its own after a fold when it does not fit after the `used` characters before it.
std::string foldBefore(const std::string& value, int used);
// RFC 5322 date, e.g. "Sat, 12 Dec 2026 13:30:35 +0100".
std::string formatDate(const QDateTime& when);
// A new, unique Message-ID ("<...@domain>") for the domain of the sender address.
std::string makeMessageId(const QString& senderAddress);
// A mailbox as SMTP takes it in MAIL FROM and RCPT TO (RFC 5321 "Mailbox"), which can
// therefore also stand as it is in a header: a local part of at most 64 characters,
// either dot-separated atoms (letters, digits and !#$%&'*+-/=?^_`{|}~) or a non-empty
// quoted string of printable ASCII, then "@" and a domain name (labels of letters, digits
// and hyphens, at most 63 characters each) or an address literal ([192.0.2.1],
// [IPv6:2001:db8::1]); at most 254 characters in all. Nothing else: no blanks outside
// quotes, no control characters, no second "@", no characters beyond ASCII.
bool isUsableAddress(const QString& address);
QString htmlEscape(const QString& text);
// True when the bytes start like a JPEG file (the start-of-image marker).
bool looksLikeJpeg(const QByteArray& data);
// What is wrong with the structure of a JPEG file that starts like one, in Czech, or
// an empty text when nothing is: the segments after the start-of-image marker, each
// within the file, a frame header (SOF) before the first scan (SOS), the scans'
// entropy-coded data, and the end-of-image marker (EOI) after them. Bytes after EOI
// (trailers some cameras add) are not read.
QString jpegStructureFault(const QByteArray& data);
// The text of one line of the event log: control characters (line breaks above all,
// and the Unicode line and paragraph separators) written as \r, \n, \t, \xHH or
// \uHHHH, so that a value never starts a line of its own.
QString escapeControls(const QString& text);

struct MessageContent {
    QString subject;
    QString clickUrl;
    QByteArray picture;   // JPEG bytes, read once per run
    QString pictureName;  // file name shown to the reader
    QString senderAddress;
    QString senderName;
    QString replyTo;      // optional
    QString unsubscribe;  // optional: mailto: or https: address
    QString reason;       // the footer's line saying why the guest receives it
    // Optional: the resort's own bodies (see body.h).
    BodyTemplate textTemplate;
    BodyTemplate htmlTemplate;
};

// One message as it leaves, headers and all: everything before the picture's data,
// the picture's base64 text (the same in every message of a run, encoded once) and
// the closing boundary after it.
struct MessageBytes {
    QByteArray head;
    const QByteArray* picture = nullptr;
    QByteArray tail;
    qsizetype size() const { return head.size() + (picture ? picture->size() : 0) + tail.size(); }
};

// Quoted-printable (RFC 2045) of UTF-8 text, appended to `out`: lines of at most 76
// characters, cut by a soft break ("=" CRLF); a CRLF pair stays a line break; "=",
// control characters, a CR or LF on its own, bytes beyond ASCII and a blank before a
// line break or at the end are written as "=XX".
void appendQuotedPrintable(QByteArray& out, const std::string& text);

// Where libcurl reads one message from. Its last bytes (the end of the picture, the
// closing boundary) are held back until `beforeEnd` has agreed: `beforeEnd` is called
// once, in a read of its own, after everything before those bytes has been handed over,
// so while the message is still incomplete and most of it already sent; when it
// returns false the transfer is aborted and the message never completes.
struct MessageStream {
    MessageBytes message;
    qsizetype offset = 0;
    std::function<bool()> beforeEnd;
    bool endChecked = false;
    // Every byte has been handed to libcurl.
    bool complete() const { return offset >= message.size(); }
};
// libcurl's read and seek callbacks (CURLOPT_READFUNCTION, CURLOPT_SEEKFUNCTION) of a
// MessageStream.
size_t readMessage(char* buffer, size_t size, size_t nitems, void* stream);
int seekMessage(void* stream, curl_off_t offset, int origin);

class MessageTemplate {
public:
    explicit MessageTemplate(MessageContent content);

    const MessageContent& content() const { return content_; }
    const std::string& contentId() const { return contentId_; }
    // The recipients' names for the {jmeno} field, by address as sent; set before
    // sending starts.
    void setNames(std::map<QString, QString> names) { names_ = std::move(names); }
    // The text and HTML bodies (UTF-8) of the message to one recipient.
    std::pair<std::string, std::string> bodies(const QString& recipient) const;
    // Odhlaseni for one recipient: "{email}" in it stands for the recipient's address
    // (percent-encoded), so that a One-Click request names whom it is for.
    QString unsubscribeFor(const QString& recipient) const;

    // The header lines of the message to one recipient (new Date and Message-ID each
    // time), each ending in CRLF, without the MIME type.
    std::string headers(const QString& recipient) const;
    // The whole message to one recipient, with new boundaries.
    MessageBytes render(const QString& recipient) const;

private:
    MessageContent content_;
    std::string contentId_;
    QByteArray pictureBase64_;
    QByteArray pictureHeaders_;  // the picture part's header lines
    QString pictureTag_;         // the <img> element of the picture
    QString textFooter_;
    QString htmlFooter_;
    std::string fromLine_;
    std::string replyToLine_;  // empty without a Reply-To
    std::string subjectLine_;
    std::map<QString, QString> names_;
};

}  // namespace mailer
