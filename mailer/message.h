#pragma once
// The campaign e-mail: header texts and the MIME structure built with libcurl's MIME API.
//
//   multipart/related; type="multipart/alternative"
//     multipart/alternative
//       text/plain (UTF-8, quoted-printable): subject and click-through address
//       text/html  (UTF-8, quoted-printable): the picture as a link to the address
//     image/jpeg (base64, inline, Content-ID): the picture
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <functional>
#include <string>

#include "curlhandles.h"

namespace mailer {

// Header text as RFC 2047 encoded words (UTF-8, base64), folded with CRLF SP so that
// no line is longer than 76 characters; plain ASCII text that needs no encoding is
// returned unchanged. `used` is the length of the line before the text ("Subject: ").
std::string encodeHeaderText(const QString& text, int used);
// "Name <address>" with the name quoted or encoded as needed; just the address when
// the name is empty.
std::string formatMailbox(const QString& name, const QString& address, int used);
// RFC 5322 date, e.g. "Sat, 12 Dec 2026 13:30:35 +0100".
std::string formatDate(const QDateTime& when);
// A new, unique Message-ID ("<...@domain>") for the domain of the sender address.
std::string makeMessageId(const QString& senderAddress);
// An address that can safely stand in an SMTP command and a header: printable ASCII,
// text on both sides of the last "@", no blanks, quotes, brackets, commas, semicolons.
bool isUsableAddress(const QString& address);
QString htmlEscape(const QString& text);
// True when the bytes start like a JPEG file.
bool looksLikeJpeg(const QByteArray& data);

struct MessageContent {
    QString subject;
    QString clickUrl;
    QByteArray picture;   // JPEG bytes, read once per run
    QString pictureName;  // file name shown to the reader
    QString senderAddress;
    QString senderName;
    QString replyTo;      // optional
    QString unsubscribe;  // optional: mailto: or https: address
};

// Where the picture part of one message reads its (already encoded) bytes from.
// `beforeEnd` is called once, before the last bytes of the picture are handed over,
// so while the message is still incomplete and most of it already sent; when it
// returns false the transfer is aborted and the message never completes.
struct PictureStream {
    const QByteArray* data = nullptr;
    qsizetype offset = 0;
    std::function<bool()> beforeEnd;
    bool endChecked = false;
};

class MessageTemplate {
public:
    explicit MessageTemplate(MessageContent content);

    const MessageContent& content() const { return content_; }
    const std::string& contentId() const { return contentId_; }
    const std::string& html() const { return html_; }
    const std::string& plainText() const { return text_; }

    // The message headers for one recipient (new Date and Message-ID each time).
    CurlSlist headers(const QString& recipient) const;
    // The MIME body of one message for this easy handle; the picture part reads from
    // `picture`, which must outlive the transfer.
    CurlMime body(CURL* easy, PictureStream& picture) const;

private:
    MessageContent content_;
    std::string contentId_;
    std::string html_;
    std::string text_;
    QByteArray pictureBase64_;
};

}  // namespace mailer
