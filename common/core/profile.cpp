#include "profile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <limits>
#include <vector>

#include "failure.h"
#include "platform.h"
#include "textcodec.h"

namespace profile {
namespace {

enum class Encoding { Ansi, Utf8Bom, Utf16Le, Utf16Be };

// One line of the file: byte offsets of its start, of the end of its text (before
// the line break) and of the start of the next line, and its decoded text.
struct Line {
    qsizetype start = 0;
    qsizetype textEnd = 0;
    qsizetype end = 0;
    QString text;
};

struct Document {
    QByteArray bytes;
    Encoding encoding = Encoding::Ansi;
    int unit = 1;      // bytes per code unit
    bool crlf = true;  // line break style for the lines we add
    std::vector<Line> lines;
    qsizetype textEnd = 0;  // end of the text: before a stray last byte of a UTF-16 file
};

bool isProfileSpace(QChar c) {
    // Blanks, tabs, line breaks and the end-of-file mark that old editors leave.
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\r' || u == '\n' || u == '\v' || u == '\f' || u == 0x1a;
}

QString trimmed(QStringView s) {
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && isProfileSpace(s[b])) ++b;
    while (e > b && isProfileSpace(s[e - 1])) --e;
    return s.mid(b, e - b).toString();
}

char16_t unitAt(const Document& d, qsizetype pos) {
    const auto* p = reinterpret_cast<const unsigned char*>(d.bytes.constData()) + pos;
    switch (d.encoding) {
        case Encoding::Utf16Le:
            return char16_t(p[0] | (p[1] << 8));
        case Encoding::Utf16Be:
            return char16_t((p[0] << 8) | p[1]);
        default:
            return p[0];
    }
}

QString decode(const Document& d, qsizetype from, qsizetype to) {
    const QByteArrayView raw(d.bytes.constData() + from, to - from);
    switch (d.encoding) {
        case Encoding::Utf8Bom:
            return QString::fromUtf8(raw);
        case Encoding::Utf16Le:
        case Encoding::Utf16Be: {
            QString s;
            s.reserve(raw.size() / 2);
            for (qsizetype i = from; i + 1 < to; i += 2) s.append(QChar(unitAt(d, i)));
            return s;
        }
        case Encoding::Ansi:
            break;
    }
    return cp1250::decode(raw);
}

QByteArray encode(const Document& d, const QString& text) {
    switch (d.encoding) {
        case Encoding::Utf8Bom:
            return text.toUtf8();
        case Encoding::Utf16Le:
        case Encoding::Utf16Be: {
            QByteArray out;
            out.reserve(text.size() * 2);
            for (QChar c : text) {
                const char16_t u = c.unicode();
                const char lo = char(u & 0xff);
                const char hi = char(u >> 8);
                if (d.encoding == Encoding::Utf16Le) {
                    out.append(lo);
                    out.append(hi);
                } else {
                    out.append(hi);
                    out.append(lo);
                }
            }
            return out;
        }
        case Encoding::Ansi:
            break;
    }
    return cp1250::encode(text);
}

Document parse(QByteArray bytes) {
    Document d;
    d.bytes = std::move(bytes);
    qsizetype pos = 0;
    const auto* b = reinterpret_cast<const unsigned char*>(d.bytes.constData());
    const qsizetype n = d.bytes.size();
    if (n >= 2 && b[0] == 0xff && b[1] == 0xfe) {
        d.encoding = Encoding::Utf16Le;
        d.unit = 2;
        pos = 2;
    } else if (n >= 2 && b[0] == 0xfe && b[1] == 0xff) {
        d.encoding = Encoding::Utf16Be;
        d.unit = 2;
        pos = 2;
    } else if (n >= 3 && b[0] == 0xef && b[1] == 0xbb && b[2] == 0xbf) {
        d.encoding = Encoding::Utf8Bom;
        pos = 3;
    }
    // A stray last byte of a UTF-16 file is kept but not read.
    const qsizetype limit = n - (n - pos) % d.unit;
    d.textEnd = limit;
    bool styleKnown = false;
    while (pos < limit) {
        Line line;
        line.start = pos;
        qsizetype i = pos;
        while (i < limit && unitAt(d, i) != '\n') i += d.unit;
        line.textEnd = i;
        if (i < limit) {
            const bool cr = i > pos && unitAt(d, i - d.unit) == '\r';
            if (cr) line.textEnd = i - d.unit;
            if (!styleKnown) {
                d.crlf = cr;
                styleKnown = true;
            }
            i += d.unit;
        }
        line.end = i;
        line.text = decode(d, line.start, line.textEnd);
        d.lines.push_back(std::move(line));
        pos = i;
    }
    return d;
}

// The name of a section line, or nothing for any other line.
std::optional<QString> sectionName(const QString& text) {
    const QString t = trimmed(text);
    if (!t.startsWith('[')) return std::nullopt;
    const qsizetype close = t.lastIndexOf(']');
    if (close < 0) return std::nullopt;
    return trimmed(QStringView(t).mid(1, close - 1));
}

struct KeyLine {
    QString key;
    QString value;
};

std::optional<KeyLine> keyLine(const QString& text) {
    const QString t = trimmed(text);
    if (t.isEmpty() || t.startsWith(';') || t.startsWith('[')) return std::nullopt;
    const qsizetype eq = t.indexOf('=');
    if (eq < 0) return std::nullopt;
    return KeyLine{trimmed(QStringView(t).left(eq)), trimmed(QStringView(t).mid(eq + 1))};
}

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Index of the first line of the section whose name matches, i.e. its header line
// index; lines before the first header belong to no section.
std::optional<size_t> findSection(const Document& d, const QString& section) {
    const QString wanted = trimmed(section);
    for (size_t i = 0; i < d.lines.size(); ++i) {
        const auto name = sectionName(d.lines[i].text);
        if (name && sameName(*name, wanted)) return i;
    }
    return std::nullopt;
}

// One past the last line of the section that starts at header.
size_t sectionEnd(const Document& d, size_t header) {
    size_t i = header + 1;
    while (i < d.lines.size() && !sectionName(d.lines[i].text)) ++i;
    return i;
}

std::optional<size_t> findKey(const Document& d, size_t header, size_t end, const QString& key) {
    const QString wanted = trimmed(key);
    for (size_t i = header + 1; i < end; ++i) {
        const auto kl = keyLine(d.lines[i].text);
        if (kl && sameName(kl->key, wanted)) return i;
    }
    return std::nullopt;
}

std::optional<Document> load(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    return parse(f.readAll());
}

QString stripQuotes(const QString& value) {
    if (value.size() >= 2) {
        const QChar q = value.front();
        if ((q == '"' || q == '\'') && value.back() == q) return value.mid(1, value.size() - 2);
    }
    return value;
}

// Writes the data to a new file beside the target, flushes it to disk and puts it
// in the target's place, with the target's permissions and owner; the folder's entry
// is flushed too. When the folder does not let us create that file but the target
// itself may be written, the target is rewritten in place.
void replaceFile(const QString& path, const QByteArray& data) {
    QString target = path;
    const QFileInfo info(path);
    if (info.isSymLink() && info.exists()) target = info.canonicalFilePath();

    const QFileInfo existing(target);
    const bool exists = existing.exists();
    // A file without the owner's write permission counts as read-only, also for root.
    if (exists && (!existing.isFile() || !(existing.permissions() & QFileDevice::WriteOwner) ||
                   !existing.isWritable()))
        throw WriteError(path);

    QSaveFile file(target);
    file.setDirectWriteFallback(exists);
    if (!file.open(QIODevice::WriteOnly)) throw WriteError(path);
    // Flushed to the disk here, where a failure still keeps the old file: QSaveFile::commit
    // flushes too, but ignores a failure.
    bool ok = file.write(data) == data.size() && file.flush() && platform::syncFile(file.handle());
    if (ok && exists)
        platform::giveOwnership(file.handle(), existing.ownerId(), existing.groupId());
    if (!ok) file.cancelWriting();
    if (!file.commit() || !ok) throw WriteError(path);
    platform::syncDirectory(existing.absolutePath());
}

}  // namespace

namespace {
// The whole line of the key in the section, as the file holds it.
std::optional<QString> findKeyLine(const QString& path, const QString& section,
                                   const QString& key) {
    const auto doc = load(path);
    if (!doc) return std::nullopt;
    const auto header = findSection(*doc, section);
    if (!header) return std::nullopt;
    const auto line = findKey(*doc, *header, sectionEnd(*doc, *header), key);
    if (!line) return std::nullopt;
    return doc->lines[*line].text;
}

QString cut(QString value) {
    if (value.size() > kMaxValueLength) value.truncate(kMaxValueLength);
    return value;
}
}  // namespace

std::optional<QString> readValue(const QString& path, const QString& section, const QString& key) {
    const auto line = findKeyLine(path, section, key);
    if (!line) return std::nullopt;
    return cut(stripQuotes(keyLine(*line)->value));
}

std::optional<QString> readUncutValue(const QString& path, const QString& section,
                                      const QString& key) {
    const auto line = findKeyLine(path, section, key);
    if (!line) return std::nullopt;
    return stripQuotes(keyLine(*line)->value);
}

std::optional<QString> readRawValue(const QString& path, const QString& section,
                                    const QString& key) {
    const auto line = findKeyLine(path, section, key);
    if (!line) return std::nullopt;
    return cut(line->mid(line->indexOf(u'=') + 1));
}

std::optional<QList<std::pair<QString, QString>>> readSection(const QString& path,
                                                            const QString& section) {
    const auto doc = load(path);
    if (!doc) return std::nullopt;
    const auto header = findSection(*doc, section);
    if (!header) return std::nullopt;
    QList<std::pair<QString, QString>> out;
    const size_t end = sectionEnd(*doc, *header);
    for (size_t i = *header + 1; i < end; ++i)
        if (const auto kl = keyLine(doc->lines[i].text))
            out.append({kl->key, cut(stripQuotes(kl->value))});
    return out;
}

QString readString(const QString& path, const QString& section, const QString& key,
                   const QString& def) {
    return readValue(path, section, key).value_or(def);
}

namespace {

// The document's bytes with the key set to the value.
QByteArray withValue(const Document& doc, const QString& section, const QString& key,
                     const QString& rawValue) {
    // A line break inside a name or value would start a line of its own, which could
    // read as another key or section; such breaks are written as blanks.
    auto oneLine = [](QString s) {
        s.replace('\r', ' ');
        s.replace('\n', ' ');
        return s;
    };
    const QString sectionText = oneLine(trimmed(section));
    const QString keyText = oneLine(trimmed(key));
    const QString value = oneLine(rawValue);
    const QString eol = doc.crlf ? QStringLiteral("\r\n") : QStringLiteral("\n");

    QByteArray out = doc.bytes;
    const auto header = findSection(doc, sectionText);
    if (header) {
        const size_t end = sectionEnd(doc, *header);
        if (const auto at = findKey(doc, *header, end, keyText)) {
            // The key keeps the spelling it has in the file.
            const Line& line = doc.lines[*at];
            const QString fileKey = keyLine(line.text)->key;
            out.replace(line.start, line.textEnd - line.start, encode(doc, fileKey + '=' + value));
        } else {
            size_t after = *header;
            for (size_t i = *header + 1; i < end; ++i)
                if (!trimmed(doc.lines[i].text).isEmpty()) after = i;
            const Line& line = doc.lines[after];
            // After the line's own break; a last line without one gets a break first.
            const bool terminated = line.end > line.textEnd;
            const QString added =
                terminated ? keyText + '=' + value + eol : eol + keyText + '=' + value;
            out.insert(line.end, encode(doc, added));
        }
    } else {
        QString added;
        if (!doc.lines.empty() && doc.lines.back().end == doc.lines.back().textEnd) added = eol;
        added += '[' + sectionText + ']' + eol + keyText + '=' + value + eol;
        out.insert(doc.textEnd, encode(doc, added));
    }
    return out;
}

}  // namespace

void writeString(const QString& path, const QString& section, const QString& key,
                 const QString& value) {
    writeStrings(path, section, {{key, value}});
}

void writeStrings(const QString& path, const QString& section,
                  const QList<std::pair<QString, QString>>& values) {
    Document doc;
    {
        QFile f(path);
        if (f.exists()) {
            if (!f.open(QIODevice::ReadOnly)) throw WriteError(path);
            doc = parse(f.readAll());
        }
    }
    for (const auto& [key, value] : values) doc = parse(withValue(doc, section, key, value));
    replaceFile(path, doc.bytes);
}

void removeKey(const QString& path, const QString& section, const QString& key) {
    Document doc;
    {
        QFile f(path);
        if (!f.exists()) return;
        if (!f.open(QIODevice::ReadOnly)) throw WriteError(path);
        doc = parse(f.readAll());
    }
    const auto header = findSection(doc, section);
    if (!header) return;
    const size_t end = sectionEnd(doc, *header);
    bool removed = false;
    // Every line of the key, from the last, so that the earlier lines keep their offsets.
    for (size_t i = end; i-- > *header + 1;) {
        const auto kl = keyLine(doc.lines[i].text);
        if (!kl || !sameName(kl->key, trimmed(key))) continue;
        doc.bytes.remove(doc.lines[i].start, doc.lines[i].end - doc.lines[i].start);
        removed = true;
    }
    if (removed) replaceFile(path, doc.bytes);
}

std::optional<int> parseInteger(const QString& text) {
    auto digits = [](QStringView s, int base) -> std::optional<qint64> {
        if (s.isEmpty()) return std::nullopt;
        qint64 v = 0;
        for (QChar c : s) {
            const char16_t u = c.unicode();
            int d = -1;
            if (u >= '0' && u <= '9')
                d = u - '0';
            else if (u >= 'a' && u <= 'f')
                d = u - 'a' + 10;
            else if (u >= 'A' && u <= 'F')
                d = u - 'A' + 10;
            if (d < 0 || d >= base) return std::nullopt;
            v = v * base + d;
            if (v > 0xffffffffLL) return std::nullopt;
        }
        return v;
    };
    QStringView s(text);
    std::optional<qint64> hex;
    if (s.size() > 2 && (s.startsWith(u"0x") || s.startsWith(u"0X")))
        hex = digits(s.mid(2), 16);
    else if (s.startsWith('$'))
        hex = digits(s.mid(1), 16);
    else {
        bool negative = false;
        if (s.startsWith('+') || s.startsWith('-')) {
            negative = s.front() == '-';
            s = s.mid(1);
        }
        const auto v = digits(s, 10);
        if (!v) return std::nullopt;
        const qint64 signedValue = negative ? -*v : *v;
        if (signedValue < std::numeric_limits<int>::min() ||
            signedValue > std::numeric_limits<int>::max())
            return std::nullopt;
        return int(signedValue);
    }
    if (!hex) return std::nullopt;
    // Eight hexadecimal digits cover the whole 32-bit pattern: 0xFFFFFFFF is -1.
    return int(quint32(*hex));
}

int readInteger(const QString& path, const QString& section, const QString& key, int def) {
    const auto value = readValue(path, section, key);
    if (!value) return def;
    return parseInteger(*value).value_or(def);
}

}  // namespace profile
