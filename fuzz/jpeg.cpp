// The picture check: any bytes, no read outside them; a picture found complete stays
// complete with bytes after it, and its start alone (the first four bytes, or up to
// its last byte) is never taken for a complete picture.
#include <QByteArray>
#include <cstddef>
#include <cstdint>

#include "fuzzcheck.h"
#include "message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The bytes in a buffer of their own size, so that a read past them is seen.
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString fault = mailer::jpegStructureFault(bytes);
    if (!fault.isEmpty()) return 0;
    FUZZ_CHECK(mailer::looksLikeJpeg(bytes));
    FUZZ_CHECK(!mailer::jpegStructureFault(bytes.left(4)).isEmpty());
    FUZZ_CHECK(mailer::jpegStructureFault(bytes + QByteArray("\x00\xff\xd8trailer", 10)).isEmpty());
    // Without its end-of-image marker (the last FF D9 of a picture without a trailer).
    if (bytes.indexOf("\xff\xd9") == bytes.size() - 2)
        FUZZ_CHECK(!mailer::jpegStructureFault(bytes.chopped(2)).isEmpty());
    return 0;
}
