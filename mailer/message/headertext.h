#pragma once
// The texts of a message's header lines: unstructured text folded or encoded (RFC 2047),
// mailboxes, dates and Message-IDs.
#include <QDateTime>
#include <QString>
#include <ctime>
#include <string>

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
// The text on one line: control characters (line breaks above all) become blanks, so
// that they never reach a header.
QString singleLine(const QString& text);
// The domain of the sender's address, for Message-IDs and the greeting; a made-up one
// when the address has none that can stand there.
std::string domainOf(const QString& address);
// `bytes` random bytes as hexadecimal digits.
std::string randomHex(int bytes);

// What changes only once a second in the headers of a message: a text made of the
// current time, made anew when the second has changed (each sending thread keeps its
// own). Reading the time zone for the local time looks at the system's files each time.
template <typename Make>
const std::string& perSecond(std::time_t& second, std::string& text, Make make) {
    const std::time_t now = std::time(nullptr);
    if (text.empty() || now != second) {
        text = make();
        second = now;
    }
    return text;
}

}  // namespace mailer
