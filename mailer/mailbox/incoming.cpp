/*
 * Classifies one raw incoming message with GMime as a delivery status report with its permanently
 * failed recipients and the Message-IDs of the returned mail, an automatic reply to the
 * unsubscribe address, an unsubscribe request by mail, or a forwarded One-Click request.
 * examineIncoming parses the bytes once, walks the part tree with forEachPart and tries these
 * cases in that order, returning at the first that applies; otherwise kind keeps the value
 * Incoming starts with. GMime objects are held in GPtr so their references are released on every
 * return path, and the library is initialised once per process before the first parse.
 */
#include "incoming.h"

// GLib names a member "signals", which Qt's headers define as a keyword.
#undef signals
#include <gmime/gmime.h>

#include <QRegularExpression>
#include <QUrl>
#include <functional>
#include <memory>
#include <mutex>

#include "address.h"

namespace mailer {

namespace {

// GMime's objects are GObjects: released with their last reference.
struct Unref {
    // Tolerates null, so a GPtr may hold the result of a construction that failed.
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <typename T>
using GPtr = std::unique_ptr<T, Unref>;

void initGMime() {
    static std::once_flag once;
    // call_once runs g_mime_init a single time even when several threads examine messages at once.
    std::call_once(once, [] { g_mime_init(); });
}

GPtr<GMimeMessage> parseMessage(const QByteArray& raw) {
    GPtr<GMimeStream> stream(
        g_mime_stream_mem_new_with_buffer(raw.constData(), size_t(raw.size())));
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    // Null when GMime cannot read the bytes as a message; callers check the pointer.
    return GPtr<GMimeMessage>(g_mime_parser_construct_message(parser.get(), nullptr));
}

QString header(GMimeObject* object, const char* name) {
    const char* value = g_mime_object_get_header(object, name);
    // An absent header gives a null QString; present values get their blanks collapsed.
    return value ? QString::fromUtf8(value).simplified() : QString();
}

// The decoded bytes of a leaf part (its transfer encoding undone).
QByteArray content(GMimePart* part) {
    // The wrapper writes the content, with its transfer encoding undone, into a memory stream
    // whose bytes are copied into the QByteArray before the stream is released; a part without
    // content, or a failed write, gives empty.
    GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
    if (!wrapper) return {};
    GPtr<GMimeStream> out(g_mime_stream_mem_new());
    if (g_mime_data_wrapper_write_to_stream(wrapper, out.get()) < 0) return {};
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    return bytes ? QByteArray(reinterpret_cast<const char*>(bytes->data), qsizetype(bytes->len))
                 : QByteArray();
}

bool isType(GMimeObject* object, const char* type, const char* subtype) {
    GMimeContentType* ct = g_mime_object_get_content_type(object);
    return ct && g_mime_content_type_is_type(ct, type, subtype);
}

// Every part of the message, depth first; an embedded message (message/rfc822) is given
// as itself, not entered.
void forEachPart(GMimeObject* object, const std::function<void(GMimeObject*)>& each,
                 int depth = 0) {
    // Past depth 16 nothing more is visited, which bounds recursion on deeply nested multiparts.
    if (!object || depth > 16) return;
    each(object);
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        const int n = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < n; ++i)
            forEachPart(g_mime_multipart_get_part(multipart, i), each, depth + 1);
    }
}

// Header-like fields of a block of lines (a group of a delivery status), names in lower
// case, folded lines joined.
QList<std::pair<QByteArray, QByteArray>> fields(const QByteArray& block) {
    QList<std::pair<QByteArray, QByteArray>> out;
    for (const QByteArray& line : block.split('\n')) {
        // A line starting with a space or a tab continues the previous field and is joined to it
        // with one space; lines without a colon, or with the colon first, are skipped.
        if ((line.startsWith(' ') || line.startsWith('\t')) && !out.isEmpty()) {
            out.last().second += ' ' + line.trimmed();
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) continue;
        out.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
    }
    return out;
}

QByteArray field(const QList<std::pair<QByteArray, QByteArray>>& list, const QByteArray& name) {
    for (const auto& [n, v] : list)
        if (n == name) return v;
    return {};
}

// "rfc822; anna@example.com" -> the address.
QString recipientField(const QByteArray& value) {
    const qsizetype semicolon = value.indexOf(';');
    QString address =
        QString::fromUtf8(semicolon >= 0 ? value.mid(semicolon + 1) : value).trimmed();
    if (address.startsWith('<') && address.endsWith('>'))
        address = address.mid(1, address.size() - 2);
    return address.trimmed();
}

// The recipients of a message/delivery-status part with a permanent status.
void readDeliveryStatus(const QByteArray& bytes, std::vector<Incoming::Failure>& failures) {
    // CRLF is turned into LF so that a blank line is always an empty line when the groups are
    // split.
    QByteArray text = bytes;
    text.replace("\r\n", "\n");
    // Groups of fields separated by blank lines: the message's, then one per recipient.
    QList<QByteArray> groups{{}};
    for (const QByteArray& line : text.split('\n')) {
        if (line.trimmed().isEmpty())
            groups << QByteArray();
        else
            groups.last() += line + '\n';
    }
    for (const QByteArray& group : groups) {
        const auto f = fields(group);
        const QByteArray status = field(f, "status").trimmed();
        QString address = recipientField(field(f, "original-recipient"));
        if (address.isEmpty()) address = recipientField(field(f, "final-recipient"));
        // The first group, which describes the message, has no recipient and is skipped here, as
        // is any group without a status.
        if (address.isEmpty() || status.isEmpty()) continue;
        if (!status.startsWith("5.")) continue;  // 4.x.x: the address may work later
        if (!isUsableAddress(address)) continue;
        // The status is cut to 16 characters and the diagnostic to 150: Status 5.1.1 with
        // Diagnostic-Code "smtp;  550 no such user" gives 5.1.1 and "smtp; 550 no such user".
        failures.push_back({address, QString::fromLatin1(status.left(16)),
                            QString::fromUtf8(field(f, "diagnostic-code")).simplified().left(150)});
    }
}

// Message-IDs ("<…>") in a header value such as References.
QStringList messageIdsIn(const QString& value) {
    static const QRegularExpression id(QStringLiteral("<[^<>\\s]+>"));
    QStringList out;
    auto it = id.globalMatch(value);
    while (it.hasNext()) {
        const QString normal = normalMessageId(it.next().captured(0));
        if (!normal.isEmpty()) out << normal;
    }
    return out;
}

// Addresses of a header value ("Name <a@b>, c@d"), as GMime reads an address list.
QStringList addressesIn(const char* value) {
    QStringList out;
    if (!value) return out;
    GPtr<InternetAddressList> list(internet_address_list_parse(nullptr, value));
    if (!list) return out;
    const int n = internet_address_list_length(list.get());
    for (int i = 0; i < n; ++i) {
        InternetAddress* a = internet_address_list_get_address(list.get(), i);
        if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
            const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
            if (addr) out << QString::fromUtf8(addr);
        } else if (INTERNET_ADDRESS_IS_GROUP(a)) {
            InternetAddressList* members =
                internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a));
            for (int j = 0; members && j < internet_address_list_length(members); ++j) {
                InternetAddress* m = internet_address_list_get_address(members, j);
                if (INTERNET_ADDRESS_IS_MAILBOX(m)) {
                    const char* addr =
                        internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(m));
                    if (addr) out << QString::fromUtf8(addr);
                }
            }
        }
    }
    return out;
}

QString mailtoAddress(const QString& unsubscribe) {
    if (!unsubscribe.startsWith("mailto:", Qt::CaseInsensitive)) return {};
    // The query is dropped, percent-encoding undone and the address lowercased; a value without
    // mailto: gives empty, which turns off the unsubscribe-address case.
    QString address = unsubscribe.mid(7);
    const qsizetype query = address.indexOf('?');
    if (query >= 0) address = address.left(query);
    return QUrl::fromPercentEncoding(address.toUtf8()).trimmed().toLower();
}

// What marks a message as sent by a machine on its own; empty when nothing does.
QString autoReplyMark(GMimeObject* message, const QString& from) {
    const QString returnPath = header(message, "Return-Path");
    // Return-Path "<>" is the null sender, which bounces and other automatic mail carry.
    if (returnPath == QLatin1String("<>")) return QStringLiteral("Return-Path: <>");
    const QString submitted = header(message, "Auto-Submitted");
    // Any Auto-Submitted value but "no", ignoring parameters after ';' and letter case, marks a
    // machine; compare returns non-zero when the values differ. "auto-replied; x" gives
    // "Auto-Submitted: auto-replied; x".
    if (!submitted.isEmpty() &&
        submitted.section(';', 0, 0).trimmed().compare(QLatin1String("no"), Qt::CaseInsensitive))
        return QStringLiteral("Auto-Submitted: ") + submitted.left(40);
    const QString precedence = header(message, "Precedence").toLower();
    // The lowercased Precedence value must equal one of these words exactly.
    for (const char* bulk : {"bulk", "junk", "list", "auto_reply"})
        if (precedence == QLatin1String(bulk)) return QStringLiteral("Precedence: ") + precedence;
    // The presence of either header marks a machine, whatever its value.
    for (const char* name : {"X-Autoreply", "X-Autorespond"})
        if (g_mime_object_get_header(message, name)) return QString::fromLatin1(name);
    const QString local = from.section('@', 0, 0).toLower();
    if (local == QLatin1String("mailer-daemon") || local == QLatin1String("postmaster"))
        return QStringLiteral("odesílatel ") + from;
    return {};
}

}  // namespace

QString normalMessageId(const QString& id) {
    QString s = id.trimmed();
    if (s.startsWith('<') && s.endsWith('>') && s.size() >= 2) s = s.mid(1, s.size() - 2);
    // An id is printable ASCII without blanks or angle brackets; anything else is no id.
    if (s.isEmpty() || s.size() > 250) return {};
    for (QChar c : s)
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f || c == '<' || c == '>') return {};
    return '<' + s + '>';
}

Incoming examineIncoming(const QByteArray& raw, const QString& unsubscribe) {
    initGMime();
    Incoming in;
    const GPtr<GMimeMessage> message = parseMessage(raw);
    // Bytes GMime cannot parse give the Incoming as it was created, with no subject, sender or
    // kind set.
    if (!message) return in;
    GMimeObject* top = GMIME_OBJECT(message.get());
    if (const char* subject = g_mime_message_get_subject(message.get()))
        in.subject = QString::fromUtf8(subject).simplified().left(200);
    const QStringList from = addressesIn(g_mime_object_get_header(top, "From"));
    if (!from.isEmpty()) in.from = from.first();

    // A delivery status report: never read as an unsubscribe request.
    bool report = isType(g_mime_message_get_mime_part(message.get()), "multipart", "report");
    QStringList returned;
    forEachPart(g_mime_message_get_mime_part(message.get()), [&](GMimeObject* part) {
        if (isType(part, "message", "delivery-status") ||
            isType(part, "message", "global-delivery-status")) {
            report = true;
            if (GMIME_IS_PART(part)) readDeliveryStatus(content(GMIME_PART(part)), in.failures);
        } else if (isType(part, "text", "rfc822-headers") && GMIME_IS_PART(part)) {
            // A text/rfc822-headers part holds only the returned mail's headers; a blank line is
            // appended so GMime reads them as a complete header block with an empty body, and its
            // Message-ID is taken.
            QByteArray headers = content(GMIME_PART(part));
            headers.append("\r\n\r\n");
            if (const GPtr<GMimeMessage> returnedHeaders = parseMessage(headers))
                if (const char* id = g_mime_message_get_message_id(returnedHeaders.get()))
                    returned << normalMessageId(QString::fromUtf8(id));
            // normalMessageId gives an empty string for an unusable id, and those entries are
            // removed again.
            returned.removeAll(QString());
        } else if (GMIME_IS_MESSAGE_PART(part)) {
            // An embedded message/rfc822 part is the returned mail itself; its own Message-ID is
            // taken without entering it.
            if (GMimeMessage* m = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part)))
                if (const char* id = g_mime_message_get_message_id(m))
                    returned << normalMessageId(QString::fromUtf8(id));
            returned.removeAll(QString());
        }
    });
    if (report) {
        in.kind = Incoming::Kind::Report;
        // In-Reply-To and References of the report can also name the returned message; duplicates
        // from the several sources are removed.
        returned << messageIdsIn(header(top, "In-Reply-To"))
                 << messageIdsIn(header(top, "References"));
        returned.removeDuplicates();
        in.returnedIds = returned;
        return in;
    }

    // A message to the unsubscribe address: its sender asks to be removed, unless a
    // machine wrote it (an out-of-office reply, a bounce without a report).
    const QString mailto = mailtoAddress(unsubscribe);
    if (!mailto.isEmpty()) {
        bool toUnsubscribe = false;
        for (const char* name : {"To", "Cc", "Delivered-To", "X-Original-To", "Envelope-To"}) {
            // Every occurrence of a header with that name is read, compared case-insensitively, so
            // repeated To lines all count.
            GMimeHeaderList* list = g_mime_object_get_header_list(top);
            const int n = list ? g_mime_header_list_get_count(list) : 0;
            for (int i = 0; i < n; ++i) {
                GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
                if (g_ascii_strcasecmp(g_mime_header_get_name(h), name) != 0) continue;
                for (const QString& a : addressesIn(g_mime_header_get_value(h)))
                    if (a.toLower() == mailto) toUnsubscribe = true;
            }
        }
        if (toUnsubscribe) {
            // The machine checks run only for mail to the unsubscribe address; an automatic reply
            // returns with its mark and no address, so nobody is unsubscribed by an out-of-office
            // reply.
            const QString mark = autoReplyMark(top, in.from);
            if (!mark.isEmpty()) {
                in.kind = Incoming::Kind::AutoReply;
                in.autoReplyMark = mark;
                return in;
            }
            // A human message whose sender is missing or unusable falls through to the One-Click
            // case.
            if (!in.from.isEmpty() && isUsableAddress(in.from)) {
                in.kind = Incoming::Kind::Unsubscribe;
                in.address = in.from;
                in.via = "e-mail na " + mailto;
                return in;
            }
        }
    }

    // A One-Click request (RFC 8058) forwarded as mail by the web server.
    QByteArray text = in.subject.toUtf8() + "\n";
    // Leaf parts whose type is text, or that have no content type, are added after the subject;
    // multipart containers and embedded messages add nothing.
    forEachPart(g_mime_message_get_mime_part(message.get()), [&](GMimeObject* part) {
        if (GMIME_IS_PART(part) &&
            (isType(part, "text", "*") || !g_mime_object_get_content_type(part)))
            text += content(GMIME_PART(part)) + "\n";
    });
    if (text.contains("List-Unsubscribe=One-Click")) {
        // The parameter must start the text or follow ?, &, a blank or ;, and its value ends at &,
        // a blank, a quote or an angle bracket; only the first match is used.
        static const QRegularExpression param(QStringLiteral("(?:^|[?&\\s;])email=([^&\\s\"<>]+)"));
        const auto m = param.match(QString::fromUtf8(text));
        if (m.hasMatch()) {
            const QString address =
                QUrl::fromPercentEncoding(m.captured(1).replace('+', ' ').toUtf8()).trimmed();
            if (isUsableAddress(address)) {
                in.kind = Incoming::Kind::Unsubscribe;
                in.address = address;
                in.via = QStringLiteral("One-Click");
            }
        }
    }
    return in;
}

}  // namespace mailer
