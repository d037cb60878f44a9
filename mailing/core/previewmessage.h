#pragma once
// The preview of the e-mail as a guest gets it: the mailer writes the message for one
// row of the confirmed list (emailing /NAHLED=<address> /JMENO=<name>) in a folder of
// its own, from a copy of the mailing directory's settings with what the user has typed
// but not yet saved (the dialog's subject, picture and click-through address, the
// editor's text); the window shows the message read back from that file. So the
// preview comes from the mailer's own templates, escaping and footer.
#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "mailingsettings.h"

class Connection;

namespace mailing {

// A MIME message as a mail program shows it: its header texts decoded, its text and
// HTML parts, its pictures by Content-ID and its attachments.
struct MimeMessage {
    struct Attachment {
        QString name;     // the file name (RFC 2231 or RFC 2047 decoded)
        QString type;     // its MIME type
        qint64 size = 0;  // of the decoded data
    };
    QMap<QString, QString> headers;  // by lower-case name, encoded words decoded
    QString text;
    QString html;
    QMap<QString, QByteArray> images;  // Content-ID without its angle brackets
    QList<Attachment> attachments;     // the parts with Content-Disposition attachment
    QString header(const QString& name) const { return headers.value(name.toLower()); }
};
// Nothing when the bytes are no message with a text or HTML part.
std::optional<MimeMessage> ParseMimeMessage(const QByteArray& bytes);
// A header's text with its RFC 2047 encoded words decoded.
QString DecodeHeaderText(const QByteArray& value);
// A parameter of a header value ("filename" of Content-Disposition) as RFC 2231 writes it
// (name*=UTF-8''…, or continued as name*0*=…; name*1*=…), else quoted or plain, with its
// encoded words decoded; empty when the value has none.
QString HeaderParameter(const QByteArray& value, const QString& name);

// What the preview is made from. Empty texts and missing templates: what the mailing
// directory's files hold.
struct PreviewInput {
    QString mailingDir;
    QString mailerPath;  // empty: the mailer of the mailing directory
    QString subject;
    QString picture;
    QString clickUrl;
    std::optional<QByteArray> textTemplate;
    std::optional<QByteArray> htmlTemplate;
    QString address;  // the row's address and name
    QString name;
    QString greeting;  // the row's corrected {osloveni} (emladr_osloveni); empty: none
    // The language the guest gets the e-mail in (cs, sk, de, pl, en; empty: Czech), given
    // to the mailer as /JAZYK.
    QString language;
    // The language of the unsaved templates above and of `languageSubject` (empty:
    // Czech, whose subject is `subject`).
    QString textsLanguage;
    QString languageSubject;
};
struct PreviewResult {
    QString error;  // empty when the message was made
    // The language whose texts the message is in: the one asked for, or Czech when that
    // one has no texts of its own (fellBack).
    QString language;
    bool fellBack = false;
    QByteArray bytes;
    MimeMessage message;
};
// Runs the mailer (waits at most `timeoutMs`) and reads its message.
PreviewResult MakePreview(const PreviewInput& input, int timeoutMs = 30000);

// Whether the mailing has texts of its own in the language (code): Czech always, another
// one when the settings set its subject (Email/Predmet_<code>).
bool LanguageHasTexts(const QString& mailingDir, const QString& code);
// The language of the address as the table emladr_jazyk keeps it; "cs" when it has none
// (or there is no table). One query. Throws SqlError.
QString AddressLanguage(Connection& connection, const QString& address);

// Whether an HTML template has text of its own besides its fields and pictures (an
// empty template: the mailer's picture and link, no text).
bool TemplateHasText(const QString& html);
// The problems that filters of unwanted mail look for and the program can check: a
// subject longer than 78 characters, no text besides the picture, no unsubscribe
// address in the message's headers, a template without the unsubscribe field; and fields
// of the mailing dialog that a template leaves without effect: a picture attached but not
// shown (no {obrazek}), a click-through address that leads nowhere (neither {proklik} nor
// the picture, which links to it).
QStringList PreviewWarnings(const MimeMessage& message, const std::optional<QString>& htmlTemplate,
                            const QString& clickUrl = {});

// The rows of the confirmed list in the order of their addresses, for the preview.
struct PreviewRow {
    QString email;
    QString jmeno;
};
// The recipient source of a mailing type as the next control run writes it: Tabulka from
// emailing.ini, the condition of the list as the user confirmed it (the wellness type's
// from the file).
RecipientSource PreviewSource(const QString& typ, const ListFilter& filter);
qlonglong PreviewRowCount(Connection& connection, const RecipientSource& source);
// The row at `index` (from 0); nothing past the end. Throws SqlError.
std::optional<PreviewRow> PreviewRowAt(Connection& connection, const RecipientSource& source,
                                       qlonglong index);
// The index of the first row whose address comes at or after `address`.
qlonglong PreviewRowIndexOf(Connection& connection, const RecipientSource& source,
                            const QString& address);

// Whether the templates the preview is made from (the unsaved ones, else the files the
// settings name) have the field {osloveni}.
bool TemplatesUseGreeting(const PreviewInput& input);
// The mailing's own greeting: Email/Osloveni of its settings, "Dobrý den" when unset.
QString MailingGreeting(const QString& mailingDir);

// A row whose greeting the staff should look at before sending: the name gives no sure
// greeting, or one guessed from the ending of an unknown first name.
struct GreetingCheck {
    QString email;
    QString jmeno;
    QString greeting;  // what the message says: the correction, else the name's or the mailing's
    QString reason;    // why it is listed, in Czech
    bool corrected = false;  // a correction by hand stands for it
};
// The rows of the list needing a look, in the order of their addresses; `corrections` by
// contract::greeting::key() of the address. Throws SqlError.
std::vector<GreetingCheck> GreetingChecks(Connection& connection, const RecipientSource& source,
                                          const QString& mailingGreeting,
                                          const QHash<QString, QString>& corrections);

}  // namespace mailing
