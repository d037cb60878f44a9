// The import of address-file lines: the cutting of each line into name and address and
// their Windows-1250 encoding (checked against NthField and the codec), the refusal of
// the first line with a character that cannot be stored, and the division into batches.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzzcheck.h"
#include "helpers.h"
// The routines to fuzz are internal to the import; the file is compiled here.
#include "importlist.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider fdp(data, size);
    const int batchRows = fdp.ConsumeIntegralInRange(1, 8);
    const quint64 budget = fdp.ConsumeIntegralInRange<quint64>(0, 400);
    const std::string raw = fdp.ConsumeRemainingBytesAsString();
    // UTF-16 text, so that characters beyond Windows-1250 occur; one line per LF.
    const QString text(reinterpret_cast<const QChar*>(raw.data()), qsizetype(raw.size() / 2));
    const QStringList lines = text.split(u'\n');

    qsizetype firstBad = -1;
    for (qsizetype i = 0; i < lines.size() && firstBad < 0; ++i) {
        const QString stored = NthField(lines[i], u';', 0) + NthField(lines[i], u';', 1);
        if (cp1250::firstUnrepresentable(stored) >= 0) firstBad = i;
    }
    EncodedLines encoded;
    try {
        encoded = encodeLines(lines);
    } catch (const Failure& e) {
        FUZZ_CHECK(firstBad >= 0);
        FUZZ_CHECK(e.message().startsWith(QStringLiteral("Řádek %1 ").arg(firstBad + 1)));
        return 0;
    }
    FUZZ_CHECK(firstBad < 0);
    const auto n = size_t(lines.size());
    FUZZ_CHECK(encoded.nameAt.size() == n && encoded.addressLength.size() == n);
    for (size_t i = 0; i < n; ++i) {
        const QString name = NthField(lines[qsizetype(i)], u';', 0);
        const QString address = NthField(lines[qsizetype(i)], u';', 1);
        FUZZ_CHECK(encoded.bytes.mid(encoded.nameAt[i], qsizetype(encoded.nameLength[i])) ==
                   cp1250::encode(name));
        FUZZ_CHECK(encoded.bytes.mid(encoded.addressAt[i], qsizetype(encoded.addressLength[i])) ==
                   cp1250::encode(address));
        FUZZ_CHECK(encoded.nameChars[i] == name.size() &&
                   encoded.addressChars[i] == address.size());
    }

    std::vector<std::size_t> ends;
    try {
        ends = batchEnds(encoded, batchRows, budget);
    } catch (const Failure&) {
        // Only a row that alone exceeds the budget is refused.
        bool tooLong = false;
        for (size_t i = 0; i < n; ++i)
            tooLong = tooLong ||
                      encoded.nameLength[i] + 2 * quint64(encoded.addressLength[i]) + 30 > budget;
        FUZZ_CHECK(tooLong);
        return 0;
    }
    std::size_t start = 0;
    for (const std::size_t end : ends) {
        FUZZ_CHECK(end > start && end - start <= std::size_t(batchRows));
        quint64 bytes = 0;
        for (std::size_t i = start; i < end; ++i)
            bytes += encoded.nameLength[i] + 2 * quint64(encoded.addressLength[i]) + 30;
        FUZZ_CHECK(bytes <= budget);
        start = end;
    }
    FUZZ_CHECK(start == n);
    return 0;
}
