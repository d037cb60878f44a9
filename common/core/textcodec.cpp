#include "textcodec.h"

#include <iconv.h>

#include <array>
#include <mutex>
#include <unordered_map>

namespace cp1250 {
namespace {

// The 256 characters of Windows-1250, read once from iconv; undefined bytes map to
// U+FFFD on reading and are never produced on writing.
struct Table {
    std::array<char16_t, 256> toUnicode{};
    std::unordered_map<char16_t, char> fromUnicode;

    Table() {
        iconv_t cd = iconv_open("UTF-16LE", "CP1250");
        for (int b = 0; b < 256; ++b) {
            toUnicode[b] = b < 128 ? char16_t(b) : u'\uFFFD';
            if (cd == iconv_t(-1) || b < 128) continue;
            char in = char(b);
            char out[4] = {};
            char* pin = &in;
            char* pout = out;
            size_t inLeft = 1;
            size_t outLeft = sizeof out;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (iconv(cd, &pin, &inLeft, &pout, &outLeft) != size_t(-1) && outLeft == 2) {
                toUnicode[b] = char16_t(uint8_t(out[0]) | (uint8_t(out[1]) << 8));
            }
        }
        if (cd != iconv_t(-1)) iconv_close(cd);
        for (int b = 0; b < 256; ++b) {
            if (toUnicode[b] != u'\uFFFD') fromUnicode.emplace(toUnicode[b], char(b));
        }
    }
};

const Table& table() {
    static const Table t;
    return t;
}

}  // namespace

QString decode(QByteArrayView bytes) {
    const Table& t = table();
    QString s(bytes.size(), Qt::Uninitialized);
    QChar* out = s.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) out[i] = QChar(t.toUnicode[uint8_t(bytes[i])]);
    return s;
}

QByteArray encode(const QString& text) {
    const Table& t = table();
    QByteArray b(text.size(), Qt::Uninitialized);
    char* out = b.data();
    const QChar* in = text.constData();
    for (qsizetype i = 0; i < text.size(); ++i) {
        char16_t c = in[i].unicode();
        if (c < 128) {
            out[i] = char(c);
        } else {
            auto it = t.fromUnicode.find(c);
            out[i] = it == t.fromUnicode.end() ? '?' : it->second;
        }
    }
    return b;
}

qsizetype firstUnrepresentable(const QString& text) {
    const Table& t = table();
    for (qsizetype i = 0; i < text.size(); ++i) {
        char16_t c = text[i].unicode();
        if (c >= 128 && !t.fromUnicode.count(c)) return i;
    }
    return -1;
}

}  // namespace cp1250
