#include "headertext.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <algorithm>
#include <array>
#include <atomic>
#include <optional>

#include "address.h"

namespace mailer {

namespace {

bool isPlainAscii(const QString& text) {
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e) return false;
    }
    return !text.contains(QLatin1String("=?"));
}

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
    static const std::string pid = std::to_string(QCoreApplication::applicationPid());
    thread_local std::time_t second = 0;
    thread_local std::string stamp;
    const std::string& utc = perSecond(second, stamp, [] {
        return QDateTime::currentDateTimeUtc().toString("yyyyMMddHHmmss").toStdString();
    });
    return "<" + utc + "." + pid + "." + std::to_string(n) + "." + randomHex(6) + "@" +
           domainOf(senderAddress) + ">";
}

}  // namespace mailer
