#include "message.h"

#include <unistd.h>

#include <QFileInfo>
#include <QRandomGenerator>
#include <QTimeZone>
#include <atomic>
#include <cstring>
#include <stdexcept>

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
    std::string out;
    for (int i = 0; i < bytes; ++i) {
        const quint32 v = QRandomGenerator::system()->generate() & 0xff;
        out += digits[v >> 4];
        out += digits[v & 15];
    }
    return out;
}

// The last bytes of the picture, held back until `beforeEnd` has agreed. libcurl asks
// a read callback once per filling of its upload buffer, so everything before them
// is sent while the caller waits, and only these bytes, the closing boundary and the
// final "." wait with it.
constexpr qsizetype kHeldBack = 64;

size_t readPicture(char* buffer, size_t size, size_t nitems, void* arg) {
    auto* s = static_cast<PictureStream*>(arg);
    const qsizetype left = s->data->size() - s->offset;
    const size_t room = size * nitems;
    size_t n = std::min(room, size_t(left));
    if (!s->endChecked) {
        if (left > kHeldBack) {
            n = std::min(room, size_t(left - kHeldBack));
        } else {
            s->endChecked = true;
            if (s->beforeEnd && !s->beforeEnd()) return CURL_READFUNC_ABORT;
        }
    }
    std::memcpy(buffer, s->data->constData() + s->offset, n);
    s->offset += qsizetype(n);
    return n;
}

int seekPicture(void* arg, curl_off_t offset, int origin) {
    auto* s = static_cast<PictureStream*>(arg);
    if (origin != SEEK_SET || offset < 0 || offset > s->data->size()) return CURL_SEEKFUNC_FAIL;
    s->offset = qsizetype(offset);
    return CURL_SEEKFUNC_OK;
}

void check(CURLcode rc, const char* what) {
    if (rc != CURLE_OK)
        throw std::runtime_error(std::string("MIME: ") + what + ": " + curl_easy_strerror(rc));
}

}  // namespace

std::string encodeHeaderText(const QString& input, int used) {
    const QString text = singleLine(input);
    if (isPlainAscii(text) && used + text.size() <= 900) return text.toStdString();
    // A line with encoded words holds at most 76 characters. Each word is
    // "=?UTF-8?B?" + base64 + "?=" and never splits a character; the first shares its
    // line with the header's name, the others follow a fold (CRLF and one blank).
    constexpr int kLine = 76;
    constexpr int kFrame = 12;
    const QByteArray utf8 = text.toUtf8();
    std::string out;
    int room = std::max(kLine - used - kFrame, 4);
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

std::string formatMailbox(const QString& name, const QString& address, int used) {
    const std::string addr = address.toStdString();
    const QString clean = singleLine(name).trimmed();
    if (clean.isEmpty()) return addr;
    // Encoded words: the address goes on a line of its own after them.
    if (!isPlainAscii(clean)) return encodeHeaderText(clean, used) + "\r\n <" + addr + ">";
    std::string phrase = "\"";
    for (QChar c : clean) {
        if (c == '"' || c == '\\') phrase += '\\';
        phrase += char(c.unicode());
    }
    return phrase + "\" <" + addr + ">";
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
    return "<" + QDateTime::currentDateTimeUtc().toString("yyyyMMddHHmmss").toStdString() + "." +
           std::to_string(::getpid()) + "." + std::to_string(n) + "." + randomHex(6) + "@" +
           domainOf(senderAddress) + ">";
}

bool isUsableAddress(const QString& address) {
    if (address.size() > 254) return false;
    const qsizetype at = address.lastIndexOf('@');
    if (at <= 0 || at == address.size() - 1) return false;
    for (QChar c : address) {
        const char16_t u = c.unicode();
        // Printable ASCII only: the address stands as it is in the SMTP envelope and
        // in the To header, where other characters would need SMTPUTF8.
        if (u <= 0x20 || u >= 0x7f) return false;
        if (u == '<' || u == '>' || u == '"' || u == '(' || u == ')' || u == ',' || u == ';' ||
            u == '\\' || u == '[' || u == ']')
            return false;
    }
    const QString domain = address.mid(at + 1);
    return !domain.contains('@') && !domain.startsWith('.') && !domain.endsWith('.') &&
           !domain.contains("..");
}

QString htmlEscape(const QString& text) {
    return text.toHtmlEscaped();
}

bool looksLikeJpeg(const QByteArray& data) {
    return data.size() >= 4 && uchar(data[0]) == 0xFF && uchar(data[1]) == 0xD8 &&
           uchar(data[2]) == 0xFF;
}

MessageTemplate::MessageTemplate(MessageContent content) : content_(std::move(content)) {
    contentId_ = "obrazek." + randomHex(8) + "@" + domainOf(content_.senderAddress);
    const QString subject = htmlEscape(singleLine(content_.subject));
    const QString url = htmlEscape(singleLine(content_.clickUrl));
    const QString html =
        "<!DOCTYPE html>\r\n"
        "<html><head><meta charset=\"utf-8\"><title>" +
        subject +
        "</title></head>\r\n"
        "<body style=\"margin:0;padding:0\">\r\n"
        "<a href=\"" +
        url + "\"><img src=\"cid:" + QString::fromStdString(contentId_) + "\" alt=\"" + subject +
        "\" style=\"border:0;max-width:100%\"></a>\r\n"
        "</body></html>\r\n";
    html_ = html.toUtf8().toStdString();
    // Base64 in lines of 76 characters.
    const QByteArray encoded = content_.picture.toBase64();
    pictureBase64_.reserve(encoded.size() + encoded.size() / 76 * 2 + 2);
    for (qsizetype i = 0; i < encoded.size(); i += 76) {
        pictureBase64_ += encoded.mid(i, 76);
        pictureBase64_ += "\r\n";
    }
    text_ = (singleLine(content_.subject) + "\r\n\r\n" + singleLine(content_.clickUrl) + "\r\n")
                .toUtf8()
                .toStdString();
}

CurlSlist MessageTemplate::headers(const QString& recipient) const {
    CurlSlist list;
    auto add = [&list](const std::string& line) {
        if (!append(list, line.c_str())) throw std::bad_alloc();
    };
    add("Date: " + formatDate(QDateTime::currentDateTime()));
    add("From: " + formatMailbox(content_.senderName, content_.senderAddress, 6));
    add("To: " + recipient.toStdString());
    if (!content_.replyTo.isEmpty()) add("Reply-To: " + content_.replyTo.toStdString());
    add("Subject: " + encodeHeaderText(content_.subject, 9));
    add("Message-ID: " + makeMessageId(content_.senderAddress));
    if (!content_.unsubscribe.isEmpty()) {
        add("List-Unsubscribe: <" + singleLine(content_.unsubscribe).toStdString() + ">");
        if (content_.unsubscribe.startsWith("https:", Qt::CaseInsensitive))
            add("List-Unsubscribe-Post: List-Unsubscribe=One-Click");
    }
    // Without this header libcurl would wrap the body in multipart/mixed.
    add("Content-Type: multipart/related; type=\"multipart/alternative\"");
    return list;
}

CurlMime MessageTemplate::body(CURL* easy, PictureStream& picture) const {
    CurlMime top(curl_mime_init(easy));
    if (!top) throw std::bad_alloc();

    CurlMime alternative(curl_mime_init(easy));
    if (!alternative) throw std::bad_alloc();
    curl_mimepart* text = curl_mime_addpart(alternative.get());
    check(curl_mime_data(text, text_.data(), text_.size()), "text");
    check(curl_mime_type(text, "text/plain; charset=UTF-8"), "text type");
    check(curl_mime_encoder(text, "quoted-printable"), "text encoder");
    curl_mimepart* html = curl_mime_addpart(alternative.get());
    check(curl_mime_data(html, html_.data(), html_.size()), "html");
    check(curl_mime_type(html, "text/html; charset=UTF-8"), "html type");
    check(curl_mime_encoder(html, "quoted-printable"), "html encoder");

    curl_mimepart* alt = curl_mime_addpart(top.get());
    check(curl_mime_subparts(alt, alternative.get()), "alternative");
    (void)alternative.release();  // now owned by `top`
    check(curl_mime_type(alt, "multipart/alternative"), "alternative type");

    curl_mimepart* image = curl_mime_addpart(top.get());
    // The picture is the same in every message: it goes out base64-encoded once per run.
    picture.data = &pictureBase64_;
    picture.offset = 0;
    picture.endChecked = false;
    check(curl_mime_data_cb(image, curl_off_t(pictureBase64_.size()), readPicture, seekPicture,
                            nullptr, &picture),
          "picture");
    check(curl_mime_type(image, "image/jpeg"), "picture type");
    CurlSlist imageHeaders;
    std::string name;
    for (QChar c : QFileInfo(content_.pictureName).fileName())
        name += (c.isLetterOrNumber() && c.unicode() < 0x80) || c == '.' || c == '-'
                    ? char(c.unicode())
                    : '_';
    if (name.empty()) name = "obrazek.jpg";
    const std::string cid = "Content-ID: <" + contentId_ + ">";
    const std::string disposition = "Content-Disposition: inline; filename=\"" + name + "\"";
    if (!append(imageHeaders, "Content-Transfer-Encoding: base64") ||
        !append(imageHeaders, cid.c_str()) || !append(imageHeaders, disposition.c_str()))
        throw std::bad_alloc();
    check(curl_mime_headers(image, imageHeaders.get(), 1), "picture headers");
    (void)imageHeaders.release();
    return top;
}

}  // namespace mailer
