#pragma once
// The text and HTML bodies of a campaign e-mail: the resort's own templates (optional
// UTF-8 files in the mailing directory) with fields of the recipient, or the picture
// and the link; and in every message a footer saying who sends it, why the guest
// receives it and how to unsubscribe.
//
// Placeholders in a template: {jmeno} (the recipient's name, empty when the recipient
// table has none), {osloveni} (the formal greeting for that name, "Vážený pane Nováku",
// "Vážená paní Konečná", or the mailing's own greeting where the name does not tell it
// for sure; see vocative.h), {email} (the recipient's address), {proklik} (the click-through
// address), {odhlaseni} (the unsubscribe link with Czech words in HTML, a Czech line
// with the address in text; empty when none is set) and
// {obrazek} (HTML: the picture, an <img> element by Content-ID with the subject as its
// alt text; text: the subject in brackets). Values are HTML-escaped in the HTML body.
#include <QString>
#include <QStringList>
#include <vector>

#include "language.h"

namespace mailer {

// Text as it may stand in HTML, in an element or in an attribute value between double or
// single quotes: & < > " and ' written as references.
QString htmlEscape(const QString& text);

enum class BodyField { Name, Greeting, Address, ClickUrl, Unsubscribe, Picture };

// A template split into literal text and placeholders.
class BodyTemplate {
public:
    BodyTemplate() = default;
    // Throws SettingsError (Czech, naming `source`) for a placeholder it does not know.
    static BodyTemplate parse(const QString& text, const QString& source);
    bool isEmpty() const { return pieces_.empty(); }
    // The template has the field somewhere.
    bool uses(BodyField field) const;

    struct Values {
        QString name;
        QString greeting;
        QString address;
        QString clickUrl;
        QString unsubscribe;
        QString picture;  // already in the body's form (an <img> element or a text)
        Language language = Language::Czech;  // the words of {odhlaseni}
    };
    // The body with each placeholder replaced; `escape` is applied to every value but
    // the picture.
    QString render(const Values& values, bool escapeHtml) const;

private:
    struct Piece {
        bool field = false;
        BodyField which = BodyField::Name;
        QString text;
    };
    std::vector<Piece> pieces_;
};

// The template in a UTF-8 file; throws SettingsError when it cannot be read, is not
// UTF-8 or has an unknown placeholder.
BodyTemplate loadTemplate(const QString& path);

// The placeholders a template may use, as written ("{jmeno}", ...).
QStringList knownPlaceholders();

// The {odhlaseni} field (empty when no address is set): in HTML a link "Odhlásit se
// z odběru" (a mailto: link with the subject "odhlasit" unless it names its own), in text
// a Czech line with the address.
// In another language its words are that language's.
QString unsubscribeHtml(const QString& unsubscribe, Language language = Language::Czech);
QString unsubscribeText(const QString& unsubscribe, Language language = Language::Czech);

// What the footer says.
struct FooterContent {
    QString senderName;  // JmenoOdesilatele (the sender address when empty)
    QString senderAddress;
    QString reason;           // why the guest receives the message
    QString unsubscribe;      // mailto: or https: address, or empty
    QString unsubscribeMail;  // the mailto: address beside an https: one, or empty
    QString replyTo;          // where a reply goes (OdpovedetNa, else the sender)
    Language language = Language::Czech;  // the footer's words
};

// The default reason line (in a language: its words).
QString defaultReason(Language language = Language::Czech);
// The greeting {osloveni} gives when the name does not tell a sure one (Osloveni unset).
QString defaultGreeting();
QString textFooter(const FooterContent& footer);
QString htmlFooter(const FooterContent& footer);
// The HTML page with the footer placed before its </body> (appended when it has none).
QString withHtmlFooter(const QString& page, const QString& footer);

// The line at the top of a control e-mail: whose greeting and fields it shows (the
// guest's name, when known, and address).
QString controlLead(const QString& name, const QString& address);
// The HTML page with the line (plain text) as the first paragraph of its body (before
// everything when it has no <body>).
QString withHtmlLead(const QString& page, const QString& line);

}  // namespace mailer
