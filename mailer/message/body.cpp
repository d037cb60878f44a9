/*
 * Parses body templates into text pieces and placeholder fields, fills them in for one recipient,
 * and builds footer and unsubscribe lines in five languages. loadTemplate reads a UTF-8 file,
 * turns its line ends into CRLF and passes the text to BodyTemplate::parse. parse splits the text
 * at each known {name} and throws SettingsError with the line of an unknown one.
 * BodyTemplate::render walks the pieces, escaping recipient values for HTML and inserting the
 * unsubscribe and picture fields as finished text. The footer builders choose between a mailto:
 * address, a link together with a separate mailbox, a link alone, or a reply to replyTo, with all
 * wording taken from wordsOf.
 */
#include "body.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include "mailercontract.h"
#include "settingserror.h"

namespace mailer {

namespace {

struct Known {
    const char* name;
    BodyField field;
};

// Placeholder names as written in a template, in the order knownPlaceholders lists them; parse
// compares them case-sensitively, so {Jmeno} is an unknown field.
constexpr Known kKnown[] = {
    {"jmeno", BodyField::Name},
    {"osloveni", BodyField::Greeting},
    {"email", BodyField::Address},
    {"proklik", BodyField::ClickUrl},
    {"odhlaseni", BodyField::Unsubscribe},
    {"obrazek", BodyField::Picture},
};

QString escaped(const QString& text) {
    return htmlEscape(text);
}

// The address of a mailto: link, the link itself otherwise.
QString shownUnsubscribe(const QString& unsubscribe) {
    // The scheme is matched case-insensitively, and everything from "?" on is cut, so
    // "mailto:X?subject=y" is shown as "X".
    if (!unsubscribe.startsWith("mailto:", Qt::CaseInsensitive)) return unsubscribe;
    QString address = unsubscribe.mid(7);
    const qsizetype query = address.indexOf('?');
    if (query >= 0) address = address.left(query);
    return address;
}

// A mailto: link with the subject that the unsubscribe mailbox is read for.
QString unsubscribeMailHref(const QString& mailto) {
    // A mailto: that already has a query is left as it is, even when that query has no subject.
    if (mailto.contains('?')) return mailto;
    return mailto + QStringLiteral("?subject=odhlasit");
}

// The footer's and {odhlaseni}'s words in one language; %1 the address or the link.
struct Words {
    const char* sentBy;          // "Odesílá: %1 <%2>" without the brackets' part
    const char* reason;          // the default reason line
    const char* byMail;          // unsubscribe by an e-mail to %1
    const char* byLink;          // unsubscribe at %1
    const char* byReply;         // unsubscribe by a reply to %1
    const char* htmlByMailTail;  // after the address's link in HTML
    const char* htmlLink;        // the footer's link text
    const char* fieldLink;       // {odhlaseni} in HTML
    const char* fieldByMail;     // {odhlaseni} in text, a mailto: address %1
    const char* fieldByLink;     // {odhlaseni} in text, a link %1
    const char* bothText;        // the service's link %1 and an e-mail to %2
    const char* bothHtml;        // the link's href %1, the mailto: href %2, the address %3
};

// Each language's words are built once as function-local statics. Czech is returned for
// Language::Czech and also for any value the switch does not name. In every set the numbered
// arguments keep the same meaning, which the footer builders rely on when they fill them with
// arg().
const Words& wordsOf(Language language) {
    static const Words czech{
        "Odesílá",
        "Tento e-mail dostáváte, protože jste byli naším hostem nebo jste o zasílání "
        "nabídek požádali.",
        "Odhlášení: napište na adresu %1 (stačí prázdný e-mail).",
        "Odhlášení: %1",
        "Odhlášení: odpovězte na tento e-mail (%1) slovem ODHLÁSIT.",
        "Odhlášení: napište na adresu <a href=\"%1\">%2</a> (stačí prázdný e-mail).",
        "Odhlášení: <a href=\"%1\">odhlásit se z odběru</a> (%2)",
        "Odhlásit se z odběru",
        "Odhlásit se z odběru: napište na adresu %1 (stačí prázdný e-mail)",
        "Odhlásit se z odběru: %1",
        "Odhlášení: %1 | napište na adresu %2 (stačí prázdný e-mail).",
        "Odhlášení: <a href=\"%1\">odhlásit se z odběru</a> nebo napište na adresu "
        "<a href=\"%2\">%3</a> (stačí prázdný e-mail)."};
    static const Words slovak{
        "Odosiela",
        "Tento e-mail dostávate, pretože ste boli naším hosťom alebo ste o zasielanie "
        "ponúk požiadali.",
        "Odhlásenie: napíšte na adresu %1 (stačí prázdny e-mail).",
        "Odhlásenie: %1",
        "Odhlásenie: odpovedzte na tento e-mail (%1) slovom ODHLÁSIŤ.",
        "Odhlásenie: napíšte na adresu <a href=\"%1\">%2</a> (stačí prázdny e-mail).",
        "Odhlásenie: <a href=\"%1\">odhlásiť sa z odberu</a> (%2)",
        "Odhlásiť sa z odberu",
        "Odhlásiť sa z odberu: napíšte na adresu %1 (stačí prázdny e-mail)",
        "Odhlásiť sa z odberu: %1",
        "Odhlásenie: %1 | napíšte na adresu %2 (stačí prázdny e-mail).",
        "Odhlásenie: <a href=\"%1\">odhlásiť sa z odberu</a> alebo napíšte na adresu "
        "<a href=\"%2\">%3</a> (stačí prázdny e-mail)."};
    static const Words german{
        "Absender",
        "Sie erhalten diese E-Mail, weil Sie unser Gast waren oder unsere Angebote "
        "angefordert haben.",
        "Abmelden: schreiben Sie an %1 (eine leere E-Mail genügt).",
        "Abmelden: %1",
        "Abmelden: antworten Sie auf diese E-Mail (%1) mit dem Wort ABMELDEN.",
        "Abmelden: schreiben Sie an <a href=\"%1\">%2</a> (eine leere E-Mail genügt).",
        "Abmelden: <a href=\"%1\">vom Empfang abmelden</a> (%2)",
        "Vom Empfang abmelden",
        "Vom Empfang abmelden: schreiben Sie an %1 (eine leere E-Mail genügt)",
        "Vom Empfang abmelden: %1",
        "Abmelden: %1 | oder schreiben Sie an %2 (eine leere E-Mail genügt).",
        "Abmelden: <a href=\"%1\">vom Empfang abmelden</a> oder schreiben Sie an "
        "<a href=\"%2\">%3</a> (eine leere E-Mail genügt)."};
    static const Words polish{
        "Nadawca",
        "Otrzymują Państwo tę wiadomość, ponieważ byli Państwo naszymi gośćmi lub prosili "
        "o przesyłanie ofert.",
        "Wypisanie: napisz na adres %1 (wystarczy pusta wiadomość).",
        "Wypisanie: %1",
        "Wypisanie: odpowiedz na tę wiadomość (%1) słowem WYPISZ.",
        "Wypisanie: napisz na adres <a href=\"%1\">%2</a> (wystarczy pusta wiadomość).",
        "Wypisanie: <a href=\"%1\">wypisz się z listy</a> (%2)",
        "Wypisz się z listy",
        "Wypisz się z listy: napisz na adres %1 (wystarczy pusta wiadomość)",
        "Wypisz się z listy: %1",
        "Wypisanie: %1 | lub napisz na adres %2 (wystarczy pusta wiadomość).",
        "Wypisanie: <a href=\"%1\">wypisz się z listy</a> lub napisz na adres "
        "<a href=\"%2\">%3</a> (wystarczy pusta wiadomość)."};
    static const Words english{
        "Sent by",
        "You receive this e-mail because you have been our guest or asked for our offers.",
        "Unsubscribe: write to %1 (an empty e-mail will do).",
        "Unsubscribe: %1",
        "Unsubscribe: reply to this e-mail (%1) with the word UNSUBSCRIBE.",
        "Unsubscribe: write to <a href=\"%1\">%2</a> (an empty e-mail will do).",
        "Unsubscribe: <a href=\"%1\">unsubscribe</a> (%2)",
        "Unsubscribe",
        "Unsubscribe: write to %1 (an empty e-mail will do)",
        "Unsubscribe: %1",
        "Unsubscribe: %1 | or write to %2 (an empty e-mail will do).",
        "Unsubscribe: <a href=\"%1\">unsubscribe</a> or write to <a href=\"%2\">%3</a> "
        "(an empty e-mail will do)."};
    switch (language) {
        case Language::Czech:
            break;
        case Language::Slovak:
            return slovak;
        case Language::German:
            return german;
        case Language::Polish:
            return polish;
        case Language::English:
            return english;
    }
    return czech;
}

}  // namespace

QStringList knownPlaceholders() {
    QStringList names;
    // Gives the braced forms, such as "{jmeno}", for the error text that lists the fields a
    // template may use.
    for (const Known& k : kKnown) names << "{" + QString::fromLatin1(k.name) + "}";
    return names;
}

BodyTemplate BodyTemplate::parse(const QString& text, const QString& source) {
    // A placeholder is a word in braces; braces around anything else (CSS rules in a
    // <style> element, say) are text.
    static const QRegularExpression placeholder("\\{([A-Za-z_][A-Za-z0-9_]*)\\}");
    BodyTemplate t;
    qsizetype pos = 0;
    auto it = placeholder.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        const QString name = m.captured(1);
        const Known* found = nullptr;
        // A linear search over the known names; found stays null for any other word in braces.
        for (const Known& k : kKnown)
            if (name == QLatin1String(k.name)) found = &k;
        if (!found) {
            // The line number is the count of "\n" before the match plus one; after loadTemplate's
            // CRLF conversion every line still ends in "\n", so the count is unchanged.
            const int line = int(text.left(m.capturedStart()).count('\n')) + 1;
            throw SettingsError(QString("Šablona %1 obsahuje neznámé pole {%2} (řádek %3); "
                                        "známá pole: %4.")
                                    .arg(source, name)
                                    .arg(line)
                                    .arg(knownPlaceholders().join(", ")));
        }
        // Text before a match becomes a piece only when it is non-empty, so adjacent fields such
        // as "{jmeno}{email}" leave no empty piece between them.
        if (m.capturedStart() > pos)
            t.pieces_.push_back({false, {}, text.mid(pos, m.capturedStart() - pos)});
        t.pieces_.push_back({true, found->field, {}});
        pos = m.capturedEnd();
    }
    // Text after the last field, or all of the text when there is no field, becomes the last
    // piece; an empty template has no pieces and renders as empty text.
    if (pos < text.size()) t.pieces_.push_back({false, {}, text.mid(pos)});
    return t;
}

bool BodyTemplate::uses(BodyField field) const {
    for (const Piece& p : pieces_)
        if (p.field && p.which == field) return true;
    return false;
}

BodyTemplate loadTemplate(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        throw SettingsError("Šablonu e-mailu " + name + " nelze přečíst (" + path + ").");
    QByteArray data = file.readAll();
    // A leading UTF-8 byte order mark is dropped so that it does not reach the body as a
    // character.
    if (data.startsWith("\xEF\xBB\xBF")) data.remove(0, 3);
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(data);
    // Invalid byte sequences set the decoder's error state, and such a file is refused rather than
    // rendered with replacement characters.
    if (decoder.hasError())
        throw SettingsError("Šablona e-mailu " + name + " není v kódování UTF-8.");
    // Line ends are first reduced to "\n" and then all widened to CRLF, so a file that already
    // uses CRLF does not get "\r\r\n"; a CR on its own is left as it is.
    text.replace("\r\n", "\n");
    text.replace('\n', "\r\n");
    return BodyTemplate::parse(text, name);
}

namespace {

// A greeting without a name reads "Dobrý den," rather than "Dobrý den, ,": when the
// name is empty and punctuation follows its place, the blanks and the one comma
// written just before that place go.
void dropEmptyNameLeadIn(QString& out, const QString& following) {
    static const QString punctuation = QStringLiteral(",.!?;:");
    // Acts only when the text right after the field starts with one of these marks. With "Dobrý
    // den, {jmeno}," the output "Dobrý den, " loses its blank and comma, and the template's own
    // "," then gives "Dobrý den,".
    if (following.isEmpty() || !punctuation.contains(following.front())) return;
    qsizetype end = out.size();
    while (end > 0 && (out[end - 1] == u' ' || out[end - 1] == u'\t')) --end;
    // At most one comma is removed, together with the blanks on both sides of it; a line break
    // stops the trimming.
    if (end > 0 && out[end - 1] == u',') {
        --end;
        while (end > 0 && (out[end - 1] == u' ' || out[end - 1] == u'\t')) --end;
    }
    out.truncate(end);
}

}  // namespace

QString BodyTemplate::render(const Values& v, bool escapeHtml) const {
    QString out;
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
        const Piece& p = pieces_[i];
        if (!p.field) {
            out += p.text;
            continue;
        }
        QString value;
        switch (p.which) {
            case BodyField::Name:
                // The name is trimmed, so a name of blanks only counts as empty and triggers the
                // lead-in removal.
                value = v.name.trimmed();
                if (value.isEmpty()) {
                    // Only a text piece counts as following text; when a field or the end of the
                    // template follows, an empty text is passed and nothing is dropped.
                    const bool textFollows = i + 1 < pieces_.size() && !pieces_[i + 1].field;
                    dropEmptyNameLeadIn(out, textFollows ? pieces_[i + 1].text : QString());
                }
                break;
            case BodyField::Greeting:
                value = v.greeting;
                break;
            case BodyField::Address:
                value = v.address;
                break;
            case BodyField::ClickUrl:
                value = v.clickUrl;
                break;
            case BodyField::Unsubscribe:
                // A link with Czech words in HTML, a Czech line in text: the bare
                // "mailto:" address tells a guest nothing.
                out += escapeHtml ? unsubscribeHtml(v.unsubscribe, v.language)
                                  : unsubscribeText(v.unsubscribe, v.language);
                // Both unsubscribe forms come out finished for their mode, so continue skips the
                // escaping at the end of the loop.
                continue;
            case BodyField::Picture:
                // The picture text is inserted as given in both modes, without escaping.
                out += v.picture;
                continue;
        }
        // Greeting, address and click address are escaped only in HTML; in the text body they go
        // in unchanged.
        out += escapeHtml ? escaped(value) : value;
    }
    return out;
}

QString unsubscribeHtml(const QString& unsubscribe, Language language) {
    // An empty unsubscribe setting makes the field render as nothing.
    if (unsubscribe.isEmpty()) return QString();
    QString href = unsubscribe;
    // A mailto: link fills in the subject that the unsubscribe mailbox is read for.
    if (unsubscribe.startsWith("mailto:", Qt::CaseInsensitive) && !unsubscribe.contains('?'))
        href += QStringLiteral("?subject=odhlasit");
    return QString::fromUtf8("<a href=\"%1\">%2</a>")
        .arg(escaped(href), QString::fromUtf8(wordsOf(language).fieldLink));
}

QString unsubscribeText(const QString& unsubscribe, Language language) {
    if (unsubscribe.isEmpty()) return QString();
    const Words& w = wordsOf(language);
    if (unsubscribe.startsWith("mailto:", Qt::CaseInsensitive))
        return QString::fromUtf8(w.fieldByMail).arg(shownUnsubscribe(unsubscribe));
    return QString::fromUtf8(w.fieldByLink).arg(unsubscribe);
}

QString defaultReason(Language language) {
    return QString::fromUtf8(wordsOf(language).reason);
}

QString defaultGreeting() {
    return contract::settings::defaultOsloveni;
}

QString textFooter(const FooterContent& f) {
    const Words& w = wordsOf(f.language);
    // Without a sender name the address stands in for it, giving "Address <Address>".
    const QString sender = f.senderName.isEmpty() ? f.senderAddress : f.senderName;
    // "-- " followed by CRLF is the usual signature separator, which mail programs use to
    // recognise the footer.
    QString out = "\r\n-- \r\n";
    out += QString::fromUtf8(w.sentBy) + QString::fromUtf8(": %1 <%2>\r\n").arg(sender, f.senderAddress);
    out += f.reason + "\r\n";
    // A mailto: unsubscribe takes precedence. A link is paired with unsubscribeMail when both are
    // set and shown alone otherwise. When there is neither, the guest is asked to reply to
    // replyTo.
    if (f.unsubscribe.startsWith("mailto:", Qt::CaseInsensitive))
        out += QString::fromUtf8(w.byMail).arg(shownUnsubscribe(f.unsubscribe)) + "\r\n";
    else if (!f.unsubscribe.isEmpty() && !f.unsubscribeMail.isEmpty())
        out += QString::fromUtf8(w.bothText)
                   .arg(f.unsubscribe, shownUnsubscribe(f.unsubscribeMail)) +
               "\r\n";
    else if (!f.unsubscribe.isEmpty())
        out += QString::fromUtf8(w.byLink).arg(f.unsubscribe) + "\r\n";
    else
        out += QString::fromUtf8(w.byReply).arg(f.replyTo) + "\r\n";
    return out;
}

QString htmlFooter(const FooterContent& f) {
    const Words& w = wordsOf(f.language);
    const QString sender = f.senderName.isEmpty() ? f.senderAddress : f.senderName;
    QString out =
        "<div style=\"margin-top:24px;padding-top:8px;border-top:1px solid #ccc;"
        "font-family:Arial,sans-serif;font-size:12px;color:#555\">\r\n";
    // Sender name and address are escaped before arg() inserts them, and the address fills both
    // the mailto: href and the link text.
    out += "<p>" + QString::fromUtf8(w.sentBy) +
           QString::fromUtf8(": %1 &lt;<a href=\"mailto:%2\">%2</a>&gt;</p>\r\n")
               .arg(escaped(sender), escaped(f.senderAddress));
    out += "<p>" + escaped(f.reason) + "</p>\r\n";
    if (f.unsubscribe.startsWith("mailto:", Qt::CaseInsensitive))
        out += "<p>" +
               QString::fromUtf8(w.htmlByMailTail)
                   .arg(escaped(f.unsubscribe), escaped(shownUnsubscribe(f.unsubscribe))) +
               "</p>\r\n";
    else if (!f.unsubscribe.isEmpty() && !f.unsubscribeMail.isEmpty())
        out += "<p>" +
               QString::fromUtf8(w.bothHtml)
                   .arg(escaped(f.unsubscribe), escaped(unsubscribeMailHref(f.unsubscribeMail)),
                        escaped(shownUnsubscribe(f.unsubscribeMail))) +
               "</p>\r\n";
    else if (!f.unsubscribe.isEmpty())
        out += "<p>" +
               QString::fromUtf8(w.htmlLink).arg(escaped(f.unsubscribe), escaped(f.unsubscribe)) +
               "</p>\r\n";
    else
        out += "<p>" + QString::fromUtf8(w.byReply).arg(escaped(f.replyTo)) + "</p>\r\n";
    out += "</div>\r\n";
    return out;
}

QString htmlEscape(const QString& text) {
    QString out = text.toHtmlEscaped();
    // toHtmlEscaped leaves apostrophes as they are, so they become &#39; here; a value placed in a
    // single-quoted attribute then cannot end it.
    out.replace(QLatin1Char('\''), QStringLiteral("&#39;"));
    return out;
}

QString controlLead(const QString& name, const QString& address) {
    // Without a name, only the address is shown in the test e-mail's lead line.
    return name.isEmpty()
               ? QString::fromUtf8("Zkušební e-mail: oslovení a údaje hosta %1").arg(address)
               : QString::fromUtf8("Zkušební e-mail: oslovení a údaje hosta %1 (%2)")
                     .arg(name, address);
}

QString withHtmlLead(const QString& page, const QString& line) {
    const QString paragraph =
        "<p style=\"margin:0;padding:8px;background:#fff3cd;color:#333;"
        "font-family:Arial,sans-serif;font-size:13px\">" +
        escaped(line) + "</p>\r\n";
    // Matches the opening body tag with any attributes, case-insensitively; \b keeps a tag such as
    // <bodyx> from matching.
    static const QRegularExpression body(QStringLiteral("<body\\b[^>]*>"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = body.match(page);
    // A page without a body tag gets the paragraph in front of all of it.
    if (!m.hasMatch()) return paragraph + page;
    // The paragraph goes right after the opening tag, so it is the first thing shown in the page.
    return page.left(m.capturedEnd()) + "\r\n" + paragraph + page.mid(m.capturedEnd());
}

QString withHtmlFooter(const QString& page, const QString& footer) {
    // The last "</body" is used, so an earlier mention of the closing tag is skipped; without one
    // the footer is appended at the end.
    const qsizetype end = page.lastIndexOf(QLatin1String("</body"), -1, Qt::CaseInsensitive);
    if (end < 0) return page + footer;
    return page.left(end) + footer + page.mid(end);
}

}  // namespace mailer
