/*
 * Converts between QString and Windows-1250 with a table built once from iconv, one byte per
 * UTF-16 unit in both directions. Table fills byte→character for the 128 upper bytes and inverts
 * that into a character→byte array. table() gives the one shared instance, which decode, encode,
 * encodeInto and firstUnrepresentable all use.
 */
#include "textcodec.h"

#include <iconv.h>

#include <array>
#include <cstdint>
#include <mutex>

namespace cp1250 {
namespace {

// The 256 characters of Windows-1250, read once from iconv; undefined bytes map to
// U+FFFD on reading and are never produced on writing.
struct Table {
    // Every character of Windows-1250 lies below U+2200 ("™" is U+2122).
    static constexpr std::size_t kFromSize = 0x2200;
    std::array<char16_t, 256> toUnicode{};
    std::array<int16_t, kFromSize> fromUnicode{};  // the byte, or -1 when there is none

    Table() {
        iconv_t cd = iconv_open("UTF-16LE", "CP1250");
        for (int b = 0; b < 256; ++b) {
            toUnicode[b] = b < 128 ? char16_t(b) : u'\uFFFD';
            // If iconv cannot be opened, every upper byte stays U+FFFD, and encoding then turns
            // each non-ASCII character into '?'.
            if (cd == iconv_t(-1) || b < 128) continue;
            char in = char(b);
            char out[4] = {};
            char* pin = &in;
            char* pout = out;
            size_t inLeft = 1;
            size_t outLeft = sizeof out;
            // Resets the converter's state before each byte, so no byte depends on the one before
            // it.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            // outLeft == 2 means exactly one UTF-16 unit was written, read little-endian.
            if (iconv(cd, &pin, &inLeft, &pout, &outLeft) != size_t(-1) && outLeft == 2) {
                toUnicode[b] = char16_t(uint8_t(out[0]) | (uint8_t(out[1]) << 8));
            }
        }
        if (cd != iconv_t(-1)) iconv_close(cd);
        fromUnicode.fill(-1);
        for (int b = 0; b < 256; ++b) {
            if (toUnicode[b] != u'\uFFFD' && toUnicode[b] < kFromSize) {
                // Inverts the table; if two bytes gave one character, the later byte wins.
                fromUnicode[toUnicode[b]] = int16_t(b);
            }
        }
    }
    // The byte of a character, or -1.
    int byteOf(char16_t c) const { return c < kFromSize ? fromUnicode[c] : -1; }
};

const Table& table() {
    // A function-local static is built once, on first use, even with several threads.
    static const Table t;
    return t;
}

}  // namespace

QString decode(QByteArrayView bytes) {
    const Table& t = table();
    // One character per byte, so the sizes are equal.
    QString s(bytes.size(), Qt::Uninitialized);
    QChar* out = s.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) out[i] = QChar(t.toUnicode[uint8_t(bytes[i])]);
    return s;
}

// out must hold text.size() bytes: each UTF-16 unit gives one byte, so a surrogate pair gives two
// '?', since surrogates lie above kFromSize.
qsizetype encodeInto(QStringView text, char* out) {
    const Table& t = table();
    qsizetype first = -1;
    const QChar* in = text.data();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = in[i].unicode();
        if (c < 128) {
            out[i] = char(c);
            continue;
        }
        const int b = t.byteOf(c);
        // Records only the first unrepresentable index but goes on encoding the rest.
        if (b < 0 && first < 0) first = i;
        out[i] = b < 0 ? '?' : char(b);
    }
    return first;
}

QByteArray encode(const QString& text) {
    QByteArray b(text.size(), Qt::Uninitialized);
    encodeInto(text, b.data());
    return b;
}

qsizetype firstUnrepresentable(const QString& text) {
    const Table& t = table();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c >= 128 && t.byteOf(c) < 0) return i;
    }
    return -1;
}

}  // namespace cp1250
