// The Windows-1250 codec: every byte decodes to one character and back, except the
// five bytes that Windows-1250 leaves undefined; text of representable characters
// comes back unchanged; the first unrepresentable character is found and written as "?".
#include <QString>
#include <cstddef>
#include <cstdint>

#include "fuzzcheck.h"
#include "textcodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    // Bytes -> text -> bytes.
    const QString text = cp1250::decode(bytes);
    FUZZ_CHECK(text.size() == bytes.size());
    const QByteArray back = cp1250::encode(text);
    FUZZ_CHECK(back.size() == bytes.size());
    qsizetype firstUndefined = -1;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (text[i] == QChar(0xFFFD)) {
            if (firstUndefined < 0) firstUndefined = i;
            FUZZ_CHECK(back[i] == '?');
        } else {
            FUZZ_CHECK(back[i] == bytes[i]);
            FUZZ_CHECK((uchar(bytes[i]) < 0x80) == (text[i].unicode() < 0x80));
        }
    }
    FUZZ_CHECK(cp1250::firstUnrepresentable(text) == firstUndefined);

    // Any UTF-16 text -> bytes: the representable part comes back as it was.
    const QString utf16 = QString(reinterpret_cast<const QChar*>(data), qsizetype(size / 2));
    const qsizetype first = cp1250::firstUnrepresentable(utf16);
    const QByteArray encoded = cp1250::encode(utf16);
    FUZZ_CHECK(encoded.size() == utf16.size());
    const qsizetype representable = first < 0 ? utf16.size() : first;
    FUZZ_CHECK(cp1250::decode(encoded.left(representable)) == utf16.left(representable));
    if (first >= 0) {
        FUZZ_CHECK(encoded[first] == '?');
        FUZZ_CHECK(cp1250::firstUnrepresentable(utf16.mid(first, 1)) == 0);
    }
    return 0;
}
