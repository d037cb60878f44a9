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
    if (!unsubscribe.startsWith("mailto:", Qt::CaseInsensitive)) return unsubscribe;
    QString address = unsubscribe.mid(7);
    const qsizetype query = address.indexOf('?');
    if (query >= 0) address = address.left(query);
    return address;
}

// A mailto: link with the subject that the unsubscribe mailbox is read for.
QString unsubscribeMailHref(const QString& mailto) {
    if (mailto.contains('?')) return mailto;
    return mailto + QStringLiteral("?subject=odhlasit");
}

}  // namespace

QStringList knownPlaceholders() {
    QStringList names;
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
        for (const Known& k : kKnown)
            if (name == QLatin1String(k.name)) found = &k;
        if (!found) {
            const int line = int(text.left(m.capturedStart()).count('\n')) + 1;
            throw SettingsError(QString("Šablona %1 obsahuje neznámé pole {%2} (řádek %3); "
                                        "známá pole: %4.")
                                    .arg(source, name)
                                    .arg(line)
                                    .arg(knownPlaceholders().join(", ")));
        }
        if (m.capturedStart() > pos)
            t.pieces_.push_back({false, {}, text.mid(pos, m.capturedStart() - pos)});
        t.pieces_.push_back({true, found->field, {}});
        pos = m.capturedEnd();
    }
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
    if (data.startsWith("\xEF\xBB\xBF")) data.remove(0, 3);
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(data);
    if (decoder.hasError())
        throw SettingsError("Šablona e-mailu " + name + " není v kódování UTF-8.");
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
    if (following.isEmpty() || !punctuation.contains(following.front())) return;
    qsizetype end = out.size();
    while (end > 0 && (out[end - 1] == u' ' || out[end - 1] == u'\t')) --end;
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
                value = v.name.trimmed();
                if (value.isEmpty()) {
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
                out += escapeHtml ? unsubscribeHtml(v.unsubscribe) : unsubscribeText(v.unsubscribe);
                continue;
            case BodyField::Picture:
                out += v.picture;
                continue;
        }
        out += escapeHtml ? escaped(value) : value;
    }
    return out;
}

QString unsubscribeHtml(const QString& unsubscribe) {
    if (unsubscribe.isEmpty()) return QString();
    QString href = unsubscribe;
    // A mailto: link fills in the subject that the unsubscribe mailbox is read for.
    if (unsubscribe.startsWith("mailto:", Qt::CaseInsensitive) && !unsubscribe.contains('?'))
        href += QStringLiteral("?subject=odhlasit");
    return QString::fromUtf8("<a href=\"%1\">Odhlásit se z odběru</a>").arg(escaped(href));
}

QString unsubscribeText(const QString& unsubscribe) {
    if (unsubscribe.isEmpty()) return QString();
    if (unsubscribe.startsWith("mailto:", Qt::CaseInsensitive))
        return QString::fromUtf8(
                   "Odhlásit se z odběru: napište na adresu %1 (stačí prázdný e-mail)")
            .arg(shownUnsubscribe(unsubscribe));
    return QString::fromUtf8("Odhlásit se z odběru: %1").arg(unsubscribe);
}

QString defaultReason() {
    return QString::fromUtf8(
        "Tento e-mail dostáváte, protože jste byli naším hostem nebo jste o zasílání "
        "nabídek požádali.");
}

QString defaultGreeting() {
    return contract::settings::defaultOsloveni;
}

QString textFooter(const FooterContent& f) {
    const QString sender = f.senderName.isEmpty() ? f.senderAddress : f.senderName;
    QString out = "\r\n-- \r\n";
    out += QString::fromUtf8("Odesílá: %1 <%2>\r\n").arg(sender, f.senderAddress);
    out += f.reason + "\r\n";
    if (f.unsubscribe.startsWith("mailto:", Qt::CaseInsensitive))
        out += QString::fromUtf8("Odhlášení: napište na adresu %1 (stačí prázdný e-mail).\r\n")
                   .arg(shownUnsubscribe(f.unsubscribe));
    else if (!f.unsubscribe.isEmpty() && !f.unsubscribeMail.isEmpty())
        out += QString::fromUtf8("Odhlášení: %1 | napište na adresu %2 (stačí prázdný e-mail).\r\n")
                   .arg(f.unsubscribe, shownUnsubscribe(f.unsubscribeMail));
    else if (!f.unsubscribe.isEmpty())
        out += QString::fromUtf8("Odhlášení: %1\r\n").arg(f.unsubscribe);
    else
        out += QString::fromUtf8("Odhlášení: odpovězte na tento e-mail (%1) slovem ODHLÁSIT.\r\n")
                   .arg(f.replyTo);
    return out;
}

QString htmlFooter(const FooterContent& f) {
    const QString sender = f.senderName.isEmpty() ? f.senderAddress : f.senderName;
    QString out =
        "<div style=\"margin-top:24px;padding-top:8px;border-top:1px solid #ccc;"
        "font-family:Arial,sans-serif;font-size:12px;color:#555\">\r\n";
    out += QString::fromUtf8("<p>Odesílá: %1 &lt;<a href=\"mailto:%2\">%2</a>&gt;</p>\r\n")
               .arg(escaped(sender), escaped(f.senderAddress));
    out += "<p>" + escaped(f.reason) + "</p>\r\n";
    if (f.unsubscribe.startsWith("mailto:", Qt::CaseInsensitive))
        out += QString::fromUtf8(
                   "<p>Odhlášení: napište na adresu <a href=\"%1\">%2</a> (stačí prázdný "
                   "e-mail).</p>\r\n")
                   .arg(escaped(f.unsubscribe), escaped(shownUnsubscribe(f.unsubscribe)));
    else if (!f.unsubscribe.isEmpty() && !f.unsubscribeMail.isEmpty())
        out += QString::fromUtf8(
                   "<p>Odhlášení: <a href=\"%1\">odhlásit se z odběru</a> nebo napište na "
                   "adresu <a href=\"%2\">%3</a> (stačí prázdný e-mail).</p>\r\n")
                   .arg(escaped(f.unsubscribe), escaped(unsubscribeMailHref(f.unsubscribeMail)),
                        escaped(shownUnsubscribe(f.unsubscribeMail)));
    else if (!f.unsubscribe.isEmpty())
        out +=
            QString::fromUtf8("<p>Odhlášení: <a href=\"%1\">odhlásit se z odběru</a> (%2)</p>\r\n")
                .arg(escaped(f.unsubscribe), escaped(f.unsubscribe));
    else
        out += QString::fromUtf8(
                   "<p>Odhlášení: odpovězte na tento e-mail (%1) slovem ODHLÁSIT.</p>\r\n")
                   .arg(escaped(f.replyTo));
    out += "</div>\r\n";
    return out;
}

QString htmlEscape(const QString& text) {
    QString out = text.toHtmlEscaped();
    out.replace(QLatin1Char('\''), QStringLiteral("&#39;"));
    return out;
}

QString controlLead(const QString& name, const QString& address) {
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
    static const QRegularExpression body(QStringLiteral("<body\\b[^>]*>"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = body.match(page);
    if (!m.hasMatch()) return paragraph + page;
    return page.left(m.capturedEnd()) + "\r\n" + paragraph + page.mid(m.capturedEnd());
}

QString withHtmlFooter(const QString& page, const QString& footer) {
    const qsizetype end = page.lastIndexOf(QLatin1String("</body"), -1, Qt::CaseInsensitive);
    if (end < 0) return page + footer;
    return page.left(end) + footer + page.mid(end);
}

}  // namespace mailer
