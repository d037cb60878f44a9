// The header texts of a message (Subject, and the sender's "name <address>"): whatever
// the text, every line within 78 characters and a blank at the start of each folded
// line, no line of blanks only, encoded words well formed, and the text read back as
// it was (control characters as blanks).
#include <fuzzer/FuzzedDataProvider.h>

#include <QString>
#include <cstddef>
#include <cstdint>

#include "fuzzcheck.h"
#include "headerreader.h"
#include "message.h"

namespace {

// What a reader of the header must find: control characters as blanks, and the text
// as UTF-8 can carry it (a lone surrogate cannot be).
QString expected(const QString& text) {
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out[i];
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            out[i] = QChar(' ');
        } else if (c.isHighSurrogate() && i + 1 < out.size() && out[i + 1].isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate()) {
            out[i] = QChar(u'?');  // as QString::toUtf8 writes a lone surrogate
        }
    }
    return out;
}

void checkLines(const QByteArray& value, int used) {
    const auto lines = headerreader::foldedLines(value);
    FUZZ_CHECK(lines.has_value());
    for (qsizetype i = 0; i < lines->size(); ++i) {
        const qsizetype length = (*lines)[i].size() + (i == 0 ? used : 0);
        if (length > mailer::kHeaderLine)
            std::fprintf(stderr, "line of %d after %d: %s\n", int(length), used, value.constData());
        FUZZ_CHECK(length <= mailer::kHeaderLine);
        if (i > 0) FUZZ_CHECK(!(*lines)[i].trimmed().isEmpty());
    }
}

QString takeText(FuzzedDataProvider& fdp) {
    const std::string raw = fdp.ConsumeRandomLengthString(3000);
    switch (fdp.ConsumeIntegralInRange(0, 2)) {
        case 0:
            return QString::fromLatin1(raw.data(), qsizetype(raw.size()));
        case 1:
            return QString::fromUtf8(raw.data(), qsizetype(raw.size()));
        default:
            return QString(reinterpret_cast<const QChar*>(raw.data()), qsizetype(raw.size() / 2));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider fdp(data, size);
    const int used = fdp.ConsumeIntegralInRange(0, 20);
    const bool mailbox = fdp.ConsumeBool();
    const QString text = takeText(fdp);
    if (!mailbox) {
        const QByteArray value = QByteArray::fromStdString(mailer::encodeHeaderText(text, used));
        checkLines(value, used);
        const auto decoded = headerreader::decodeText(headerreader::unfold(value));
        if (decoded != expected(text))
            std::fprintf(stderr, "header: %s\nread back: %s\nexpected:  %s\n", value.constData(),
                         decoded ? qPrintable(*decoded) : "(not readable)",
                         qPrintable(expected(text)));
        FUZZ_CHECK(decoded == expected(text));
        return 0;
    }
    const QString address = QString::fromStdString(fdp.ConsumeRandomLengthString(80));
    if (!mailer::isUsableAddress(address)) return 0;
    const QByteArray value = QByteArray::fromStdString(mailer::formatMailbox(text, address, used));
    const auto parsed = headerreader::decodeMailbox(headerreader::unfold(value));
    FUZZ_CHECK(parsed.has_value());
    FUZZ_CHECK(parsed->address == address.toLatin1());
    if (parsed->name != expected(text).trimmed())
        std::fprintf(stderr, "mailbox: %s\nname read back: %s\nexpected:       %s\n",
                     value.constData(), qPrintable(parsed->name),
                     qPrintable(expected(text).trimmed()));
    FUZZ_CHECK(parsed->name == expected(text).trimmed());
    // An address too long for a line stands on its own line; the rest fits.
    if (address.size() + 3 <= mailer::kHeaderLine) checkLines(value, used);
    return 0;
}
