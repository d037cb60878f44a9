/*
 * Reads messages from an IMAP folder through libcurl and decides, from each message's MIME
 * structure, which addresses go on the suppression list. A small parser (parseMime, parseFields,
 * decoded) turns raw bytes into a tree of parts; examineMessage walks that tree and tries three
 * cases in order: a delivery status report, a message to the mailto unsubscribe address, and a
 * forwarded One-Click request. collectFromMailbox searches for messages without the keyword,
 * fetches each one, records its findings through SuppressionList::add, and only then stores the
 * keyword and flags on that message.
 */
#include "mailbox.h"

#include <QMap>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <stdexcept>

#include "curlhandles.h"
#include "database.h"
#include "message.h"
#include "suppression.h"

namespace mailer {

namespace {

// --- A small reader of MIME messages ---

struct MimePart {
    QList<std::pair<QByteArray, QByteArray>> headers;  // names in lower case, unfolded
    QByteArray body;
    QList<MimePart> parts;

    // Gives the first field with that name, or an empty value when there is none.
    QByteArray header(const QByteArray& name) const {
        for (const auto& [n, v] : headers)
            if (n == name) return v;
        return {};
    }
    QList<QByteArray> all(const QByteArray& name) const {
        QList<QByteArray> values;
        for (const auto& [n, v] : headers)
            if (n == name) values << v;
        return values;
    }
    // The media type without its parameters, in lower case: "Multipart/Report;
    // report-type=delivery-status" gives "multipart/report", and a part without Content-Type gives
    // an empty type.
    QByteArray type() const {
        const QByteArray t = header("content-type");
        const qsizetype semicolon = t.indexOf(';');
        return (semicolon >= 0 ? t.left(semicolon) : t).trimmed().toLower();
    }
};

// Matches ";name=value" or ';name="value"' case-insensitively. Group 2 holds a quoted value
// without its quotes and is null when the value was not quoted; group 1 is used then. Example:
// 'multipart/mixed; boundary="b1"' with the name boundary gives b1.
QByteArray parameter(const QByteArray& header, const QByteArray& name) {
    const QRegularExpression p(";\\s*" + QRegularExpression::escape(QString::fromLatin1(name)) +
                                   "\\s*=\\s*(\"([^\"]*)\"|[^;\\s]+)",
                               QRegularExpression::CaseInsensitiveOption);
    const auto m = p.match(QString::fromLatin1(header));
    if (!m.hasMatch()) return {};
    return (m.captured(2).isNull() ? m.captured(1) : m.captured(2)).toLatin1();
}

// Header fields (unfolded) of a block of lines.
QList<std::pair<QByteArray, QByteArray>> parseFields(const QByteArray& block) {
    QList<std::pair<QByteArray, QByteArray>> fields;
    for (const QByteArray& line : block.split('\n')) {
        // A line starting with a space or a tab continues the previous field and is joined to it
        // with one space.
        if ((line.startsWith(' ') || line.startsWith('\t')) && !fields.isEmpty()) {
            fields.last().second += ' ' + line.trimmed();
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // Lines without a colon, or with the colon first, carry no field and are skipped.
        if (colon <= 0) continue;
        fields.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
    }
    return fields;
}

MimePart parseMime(QByteArray raw, int depth = 0) {
    MimePart p;
    raw.replace("\r\n", "\n");
    // CRLF is turned into LF first, so the header block ends at the first "\n\n". A message that
    // begins with a newline has no headers, and its body starts after that single newline, hence
    // the skip of one byte instead of two.
    qsizetype split = raw.indexOf("\n\n");
    if (raw.startsWith('\n')) split = 0;
    p.headers = parseFields(split >= 0 ? raw.left(split) : raw);
    p.body = split >= 0 ? raw.mid(split + (split == 0 ? 1 : 2)) : QByteArray();
    // Past depth 8, or for a type other than multipart, the part stays a leaf and keeps its body
    // as text.
    if (depth > 8 || !p.type().startsWith("multipart/")) return p;
    const QByteArray boundary = "--" + parameter(p.header("content-type"), "boundary");
    // A bare "--" means the Content-Type had no boundary parameter; the part is then kept as a
    // leaf.
    if (boundary.size() <= 2) return p;
    QByteArray current;
    bool inside = false;
    for (const QByteArray& line : p.body.split('\n')) {
        const QByteArray bare = line.trimmed();
        // The closing delimiter "--b--" ends the last part and sets inside to false, so the
        // epilogue is ignored; text before the first delimiter is never collected either.
        if (bare == boundary || bare == boundary + "--") {
            if (inside) {
                // The newline just before a delimiter belongs to the delimiter, so one byte is
                // chopped from the collected part.
                current.chop(1);
                p.parts << parseMime(current, depth + 1);
            }
            current.clear();
            inside = bare == boundary;
            continue;
        }
        if (inside) current += line + "\n";
    }
    return p;
}

// Undoes quoted-printable: "=\n" is a soft line break and is dropped, "=3D" becomes one byte, and
// an '=' without two hex digits after it is copied unchanged.
QByteArray decodeQuotedPrintable(const QByteArray& in) {
    QByteArray out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '=' && i + 1 < in.size() && in[i + 1] == '\n') {
            ++i;
        } else if (in[i] == '=' && i + 2 < in.size()) {
            bool ok = false;
            const int v = in.mid(i + 1, 2).toInt(&ok, 16);
            out += ok ? char(v) : in[i];
            if (ok) i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

// Only base64 and quoted-printable are undone; any other encoding, or none, gives the body
// unchanged.
QByteArray decoded(const MimePart& p) {
    const QByteArray encoding = p.header("content-transfer-encoding").trimmed().toLower();
    if (encoding == "base64") return QByteArray::fromBase64(p.body);
    if (encoding == "quoted-printable") return decodeQuotedPrintable(p.body);
    return p.body;
}

// Visits every part before its children, depth first.
void collect(const MimePart& p, const std::function<void(const MimePart&)>& each) {
    each(p);
    for (const MimePart& child : p.parts) collect(child, each);
}

// Addresses in a header value ("Name <a@b>, c@d").
QStringList addressesIn(const QByteArray& value) {
    static const QRegularExpression address("[^\\s<>,;:\"()\\[\\]]+@[^\\s<>,;:\"()\\[\\]]+");
    QStringList out;
    auto it = address.globalMatch(QString::fromUtf8(value));
    while (it.hasNext()) out << it.next().captured(0);
    return out;
}

// "rfc822; anna@example.com" -> the address.
QString recipientField(const QByteArray& value) {
    const qsizetype semicolon = value.indexOf(';');
    QString address =
        QString::fromUtf8(semicolon >= 0 ? value.mid(semicolon + 1) : value).trimmed();
    // A single pair of angle brackets around the address is removed.
    if (address.startsWith('<') && address.endsWith('>'))
        address = address.mid(1, address.size() - 2);
    return address.trimmed();
}

QString mailtoAddress(const QString& unsubscribe) {
    if (!unsubscribe.startsWith("mailto:", Qt::CaseInsensitive)) return {};
    QString address = unsubscribe.mid(7);
    const qsizetype query = address.indexOf('?');
    if (query >= 0) address = address.left(query);
    return QUrl::fromPercentEncoding(address.toUtf8()).trimmed().toLower();
}

// The subject bytes are read as UTF-8 without further decoding, blanks are collapsed and the
// result is cut to 120 characters.
QString subjectOf(const MimePart& top) {
    return QString::fromUtf8(top.header("subject")).simplified().left(120);
}

}  // namespace

std::vector<MailboxFinding> examineMessage(const QByteArray& raw, const QString& unsubscribe) {
    std::vector<MailboxFinding> found;
    const MimePart top = parseMime(raw);

    // A delivery status report: never read as an unsubscribe request.
    bool report = false;
    // Every delivery-status part anywhere in the tree is read, and finding one makes the message a
    // report even when no recipient qualifies.
    collect(top, [&](const MimePart& p) {
        const QByteArray type = p.type();
        if (type != "message/delivery-status" && type != "message/global-delivery-status") return;
        report = true;
        QByteArray text = decoded(p);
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
            MimePart fields;
            fields.headers = parseFields(group);
            const QByteArray status = fields.header("status").trimmed();
            QString address = recipientField(fields.header("original-recipient"));
            if (address.isEmpty()) address = recipientField(fields.header("final-recipient"));
            // The first group, which describes the message, has no recipient and is skipped here,
            // as is any group without a status.
            if (address.isEmpty() || status.isEmpty()) continue;
            if (!status.startsWith("5.")) continue;  // 4.x.x: the address may work later
            if (!isUsableAddress(address)) continue;
            const QString diagnostic =
                QString::fromUtf8(fields.header("diagnostic-code")).simplified().left(150);
            // Each qualifying recipient gives one finding; Status 5.1.1 with Diagnostic-Code
            // "smtp; 550 no such user" gives the note "Status 5.1.1 (smtp; 550 no such user)".
            found.push_back({address, kReasonBounce,
                             "Status " + QString::fromLatin1(status) +
                                 (diagnostic.isEmpty() ? QString() : " (" + diagnostic + ")")});
        }
    });
    // A report returns here even with no findings, so a bounce quoting the unsubscribe address or
    // a One-Click text is never taken for a request.
    if (report || top.type() == "multipart/report") return found;

    // A message to the unsubscribe address: its sender asks to be removed.
    const QString mailto = mailtoAddress(unsubscribe);
    if (!mailto.isEmpty()) {
        bool toUnsubscribe = false;
        // The names are in lower case because parseFields lowercases them; any of these headers
        // naming the mailto address, in any letter case, makes the message a request.
        for (const char* name : {"to", "cc", "delivered-to", "x-original-to", "envelope-to"})
            for (const QByteArray& value : top.all(name))
                for (const QString& a : addressesIn(value))
                    if (a.toLower() == mailto) toUnsubscribe = true;
        const QStringList from = addressesIn(top.header("from"));
        // Only the first From address counts, and it must pass isUsableAddress.
        if (toUnsubscribe && !from.isEmpty() && isUsableAddress(from.first())) {
            found.push_back(
                {from.first(), kReasonUnsubscribe, "e-mail na " + mailto + ": " + subjectOf(top)});
            // A request by mail returns at once, so the One-Click case is not looked at.
            return found;
        }
    }

    // A One-Click request (RFC 8058) forwarded as mail by the web server.
    QByteArray text = top.header("subject") + "\n";
    collect(top, [&](const MimePart& p) {
        if (p.parts.isEmpty() && (p.type().isEmpty() || p.type().startsWith("text/")))
            text += decoded(p) + "\n";
    });
    if (text.contains("List-Unsubscribe=One-Click")) {
        // The parameter must start the text or follow ?, &, a blank or ;, so "xemail=" does not
        // match; its value ends at &, a blank, a quote or an angle bracket, and only the first
        // match is used.
        static const QRegularExpression param("(?:^|[?&\\s;])email=([^&\\s\"<>]+)");
        const auto m = param.match(QString::fromUtf8(text));
        if (m.hasMatch()) {
            const QString address =
                QUrl::fromPercentEncoding(m.captured(1).replace('+', ' ').toUtf8()).trimmed();
            if (isUsableAddress(address))
                found.push_back({address, kReasonUnsubscribe, "One-Click: " + subjectOf(top)});
        }
    }
    return found;
}

namespace {

// libcurl's write callback: appends each chunk to the QByteArray given as CURLOPT_WRITEDATA;
// returning the full size tells libcurl the whole chunk was taken.
size_t appendTo(char* data, size_t size, size_t count, void* target) {
    static_cast<QByteArray*>(target)->append(data, qsizetype(size * count));
    return size * count;
}

class ImapSession {
public:
    explicit ImapSession(const MailboxSettings& s) : settings_(s), easy_(curl_easy_init()) {
        if (!easy_) throw std::bad_alloc();
        const bool tls = s.security == Security::Tls;
        base_ =
            QString("%1://%2:%3/").arg(tls ? "imaps" : "imap", s.server).arg(s.port).toStdString() +
            QUrl::toPercentEncoding(s.folder.isEmpty() ? "INBOX" : s.folder).toStdString();
    }

    // One command on the folder (or one message's URL); the untagged answers or the
    // message. Throws std::runtime_error.
    QByteArray perform(const std::string& url, const std::string& command) {
        // One easy handle serves every call, so every option is set again on each call; an empty
        // command resets CURLOPT_CUSTOMREQUEST to nullptr, so a fetch does not repeat the previous
        // command.
        CURL* h = easy_.get();
        QByteArray out;
        // Cleared so that a detail left by an earlier call is not reported for this one.
        errorBuffer_[0] = 0;
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_USERNAME, user_.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, password_.c_str());
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer_);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendTo);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 15L);
        curl_easy_setopt(h, CURLOPT_TIMEOUT, 120L);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        // StartTls asks libcurl to require the upgrade to TLS; implicit TLS comes from the imaps
        // scheme instead.
        if (settings_.security == Security::StartTls)
            curl_easy_setopt(h, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
        if (!caFile_.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, caFile_.c_str());
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, command.empty() ? nullptr : command.c_str());
        const CURLcode rc = curl_easy_perform(h);
        if (rc != CURLE_OK) {
            const QString detail = errorBuffer_[0] ? QString::fromUtf8(errorBuffer_)
                                                   : QString::fromUtf8(curl_easy_strerror(rc));
            throw std::runtime_error(QString("Schránku IMAP %1:%2 (%3) nelze použít: %4")
                                         .arg(settings_.server)
                                         .arg(settings_.port)
                                         .arg(settings_.folder, detail)
                                         .toStdString());
        }
        return out;
    }

    // The messages without the keyword; with `seen`, only those already read.
    std::vector<qulonglong> unmarked(bool seen = false) {
        // libcurl hands back the untagged answer as the body; the words after "* SEARCH" that
        // parse as numbers are the UIDs, so "* SEARCH 12 15" gives 12 and 15, and "* SEARCH" alone
        // gives none.
        const QByteArray answer = perform(
            base_, std::string("UID SEARCH UNKEYWORD ") + kMailboxKeyword + (seen ? " SEEN" : ""));
        std::vector<qulonglong> uids;
        for (const QByteArray& line : answer.split('\n')) {
            const QByteArray l = line.trimmed();
            if (!l.startsWith("* SEARCH")) continue;
            for (const QByteArray& word : l.mid(8).simplified().split(' ')) {
                bool ok = false;
                const qulonglong uid = word.toULongLong(&ok);
                if (ok) uids.push_back(uid);
            }
        }
        return uids;
    }
    // The URL "…/INBOX/;UID=12" fetches that whole message.
    QByteArray fetch(qulonglong uid) { return perform(base_ + "/;UID=" + std::to_string(uid), {}); }
    // Fetching a message marks it read: a message that led to nothing gets that mark
    // back off, unless it had it before.
    void mark(qulonglong uid, bool handled, bool wasSeen) {
        const std::string store = "UID STORE " + std::to_string(uid);
        // The keyword is always stored; \Seen joins it only for a handled message, as in "UID
        // STORE 7 +FLAGS (\Seen $Emailing)".
        perform(base_, store + " +FLAGS (" + (handled ? "\\Seen " : "") + kMailboxKeyword + ")");
        if (!handled && !wasSeen) perform(base_, store + " -FLAGS (\\Seen)");
    }

    // Copies user, password and CA file into the members that perform() passes to libcurl; until
    // it is called they are empty.
    void setCredentials() {
        user_ = settings_.user.toStdString();
        password_ = settings_.password.toStdString();
        caFile_ = settings_.caFile.toStdString();
    }

private:
    // A reference: the MailboxSettings given to the constructor must outlive the session.
    const MailboxSettings& settings_;
    CurlEasy easy_;
    std::string base_;
    std::string user_;
    std::string password_;
    std::string caFile_;
    char errorBuffer_[CURL_ERROR_SIZE] = {};
};

}  // namespace

// Opens the session, makes sure the suppression table exists, then handles each unmarked message
// in the order of the search answer. Each message is fetched, examined, its findings are added and
// logged, and then it is marked. An IMAP or database error thrown midway leaves the messages
// handled so far marked and the rest untouched for the next run.
MailboxResult collectFromMailbox(const MailboxSettings& settings, Connection& db,
                                 const QString& unsubscribe,
                                 const std::function<void(const QString&)>& log) {
    MailboxResult result;
    ImapSession imap(settings);
    imap.setCredentials();
    SuppressionList::ensureTable(db);
    // Taken before any fetch, since fetching marks a message \Seen; it lets mark() take \Seen back
    // off only from messages that were unread before.
    const std::vector<qulonglong> seen = imap.unmarked(true);
    for (const qulonglong uid : imap.unmarked()) {
        const QByteArray raw = imap.fetch(uid);
        ++result.read;
        const std::vector<MailboxFinding> found = examineMessage(raw, unsubscribe);
        // Listed first, marked after: a message whose mark is lost is only read again.
        for (const MailboxFinding& f : found) {
            // add returns false for an address already on the list; the log line then says JIŽ NA
            // SEZNAMU instead of ODHLÁŠENO, and the count is not raised.
            const bool added = SuppressionList::add(db, f.address, f.reason, f.note);
            if (added) ++result.added;
            log(QString("%1 %2 (%3)%4")
                    .arg(added ? "ODHLÁŠENO" : "JIŽ NA SEZNAMU", suppressionKey(f.address),
                         f.reason == kReasonBounce ? "trvalá chyba doručení" : "žádost o odhlášení",
                         f.note.isEmpty() ? QString() : ": " + f.note));
        }
        // A message with at least one finding counts as handled; the seen list is searched
        // linearly for each message.
        imap.mark(uid, !found.empty(), std::find(seen.begin(), seen.end(), uid) != seen.end());
    }
    return result;
}

}  // namespace mailer
