#include "message.h"

#include <unistd.h>

#include <QFileInfo>
#include <QRandomGenerator>
#include <QTimeZone>
#include <QUrl>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <utility>

namespace mailer {

namespace {

bool isPlainAscii(const QString& text) {
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e) return false;
    }
    return !text.contains(QLatin1String("=?"));
}

// Control characters (line breaks above all) never reach a header.
QString singleLine(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) out += (c.unicode() < 0x20 || c.unicode() == 0x7f) ? QChar(' ') : c;
    return out;
}

std::string domainOf(const QString& address) {
    const qsizetype at = address.lastIndexOf('@');
    QString domain = at >= 0 ? address.mid(at + 1) : QString();
    if (domain.isEmpty() || !isUsableAddress("x@" + domain)) domain = "emailing.localhost";
    return domain.toStdString();
}

std::string randomHex(int bytes) {
    static const char* digits = "0123456789abcdef";
    // Up to 32 bytes from one draw: each draw from the system's generator costs as much
    // as many bytes.
    std::array<quint32, 8> words{};
    std::string out;
    for (int done = 0; done < bytes; done += 32) {
        const int chunk = std::min(bytes - done, 32);
        QRandomGenerator::system()->fillRange(words.data(), qsizetype(chunk + 3) / 4);
        for (int i = 0; i < chunk; ++i) {
            const quint32 v = (words[std::size_t(i / 4)] >> (8 * (i % 4))) & 0xff;
            out += digits[v >> 4];
            out += digits[v & 15];
        }
    }
    return out;
}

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

// The bytes held back until `beforeEnd` has agreed: the last bytes of the picture and
// the closing boundary after them. libcurl asks for the next bytes only once it has
// sent those before, so everything before them is on its way while the caller waits,
// and only these bytes and the final "." wait with it.
constexpr qsizetype kHeldBack = 64;

// A MIME boundary: 24 dashes and 16 random hexadecimal digits. The parts are encoded
// (quoted-printable or base64), so a line of the text cannot be mistaken for it.
std::string newBoundary() {
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx",
                  static_cast<unsigned long long>(QRandomGenerator::global()->generate64()));
    return std::string(24, '-') + digits;
}

// The recipient's address as a parameter of an unsubscribe link.
QString recipientParameter(const QString& recipient) {
    return QString::fromLatin1(QUrl::toPercentEncoding(recipient));
}

}  // namespace

namespace {

// Plain ASCII text folded within kHeaderLine characters: a CRLF goes before a blank
// that a visible character follows, so that unfolding (removing the CRLF) gives the
// text back and no line consists of blanks only. Nothing when a part between two such
// blanks does not fit on a line.
std::optional<std::string> foldAtBlanks(const std::string& text, int used) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    qsizetype lineLength = used;
    size_t pos = 0;
    while (pos < text.size()) {
        // The next part: up to the next blank before a visible character.
        size_t next = pos + 1;
        while (next < text.size() &&
               !(text[next] == ' ' && next + 1 < text.size() && text[next + 1] != ' '))
            ++next;
        const qsizetype part = qsizetype(next - pos);
        if (lineLength + part > kHeaderLine && pos > 0 && text[pos] == ' ') {
            out += "\r\n";
            lineLength = 0;
        }
        if (lineLength + part > kHeaderLine) return std::nullopt;
        out.append(text, pos, next - pos);
        lineLength += part;
        pos = next;
    }
    return out;
}

std::string encodedWords(const QString& text, int used) {
    // A line with encoded words holds at most 76 characters. Each word is
    // "=?UTF-8?B?" + base64 + "?=" and never splits a character; the first shares its
    // line with the header's name, the others follow a fold (CRLF and one blank).
    // A word holds at most 75 characters, and room for a character of four bytes.
    constexpr int kLine = 76;
    constexpr int kWord = 75;
    constexpr int kFrame = 12;
    const QByteArray utf8 = text.toUtf8();
    std::string out;
    int room = std::clamp(kLine - used - kFrame, 8, kWord - kFrame);
    qsizetype start = 0;
    while (start < utf8.size()) {
        const qsizetype maxBytes = room / 4 * 3;
        qsizetype end = std::min(start + maxBytes, utf8.size());
        while (end < utf8.size() && end > start + 1 && (uchar(utf8[end]) & 0xC0) == 0x80) --end;
        if (!out.empty()) out += "\r\n ";
        out += "=?UTF-8?B?";
        out += utf8.mid(start, end - start).toBase64().toStdString();
        out += "?=";
        start = end;
        room = kLine - 1 - kFrame;
    }
    return out;
}

qsizetype lastLineLength(const std::string& text, int used) {
    const size_t nl = text.rfind('\n');
    return nl == std::string::npos ? qsizetype(used + text.size())
                                   : qsizetype(text.size() - nl - 1);
}

}  // namespace

std::string foldBefore(const std::string& value, int used) {
    if (used + qsizetype(value.size()) <= kHeaderLine) return value;
    return "\r\n " + value;
}

std::string encodeHeaderText(const QString& input, int used) {
    const QString text = singleLine(input);
    if (isPlainAscii(text)) {
        if (auto folded = foldAtBlanks(text.toStdString(), used)) return *folded;
    }
    return encodedWords(text, used);
}

std::string formatMailbox(const QString& name, const QString& address, int used) {
    const std::string addr = "<" + address.toStdString() + ">";
    const QString clean = singleLine(name).trimmed();
    if (clean.isEmpty()) return foldBefore(address.toStdString(), used);
    std::optional<std::string> phrase;
    int limit = kHeaderLine;
    if (isPlainAscii(clean)) {
        std::string quoted = "\"";
        for (QChar c : clean) {
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += char(c.unicode());
        }
        quoted += '"';
        phrase = foldAtBlanks(quoted, used);
    }
    if (!phrase) {
        phrase = encodedWords(clean, used);
        limit = 76;  // a line with encoded words
    }
    // The address on the name's last line when it fits there, else on a line of its own.
    if (lastLineLength(*phrase, used) + 1 + qsizetype(addr.size()) <= limit)
        return *phrase + " " + addr;
    return *phrase + "\r\n " + addr;
}

std::string formatDate(const QDateTime& when) {
    static const char* days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate d = when.date();
    const QTime t = when.time();
    const int offset = when.offsetFromUtc() / 60;
    const int absOffset = offset < 0 ? -offset : offset;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %d %s %04d %02d:%02d:%02d %c%02d%02d",
                  days[d.dayOfWeek() - 1], d.day(), months[d.month() - 1], d.year(), t.hour(),
                  t.minute(), t.second(), offset < 0 ? '-' : '+', absOffset / 60, absOffset % 60);
    return buf;
}

std::string makeMessageId(const QString& senderAddress) {
    static std::atomic<quint64> counter{0};
    const quint64 n = ++counter;
    static const std::string pid = std::to_string(::getpid());
    thread_local std::time_t second = 0;
    thread_local std::string stamp;
    const std::string& utc = perSecond(second, stamp, [] {
        return QDateTime::currentDateTimeUtc().toString("yyyyMMddHHmmss").toStdString();
    });
    return "<" + utc + "." + pid + "." + std::to_string(n) + "." + randomHex(6) + "@" +
           domainOf(senderAddress) + ">";
}

namespace {

bool isAlnum(char16_t u) {
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
}

bool isHexDigit(char16_t u) {
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

bool isAtext(char16_t u) {
    return isAlnum(u) || (u < 0x80 && u != 0 && std::strchr("!#$%&'*+-/=?^_`{|}~", char(u)));
}

// Atoms separated by single dots.
bool isDotString(QStringView s) {
    if (s.isEmpty() || s.front() == '.' || s.back() == '.') return false;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] == '.') {
            if (s[i + 1] == '.') return false;
        } else if (!isAtext(s[i].unicode())) {
            return false;
        }
    }
    return true;
}

// Length of the quoted string at the start of s (quotes included), or 0 when there is none.
qsizetype quotedStringLength(QStringView s) {
    if (s.isEmpty() || s.front() != '"') return 0;
    for (qsizetype i = 1; i < s.size(); ++i) {
        const char16_t u = s[i].unicode();
        if (u == '"') return i + 1;
        if (u == '\\') {
            ++i;
            if (i >= s.size() || s[i].unicode() < 0x20 || s[i].unicode() > 0x7e) return 0;
        } else if (u < 0x20 || u > 0x7e) {
            return 0;
        }
    }
    return 0;
}

// Labels of letters, digits and hyphens, neither starting nor ending with a hyphen.
bool isDomainName(QStringView s) {
    if (s.isEmpty() || s.size() > 253) return false;
    qsizetype labelStart = 0;
    for (qsizetype i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == '.') {
            const qsizetype length = i - labelStart;
            if (length < 1 || length > 63 || s[labelStart] == '-' || s[i - 1] == '-') return false;
            labelStart = i + 1;
        } else if (!isAlnum(s[i].unicode()) && s[i] != '-') {
            return false;
        }
    }
    return true;
}

bool isIPv4(QStringView s) {
    int parts = 0;
    qsizetype i = 0;
    while (true) {
        int value = 0;
        int digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && digits < 4) {
            value = value * 10 + (s[i].unicode() - '0');
            ++digits;
            ++i;
        }
        if (digits < 1 || digits > 3 || value > 255) return false;
        if (++parts == 4) return i == s.size();
        if (i >= s.size() || s[i] != '.') return false;
        ++i;
    }
}

// Groups of one to four hexadecimal digits separated by single colons; an empty text
// has none.
std::optional<int> hexGroups(QStringView s) {
    if (s.isEmpty()) return 0;
    int groups = 1;
    qsizetype digits = 0;
    for (QChar c : s) {
        if (c == ':') {
            if (digits == 0) return std::nullopt;
            ++groups;
            digits = 0;
        } else if (!isHexDigit(c.unicode()) || ++digits > 4) {
            return std::nullopt;
        }
    }
    if (digits == 0) return std::nullopt;
    return groups;
}

// IPv6-addr of RFC 5321: eight groups, or fewer around one "::", optionally ending in
// an IPv4 address that stands for the last two groups.
bool isIPv6(QStringView s) {
    int groups = 8;
    const qsizetype lastColon = s.lastIndexOf(u':');
    if (lastColon < 0) return false;
    if (s.mid(lastColon + 1).contains(u'.')) {
        if (!isIPv4(s.mid(lastColon + 1))) return false;
        groups = 6;
        s = s.left(lastColon + 1);
        if (!s.endsWith(u"::")) s.chop(1);
    }
    const qsizetype gap = s.indexOf(u"::");
    if (gap < 0) return hexGroups(s) == groups;
    if (s.indexOf(u"::", gap + 1) >= 0) return false;
    const auto before = hexGroups(s.left(gap));
    const auto after = hexGroups(s.mid(gap + 2));
    return before && after && *before + *after <= groups - 2;
}

bool isAddressLiteral(QStringView s) {
    if (s.size() < 3 || s.front() != '[' || s.back() != ']') return false;
    const QStringView inner = s.mid(1, s.size() - 2);
    if (inner.startsWith(u"IPv6:", Qt::CaseInsensitive)) return isIPv6(inner.mid(5));
    return isIPv4(inner);
}

}  // namespace

bool isUsableAddress(const QString& address) {
    if (address.size() > 254) return false;
    const QStringView s(address);
    qsizetype at = quotedStringLength(s);
    if (at == 0) {
        at = s.indexOf(u'@');
        if (at < 0 || !isDotString(s.left(at))) return false;
    } else if (at == 2 || at >= s.size() || s[at] != '@') {  // "" is no mailbox
        return false;
    }
    if (at > 64) return false;
    const QStringView domain = s.mid(at + 1);
    return isDomainName(domain) || isAddressLiteral(domain);
}

QString htmlEscape(const QString& text) {
    return text.toHtmlEscaped();
}

bool looksLikeJpeg(const QByteArray& data) {
    return data.size() >= 3 && uchar(data[0]) == 0xFF && uchar(data[1]) == 0xD8 &&
           uchar(data[2]) == 0xFF;
}

QString jpegStructureFault(const QByteArray& data) {
    const auto* b = reinterpret_cast<const uchar*>(data.constData());
    const qsizetype n = data.size();
    const QString truncated = QStringLiteral("soubor končí dřív než obrázek (chybí značka EOI)");
    if (n < 2 || b[0] != 0xFF || b[1] != 0xD8) return QStringLiteral("chybí značka začátku (SOI)");
    bool frame = false;
    bool scan = false;
    qsizetype pos = 2;
    for (;;) {
        if (pos >= n) return truncated;
        if (b[pos] != 0xFF)
            return QStringLiteral("na pozici %1 chybí značka dalšího segmentu").arg(pos);
        while (pos < n && b[pos] == 0xFF) ++pos;  // fill bytes before a marker
        if (pos >= n) return truncated;
        const uchar marker = b[pos++];
        if (marker == 0xD9) {
            if (!scan) return QStringLiteral("obrázek nemá žádná obrazová data (SOS)");
            return {};
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        if (marker == 0x00 || marker == 0xD8)
            return QStringLiteral("neplatná značka na pozici %1").arg(pos - 2);
        if (pos + 2 > n) return truncated;
        const qsizetype length = (b[pos] << 8) | b[pos + 1];
        if (length < 2) return QStringLiteral("neplatná délka segmentu na pozici %1").arg(pos);
        if (pos + length > n) return truncated;
        const uchar* body = b + pos + 2;
        const qsizetype bodyLength = length - 2;
        pos += length;
        const bool isFrame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (isFrame) {
            // Precision, height, width, components, and three bytes per component.
            if (bodyLength < 6 || body[5] == 0 || bodyLength != 6 + 3 * body[5] ||
                ((body[3] << 8) | body[4]) == 0)
                return QStringLiteral("neplatné záhlaví snímku (SOF)");
            frame = true;
        } else if (marker == 0xDA) {
            if (!frame) return QStringLiteral("obrazová data (SOS) před záhlavím snímku (SOF)");
            if (bodyLength < 1 || body[0] < 1 || body[0] > 4 || bodyLength != 4 + 2 * body[0])
                return QStringLiteral("neplatné záhlaví obrazových dat (SOS)");
            scan = true;
            // The entropy-coded data: up to the next marker other than a stuffed 0xFF
            // (FF 00) and the restart markers.
            for (;;) {
                const void* ff = std::memchr(b + pos, 0xFF, size_t(n - pos));
                if (!ff) return truncated;
                pos = static_cast<const uchar*>(ff) - b;
                if (pos + 1 >= n) return truncated;
                const uchar next = b[pos + 1];
                if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                    pos += 2;
                } else if (next == 0xFF) {
                    ++pos;
                } else {
                    break;
                }
            }
        }
    }
}

QString escapeControls(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '\r') {
            out += QLatin1String("\\r");
        } else if (u == '\n') {
            out += QLatin1String("\\n");
        } else if (u == '\t') {
            out += QLatin1String("\\t");
        } else if (u < 0x20 || (u >= 0x7f && u <= 0x9f)) {
            out += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QChar('0'));
        } else if (u == 0x2028 || u == 0x2029) {
            out += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QChar('0'));
        } else {
            out += c;
        }
    }
    return out;
}

MessageTemplate::MessageTemplate(MessageContent content) : content_(std::move(content)) {
    // The header lines that are the same in every message of the run.
    fromLine_ = "From: " + formatMailbox(content_.senderName, content_.senderAddress, 6);
    if (!content_.replyTo.isEmpty())
        replyToLine_ = "Reply-To: " + foldBefore(content_.replyTo.toStdString(), 10);
    subjectLine_ = "Subject: " + encodeHeaderText(content_.subject, 9);
    contentId_ = "obrazek." + randomHex(8) + "@" + domainOf(content_.senderAddress);
    const QString subject = htmlEscape(singleLine(content_.subject));
    pictureTag_ = "<img src=\"cid:" + QString::fromStdString(contentId_) + "\" alt=\"" + subject +
                  "\" style=\"border:0;max-width:100%\">";
    FooterContent footer;
    footer.senderName = singleLine(content_.senderName);
    footer.senderAddress = content_.senderAddress;
    footer.reason = singleLine(content_.reason.isEmpty() ? defaultReason() : content_.reason);
    footer.unsubscribe = singleLine(content_.unsubscribe);
    footer.replyTo = content_.replyTo.isEmpty() ? content_.senderAddress : content_.replyTo;
    textFooter_ = textFooter(footer);
    htmlFooter_ = htmlFooter(footer);
    // Base64 in lines of 76 characters.
    const QByteArray encoded = content_.picture.toBase64();
    pictureBase64_.reserve(encoded.size() + encoded.size() / 76 * 2 + 2);
    for (qsizetype i = 0; i < encoded.size(); i += 76) {
        pictureBase64_ += encoded.mid(i, 76);
        pictureBase64_ += "\r\n";
    }
    // The picture part's header lines, the same in every message.
    std::string name;
    for (QChar c : QFileInfo(content_.pictureName).fileName())
        name += (c.isLetterOrNumber() && c.unicode() < 0x80) || c == '.' || c == '-'
                    ? char(c.unicode())
                    : '_';
    if (name.empty()) name = "obrazek.jpg";
    // The name on a line of its own after a fold fits within 78 characters.
    constexpr size_t kNameMax = 60;
    if (name.size() > kNameMax) name = name.substr(0, kNameMax - 8) + name.substr(name.size() - 8);
    std::string disposition = "Content-Disposition: inline; filename=\"" + name + "\"";
    if (disposition.size() > size_t(kHeaderLine))
        disposition = "Content-Disposition: inline;\r\n filename=\"" + name + "\"";
    pictureHeaders_ = QByteArray::fromStdString(
        "Content-Type: image/jpeg\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "Content-ID: <" +
        contentId_ + ">\r\n" + disposition + "\r\n");
}

QString MessageTemplate::unsubscribeFor(const QString& recipient) const {
    return singleLine(content_.unsubscribe).replace("{email}", recipientParameter(recipient));
}

std::pair<std::string, std::string> MessageTemplate::bodies(const QString& recipient) const {
    const QString subject = htmlEscape(singleLine(content_.subject));
    BodyTemplate::Values values;
    values.address = recipient;
    const auto name = names_.find(recipient);
    if (name != names_.end()) values.name = singleLine(name->second).trimmed();
    values.clickUrl = singleLine(content_.clickUrl);
    values.unsubscribe = unsubscribeFor(recipient);
    QString html;
    if (content_.htmlTemplate.isEmpty()) {
        const QString url = htmlEscape(values.clickUrl);
        html =
            "<!DOCTYPE html>\r\n"
            "<html><head><meta charset=\"utf-8\"><title>" +
            subject +
            "</title></head>\r\n"
            "<body style=\"margin:0;padding:0\">\r\n"
            "<a href=\"" +
            url + "\">" + pictureTag_ +
            "</a>\r\n"
            "</body></html>\r\n";
    } else {
        values.picture = pictureTag_;
        html = content_.htmlTemplate.render(values, true);
    }
    html = withHtmlFooter(html,
                          QString(htmlFooter_).replace("{email}", recipientParameter(recipient)));
    QString text;
    if (content_.textTemplate.isEmpty()) {
        text = singleLine(content_.subject) + "\r\n\r\n" + values.clickUrl + "\r\n";
    } else {
        values.picture = "[" + singleLine(content_.subject) + "]";
        text = content_.textTemplate.render(values, false);
        if (!text.endsWith('\n')) text += "\r\n";
    }
    text += QString(textFooter_).replace("{email}", recipientParameter(recipient));
    return {text.toUtf8().toStdString(), html.toUtf8().toStdString()};
}

std::string MessageTemplate::headers(const QString& recipient) const {
    std::string out;
    auto add = [&out](const std::string& line) {
        out += line;
        out += "\r\n";
    };
    thread_local std::time_t second = 0;
    thread_local std::string date;
    add("Date: " +
        perSecond(second, date, [] { return formatDate(QDateTime::currentDateTime()); }));
    add(fromLine_);
    add("To: " + foldBefore(recipient.toStdString(), 4));
    if (!replyToLine_.empty()) add(replyToLine_);
    add(subjectLine_);
    add("Message-ID: " + foldBefore(makeMessageId(content_.senderAddress), 12));
    if (!content_.unsubscribe.isEmpty()) {
        add("List-Unsubscribe: " +
            foldBefore("<" + unsubscribeFor(recipient).toStdString() + ">", 18));
        if (content_.unsubscribe.startsWith("https:", Qt::CaseInsensitive))
            add("List-Unsubscribe-Post: List-Unsubscribe=One-Click");
    }
    return out;
}

MessageBytes MessageTemplate::render(const QString& recipient) const {
    // Each message has its own bodies and boundaries; the picture is shared.
    const auto [textBody, htmlBody] = bodies(recipient);
    const std::string outer = newBoundary();
    const std::string inner = newBoundary();
    const std::string textHeaders =
        "Content-Type: text/plain; charset=UTF-8\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
    const std::string htmlHeaders =
        "Content-Type: text/html; charset=UTF-8\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
    MessageBytes m;
    QByteArray& h = m.head;
    h.reserve(qsizetype(2048 + (textBody.size() + htmlBody.size()) * 2));
    // The type's boundary parameter on a line of its own keeps the line within 78
    // characters.
    h += "Content-Type: multipart/related; type=\"multipart/alternative\"\r\n ; boundary=";
    h += outer;
    h += "\r\nMime-Version: 1.0\r\n";
    h += headers(recipient);
    h += "\r\n--" + outer + "\r\n";
    h += "Content-Type: multipart/alternative\r\n ; boundary=" + inner + "\r\n\r\n";
    h += "--" + inner + "\r\n" + textHeaders;
    appendQuotedPrintable(h, textBody);
    h += "\r\n--" + inner + "\r\n" + htmlHeaders;
    appendQuotedPrintable(h, htmlBody);
    h += "\r\n--" + inner + "--\r\n";
    h += "\r\n--" + outer + "\r\n";
    h += pictureHeaders_;
    h += "\r\n";
    m.picture = &pictureBase64_;
    m.tail = QByteArray::fromStdString("\r\n--" + outer + "--\r\n");
    return m;
}

void appendQuotedPrintable(QByteArray& out, const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    constexpr int kLine = 76;
    const size_t n = text.size();
    // A line break (CRLF) or the end of the text at position i.
    const auto endOfLine = [&text, n](size_t i) {
        return i >= n || (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n');
    };
    // At most three characters for each byte and a soft break for every 25 of them.
    const qsizetype start = out.size();
    out.resize(start + qsizetype(n * 3 + n / 25 * 3 + 3));
    char* const first = out.data() + start;
    char* p = first;
    int column = 0;
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r' && i + 1 < n && text[i + 1] == '\n') {
            *p++ = '\r';
            *p++ = '\n';
            column = 0;
            ++i;
            continue;
        }
        const bool blank = c == ' ' || c == '\t';
        const bool plain = blank ? !endOfLine(i + 1) : (c > 0x20 && c < 0x7f && c != '=');
        const int width = plain ? 1 : 3;
        // The last column only for the last character of a line; else a soft break.
        if (column + width > kLine || (column + width == kLine && !endOfLine(i + 1))) {
            *p++ = '=';
            *p++ = '\r';
            *p++ = '\n';
            column = 0;
        }
        if (plain) {
            *p++ = char(c);
        } else {
            *p++ = '=';
            *p++ = hex[c >> 4];
            *p++ = hex[c & 15];
        }
        column += width;
    }
    out.resize(start + qsizetype(p - first));
}

size_t readMessage(char* buffer, size_t size, size_t nitems, void* arg) {
    auto* s = static_cast<MessageStream*>(arg);
    if (!s) return CURL_READFUNC_ABORT;
    const MessageBytes& m = s->message;
    const qsizetype total = m.size();
    qsizetype end = total;
    if (!s->endChecked) {
        const qsizetype held = std::min(total, kHeldBack + m.tail.size());
        if (s->offset < total - held) {
            end = total - held;
        } else {
            s->endChecked = true;
            if (s->beforeEnd && !s->beforeEnd()) return CURL_READFUNC_ABORT;
        }
    }
    const size_t room = size * nitems;
    size_t done = 0;
    // The three pieces one after another.
    const QByteArray* pieces[] = {&m.head, m.picture, &m.tail};
    qsizetype start = 0;
    for (const QByteArray* piece : pieces) {
        if (!piece) continue;
        const qsizetype pieceEnd = std::min(start + piece->size(), end);
        if (s->offset < pieceEnd && done < room) {
            const size_t n = std::min(room - done, size_t(pieceEnd - s->offset));
            std::memcpy(buffer + done, piece->constData() + (s->offset - start), n);
            done += n;
            s->offset += qsizetype(n);
        }
        start += piece->size();
    }
    return done;
}

int seekMessage(void* arg, curl_off_t offset, int origin) {
    auto* s = static_cast<MessageStream*>(arg);
    if (!s || origin != SEEK_SET || offset < 0 || offset > s->message.size())
        return CURL_SEEKFUNC_FAIL;
    s->offset = qsizetype(offset);
    return CURL_SEEKFUNC_OK;
}

}  // namespace mailer
