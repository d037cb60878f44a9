#include "message.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QUrl>
#include <algorithm>
#include <cstring>
#include <utility>

#include "mailercontract.h"
#include "language.h"

namespace mailer {

namespace {

// The bytes held back until `beforeEnd` has agreed: the last bytes of the picture and
// the closing boundary after them. libcurl asks for the next bytes only once it has
// sent those before, so everything before them is on its way while the caller waits,
// and only these bytes and the final "." wait with it.
constexpr qsizetype kHeldBack = 64;

// Base64 in lines of 76 characters, each ending in CRLF.
QByteArray base64Lines(const QByteArray& data) {
    const QByteArray encoded = data.toBase64();
    QByteArray out;
    out.reserve(encoded.size() + encoded.size() / 76 * 2 + 2);
    for (qsizetype i = 0; i < encoded.size(); i += 76) {
        out += QByteArrayView(encoded).sliced(i, std::min<qsizetype>(76, encoded.size() - i));
        out += "\r\n";
    }
    return out;
}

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

// Where the recipient's token goes in the unsubscribe service's address (and its footer).
const QString kTokenMark = QStringLiteral("{token}");

// The unsubscribe service's address with kTokenMark where the token goes: in place of
// "{email}" (older settings named the guest there), else as the parameter t.
QString linkWithTokenMark(const QString& https) {
    if (https.isEmpty()) return QString();
    QString link = https;
    if (link.contains("{email}")) return link.replace("{email}", kTokenMark);
    return link + (link.contains('?') ? "&" : "?") + contract::unsubscribeservice::tokenParameter +
           "=" + kTokenMark;
}

// The longest unsubscribe link that still fits on a header line of its own.
constexpr qsizetype kLongestLink = kHeaderLineMax - 4;

}  // namespace

MessageTemplate::MessageTemplate(MessageContent content) : content_(std::move(content)) {
    // The header lines that are the same in every message of the run.
    fromLine_ = "From: " + formatMailbox(content_.senderName, content_.senderAddress, 6);
    if (!content_.replyTo.isEmpty())
        replyToLine_ = "Reply-To: " + foldBefore(content_.replyTo.toStdString(), 10);
    // The list's name with its id, as a mailbox is written: "Hotel Šumava
    // <emailing_hotel.hotel.example>" (RFC 2919).
    if (!content_.listId.isEmpty())
        listIdLine_ = "List-Id: " + (content_.senderName.trimmed().isEmpty()
                                         ? foldBefore("<" + content_.listId.toStdString() + ">", 9)
                                         : formatMailbox(content_.senderName, content_.listId, 9));
    contentId_ = "obrazek." + randomHex(8) + "@" + domainOf(content_.senderAddress);
    const QString unsubscribe = singleLine(content_.unsubscribe);
    if (unsubscribe.startsWith("https:", Qt::CaseInsensitive)) {
        unsubscribeLink_ = linkWithTokenMark(unsubscribe);
        tokenKey_ = unsubscribe::TokenKey::ephemeral();
    }
    variants_.push_back(makeVariant(Language::Czech, content_.subject, content_.greeting,
                                    content_.reason, content_.textTemplate,
                                    content_.htmlTemplate));
    for (const LanguageContent& l : content_.languages)
        variants_.push_back(makeVariant(l.language, l.subject, l.greeting, l.reason,
                                        l.textTemplate, l.htmlTemplate));
    pictureBase64_ = base64Lines(content_.picture);
    // Each attachment encoded once for the whole run.
    for (const Attachment& a : content_.attachments)
        attachmentParts_.emplace_back(QByteArray::fromStdString(attachmentHeaders(a)),
                                      base64Lines(a.data));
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

MessageTemplate::Variant MessageTemplate::makeVariant(Language language, const QString& subject,
                                                      const QString& greeting,
                                                      const QString& reason,
                                                      const BodyTemplate& text,
                                                      const BodyTemplate& html) const {
    Variant v;
    v.language = language;
    v.subject = subject;
    v.greeting =
        greeting.isEmpty() && language != Language::Czech ? neutralGreeting(language) : greeting;
    v.textTemplate = text;
    v.htmlTemplate = html;
    v.subjectLine = "Subject: " + encodeHeaderText(subject, 9);
    v.pictureTag = "<img src=\"cid:" + QString::fromStdString(contentId_) + "\" alt=\"" +
                   htmlEscape(singleLine(subject)) + "\" style=\"border:0;max-width:100%\">";
    FooterContent footer;
    footer.language = language;
    footer.senderName = singleLine(content_.senderName);
    footer.senderAddress = content_.senderAddress;
    footer.reason = singleLine(reason.isEmpty() ? defaultReason(language) : reason);
    footer.unsubscribe =
        unsubscribeLink_.isEmpty() ? singleLine(content_.unsubscribe) : unsubscribeLink_;
    footer.unsubscribeMail = singleLine(content_.unsubscribeMail);
    footer.replyTo = content_.replyTo.isEmpty() ? content_.senderAddress : content_.replyTo;
    v.textFooter = textFooter(footer);
    v.htmlFooter = htmlFooter(footer);
    return v;
}

bool MessageTemplate::hasTexts(Language language) const {
    for (const Variant& v : variants_)
        if (v.language == language) return true;
    return false;
}

Language MessageTemplate::languageOf(const QString& address) const {
    if (forcedLanguage_) return *forcedLanguage_;
    return languages_.value(contract::greeting::key(address), Language::Czech);
}

Language MessageTemplate::textLanguageOf(const QString& address) const {
    return variantFor(address).language;
}

const MessageTemplate::Variant& MessageTemplate::variantFor(const QString& address) const {
    const Language language = languageOf(address);
    for (const Variant& v : variants_)
        if (v.language == language) return v;
    return variants_.front();
}

bool MessageTemplate::usesGreeting() const {
    for (const Variant& v : variants_)
        if (v.htmlTemplate.uses(BodyField::Greeting) || v.textTemplate.uses(BodyField::Greeting))
            return true;
    return false;
}

QString MessageTemplate::tokenFor(const QString& recipient) const {
    const QString token = tokenKey_->make(recipient, content_.campaign);
    // A long label makes way for a long address: the label only names the campaign.
    if (unsubscribeLink_.size() - kTokenMark.size() + token.size() > kLongestLink)
        return tokenKey_->make(recipient, {});
    return token;
}

QString MessageTemplate::unsubscribeFor(const QString& recipient) const {
    if (unsubscribeLink_.isEmpty())
        return singleLine(content_.unsubscribe).replace("{email}", recipientParameter(recipient));
    return QString(unsubscribeLink_).replace(kTokenMark, tokenFor(recipient));
}

QString MessageTemplate::unsubscribeMailFor(const QString& recipient) const {
    return singleLine(content_.unsubscribeMail).replace("{email}", recipientParameter(recipient));
}

std::pair<std::string, std::string> MessageTemplate::bodies(const QString& recipient,
                                                            const QString& name) const {
    return bodies(recipient, Personal{name, {}});
}

std::pair<std::string, std::string> MessageTemplate::bodies(const QString& recipient,
                                                            const Personal& personal) const {
    const QString guest = singleLine(personal.guest).trimmed();
    return bodiesOf(variantFor(guest.isEmpty() ? recipient : guest), recipient, personal);
}

std::pair<std::string, std::string> MessageTemplate::bodiesOf(const Variant& v,
                                                              const QString& recipient,
                                                              const Personal& personal) const {
    const QString subject = htmlEscape(singleLine(v.subject));
    BodyTemplate::Values values;
    const QString guest = singleLine(personal.guest).trimmed();
    values.address = guest.isEmpty() ? recipient : guest;
    values.name = singleLine(personal.name).trimmed();
    if (usesGreeting()) {
        const auto corrected =
            correctedGreetings_.constFind(contract::greeting::key(values.address));
        if (corrected != correctedGreetings_.cend() &&
            !singleLine(*corrected).trimmed().isEmpty()) {
            values.greeting = singleLine(*corrected).trimmed();
        } else {
            const Greeting greeting = greetingIn(v.language, values.name);
            values.greeting = greeting.sure() ? greeting.text : singleLine(v.greeting);
        }
    }
    values.clickUrl = singleLine(content_.clickUrl);
    const QString token = unsubscribeLink_.isEmpty() ? QString() : tokenFor(recipient);
    values.unsubscribe = token.isEmpty() ? unsubscribeFor(recipient)
                                         : QString(unsubscribeLink_).replace(kTokenMark, token);
    values.language = v.language;
    QString html;
    if (v.htmlTemplate.isEmpty()) {
        const QString url = htmlEscape(values.clickUrl);
        html =
            "<!DOCTYPE html>\r\n"
            "<html><head><meta charset=\"utf-8\"><title>" +
            subject +
            "</title></head>\r\n"
            "<body style=\"margin:0;padding:0\">\r\n"
            "<a href=\"" +
            url + "\">" + v.pictureTag +
            "</a>\r\n"
            "</body></html>\r\n";
    } else {
        values.picture = v.pictureTag;
        html = v.htmlTemplate.render(values, true);
    }
    html = withHtmlFooter(html, QString(v.htmlFooter)
                                    .replace(kTokenMark, token)
                                    .replace("{email}", recipientParameter(recipient)));
    // A control e-mail says whose greeting and fields it shows.
    const QString lead = guest.isEmpty() ? QString() : controlLead(values.name, guest);
    if (!lead.isEmpty()) html = withHtmlLead(html, lead);
    QString text;
    if (v.textTemplate.isEmpty()) {
        text = singleLine(v.subject) + "\r\n\r\n" + values.clickUrl + "\r\n";
    } else {
        values.picture = "[" + singleLine(v.subject) + "]";
        text = v.textTemplate.render(values, false);
        if (!text.endsWith('\n')) text += "\r\n";
    }
    text += QString(v.textFooter)
                .replace(kTokenMark, token)
                .replace("{email}", recipientParameter(recipient));
    if (!lead.isEmpty()) text = lead + "\r\n\r\n" + text;
    return {text.toUtf8().toStdString(), html.toUtf8().toStdString()};
}

std::string MessageTemplate::headers(const QString& recipient, const std::string& messageId) const {
    return headersOf(variantFor(recipient), recipient, messageId);
}

std::string MessageTemplate::headersOf(const Variant& v, const QString& recipient,
                                       const std::string& messageId) const {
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
    add(v.subjectLine);
    add("Message-ID: " + foldBefore(messageId, 12));
    if (!listIdLine_.empty()) add(listIdLine_);
    // The service's one-click address first (RFC 8058), then the mailto: address; each
    // cannot be folded inside, so a line break comes between them when needed.
    std::vector<std::string> ways;
    if (!content_.unsubscribe.isEmpty())
        ways.push_back("<" + unsubscribeFor(recipient).toStdString() + ">");
    const QString mail = unsubscribeMailFor(recipient);
    if (!mail.isEmpty() && mail.compare(content_.unsubscribe, Qt::CaseInsensitive) != 0)
        ways.push_back("<" + mail.toStdString() + ">");
    if (!ways.empty()) {
        std::string line = "List-Unsubscribe:";
        size_t column = line.size();
        for (size_t i = 0; i < ways.size(); ++i) {
            const std::string way = ways[i] + (i + 1 < ways.size() ? "," : "");
            if (column + 1 + way.size() > size_t(kHeaderLine)) {
                line += "\r\n " + way;
                column = 1 + way.size();
            } else {
                line += " " + way;
                column += 1 + way.size();
            }
        }
        add(line);
        if (!unsubscribeLink_.isEmpty()) add("List-Unsubscribe-Post: List-Unsubscribe=One-Click");
    }
    return out;
}

MessageBytes MessageTemplate::render(const QString& recipient, const QString& name) const {
    return render(recipient, Personal{name, {}});
}

MessageBytes MessageTemplate::render(const QString& recipient, const Personal& personal) const {
    // Each message has its own bodies and boundaries; the picture is shared. A control
    // e-mail is in the language of the guest it shows.
    const QString guest = singleLine(personal.guest).trimmed();
    const Variant& variant = variantFor(guest.isEmpty() ? recipient : guest);
    const auto [textBody, htmlBody] = bodiesOf(variant, recipient, personal);
    const std::string outer = newBoundary();
    const std::string inner = newBoundary();
    // With attachments the message is a multipart/mixed around all of it.
    const bool mixed = !attachmentParts_.empty();
    const std::string top = mixed ? newBoundary() : std::string();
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
    const std::string related =
        "Content-Type: multipart/related; type=\"multipart/alternative\"\r\n ; boundary=" + outer;
    h += mixed ? "Content-Type: multipart/mixed\r\n ; boundary=" + top : related;
    h += "\r\nMime-Version: 1.0\r\n";
    m.messageId = makeMessageId(content_.senderAddress);
    h += headersOf(variant, recipient, m.messageId);
    if (mixed) h += "\r\n--" + top + "\r\n" + related + "\r\n";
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
    if (mixed) {
        for (const auto& [partHeaders, data] : attachmentParts_) {
            MessageBytes::Shared& a = m.attachments.emplace_back();
            a.before = std::exchange(m.tail, {});
            a.before += QByteArray::fromStdString("\r\n--" + top + "\r\n") + partHeaders + "\r\n";
            a.data = &data;
        }
        m.tail = QByteArray::fromStdString("\r\n--" + top + "--\r\n");
    }
    if (signer_) m.head.prepend(signer_->signatureFor(m));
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
    // The pieces one after another.
    qsizetype start = 0;
    m.forEachPiece([&](const QByteArray& bytes) {
        const QByteArray* piece = &bytes;
        const qsizetype pieceEnd = std::min(start + piece->size(), end);
        if (s->offset < pieceEnd && done < room) {
            const size_t n = std::min(room - done, size_t(pieceEnd - s->offset));
            std::memcpy(buffer + done, piece->constData() + (s->offset - start), n);
            done += n;
            s->offset += qsizetype(n);
        }
        start += piece->size();
    });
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
