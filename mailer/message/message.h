#pragma once
// The campaign e-mail: header texts and the MIME structure, written out as the bytes
// that go to the server.
//
//   multipart/related; type="multipart/alternative"
//     multipart/alternative
//       text/plain (UTF-8, quoted-printable): subject and click-through address
//       text/html  (UTF-8, quoted-printable): the picture as a link to the address
//     image/jpeg (base64, inline, Content-ID): the picture
//
// With attachments ([Email] Prilohy) that is the first part of a multipart/mixed, one
// part (base64, Content-Disposition attachment) for each file after it.
#include <curl/curl.h>

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "address.h"
#include "attachment.h"
#include "body.h"
#include "dkim.h"
#include "eventlog.h"
#include "headertext.h"
#include "picture.h"
#include "token.h"

namespace mailer {

// What a language other than Czech has of its own (see contract::language).
struct LanguageContent {
    Language language = Language::Czech;
    QString subject;
    QString greeting;  // {osloveni} where the name gives no sure one
    QString reason;    // the footer's line; empty: the language's own default
    BodyTemplate textTemplate;
    BodyTemplate htmlTemplate;
};

struct MessageContent {
    QString subject;
    QString clickUrl;
    QByteArray picture;   // JPEG bytes, read once per run
    QString pictureName;  // file name shown to the reader
    QString senderAddress;
    QString senderName;
    QString replyTo;  // optional
    // Optional: the unsubscribe service's https: address (each message's link carries the
    // guest's token, in place of "{email}" or as the parameter t), or an older mailto:.
    QString unsubscribe;
    QString unsubscribeMail;  // optional: the mailto: address of unsubscribes by e-mail
    QString campaign;         // the campaign's label, named by the unsubscribe token
    QString reason;           // the footer's line saying why the guest receives it
    QString listId;           // List-Id's id ("emailing_hotel.hotel.example"); empty: none
    // {osloveni} where the name gives no sure greeting (Osloveni).
    QString greeting = defaultGreeting();
    // Optional: the resort's own bodies (see body.h).
    BodyTemplate textTemplate;
    BodyTemplate htmlTemplate;
    // Optional: files attached to every message, read once per run.
    std::vector<Attachment> attachments;
    // The languages besides Czech that have their own texts; a guest of any other
    // language gets the Czech ones above.
    std::vector<LanguageContent> languages;
};

// What fills a message's fields besides the settings: the recipient's name, and in a
// control e-mail the guest of the list whose greeting it shows.
struct Personal {
    QString name;  // {jmeno}; empty when none
    // A control e-mail: the guest's address, for {email}, named with the name in a line
    // at the top of both bodies; empty: the recipient's own. The unsubscribe address and
    // the footer stay the recipient's, so that the test unsubscribes no guest.
    QString guest;
};

// One message as it leaves, headers and all: everything before the picture's data,
// the picture's base64 text (the same in every message of a run, encoded once), for each
// attachment the boundary and header lines before it and its base64 text (shared as the
// picture's), and the closing boundary after them.
struct MessageBytes {
    struct Shared {
        QByteArray before;                 // this message's own bytes before the data
        const QByteArray* data = nullptr;  // the same in every message of the run
    };
    std::string messageId;  // its Message-ID, "<…@domain>"
    QByteArray head;
    const QByteArray* picture = nullptr;
    std::vector<Shared> attachments;
    QByteArray tail;
    qsizetype size() const {
        qsizetype n = head.size() + (picture ? picture->size() : 0) + tail.size();
        for (const Shared& a : attachments) n += a.before.size() + (a.data ? a.data->size() : 0);
        return n;
    }
    // Calls `f` with each piece of the message in its order.
    template <typename F>
    void forEachPiece(F f) const {
        f(head);
        if (picture) f(*picture);
        for (const Shared& a : attachments) {
            f(a.before);
            if (a.data) f(*a.data);
        }
        f(tail);
    }
    // The whole message in one array.
    QByteArray joined() const {
        QByteArray out;
        out.reserve(size());
        forEachPiece([&out](const QByteArray& piece) { out += piece; });
        return out;
    }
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
    // The text and HTML bodies (UTF-8) of the message to one recipient.
    // `name` is the recipient's name for the {jmeno} field (empty when none).
    std::pair<std::string, std::string> bodies(const QString& recipient,
                                               const QString& name = {}) const;
    std::pair<std::string, std::string> bodies(const QString& recipient,
                                               const Personal& personal) const;
    // The unsubscribe link of one recipient, as {odhlaseni} and the footer show it: the
    // https: address with the recipient's token; an older mailto: address with "{email}"
    // standing for the recipient's address (percent-encoded).
    QString unsubscribeFor(const QString& recipient) const;
    // The mailto: address of unsubscribes by e-mail for one recipient; empty when none.
    QString unsubscribeMailFor(const QString& recipient) const;
    // The key of the unsubscribe tokens: the installation's (emladr_tajemstvi). Until it
    // is set, a key of its own that no service knows (a preview, a test run). Before
    // sending.
    void setUnsubscribeKey(const unsubscribe::TokenKey& key) { tokenKey_ = key; }

    // The header lines of the message to one recipient with the given Message-ID (a new
    // Date each second), each ending in CRLF, without the MIME type.
    std::string headers(const QString& recipient, const std::string& messageId) const;
    // The whole message to one recipient, with new boundaries (signed when a signer is
    // set).
    MessageBytes render(const QString& recipient, const QString& name = {}) const;
    MessageBytes render(const QString& recipient, const Personal& personal) const;
    // Every message gets a DKIM signature from now on (none: unsigned). Before sending.
    void setSigner(const DkimSigner* signer) { signer_ = signer; }
    // Whether a body has the field {osloveni}.
    bool usesGreeting() const;
    // Greetings corrected by hand, by contract::greeting::key() of the address: {osloveni}
    // of that address (of the guest, in a control e-mail) is the correction, whatever the
    // name says. Before sending.
    void setCorrectedGreetings(QHash<QString, QString> byAddress) {
        correctedGreetings_ = std::move(byAddress);
    }
    // The language of each address other than Czech, by contract::greeting::key() (of the
    // guest, in a control e-mail). Before sending.
    void setLanguages(QHash<QString, Language> byAddress) { languages_ = std::move(byAddress); }
    // Every message in this language (a preview, the control e-mails asked for in one);
    // none: each address's own. Before sending.
    void setLanguage(std::optional<Language> language) { forcedLanguage_ = language; }
    // The language an address is written to in (`address` is the guest's in a control
    // e-mail), and the one its texts come from: Czech where that language has none.
    Language languageOf(const QString& address) const;
    Language textLanguageOf(const QString& address) const;
    // Whether the language has texts of its own (Czech always has).
    bool hasTexts(Language language) const;

private:
    // The recipient's token for the unsubscribe service's address.
    QString tokenFor(const QString& recipient) const;
    // The texts of one language, made ready once per run.
    struct Variant {
        Language language = Language::Czech;
        QString subject;
        QString greeting;
        BodyTemplate textTemplate;
        BodyTemplate htmlTemplate;
        QString pictureTag;  // the <img> element of the picture, the subject its alt text
        QString textFooter;
        QString htmlFooter;
        std::string subjectLine;
    };
    Variant makeVariant(Language language, const QString& subject, const QString& greeting,
                        const QString& reason, const BodyTemplate& text,
                        const BodyTemplate& html) const;
    const Variant& variantFor(const QString& address) const;
    std::pair<std::string, std::string> bodiesOf(const Variant& v, const QString& recipient,
                                                 const Personal& personal) const;
    std::string headersOf(const Variant& v, const QString& recipient,
                          const std::string& messageId) const;

    MessageContent content_;
    std::string contentId_;
    QByteArray pictureBase64_;
    QByteArray pictureHeaders_;  // the picture part's header lines
    // Each attachment's header lines and base64 text, the same in every message.
    std::vector<std::pair<QByteArray, QByteArray>> attachmentParts_;
    std::vector<Variant> variants_;  // Czech first
    std::string fromLine_;
    std::string replyToLine_;  // empty without a Reply-To
    const DkimSigner* signer_ = nullptr;
    std::string listIdLine_;  // empty without a List-Id
    QHash<QString, QString> correctedGreetings_;
    // The https: address with kTokenMark where the token goes; empty without one.
    QString unsubscribeLink_;
    std::optional<unsubscribe::TokenKey> tokenKey_;
    QHash<QString, Language> languages_;
    std::optional<Language> forcedLanguage_;
};

}  // namespace mailer
