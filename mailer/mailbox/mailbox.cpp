/*
 * Reads the unsubscribe and bounce mailbox over IMAP with libcurl and turns its messages into
 * suppression-list entries and corrected sent-log rows. ImapSession wraps one reused curl handle:
 * perform runs one command or fetch, and unmarked, fetch and mark are built on it. probeMailbox
 * only opens the folder read-only and maps the last curl code to a fault. collectFromMailbox takes
 * the already-read UIDs first, then fetches each unmarked message, classifies it with
 * examineIncoming, acts on it and only then marks it.
 */
#include "mailbox.h"

#include <QMap>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <stdexcept>

#include "curlhandles.h"
#include "database.h"
#include "incoming.h"
#include "mailercontract.h"
#include "message.h"
#include "sentlog.h"
#include "sentlogschema.h"
#include "stop.h"
#include "suppression.h"

namespace mailer {

namespace {

// libcurl write callback: returning exactly size*count tells curl every byte was taken; any other
// value would abort the transfer.
size_t appendTo(char* data, size_t size, size_t count, void* target) {
    static_cast<QByteArray*>(target)->append(data, qsizetype(size * count));
    return size * count;
}

// A stop ends the mailbox's work at once, also while a server does not answer.
int abortOnStop(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // Called only because CURLOPT_NOPROGRESS is 0; a nonzero return ends curl_easy_perform with
    // CURLE_ABORTED_BY_CALLBACK, which perform reports as "zastaveno".
    return stopRequested() ? 1 : 0;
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
        // The one handle is reused for every call, so every option is set again each time; the
        // pointers given to curl (URL, user, password, CA file) must stay valid until
        // curl_easy_perform returns.
        CURL* h = easy_.get();
        QByteArray out;
        errorBuffer_[0] = 0;
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_USERNAME, user_.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, password_.c_str());
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer_);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendTo);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
        // The connect phase gets at most 15 s, or the whole limit when that is shorter.
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, std::min(15L, timeLimit_));
        curl_easy_setopt(h, CURLOPT_TIMEOUT, timeLimit_);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, abortOnStop);
        if (settings_.security == Security::StartTls)
            curl_easy_setopt(h, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
        if (!caFile_.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, caFile_.c_str());
        // An empty command resets CUSTOMREQUEST to null, so curl does its default for the URL: for
        // a ";UID=" URL that is fetching the message.
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, command.empty() ? nullptr : command.c_str());
        const CURLcode rc = curl_easy_perform(h);
        // Kept even on success, so probeMailbox can classify the failure after catching the
        // exception.
        lastCode_ = rc;
        if (rc != CURLE_OK) {
            // The most specific text wins: a stop, then curl's error buffer, then the generic text
            // of the code.
            const QString detail = rc == CURLE_ABORTED_BY_CALLBACK ? QString::fromUtf8("zastaveno")
                                   : errorBuffer_[0]               ? QString::fromUtf8(errorBuffer_)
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
        // For example "UID SEARCH UNKEYWORD $Emailing SEEN" when `seen` is set.
        const QByteArray answer = perform(
            base_, std::string("UID SEARCH UNKEYWORD ") + kMailboxKeyword + (seen ? " SEEN" : ""));
        std::vector<qulonglong> uids;
        for (const QByteArray& line : answer.split('\n')) {
            const QByteArray l = line.trimmed();
            if (!l.startsWith("* SEARCH")) continue;
            // "* SEARCH 12 15" gives " 12 15" after the first 8 characters, then 12 and 15; a bare
            // "* SEARCH" yields one empty word, which fails the conversion and adds nothing.
            for (const QByteArray& word : l.mid(8).simplified().split(' ')) {
                bool ok = false;
                const qulonglong uid = word.toULongLong(&ok);
                if (ok) uids.push_back(uid);
            }
        }
        return uids;
    }
    // The URL is e.g. "…/INBOX/;UID=42"; the answer is the raw message.
    QByteArray fetch(qulonglong uid) { return perform(base_ + "/;UID=" + std::to_string(uid), {}); }
    // Fetching a message marks it read: a message that led to nothing gets that mark
    // back off, unless it had it before.
    void mark(qulonglong uid, bool handled, bool wasSeen) {
        // Handled: "+FLAGS (\Seen $Emailing)". Not handled: "+FLAGS ($Emailing)", then \Seen
        // removed again when the fetch was what set it.
        const std::string store = "UID STORE " + std::to_string(uid);
        perform(base_, store + " +FLAGS (" + (handled ? "\\Seen " : "") + kMailboxKeyword + ")");
        if (!handled && !wasSeen) perform(base_, store + " -FLAGS (\\Seen)");
    }

    // The root of the server, without the folder.
    std::string serverUrl() const { return base_.substr(0, base_.rfind('/') + 1); }
    CURLcode lastCode() const { return lastCode_; }
    void setTimeLimit(long seconds) { timeLimit_ = seconds; }

    // Copies into members rather than temporaries, so that the c_str() pointers handed to curl in
    // perform stay valid.
    void setCredentials() {
        user_ = settings_.user.toStdString();
        password_ = settings_.password.toStdString();
        caFile_ = settings_.caFile.toStdString();
    }

private:
    // Held by reference: the session must not outlive the settings it was built from.
    const MailboxSettings& settings_;
    CurlEasy easy_;
    std::string base_;
    std::string user_;
    std::string password_;
    std::string caFile_;
    char errorBuffer_[CURL_ERROR_SIZE] = {};
    CURLcode lastCode_ = CURLE_OK;
    // Default whole-transfer limit in seconds; probeMailbox replaces it with its own.
    long timeLimit_ = 120;
};

QString clearPasswordText(const MailboxSettings& s) {
    namespace box = contract::mailbox;
    return QString(
               "Schránku IMAP %1:%2 nelze použít: heslo by šlo po síti nešifrované ([%3] %4 je "
               "prázdné nebo none), proto se program nepřihlásil. Zkontrolujte [%3] %4 "
               "(starttls nebo tls); jen pokud má heslo opravdu jít nešifrované, nastavte [%3] "
               "%5=%6.")
        .arg(s.server)
        .arg(s.port)
        .arg(box::section, box::security, box::clearPassword, contract::smtp::yes);
}

}  // namespace

MailboxProbe probeMailbox(const MailboxSettings& settings, int seconds) {
    MailboxProbe result;
    // Decided before any session exists, so no connection is opened at all.
    if (settings.refusesClearPassword()) {
        result.fault = MailboxProbe::Fault::ClearPassword;
        result.technical = QString("bez spojení: [%1] %2=none, [%1] %3 není %4")
                               .arg(contract::mailbox::section, contract::mailbox::security,
                                    contract::mailbox::clearPassword, contract::smtp::yes);
        return result;
    }
    ImapSession session(settings);
    session.setCredentials();
    session.setTimeLimit(seconds);
    QString folder = settings.folder.isEmpty() ? QStringLiteral("INBOX") : settings.folder;
    // Backslashes and double quotes are escaped because the folder goes into an IMAP quoted
    // string.
    folder.replace('\\', "\\\\").replace('"', "\\\"");
    try {
        const QByteArray answer =
            session.perform(session.serverUrl(), "EXAMINE \"" + folder.toStdString() + "\"");
        static const QRegularExpression exists("^\\* (\\d+) EXISTS",
                                               QRegularExpression::MultilineOption);
        const QRegularExpressionMatch m = exists.match(QString::fromUtf8(answer));
        // "* 7 EXISTS" gives 7; without such a line messages stays -1.
        if (m.hasMatch()) result.messages = m.captured(1).toInt();
        return result;
    } catch (const std::runtime_error& e) {
        result.technical = QString::fromUtf8(e.what());
    }
    // Reached only after perform threw; lastCode holds the failing curl code.
    switch (session.lastCode()) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
            result.fault = MailboxProbe::Fault::Unreachable;
            break;
        case CURLE_OPERATION_TIMEDOUT:
            result.fault = MailboxProbe::Fault::Timeout;
            break;
        case CURLE_LOGIN_DENIED:
            result.fault = MailboxProbe::Fault::Login;
            break;
        case CURLE_QUOTE_ERROR:  // the server refused the command: EXAMINE of a missing folder
            result.fault = MailboxProbe::Fault::NoFolder;
            break;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_USE_SSL_FAILED:
        case CURLE_SSL_CACERT_BADFILE:
            result.fault = MailboxProbe::Fault::Tls;
            break;
        default:
            result.fault = MailboxProbe::Fault::Other;
            break;
    }
    return result;
}

namespace {

// The rows of the sent log for the returned message's ids; empty when the sent log has no
// Message-IDs to look them up by.
struct SentRecord {
    QString id;
    QString email;
    QString kampan;
    QString typ;
    QString stav;
};

// Each id is cut to 255 characters and quoted into one IN list; with no ids no query is sent.
std::vector<SentRecord> recordsOf(Connection& db, const QStringList& ids) {
    std::vector<SentRecord> rows;
    if (ids.isEmpty()) return rows;
    QStringList quoted;
    for (const QString& id : ids) quoted << Connection::quote(id.left(255));
    const ResultSet rs =
        db.select("select id, email, kampan, typ, stav from " + contract::sentlog::table +
                  " where message_id in (" + quoted.join(", ") + ")");
    for (int i = 0; i < rs.rowCount(); ++i)
        rows.push_back(
            {rs.value(i, 0), rs.value(i, 1), rs.value(i, 2), rs.value(i, 3), rs.value(i, 4)});
    return rows;
}

}  // namespace

MailboxResult collectFromMailbox(const MailboxSettings& settings, Connection& db,
                                 const QString& unsubscribe,
                                 const std::function<void(const QString&)>& log) {
    MailboxResult result;
    // Thrown before the session is built, so nothing is sent unencrypted.
    if (settings.refusesClearPassword())
        throw std::runtime_error(clearPasswordText(settings).toStdString());
    ImapSession imap(settings);
    imap.setCredentials();
    SuppressionList::ensureTable(db);
    const bool sentLog = sentlogschema::tableExists(db);
    // Without the message_id column no report can be matched, so every failure is logged as not
    // recognised.
    const bool withIds = sentLog && sentlogschema::hasMessageIdColumn(db);
    // Taken before any fetch, because fetching sets \Seen and would hide which messages a person
    // had already read.
    const std::vector<qulonglong> seen = imap.unmarked(true);
    // Each message lacking the keyword is fetched, counted as read and classified one at a time.
    for (const qulonglong uid : imap.unmarked()) {
        const QByteArray raw = imap.fetch(uid);
        ++result.read;
        const Incoming in = examineIncoming(raw, unsubscribe);
        bool handled = false;
        // Listed first, marked after: a message whose mark is lost is only read again.
        auto list = [&](const QString& address, const QString& reason, const QString& note) {
            // Adding an address already on the list returns false but still counts as handled, so
            // a message read again is marked without a second entry.
            const bool added = SuppressionList::add(db, address, reason, note);
            if (added) ++result.added;
            log(QString("%1 %2 (%3)%4")
                    .arg(added ? "ODHLÁŠENO" : "JIŽ NA SEZNAMU", suppressionKey(address),
                         reason == kReasonBounce ? "trvalá chyba doručení" : "žádost o odhlášení",
                         note.isEmpty() ? QString() : ": " + note));
            handled = true;
        };
        switch (in.kind) {
            case Incoming::Kind::Unsubscribe:
                list(in.address, kReasonUnsubscribe, in.via + ": " + in.subject);
                break;
            case Incoming::Kind::AutoReply:
                log("AUTOMATICKÁ ODPOVĚĎ od " + in.from + " (" + in.autoReplyMark +
                    "): " + in.subject + "; není žádostí o odhlášení, zůstává nepřečtená");
                break;
            case Incoming::Kind::Report: {
                // A report counts only for a recipient to whom this mailer sent the message
                // it returns: anyone can write to the resort's address.
                const std::vector<SentRecord> records =
                    withIds ? recordsOf(db, in.returnedIds) : std::vector<SentRecord>{};
                for (const Incoming::Failure& f : in.failures) {
                    QStringList rows;
                    QString campaign;
                    for (const SentRecord& r : records) {
                        // Both sides go through suppressionKey, so a row matches a failure
                        // whatever letter case either address uses; the campaign text comes from
                        // the last matching row.
                        if (suppressionKey(r.email) != suppressionKey(f.address)) continue;
                        rows << r.id;
                        campaign = "kampaň \"" + r.kampan + "\", " + r.typ;
                    }
                    if (rows.isEmpty()) {
                        // The first condition that holds is the reason logged: no id column, no
                        // ids in the report, no row for the ids, else rows only for other
                        // addresses.
                        QString why;
                        if (!withIds)
                            why = "emladr_odeslano nemá sloupec message_id";
                        else if (in.returnedIds.isEmpty())
                            why = "hlášení neuvádí Message-ID vrácené zprávy";
                        else if (records.empty())
                            why = "zpráva " + in.returnedIds.join(", ") +
                                  " nebyla tímto programem zaznamenána";
                        else
                            why =
                                "zpráva " + in.returnedIds.join(", ") + " byla poslána jiné adrese";
                        log("NEROZPOZNÁNO hlášení o nedoručení pro " + f.address + " (" + why +
                            "); nikdo se neodhlašuje, zpráva zůstává nepřečtená");
                        continue;
                    }
                    const QString note =
                        "Status " + f.status +
                        (f.diagnostic.isEmpty() ? QString() : " (" + f.diagnostic + ")");
                    list(f.address, kReasonBounce, note);
                    // The campaign's record: not delivered after all.
                    const quint64 changed =
                        db.execute("update " + contract::sentlog::table +
                                   " set stav = " + Connection::quote(kStatusBounced) +
                                   (sentlogschema::hasNoteColumn(db)
                                        ? ", poznamka = " + Connection::quote(note.left(255))
                                        : QString()) +
                                   " where id in (" + rows.join(", ") + ") and stav in (" +
                                   Connection::quote(kStatusSent) + ", " +
                                   Connection::quote(kStatusUncertain) + ")");
                    log("VRÁCENO " + f.address + " (" + campaign + "): " + note +
                        (changed ? QString() : QString(" (záznam už byl opraven)")));
                }
                break;
            }
            case Incoming::Kind::Other:
                break;
        }
        // Marked only after all database work: if marking fails, the message stays unmarked and is
        // processed again next time.
        imap.mark(uid, handled, std::find(seen.begin(), seen.end(), uid) != seen.end());
    }
    return result;
}

}  // namespace mailer
