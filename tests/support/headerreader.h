#pragma once
// A strict reader of the mailer's folded header texts, written from the mail standards
// rather than from the mailer's code, for its tests and fuzz targets: unfolding,
// RFC 2047 encoded words (UTF-8, base64) in unstructured text and in a display name,
// and "name <address>" mailboxes.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringDecoder>
#include <optional>
#include <utility>

namespace headerreader {

// The lines of a folded header text: every line break is CRLF, and every line after
// the first starts with a blank (a fold).
inline std::optional<QList<QByteArray>> foldedLines(const QByteArray& text) {
    QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i + 1 < lines.size()) {
            if (!lines[i].endsWith('\r')) return std::nullopt;
            lines[i].chop(1);
        }
        if (lines[i].contains('\r')) return std::nullopt;
        if (i > 0 && !lines[i].startsWith(' ') && !lines[i].startsWith('\t')) return std::nullopt;
    }
    return lines;
}

inline QByteArray unfold(const QByteArray& text) {
    QByteArray out = text;
    out.replace("\r\n", "");
    return out;
}

inline bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Unstructured text with encoded words decoded; blanks between two adjacent encoded
// words vanish. Nothing when an encoded word is malformed, does not stand between
// blanks, or does not hold whole UTF-8 characters.
inline std::optional<QString> decodeText(const QByteArray& unfolded) {
    static const QByteArray kStart = "=?UTF-8?B?";
    QString out;
    QByteArray pendingBlanks;
    bool afterWord = false;
    qsizetype pos = 0;
    while (pos < unfolded.size()) {
        if (unfolded.mid(pos, kStart.size()).compare(kStart, Qt::CaseInsensitive) == 0) {
            if (pos > 0 && !isBlank(unfolded[pos - 1])) return std::nullopt;
            const qsizetype end = unfolded.indexOf("?=", pos + kStart.size());
            if (end < 0) return std::nullopt;
            if (end + 2 < unfolded.size() && !isBlank(unfolded[end + 2])) return std::nullopt;
            if (end + 2 - pos > 75) return std::nullopt;  // an encoded word's longest
            const QByteArray payload = unfolded.mid(pos + kStart.size(), end - pos - kStart.size());
            const auto decoded = QByteArray::fromBase64Encoding(
                payload, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded || payload.isEmpty()) return std::nullopt;
            QStringDecoder utf8(
                QStringDecoder::Utf8,
                QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
            const QString piece = utf8.decode(*decoded);
            if (utf8.hasError()) return std::nullopt;
            if (!afterWord) out += QString::fromLatin1(pendingBlanks);
            pendingBlanks.clear();
            out += piece;
            afterWord = true;
            pos = end + 2;
        } else if (isBlank(unfolded[pos])) {
            pendingBlanks += unfolded[pos++];
        } else {
            out += QString::fromLatin1(pendingBlanks);
            pendingBlanks.clear();
            afterWord = false;
            const char c = unfolded[pos++];
            if (uchar(c) < 0x20 || uchar(c) > 0x7e) return std::nullopt;
            out += QChar(c);
        }
    }
    return out + QString::fromLatin1(pendingBlanks);
}

struct Mailbox {
    QString name;
    QByteArray address;
};

// "address", "\"quoted name\" <address>" or "encoded words <address>" (the address
// may itself hold a quoted local part with blanks and angle brackets).
inline std::optional<Mailbox> decodeMailbox(QByteArray unfolded) {
    // Blanks before the value are folding white space, not a part of it.
    while (!unfolded.isEmpty() && isBlank(unfolded.front())) unfolded.remove(0, 1);
    if (!unfolded.endsWith('>')) return Mailbox{QString(), unfolded};
    Mailbox m;
    qsizetype rest = 0;
    if (unfolded.startsWith('"')) {
        qsizetype i = 1;
        for (; i < unfolded.size() && unfolded[i] != '"'; ++i) {
            if (unfolded[i] == '\\' && ++i >= unfolded.size()) return std::nullopt;
            m.name += QChar(unfolded[i]);
        }
        if (i >= unfolded.size()) return std::nullopt;  // no closing quote
        rest = i + 1;
    } else {
        rest = unfolded.indexOf(" <");
        if (rest < 0 || !unfolded.startsWith("=?")) return std::nullopt;  // no bare phrase
        const auto text = decodeText(unfolded.left(rest));
        if (!text) return std::nullopt;
        m.name = *text;
    }
    while (rest < unfolded.size() && isBlank(unfolded[rest])) ++rest;
    if (rest == 0 || rest >= unfolded.size() || unfolded[rest] != '<' ||
        !isBlank(unfolded[rest - 1]))
        return std::nullopt;
    m.address = unfolded.mid(rest + 1, unfolded.size() - rest - 2);
    return m;
}

}  // namespace headerreader
