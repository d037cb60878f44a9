/*
 * Reads an address file into lines and words the messages about its lines. Load reads all bytes,
 * chooses the decoding by byte-order mark, then by IsUtf8WithoutMark, else Windows-1250, cuts the
 * text at its first NUL and splits it at every line break. LinesWithoutAddress finds the lines
 * whose second field has no "@", and LinesWithoutAddressText and WrongFormatText turn the findings
 * into the Czech sentences shown after or instead of an import.
 */
#include "addressfile.h"

#include <QFile>
#include <QStringDecoder>
#include <algorithm>

#include "failure.h"
#include "helpers.h"
#include "textcodec.h"

namespace addressfile {

bool IsUtf8WithoutMark(QByteArrayView bytes) {
    // The text ends at a NUL; what follows it does not count.
    const qsizetype nul = bytes.indexOf('\0');
    // Load also ends the decoded text at a NUL, so the bytes after it must not sway the choice of
    // decoding either.
    if (nul >= 0) bytes = bytes.first(nul);
    const bool nonAscii =
        std::any_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) >= 0x80; });
    // Pure ASCII gives false and Load falls to Windows-1250.
    if (!nonAscii) return false;
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // Only the decoding itself sets the decoder's error state, so the result is built and then
    // discarded.
    [[maybe_unused]] const QString decoded = utf8.decode(bytes);  // decodes on conversion
    return !utf8.hasError();
}

QStringList Load(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        throw ReadError(
            path, QStringLiteral("Soubor \"%1\" nelze otevřít. %2").arg(path, f.errorString()));
    }
    const QByteArray bytes = f.readAll();
    // readAll reports no failure itself; a read error shows only in error() afterwards.
    if (f.error() != QFileDevice::NoError) {
        throw ReadError(
            path, QStringLiteral("Soubor \"%1\" nelze přečíst. %2").arg(path, f.errorString()));
    }
    QString text;
    // skip is the length of the mark, so the mark never reaches the text; the stateless decoder
    // starts fresh on this one buffer.
    auto decodeWith = [&](QStringConverter::Encoding enc, qsizetype skip) {
        QStringDecoder d(enc, QStringConverter::Flag::Stateless);
        text = d.decode(QByteArrayView(bytes).sliced(skip));
    };
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        decodeWith(QStringConverter::Utf8, 3);
    } else if (bytes.startsWith("\xFF\xFE")) {
        decodeWith(QStringConverter::Utf16LE, 2);
    } else if (bytes.startsWith("\xFE\xFF")) {
        decodeWith(QStringConverter::Utf16BE, 2);
    } else if (IsUtf8WithoutMark(bytes)) {
        // Spreadsheet programs save UTF-8 without a mark by default.
        decodeWith(QStringConverter::Utf8, 0);
    } else {
        text = cp1250::decode(bytes);
    }
    // The NUL is sought in the decoded text, not the bytes, because UTF-16 text has zero bytes
    // inside ordinary characters.
    const qsizetype nul = text.indexOf(QChar(0));
    if (nul >= 0) text.truncate(nul);
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        // CR LF is one break through the ++i, and empty lines are kept: "a\r\nb\n\nc" gives "a",
        // "b", "", "c".
        if (c == u'\r' || c == u'\n') {
            lines << text.mid(start, i - start);
            if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n') ++i;
            start = i + 1;
        }
    }
    // A last line without a break is added; a text ending in a break adds no empty line, because
    // start equals n.
    if (start < n) lines << text.mid(start);
    return lines;
}

QList<int> LinesWithoutAddress(const QStringList& lines) {
    QList<int> found;
    for (int i = 0; i < lines.size(); ++i) {
        // Field 1 is the text after the first ";"; a line without ";" has none and is listed.
        // Numbers count from 1.
        if (!NthField(lines[i], u';', 1).contains(u'@')) found << i + 1;
    }
    return found;
}

QString LinesWithoutAddressText(const QStringList& lines) {
    const QList<int> found = LinesWithoutAddress(lines);
    if (found.isEmpty()) return QString();
    QStringList numbers;
    // At most ten numbers are named: with twelve found, the first ten follow and then "…".
    for (int i = 0; i < found.size() && i < 10; ++i) numbers << QString::number(found[i]);
    if (found.size() > 10) numbers << QStringLiteral("…");
    return QStringLiteral(
               "Ze souboru adres bylo načteno %1 řádků, z toho %2 bez platné "
               "e-mailové adresy (chybí „@“), řádky: %3. Tyto řádky jsou v seznamu "
               "tak, jak jsou v souboru; opravte je nebo smažte, jinak na ně email "
               "nedojde.")
        .arg(lines.size())
        .arg(found.size())
        .arg(numbers.join(QStringLiteral(", ")));
}

QString WrongFormatText(const QString& firstLine) {
    QString shown = firstLine;
    // A first line over 60 characters is cut to 60 and marked with "…".
    if (shown.size() > 60) shown = shown.left(60) + QStringLiteral("…");
    return QStringLiteral("Chybný formát souboru adres!") +
           QStringLiteral(
               "\nSoubor adres má na každém řádku jednoho hosta ve tvaru „jméno;email“ (např. "
               "„Jan Novák;jan.novak@example.cz“), v kódování Windows-1250 nebo UTF-8. První "
               "řádek souboru tento tvar nemá: „") +
           shown + QStringLiteral("“");
}

}  // namespace addressfile
