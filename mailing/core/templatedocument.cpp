/*
 * Converts between the template editor's QTextDocument and the two template formats the mailer
 * reads: HTML with fixed inline styles, and plain text with CRLF line ends. A field lives in the
 * document as one object-replacement character whose format carries kFieldObject and the field's
 * name. MakeFieldTokens turns typed "{name}" text into such characters after LoadHtml or LoadText
 * fills the document, and BlockHtml and BlockText write them back as "{name}" for DocumentToHtml
 * and DocumentToText. UnsupportedHtml checks an HTML template against the same style constants the
 * writer emits, so it can name what a round trip through the editor would lose.
 */
#include "templatedocument.h"

#include <QRegularExpression>
#include <QSet>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextList>

namespace mailing {

namespace {

// The inline styles the editor writes; the same styles read back count as its own.
const QString kBodyStyle =
    QStringLiteral("font-family:Arial,sans-serif;font-size:15px;line-height:1.5;color:#222222");
// UnsupportedHtml accepts a style attribute on p, ul or a only when it equals one of these strings
// exactly. Changing a value makes templates saved with the old value report their styles as
// foreign.
const QString kParagraphStyle = QStringLiteral("margin:0 0 14px 0");
const QString kListStyle = QStringLiteral("margin:0 0 14px 0;padding-left:24px");
const QString kLinkStyle = QStringLiteral("color:#1a5fb4");
// Plain-text output uses CRLF both between paragraphs and for line breaks inside a paragraph.
const QString kLineEnd = QStringLiteral("\r\n");
// Line ends of the HTML: Qt's reader takes a CR for text, and the mailer reads either.
const QString kHtmlLineEnd = QStringLiteral("\n");

// toHtmlEscaped leaves the apostrophe as it is, so it is written as a numeric reference: "it's"
// becomes "it&#39;s".
QString Escaped(const QString& text) {
    QString out = text.toHtmlEscaped();
    out.replace(QLatin1Char('\''), QStringLiteral("&#39;"));
    return out;
}

// An empty name means ordinary text, and every caller tests isEmpty for "not a field".
QString FieldOf(const QTextCharFormat& f) {
    return f.objectType() == kFieldObject ? f.property(kFieldName).toString() : QString();
}

// One block's content as HTML (fields as "{name}", line breaks as <br>).
QString BlockHtml(const QTextBlock& block) {
    QString out;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.isValid()) continue;
        const QTextCharFormat f = fragment.charFormat();
        QString inner;
        const QString field = FieldOf(f);
        if (!field.isEmpty()) {
            // Adjacent fields with the same format merge into one fragment of several characters.
            // Each character writes its own token, so a fragment of length 2 named jmeno gives
            // "{jmeno}{jmeno}".
            for (int i = 0; i < fragment.length(); ++i) inner += '{' + field + '}';
        } else {
            inner = Escaped(fragment.text());
            // A line break typed inside a paragraph (a line separator) becomes <br> followed by a
            // newline.
            inner.replace(QChar::LineSeparator, QStringLiteral("<br>") + kHtmlLineEnd);
        }
        // Fields get no emphasis tags. Text is wrapped as em inside strong, and a link wraps
        // either text or fields from the outside.
        if (field.isEmpty()) {
            if (f.fontItalic()) inner = QStringLiteral("<em>") + inner + QStringLiteral("</em>");
            if (f.fontWeight() >= QFont::Bold)
                inner = QStringLiteral("<strong>") + inner + QStringLiteral("</strong>");
        }
        if (f.isAnchor() && !f.anchorHref().isEmpty()) {
            inner = QStringLiteral("<a href=\"") + Escaped(f.anchorHref()) +
                    QStringLiteral("\" style=\"") + kLinkStyle + QStringLiteral("\">") + inner +
                    QStringLiteral("</a>");
        }
        out += inner;
    }
    return out;
}

// One block's content as plain text: links as "text (address)".
QString BlockText(const QTextBlock& block) {
    QString out;
    QString linkText;
    QString href;
    const auto closeLink = [&] {
        if (href.isEmpty()) return;
        out += linkText.trimmed() == href || linkText.trimmed().isEmpty()
                   ? href
                   : linkText + QStringLiteral(" (") + href + ')';
        linkText.clear();
        href.clear();
    };
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.isValid()) continue;
        const QTextCharFormat f = fragment.charFormat();
        const QString field = FieldOf(f);
        QString text;
        if (!field.isEmpty()) {
            for (int i = 0; i < fragment.length(); ++i) text += '{' + field + '}';
        } else {
            text = fragment.text();
            text.replace(QChar::LineSeparator, kLineEnd);
            // A non-breaking space becomes a plain space, since the text part has no markup to
            // carry one.
            text.replace(QChar::Nbsp, QLatin1Char(' '));
        }
        const QString link = f.isAnchor() ? f.anchorHref() : QString();
        // Only a change of address closes a link. Consecutive fragments with the same href, such
        // as a link that is partly bold, build one link text.
        if (link != href) closeLink();
        if (!link.isEmpty()) {
            href = link;
            linkText += text;
        } else {
            out += text;
        }
    }
    closeLink();
    return out;
}

}  // namespace

// These names are the only ones MakeFieldTokens turns into fields; any other "{name}" stays plain
// text.
const QList<TemplateField>& TemplateFields() {
    static const QList<TemplateField> fields{
        {QStringLiteral("jmeno"), QStringLiteral("jméno hosta")},
        {QStringLiteral("proklik"), QStringLiteral("adresa prokliku")},
        {QStringLiteral("odhlaseni"), QStringLiteral("odkaz k odhlášení")},
        {QStringLiteral("obrazek"), QStringLiteral("obrázek")},
        // "Vážený pane Nováku", "Vážená paní Konečná", else the mailing's greeting.
        {QStringLiteral("osloveni"), QStringLiteral("oslovení hosta")},
    };
    return fields;
}

// A name missing from TemplateFields is returned unchanged as its own caption.
QString FieldCaption(const QString& name) {
    for (const TemplateField& f : TemplateFields())
        if (f.name == name) return f.caption;
    return name;
}

QTextCharFormat FieldFormat(const QString& name, const QTextCharFormat& base) {
    QTextCharFormat f = base;
    f.setObjectType(kFieldObject);
    f.setProperty(kFieldName, name);
    f.setToolTip(QLatin1Char('{') + name + QLatin1Char('}'));
    return f;
}

// The field takes the character format at the cursor, so a field inserted inside bold text or a
// link stays bold or linked.
void InsertField(QTextCursor& cursor, const QString& name) {
    QTextCharFormat base = cursor.charFormat();
    base.setObjectType(QTextFormat::NoObject);
    cursor.insertText(QString(QChar::ObjectReplacementCharacter), FieldFormat(name, base));
}

void MakeFieldTokens(QTextDocument& document) {
    // {email} stays text: the editor does not offer it, the mailer fills it all the same.
    QStringList names;
    for (const TemplateField& f : TemplateFields()) names << f.name;
    // The pattern matches only the listed names inside braces, for example "{jmeno}"; "{email}" or
    // "{x}" never matches.
    const QRegularExpression token(QStringLiteral("\\{(") + names.join('|') +
                                   QStringLiteral(")\\}"));
    QTextCursor cursor(&document);
    while (true) {
        // Searching from the cursor continues after the previous replacement. The inserted
        // character leaves the cursor past it, so the loop ends at the document's end.
        cursor = document.find(token, cursor);
        if (cursor.isNull()) break;
        const QString name = cursor.selectedText().mid(1, cursor.selectedText().size() - 2);
        // With the token selected, this is the format of the token's text, which the field keeps.
        QTextCharFormat base = cursor.charFormat();
        cursor.insertText(QString(QChar::ObjectReplacementCharacter), FieldFormat(name, base));
    }
}

// Lists are tracked by their QTextList pointer. Any change closes the open <ul>, and a new list
// opens its own, so two adjacent lists give two ul elements. A block holding only a field still
// counts as text, because its replacement character is no blank for trimmed().
QString DocumentToHtml(const QTextDocument& document) {
    QString out = QStringLiteral("<!DOCTYPE html>") + kHtmlLineEnd +
                  QStringLiteral("<html><head><meta charset=\"utf-8\"></head>") + kHtmlLineEnd +
                  QStringLiteral("<body style=\"") + kBodyStyle + QStringLiteral("\">") +
                  kHtmlLineEnd;
    QTextList* openList = nullptr;
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next()) {
        QTextList* list = b.textList();
        if (list != openList && openList) out += QStringLiteral("</ul>") + kHtmlLineEnd;
        if (list && list != openList)
            out +=
                QStringLiteral("<ul style=\"") + kListStyle + QStringLiteral("\">") + kHtmlLineEnd;
        openList = list;
        const QString content = BlockHtml(b);
        if (list) {
            out += QStringLiteral("<li>") + content + QStringLiteral("</li>") + kHtmlLineEnd;
        } else if (!b.text().trimmed().isEmpty()) {
            // An empty paragraph is only the space between two: the margins give it.
            out += QStringLiteral("<p style=\"") + kParagraphStyle + QStringLiteral("\">") +
                   content + QStringLiteral("</p>") + kHtmlLineEnd;
        }
    }
    // A list that runs to the document's end is closed here.
    if (openList) out += QStringLiteral("</ul>") + kHtmlLineEnd;
    out += QStringLiteral("</body></html>") + kHtmlLineEnd;
    return out;
}

// Paragraphs are separated by a blank line, items of one list by a single CRLF, and the result
// ends with CRLF. Paragraph "A" followed by items x and y gives "A\r\n\r\n- x\r\n- y\r\n". A
// document with no text gives an empty string.
QString DocumentToText(const QTextDocument& document) {
    QStringList paragraphs;
    QTextList* openList = nullptr;
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next()) {
        QTextList* list = b.textList();
        const QString text = BlockText(b);
        if (list) {
            const QString item = QStringLiteral("- ") + text;
            if (list == openList && !paragraphs.isEmpty())
                paragraphs.last() += kLineEnd + item;
            else
                paragraphs << item;
        } else if (!text.trimmed().isEmpty()) {
            paragraphs << text;
        }
        openList = list;
    }
    return paragraphs.isEmpty() ? QString() : paragraphs.join(kLineEnd + kLineEnd) + kLineEnd;
}

// A document holding only fields is not empty, since their replacement characters survive
// trimming.
bool DocumentIsEmpty(const QTextDocument& document) {
    return document.toPlainText().trimmed().isEmpty();
}

// Returns Czech notes, each only once, in the order they are first met. An empty list means the
// editor can reproduce the template.
QStringList UnsupportedHtml(const QString& html) {
    static const QSet<QString> plain{
        QStringLiteral("html"),   QStringLiteral("head"), QStringLiteral("body"),
        QStringLiteral("p"),      QStringLiteral("br"),   QStringLiteral("b"),
        QStringLiteral("strong"), QStringLiteral("i"),    QStringLiteral("em"),
        QStringLiteral("a"),      QStringLiteral("ul"),   QStringLiteral("li"),
        QStringLiteral("meta")};
    // Group 1 tells a comment, a declaration or a closing slash apart. Group 2 is the tag name,
    // and group 3 holds the rest up to ">", which carries the attributes.
    static const QRegularExpression tagPattern(
        QStringLiteral("<(!--.*?--|![^>]*|/?)([A-Za-z][A-Za-z0-9]*)?([^>]*)>"),
        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression attributePattern(QStringLiteral(
        "([A-Za-z_:][-A-Za-z0-9_:.]*)\\s*(?:=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s\"'>]+)))?"));
    QStringList found;
    const auto note = [&found](const QString& what) {
        if (!found.contains(what)) found << what;
    };
    auto it = tagPattern.globalMatch(html);
    while (it.hasNext()) {
        const auto m = it.next();
        const QString lead = m.captured(1);
        if (lead.startsWith(QLatin1String("!--"))) {
            note(QStringLiteral("komentář"));
            continue;
        }
        if (lead.startsWith('!')) {
            // A doctype other than "<!DOCTYPE html" is noted by its first 20 characters.
            if (!m.captured(0).startsWith(QLatin1String("<!DOCTYPE html"), Qt::CaseInsensitive))
                note(m.captured(0).left(20));
            continue;
        }
        const QString tag = m.captured(2).toLower();
        if (!plain.contains(tag)) {
            note('<' + tag + '>');
            continue;
        }
        // A closing tag of an accepted element has no attributes to check.
        if (lead == QLatin1String("/")) continue;
        auto attributes = attributePattern.globalMatch(m.captured(3));
        while (attributes.hasNext()) {
            const auto a = attributes.next();
            const QString name = a.captured(1).toLower();
            // At most one of the three value captures is non-empty, whether the value is
            // double-quoted, single-quoted or bare. An attribute without a value gives an empty
            // value.
            const QString value = a.captured(2) + a.captured(3) + a.captured(4);
            // The body's style and a link's href are accepted with any value. On p, ul and a, the
            // style must be exactly the one the writer emits.
            const bool own =
                (tag == QLatin1String("meta") &&
                 (name == QLatin1String("charset") || name == QLatin1String("http-equiv") ||
                  name == QLatin1String("content"))) ||
                (tag == QLatin1String("html") && name == QLatin1String("lang")) ||
                (tag == QLatin1String("body") && name == QLatin1String("style")) ||
                (tag == QLatin1String("a") && name == QLatin1String("href")) ||
                (name == QLatin1String("style") &&
                 ((tag == QLatin1String("p") && value == kParagraphStyle) ||
                  (tag == QLatin1String("ul") && value == kListStyle) ||
                  (tag == QLatin1String("a") && value == kLinkStyle)));
            if (!own) note(QStringLiteral("atribut ") + name + QStringLiteral(" u <") + tag + '>');
        }
    }
    return found;
}

void LoadHtml(QTextDocument& document, const QString& html) {
    document.setHtml(html);
    // The line end after a block's last tag reads as a blank at its end, which a browser
    // does not show either.
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next()) {
        // Trailing spaces are cut block by block; spaces inside the text and at a block's start
        // stay.
        const QString text = b.text();
        qsizetype end = text.size();
        while (end > 0 && text[end - 1] == QLatin1Char(' ')) --end;
        if (end == text.size()) continue;
        QTextCursor c(b);
        c.setPosition(b.position() + int(end));
        c.setPosition(b.position() + int(text.size()), QTextCursor::KeepAnchor);
        c.removeSelectedText();
    }
    MakeFieldTokens(document);
}

namespace {
// Removes every font family and size property from the format, and tells whether any was there.
bool WithoutFont(QTextCharFormat& f) {
    bool changed = false;
    for (const int property : {int(QTextFormat::FontFamilies), int(QTextFormat::FontFamily),
                               int(QTextFormat::FontStyleName), int(QTextFormat::FontPointSize),
                               int(QTextFormat::FontPixelSize), int(QTextFormat::FontSizeAdjustment)}) {
        if (f.hasProperty(property)) {
            f.clearProperty(property);
            changed = true;
        }
    }
    return changed;
}
}  // namespace

// Each block's own character format (used for new text typed in it) and each fragment lose their
// font properties, so the document's default font shows.
void UseDocumentFont(QTextDocument& document) {
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next()) {
        QTextCharFormat blockChars = b.charFormat();
        if (WithoutFont(blockChars)) QTextCursor(b).setBlockCharFormat(blockChars);
        QList<QPair<QPair<int, int>, QTextCharFormat>> fragments;
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid()) continue;
            QTextCharFormat f = fragment.charFormat();
            if (WithoutFont(f)) fragments.append({{fragment.position(), fragment.length()}, f});
        }
        // Ranges are collected first and formatted afterwards, because setCharFormat changes the
        // fragments of the block while it is walked.
        for (const auto& [range, format] : fragments) {
            QTextCursor c(&document);
            c.setPosition(range.first);
            c.setPosition(range.first + range.second, QTextCursor::KeepAnchor);
            c.setCharFormat(format);
        }
    }
}

void LoadText(QTextDocument& document, const QString& text) {
    document.clear();
    QTextCursor cursor(&document);
    QString normal = text;
    normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Leading and trailing blank lines go. One or more blank lines, including lines of only spaces
    // or tabs, separate paragraphs: "a\n\n\nb" gives "a" and "b".
    const QStringList paragraphs =
        normal.trimmed().split(QRegularExpression(QStringLiteral("\\n[ \\t]*\\n+")));
    bool first = true;
    for (const QString& paragraph : paragraphs) {
        const QStringList lines = paragraph.split('\n');
        // A paragraph is a list only when every one of its lines starts with "- " or "* "; a
        // single other line makes it ordinary text.
        const bool list = std::all_of(lines.begin(), lines.end(), [](const QString& l) {
            return l.startsWith(QLatin1String("- ")) || l.startsWith(QLatin1String("* "));
        });
        if (list) {
            QTextList* textList = nullptr;
            for (const QString& line : lines) {
                if (!first) cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
                first = false;
                if (!textList) {
                    // createList turns the current block into the list's first item; later lines
                    // join that same list.
                    textList = cursor.createList(QTextListFormat::ListDisc);
                } else {
                    textList->add(cursor.block());
                }
                // Removes the two-character marker, "- " or "* ".
                cursor.insertText(line.mid(2));
            }
            // The next block, in a format of its own, is out of the list.
            cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
            // The next paragraph writes into the block just inserted instead of adding another. A
            // list at the end of the text therefore leaves one empty block after it.
            first = true;
            continue;
        }
        if (!first) cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
        first = false;
        // A line break inside a paragraph stays one.
        cursor.insertText(QString(paragraph).replace('\n', QChar::LineSeparator));
    }
    // Fields are made last, so a "{name}" token in any paragraph or list item becomes a field.
    MakeFieldTokens(document);
}

}  // namespace mailing
