/*
 * Checks whether picture bytes form a well-built JPEG. looksLikeJpeg tests only the first three
 * bytes. jpegStructureFault walks the segment chain from the start-of-image marker, jumping over
 * each segment by its length field. It requires a valid frame header before any scan, searches
 * each scan's entropy-coded data for the next real marker, and stops at the first end-of-image
 * marker. It returns a Czech text naming the first fault, or an empty string when EOI follows at
 * least one scan.
 */
#include "picture.h"

namespace mailer {

bool looksLikeJpeg(const QByteArray& data) {
    return data.size() >= 3 && uchar(data[0]) == 0xFF && uchar(data[1]) == 0xD8 &&
           uchar(data[2]) == 0xFF;
}

QString jpegStructureFault(const QByteArray& data) {
    const auto* b = reinterpret_cast<const uchar*>(data.constData());
    const qsizetype n = data.size();
    const QString truncated = QStringLiteral("soubor končí dřív než obrázek (chybí značka EOI)");
    if (n < 2 || b[0] != 0xFF || b[1] != 0xD8) return QStringLiteral("chybí značka začátku (SOI)");
    bool frame = false;
    bool scan = false;
    qsizetype pos = 2;
    for (;;) {
        if (pos >= n) return truncated;
        if (b[pos] != 0xFF)
            return QStringLiteral("na pozici %1 chybí značka dalšího segmentu").arg(pos);
        while (pos < n && b[pos] == 0xFF) ++pos;  // fill bytes before a marker
        if (pos >= n) return truncated;
        const uchar marker = b[pos++];
        if (marker == 0xD9) {
            if (!scan) return QStringLiteral("obrázek nemá žádná obrazová data (SOS)");
            return {};
        }
        // Standalone markers have no length field, so the walk goes straight on to the next byte.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        if (marker == 0x00 || marker == 0xD8)
            return QStringLiteral("neplatná značka na pozici %1").arg(pos - 2);
        if (pos + 2 > n) return truncated;
        // Big-endian, and it counts its own two bytes: bytes 00 11 give 17, so the body is 15
        // bytes and pos ends 17 past the length field.
        const qsizetype length = (b[pos] << 8) | b[pos + 1];
        if (length < 2) return QStringLiteral("neplatná délka segmentu na pozici %1").arg(pos);
        if (pos + length > n) return truncated;
        const uchar* body = b + pos + 2;
        const qsizetype bodyLength = length - 2;
        pos += length;
        const bool isFrame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        // Body bytes 3–4 are the width, which must not be zero; a three-component frame must have
        // a body of exactly 6 + 3·3 = 15 bytes.
        if (isFrame) {
            // Precision, height, width, components, and three bytes per component.
            if (bodyLength < 6 || body[5] == 0 || bodyLength != 6 + 3 * body[5] ||
                ((body[3] << 8) | body[4]) == 0)
                return QStringLiteral("neplatné záhlaví snímku (SOF)");
            frame = true;
        } else if (marker == 0xDA) {
            if (!frame) return QStringLiteral("obrazová data (SOS) před záhlavím snímku (SOF)");
            // Component count (1 to 4), two bytes per component, then three more: three components
            // give 4 + 2·3 = 10.
            if (bodyLength < 1 || body[0] < 1 || body[0] > 4 || bodyLength != 4 + 2 * body[0])
                return QStringLiteral("neplatné záhlaví obrazových dat (SOS)");
            scan = true;
            // The entropy-coded data: up to the next marker other than a stuffed 0xFF
            // (FF 00) and the restart markers.
            for (;;) {
                const void* ff = std::memchr(b + pos, 0xFF, size_t(n - pos));
                if (!ff) return truncated;
                pos = static_cast<const uchar*>(ff) - b;
                // A 0xFF as the last byte has no marker code after it.
                if (pos + 1 >= n) return truncated;
                const uchar next = b[pos + 1];
                // FF 00 is a stuffed data byte and restart markers belong to the scan, so both are
                // skipped. FF FF is fill, so the next FF is examined. Any other code ends the scan
                // with pos on its 0xFF for the outer loop.
                if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                    pos += 2;
                } else if (next == 0xFF) {
                    ++pos;
                } else {
                    break;
                }
            }
        }
    }
}

}  // namespace mailer
