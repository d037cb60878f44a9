/*
 * Makes a preview of one mailing's message and checks it. MakePreview copies the mailing
 * directory's settings into a temporary folder, makes their file keys absolute, puts in the
 * dialog's unsaved values and templates, runs the mailer there in preview mode and parses the
 * e-mail file it leaves. ParseMimeMessage splits headers from body and walks multipart bodies,
 * decoding transfer encodings, charsets and encoded header words. PreviewWarnings checks the
 * parsed message against its HTML template. The remaining functions query the recipient list
 * through a Connection, all sharing one FROM/WHERE clause, so counts, positions and rows agree.
 */
#include "previewmessage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <algorithm>
#include <tuple>

#include "database.h"
#include "helpers.h"
#include "language.h"
#include "mailercontract.h"
#include "profile.h"
#include "statement.h"
#include "templatefiles.h"
#include "vocative.h"

namespace mailing {

namespace {

// An empty charset means UTF-8, and a charset name the decoder does not know also falls back to
// UTF-8 instead of failing.
QString DecodeCharset(const QByteArray& bytes, const QString& charset) {
    QStringDecoder decoder(charset.isEmpty() ? "UTF-8" : charset.toLatin1().constData());
    if (!decoder.isValid()) return QString::fromUtf8(bytes);
    return decoder.decode(bytes);
}

// In header mode (the Q encoding of encoded words) '_' is a space. "=" before a line end is a soft
// break and is dropped; "=XX" with two hex digits becomes one byte, so "caf=C3=A9" gives the bytes
// c, a, f, 0xC3, 0xA9. An '=' without valid hex, or within the last two bytes, is kept literally.
QByteArray DecodeQuotedPrintable(const QByteArray& in, bool header = false) {
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (header && c == '_') {
            out += ' ';
        } else if (c == '=' && i + 1 < in.size() && (in[i + 1] == '\r' || in[i + 1] == '\n')) {
            // Skips CR LF or a single CR or LF; the loop's ++i then steps past the last of them.
            i += (in[i + 1] == '\r' && i + 2 < in.size() && in[i + 2] == '\n') ? 2 : 1;
        } else if (c == '=' && i + 2 < in.size()) {
            bool ok = false;
            const int v = in.mid(i + 1, 2).toInt(&ok, 16);
            if (ok) {
                out += char(v);
                i += 2;
            } else {
                out += c;
            }
        } else {
            out += c;
        }
    }
    return out;
}

// Body is still transfer-encoded. For a repeated header only its first value is kept.
struct Part {
    QMap<QString, QByteArray> headers;  // lower-case names, unfolded raw values
    QByteArray body;
};

// The headers end at the first blank line, in CR LF or LF form, whichever comes first. Without a
// blank line everything is headers and the body is empty.
Part SplitPart(const QByteArray& bytes) {
    Part p;
    qsizetype end = bytes.indexOf("\r\n\r\n");
    qsizetype skip = 4;
    const qsizetype lf = bytes.indexOf("\n\n");
    // For "A: b\n\nbody" there is no "\r\n\r\n", the LF form is found at 4, so the head is "A: b"
    // and the body starts 2 bytes later at "body".
    if (end < 0 || (lf >= 0 && lf < end)) {
        end = lf;
        skip = 2;
    }
    const QByteArray head = end < 0 ? bytes : bytes.left(end);
    p.body = end < 0 ? QByteArray() : bytes.mid(end + skip);
    QByteArray name;
    QByteArray value;
    // Stores the header collected so far unless its name is already there; folded lines keep their
    // leading blanks until the value is trimmed here.
    const auto flush = [&] {
        if (!name.isEmpty() && !p.headers.contains(QString::fromLatin1(name).toLower()))
            p.headers.insert(QString::fromLatin1(name).toLower(), value.trimmed());
        name.clear();
        value.clear();
    };
    for (QByteArray line : head.split('\n')) {
        if (line.endsWith('\r')) line.chop(1);
        if (!line.isEmpty() && (line[0] == ' ' || line[0] == '\t')) {
            value += line;  // a folded line goes on
            continue;
        }
        flush();
        const qsizetype colon = line.indexOf(':');
        // Lines without a colon, or starting with one, carry no header.
        if (colon <= 0) continue;
        name = line.left(colon).trimmed();
        value = line.mid(colon + 1);
    }
    flush();
    return p;
}

// The parameter of a header value ("boundary", "charset"), without quotes.
QString Parameter(const QByteArray& value, const QString& name) {
    // Only the first match counts. Group 2 is the quoted value and group 3 the bare one; just one
    // of them is non-empty, so joining them gives the value: "text/plain; charset=\"utf-8\"" gives
    // utf-8.
    const QRegularExpression re(
        QStringLiteral(";\\s*") + name + QStringLiteral("\\s*=\\s*(\"([^\"]*)\"|([^;\\s]+))"),
        QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(QString::fromLatin1(value));
    return m.hasMatch() ? m.captured(2) + m.captured(3) : QString();
}

// Parts nested deeper than 8 levels are ignored. A part without Content-Type is taken as
// text/plain.
void Collect(const QByteArray& bytes, MimeMessage& message, int depth) {
    if (depth > 8) return;
    const Part p = SplitPart(bytes);
    const QByteArray type = p.headers.value(QStringLiteral("content-type"), "text/plain");
    const QString mime = QString::fromLatin1(type.split(';').first()).trimmed().toLower();
    if (mime.startsWith(QLatin1String("multipart/"))) {
        const QByteArray boundary = "--" + Parameter(type, QStringLiteral("boundary")).toLatin1();
        // An empty boundary parameter leaves only the "--" prefix, so the multipart body is
        // skipped.
        if (boundary.size() <= 2) return;
        // For "--b\r\nA\r\n--b--" the first delimiter ends at 3, the part starts after the '\n' at
        // 4, ends at the "\n--b" found at 7 and, its CR removed, is "A"; the next delimiter is
        // followed by "--", which closes the walk.
        qsizetype pos = p.body.indexOf(boundary);
        while (pos >= 0) {
            pos += boundary.size();
            if (p.body.mid(pos, 2) == "--") break;
            const qsizetype start = p.body.indexOf('\n', pos);
            if (start < 0) break;
            qsizetype next = p.body.indexOf("\n" + boundary, start);
            if (next < 0) break;
            QByteArray inner = p.body.mid(start + 1, next - start - 1);
            if (inner.endsWith('\r')) inner.chop(1);
            Collect(inner, message, depth + 1);
            pos = next + 1;
        }
        return;
    }
    // Encodings other than quoted-printable and base64 leave the body as it is.
    const QByteArray encoding =
        p.headers.value(QStringLiteral("content-transfer-encoding")).trimmed().toLower();
    QByteArray data = p.body;
    if (encoding == "quoted-printable")
        data = DecodeQuotedPrintable(data);
    else if (encoding == "base64")
        data = QByteArray::fromBase64(data);
    const QByteArray disposition = p.headers.value(QStringLiteral("content-disposition"));
    // An attachment records only its name, type and decoded size, and returns early so an attached
    // text file never becomes the message's text.
    if (disposition.trimmed().toLower().startsWith("attachment")) {
        QString name = HeaderParameter(disposition, QStringLiteral("filename"));
        if (name.isEmpty()) name = HeaderParameter(type, QStringLiteral("name"));
        message.attachments.append({name, mime, data.size()});
        return;
    }
    // The first text/plain and the first text/html part win; later ones are ignored.
    if (mime == QLatin1String("text/plain") && message.text.isNull()) {
        message.text = DecodeCharset(data, Parameter(type, QStringLiteral("charset")));
    } else if (mime == QLatin1String("text/html") && message.html.isNull()) {
        message.html = DecodeCharset(data, Parameter(type, QStringLiteral("charset")));
    } else if (mime.startsWith(QLatin1String("image/"))) {
        QString id = QString::fromLatin1(p.headers.value(QStringLiteral("content-id"))).trimmed();
        // Angle brackets are stripped so the id matches the "cid:" references of the HTML; images
        // without an id are not kept.
        if (id.startsWith('<') && id.endsWith('>')) id = id.mid(1, id.size() - 2);
        if (!id.isEmpty()) message.images.insert(id, data);
    }
}

}  // namespace

// Decodes encoded words "=?charset?B-or-Q?text?=" and keeps the text around them; the header bytes
// are read as Latin-1 so none are lost. "=?UTF-8?Q?Dobr=C3=BD?= =?UTF-8?Q?_den?=" gives "Dobrý
// den": the blank between the words is dropped, and '_' becomes the space.
QString DecodeHeaderText(const QByteArray& value) {
    static const QRegularExpression word(QStringLiteral("=\\?([^?]+)\\?([BbQq])\\?([^?]*)\\?="));
    const QString text = QString::fromLatin1(value);
    QString out;
    qsizetype pos = 0;
    bool lastWasWord = false;
    auto it = word.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        const QString between = text.mid(pos, m.capturedStart() - pos);
        // Blanks between two encoded words are not part of the text.
        if (!(lastWasWord && between.trimmed().isEmpty())) out += between;
        const QByteArray data = m.captured(3).toLatin1();
        const QByteArray bytes = m.captured(2).toUpper() == QLatin1String("B")
                                     ? QByteArray::fromBase64(data)
                                     : DecodeQuotedPrintable(data, true);
        out += DecodeCharset(bytes, m.captured(1));
        pos = m.capturedEnd();
        lastWasWord = true;
    }
    out += text.mid(pos);
    return out;
}

// Joins a parameter split into numbered pieces (name*0, name*1) and decodes extended pieces
// (name*) from percent-encoding; the pieces go into a map, so they are joined in number order.
// Once any numbered or extended piece exists, the plain value is ignored; a plain value goes
// through DecodeHeaderText. "filename*0=\"a\"; filename*1=\"b.pdf\"" gives "ab.pdf".
QString HeaderParameter(const QByteArray& value, const QString& name) {
    // Each piece: its number (none for one piece), whether it is percent-encoded, its text.
    static const QRegularExpression piece(QStringLiteral(
        ";\\s*([A-Za-z0-9_-]+)(?:\\*(\\d+))?(\\*)?\\s*=\\s*(?:\"([^\"]*)\"|([^;\\s]*))"));
    QMap<int, QPair<bool, QByteArray>> pieces;
    QByteArray plain;
    bool plainFound = false;
    auto it = piece.globalMatch(QString::fromLatin1(value));
    while (it.hasNext()) {
        const auto m = it.next();
        if (m.captured(1).compare(name, Qt::CaseInsensitive) != 0) continue;
        const QByteArray text = (m.captured(4) + m.captured(5)).toLatin1();
        const bool numbered = !m.captured(2).isEmpty();
        const bool extended = !m.captured(3).isEmpty();
        if (!numbered && !extended) {
            plain = text;
            plainFound = true;
            continue;
        }
        pieces.insert(numbered ? m.captured(2).toInt() : 0, {extended, text});
    }
    if (pieces.isEmpty()) return plainFound ? DecodeHeaderText(plain) : QString();
    QByteArray bytes;
    QString charset = QStringLiteral("UTF-8");
    bool first = true;
    for (auto p = pieces.cbegin(); p != pieces.cend(); ++p) {
        QByteArray text = p.value().second;
        if (p.value().first) {
            // Only the lowest-numbered piece carries the charset and language; the language is
            // skipped, and an empty charset keeps UTF-8.
            if (first) {
                // charset'language'text
                const qsizetype a = text.indexOf('\'');
                const qsizetype b = a < 0 ? -1 : text.indexOf('\'', a + 1);
                if (b >= 0) {
                    if (a > 0) charset = QString::fromLatin1(text.left(a));
                    text = text.mid(b + 1);
                }
            }
            text = QByteArray::fromPercentEncoding(text);
        }
        bytes += text;
        first = false;
    }
    return DecodeCharset(bytes, charset);
}

// The top-level headers are decoded and their whitespace collapsed; Collect then parses the same
// bytes again from the top. Without any text or HTML part the bytes are not taken for a message
// and nothing is returned.
std::optional<MimeMessage> ParseMimeMessage(const QByteArray& bytes) {
    MimeMessage message;
    const Part top = SplitPart(bytes);
    for (auto it = top.headers.begin(); it != top.headers.end(); ++it)
        message.headers.insert(it.key(), DecodeHeaderText(it.value()).simplified());
    Collect(bytes, message, 0);
    if (message.text.isNull() && message.html.isNull()) return std::nullopt;
    message.text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    message.html.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return message;
}

namespace {

// The value of a settings key that names a file, absolute against the mailing directory
// (the mailer reads it so); quotes around it removed.
QString AbsoluteFileKey(const QString& mailingDir, const QString& value) {
    // Quotes are removed only when they stand at both ends. A relative name is resolved against
    // the mailing directory, "obr.jpg" in /d/x giving /d/x/obr.jpg; an absolute one stays, an
    // empty one stays empty.
    QString name = value.trimmed();
    if (name.size() >= 2 && name.startsWith('"') && name.endsWith('"'))
        name = name.mid(1, name.size() - 2);
    return name.isEmpty() ? name : QDir(mailingDir).absoluteFilePath(name);
}

}  // namespace

// QTemporaryDir removes the folder and all written into it when this returns, so the result keeps
// the preview's bytes, not its file. Each failure returns at once with a Czech message in error.
PreviewResult MakePreview(const PreviewInput& in, int timeoutMs) {
    PreviewResult r;
    QTemporaryDir temp;
    // The folder keeps the mailing type's name: the mailer names its list after it.
    const QString dir = temp.path() + '/' + QFileInfo(in.mailingDir).fileName();
    const QString source = QDir(in.mailingDir).filePath(contract::file::settings);
    const QString ini = QDir(dir).filePath(contract::file::settings);
    if (!temp.isValid() || !QDir().mkpath(dir) || !QFile::copy(source, ini)) {
        r.error = QStringLiteral("Nastavení ") + QDir::toNativeSeparators(source) +
                  QStringLiteral(" nelze přečíst pro náhled.");
        return r;
    }
    // The copy becomes the owner's alone, and writable for the writes below even when the source
    // was read-only.
    QFile::setPermissions(ini, QFile::ReadOwner | QFile::WriteOwner);
    namespace key = contract::settings;
    const auto set = [&ini](const QString& section, const QString& k, const QString& value) {
        profile::writeString(ini, section, k, value);
    };
    // The mailer runs in the temporary folder, so a relative path left in a key would be resolved
    // there; blank values are left blank.
    const auto absolute = [&](const QString& section, const QString& k) {
        const QString value = profile::readString(ini, section, k, QString());
        if (!value.trimmed().isEmpty()) set(section, k, AbsoluteFileKey(in.mailingDir, value));
    };
    try {
        // An empty dialog value keeps the saved one.
        if (!in.subject.isEmpty()) set(key::email, key::predmet, in.subject);
        if (!in.clickUrl.isEmpty()) set(key::email, key::proklik, in.clickUrl);
        if (!in.picture.isEmpty())
            set(key::email, key::picture, AbsoluteFileKey(in.mailingDir, in.picture));
        else
            absolute(key::email, key::picture);
        namespace l = contract::language;
        // The language whose subject and template the dialog is editing: Czech goes to the plain
        // keys, any other language's subject to its own key.
        const QString textsCode = in.textsLanguage.isEmpty() ? l::czech : in.textsLanguage;
        if (textsCode != l::czech && !in.languageSubject.isEmpty())
            set(key::email, l::key(key::predmet, textsCode), in.languageSubject);
        const TemplateFiles saved = TemplatePaths(in.mailingDir);
        for (auto [k, bytes, name, savedPath] :
             {std::tuple{key::textTemplate, &in.textTemplate, QStringLiteral("sablona.txt"),
                         saved.textPath},
              std::tuple{key::htmlTemplate, &in.htmlTemplate, QStringLiteral("sablona.html"),
                         saved.htmlPath}}) {
            // Without an unsaved template the saved file key is only made absolute.
            if (!*bytes) {
                absolute(key::email, k);
                continue;
            }
            // The unsaved template in the folder of the preview; the mailer finds the other
            // languages' templates next to the Czech one, so those the settings use go along.
            for (const mailer::Language language : mailer::kLanguages) {
                const QString code = mailer::languageCode(language);
                std::optional<QByteArray> content;
                if (code == textsCode) {
                    content = *bytes;
                } else {
                    content = ReadTemplateFile(l::templateFile(savedPath, code));
                    // The Czech file is always written, empty when it has no saved file; other
                    // languages without a saved file are left out.
                    if (!content && code == l::czech) content = QByteArray();
                }
                if (!content) continue;
                QFile f(QDir(dir).filePath(l::templateFile(name, code)));
                // A short write counts as a failure just like a failed open.
                if (!f.open(QIODevice::WriteOnly) || f.write(*content) != content->size()) {
                    r.error = QStringLiteral("Šablonu pro náhled nelze zapsat: ") + f.errorString();
                    return r;
                }
            }
            set(key::email, k, QDir(dir).filePath(name));
        }
        // The language whose texts the mailer takes: Czech for one without its own.
        r.language = in.language.isEmpty() ? l::czech : in.language;
        // Reads the temporary copy, so a subject for this language just written from the dialog
        // counts.
        if (r.language != l::czech &&
            profile::readString(ini, key::email, l::key(key::predmet, r.language), QString())
                .trimmed()
                .isEmpty()) {
            r.language = l::czech;
            r.fellBack = true;
        }
        // The attachments as the mailing directory's settings name them.
        QStringList attachments;
        // Each attachment name is made absolute and the list written back joined with the same
        // separator.
        for (const QString& entry : contract::attachmentNames(
                 profile::readString(ini, key::email, key::attachments, QString())))
            attachments << AbsoluteFileKey(in.mailingDir, entry);
        if (!attachments.isEmpty())
            set(key::email, key::attachments,
                attachments.join(contract::settings::attachmentSeparator));
        // The certificate files and the DKIM key are file paths too.
        absolute(contract::smtp::section, contract::smtp::caFile);
        absolute(contract::mailbox::section, contract::mailbox::caFile);
        absolute(contract::dkim::section, contract::dkim::key);
    } catch (const std::exception& e) {
        r.error = QString::fromUtf8(e.what());
        return r;
    }
    const QString mailer = in.mailerPath.isEmpty()
                               ? QDir(in.mailingDir).filePath(contract::file::mailer)
                               : in.mailerPath;
    const QString copy = QDir(dir).filePath(contract::file::mailer);
    // Linking is tried first; when it fails the mailer is copied.
    if (!QFileInfo::exists(mailer) || (!QFile::link(mailer, copy) && !QFile::copy(mailer, copy))) {
        r.error = QStringLiteral("Program pro rozesílání ") + QDir::toNativeSeparators(mailer) +
                  QStringLiteral(" nelze spustit pro náhled.");
        return r;
    }
    QProcess process;
    process.setWorkingDirectory(dir);
    // The preview address always goes along; the name and greeting only when given, the language
    // only when it is not Czech.
    QStringList arguments{contract::argument::preview + in.address};
    if (!in.name.isEmpty()) arguments << contract::argument::previewName + in.name;
    if (!in.greeting.trimmed().isEmpty())
        arguments << contract::argument::previewGreeting + in.greeting.trimmed();
    if (!in.language.isEmpty() && in.language != contract::language::czech)
        arguments << contract::argument::language + in.language;
    process.start(copy, arguments);
    // After the timeout the process is killed and given up to 2 seconds to end.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(2000);
        r.error = QStringLiteral("Program pro rozesílání neskončil včas; náhled nevznikl.");
        return r;
    }
    QFile file(QDir(dir).filePath(contract::file::preview));
    // The mailer's error output, without its "emailing: " prefix at the start, explains a failure;
    // without it the exit code does.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 ||
        !file.open(QIODevice::ReadOnly)) {
        QString why = QString::fromUtf8(process.readAllStandardError()).trimmed();
        why.remove(QRegularExpression(QStringLiteral("^emailing: ")));
        r.error = QStringLiteral("Náhled nevznikl: ") +
                  (why.isEmpty() ? QStringLiteral("program pro rozesílání skončil s kódem ") +
                                       QString::number(process.exitCode())
                                 : why);
        return r;
    }
    // The raw bytes stay in the result even when they cannot be parsed.
    r.bytes = file.readAll();
    const std::optional<MimeMessage> m = ParseMimeMessage(r.bytes);
    if (!m) {
        r.error = QStringLiteral("Náhled nelze přečíst: soubor nahled.eml není zpráva.");
        return r;
    }
    r.message = *m;
    return r;
}

// Removes head, style and script blocks and comments, then tags, {field} placeholders and
// non-breaking space entities, and looks for any letter or digit left. "<p>{jmeno}&nbsp;</p><img
// src=x>" leaves nothing and gives false; "<p>Ahoj</p>" gives true.
bool TemplateHasText(const QString& html) {
    QString text = html;
    static const QRegularExpression hidden(
        QStringLiteral("<(head|style|script)\\b.*?</\\1\\s*>|<!--.*?-->"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    static const QRegularExpression field(QStringLiteral("\\{[A-Za-z_]+\\}"));
    static const QRegularExpression space(QStringLiteral("&nbsp;|&#160;|&#xa0;"),
                                          QRegularExpression::CaseInsensitiveOption);
    text.remove(hidden);
    text.remove(tag);
    text.remove(field);
    text.remove(space);
    for (const QChar c : text)
        if (c.isLetterOrNumber()) return true;
    return false;
}

// Czech warnings in a fixed order. A missing HTML template counts as a message without text, so
// the unsubscribe-field, picture and click-through checks need a template with text.
QStringList PreviewWarnings(const MimeMessage& message, const std::optional<QString>& htmlTemplate,
                            const QString& clickUrl) {
    QStringList warnings;
    const QString subject = message.header(QStringLiteral("Subject"));
    // The limit is counted in characters of the decoded subject.
    if (subject.size() > 78)
        warnings << QStringLiteral(
                        "Předmět má %1 znaků, víc než 78: poštovní programy ho "
                        "zkrátí a filtry nevyžádané pošty dlouhé předměty hodnotí hůř.")
                        .arg(subject.size());
    if (!htmlTemplate || !TemplateHasText(*htmlTemplate))
        warnings << QStringLiteral(
            "E-mail nemá kromě obrázku žádný text: zprávy, které jsou jen "
            "obrázkem, filtry nevyžádané pošty považují za podezřelé. "
            "Napište k obrázku několik vět.");
    if (message.header(QStringLiteral("List-Unsubscribe")).isEmpty())
        warnings << QStringLiteral(
            "Zpráva nemá adresu pro odhlášení (hlavička List-Unsubscribe, "
            "klíč Odhlaseni v sekci Smtp souboru emailing.ini), kterou "
            "velcí poskytovatelé pošty vyžadují.");
    if (htmlTemplate && TemplateHasText(*htmlTemplate) &&
        !htmlTemplate->contains(QLatin1String("{odhlaseni}")))
        warnings << QStringLiteral(
            "Text neobsahuje pole {odhlaseni}: odkaz k odhlášení je jen "
            "v patičce pod textem.");
    // With a text of its own, the template decides where the picture and the link go.
    const bool ownText = htmlTemplate && TemplateHasText(*htmlTemplate);
    const bool picture = ownText && htmlTemplate->contains(QLatin1String("{obrazek}"));
    // Warned only when the message really carries an image the template never places.
    if (ownText && !picture && !message.images.isEmpty())
        warnings << QStringLiteral(
            "Text neobsahuje pole {obrazek}: obrázek se k e-mailu přiloží, ale v textu se "
            "neukáže. Vložte do textu pole „obrázek“, nebo obrázek v dialogu rozeslání vymažte.");
    // The click-through address is reached through the picture's link or the {proklik} field; with
    // neither it never shows.
    if (ownText && !clickUrl.trimmed().isEmpty() && !picture &&
        !htmlTemplate->contains(QLatin1String("{proklik}")))
        warnings << QStringLiteral(
                        "Adresa prokliku %1 se v e-mailu nikde neobjeví: text neobsahuje pole "
                        "{proklik} ani obrázek, který na ni odkazuje.")
                        .arg(clickUrl.trimmed());
    return warnings;
}

// Reads back what WriteCampaign would, without writing: table and column from the saved settings,
// the condition from the current list selection, and the saved Data/Podminka only for the type
// with none of its own.
RecipientSource PreviewSource(const QString& typ, const ListFilter& filter) {
    const QString path = SettingsPath(typ);
    RecipientSource s;
    s.tabulka =
        profile::readString(path, contract::settings::data, contract::settings::tabulka, QString());
    s.sloupec =
        profile::readString(path, contract::settings::data, contract::settings::sloupec, QString());
    s.podminka = RecipientCondition(typ, filter)
                     .value_or(profile::readString(path, contract::settings::data,
                                                   contract::settings::podminka, QString()));
    return s;
}

namespace {

// With tabulka "hoste" and an empty condition this gives " from hoste where (true) and email is
// not null and email <> ''"; rows without an address are never counted or shown.
QString RowsWhere(const RecipientSource& s) {
    return QStringLiteral(" from ") + s.tabulka + QStringLiteral(" where (") +
           (s.podminka.trimmed().isEmpty() ? QStringLiteral("true") : s.podminka) +
           QStringLiteral(") and email is not null and email <> ''");
}

// One row comes back exactly when the table has a jmeno column.
bool HasNameColumn(Connection& connection, const RecipientSource& source) {
    return connection
               .select(QStringLiteral("show columns from ") + source.tabulka +
                       QStringLiteral(" like 'jmeno'"))
               .rowCount() > 0;
}

}  // namespace

qlonglong PreviewRowCount(Connection& connection, const RecipientSource& source) {
    const ResultSet rs = connection.select(QStringLiteral("select count(*)") + RowsWhere(source));
    // An empty result counts as 0 rows.
    return rs.rowCount() > 0 ? rs.value(0, 0).toLongLong() : 0;
}

// Rows are ordered by email, then name, matching PreviewRowIndexOf; without a name column the name
// is '' and email is the second key. A negative index is taken as 0; past the end nothing is
// returned.
std::optional<PreviewRow> PreviewRowAt(Connection& connection, const RecipientSource& source,
                                       qlonglong index) {
    const bool haveName = HasNameColumn(connection, source);
    const ResultSet rs = connection.select(
        QStringLiteral("select email, ") +
        (haveName ? QStringLiteral("jmeno") : QStringLiteral("''")) + RowsWhere(source) +
        QStringLiteral(" order by email, ") +
        (haveName ? QStringLiteral("jmeno") : QStringLiteral("email")) +
        QStringLiteral(" limit 1 offset ") + QString::number(qMax<qlonglong>(0, index)));
    if (rs.rowCount() == 0) return std::nullopt;
    return PreviewRow{rs.value(0, 0).trimmed(), rs.value(0, 1).trimmed()};
}

qlonglong PreviewRowIndexOf(Connection& connection, const RecipientSource& source,
                            const QString& address) {
    // Counts the rows with a smaller address, which is the position of the address's first row in
    // PreviewRowAt's order, or where it would sort when it is not in the list.
    const ResultSet rs =
        connection.select(QStringLiteral("select count(*)") + RowsWhere(source) +
                          QStringLiteral(" and email < ") + Connection::quote(address.trimmed()));
    return rs.rowCount() > 0 ? rs.value(0, 0).toLongLong() : 0;
}

// True when the text or the HTML template holds {osloveni}; the text one is checked first. A
// template that cannot be decoded counts as not using it.
bool TemplatesUseGreeting(const PreviewInput& in) {
    const QString ini = QDir(in.mailingDir).filePath(contract::file::settings);
    const mailing::TemplateFiles files = mailing::TemplatePaths(in.mailingDir);
    // The unsaved template, else the file the mailer reads (none when its key is empty).
    const auto uses = [&](const std::optional<QByteArray>& typed, const QString& key,
                          const QString& path) {
        std::optional<QByteArray> bytes = typed;
        if (!bytes && !profile::readString(ini, contract::settings::email, key, QString())
                           .trimmed()
                           .isEmpty())
            bytes = ReadTemplateFile(path);
        if (!bytes) return false;
        const std::optional<QString> text = DecodeTemplate(*bytes);
        return text && text->contains(QStringLiteral("{osloveni}"));
    };
    return uses(in.textTemplate, contract::settings::textTemplate, files.textPath) ||
           uses(in.htmlTemplate, contract::settings::htmlTemplate, files.htmlPath);
}

bool LanguageHasTexts(const QString& mailingDir, const QString& code) {
    namespace l = contract::language;
    // Czech needs no texts of its own; any other language has them when its own subject key is not
    // blank in the saved settings.
    if (code.isEmpty() || code == l::czech) return true;
    return !profile::readString(QDir(mailingDir).filePath(contract::file::settings),
                                contract::settings::email,
                                l::key(contract::settings::predmet, code), QString())
                .trimmed()
                .isEmpty();
}

QString AddressLanguage(Connection& connection, const QString& address) {
    namespace l = contract::language;
    const QString key = contract::greeting::key(address);
    // A missing key or language table, no row, or an unknown language code all give Czech; the
    // address's key is cut to 255 characters.
    if (key.isEmpty() || !TableExists(connection, l::table)) return l::czech;
    const ResultSet rs = connection.select("select " + l::jazyk + " from " + l::table + " where " +
                                           l::email + " = " + Connection::quote(key.left(255)));
    if (rs.rowCount() == 0) return l::czech;
    const auto language = mailer::languageOfCode(rs.value(0, 0));
    return language ? mailer::languageCode(*language) : l::czech;
}

QString MailingGreeting(const QString& mailingDir) {
    // The saved greeting with whitespace collapsed, else the default one.
    const QString own =
        profile::readString(QDir(mailingDir).filePath(contract::file::settings),
                            contract::settings::email, contract::settings::osloveni, QString())
            .simplified();
    return own.isEmpty() ? contract::settings::defaultOsloveni : own;
}

std::vector<GreetingCheck> GreetingChecks(Connection& connection, const RecipientSource& source,
                                          const QString& mailingGreeting,
                                          const QHash<QString, QString>& corrections) {
    std::vector<GreetingCheck> checks;
    // Without a name column no row can be checked, so the list is empty.
    if (!HasNameColumn(connection, source)) return checks;
    // Read without an order: the server would sort the whole list, of which only the few
    // unsure rows are shown; they are sorted here.
    const ResultSet rs =
        connection.select(QStringLiteral("select email, jmeno") + RowsWhere(source));
    for (int i = 0; i < rs.rowCount(); ++i) {
        GreetingCheck c{rs.value(i, 0).trimmed(), rs.value(i, 1).simplified(), {}, {}, false};
        const mailer::Greeting g = mailer::greetingFor(c.jmeno);
        // Only rows whose name needs a check are kept.
        if (!g.needsCheck()) continue;
        c.reason = g.reason();
        const auto corrected = corrections.constFind(contract::greeting::key(c.email));
        c.corrected = corrected != corrections.cend();
        // A user's correction wins; else the greeting found for the name when it is sure, else the
        // mailing's own greeting.
        c.greeting = c.corrected ? *corrected : g.sure() ? g.text : mailingGreeting;
        checks.push_back(std::move(c));
    }
    // Sorted by address, then name, the same order PreviewRowAt uses.
    std::sort(checks.begin(), checks.end(), [](const GreetingCheck& a, const GreetingCheck& b) {
        return std::tie(a.email, a.jmeno) < std::tie(b.email, b.jmeno);
    });
    return checks;
}

}  // namespace mailing
