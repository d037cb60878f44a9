// The settings-file reader and writer on any file content (Windows-1250, UTF-8 or
// UTF-16 with byte-order mark, any line breaks): a value read is one line of at most
// 2047 characters; a value written reads back exactly (as the file's encoding can
// hold it), in any section, and a value read before under another key stays as it was.
#include "profile.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "failure.h"
#include "fuzzcheck.h"
#include "textcodec.h"

namespace {

const QString& filePath() {
    static const QString path = [] {
        // On a memory file system when there is one: every input is written there.
        char dir[] = "/dev/shm/emailing-fuzz-XXXXXX";
        char fallback[] = "/tmp/emailing-fuzz-XXXXXX";
        const char* made = ::mkdtemp(dir);
        if (!made) made = ::mkdtemp(fallback);
        if (!made) std::abort();
        static std::string folder = made;
        std::atexit([] {
            ::unlink((folder + "/emailing.ini").c_str());
            ::rmdir(folder.c_str());
        });
        return QString::fromLocal8Bit(made) + "/emailing.ini";
    }();
    return path;
}

// A section or key name: one of the mailer's, or a short one from the input.
QString takeName(FuzzedDataProvider& fdp) {
    static const char* names[] = {"Email", "Smtp", "MySql", "Kampan", "email", "a", "A"};
    if (fdp.ConsumeBool()) return QString::fromLatin1(names[fdp.ConsumeIntegralInRange(0, 6)]);
    QString name;
    const std::string raw = fdp.ConsumeRandomLengthString(6);
    for (char c : raw) name += QChar(u'a' + uchar(c) % 26);
    return name.isEmpty() ? QStringLiteral("x") : name;
}

void write(const QByteArray& bytes) {
    FILE* f = std::fopen(filePath().toLocal8Bit().constData(), "wb");
    if (!f) std::abort();
    if (!bytes.isEmpty() &&
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), f) != size_t(bytes.size()))
        std::abort();
    std::fclose(f);
}

void checkRead(const QString& section, const QString& key) {
    const auto value = profile::readValue(filePath(), section, key);
    const auto raw = profile::readRawValue(filePath(), section, key);
    const auto uncut = profile::readUncutValue(filePath(), section, key);
    FUZZ_CHECK(value.has_value() == raw.has_value() && value.has_value() == uncut.has_value());
    if (!value) return;
    FUZZ_CHECK(value->size() <= profile::kMaxValueLength &&
               raw->size() <= profile::kMaxValueLength);
    FUZZ_CHECK(!value->contains(u'\n') && !raw->contains(u'\n'));
    FUZZ_CHECK(*value == uncut->left(profile::kMaxValueLength));
    // A number read reads again from its decimal text.
    if (const auto number = profile::parseInteger(*value))
        FUZZ_CHECK(profile::parseInteger(QString::number(*number)) == number);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider fdp(data, size);
    const QString section = takeName(fdp);
    const QString key = takeName(fdp);
    const QString otherSection = takeName(fdp);
    const QString otherKey = takeName(fdp);
    const std::string rawValue = fdp.ConsumeRandomLengthString(2100);
    // Windows-1250 text: every file encoding can hold it.
    const QString value =
        cp1250::decode(QByteArrayView(rawValue.data(), qsizetype(rawValue.size())));
    const std::string content = fdp.ConsumeRemainingBytesAsString();
    write(QByteArray(content.data(), qsizetype(content.size())));

    checkRead(section, key);
    checkRead(otherSection, otherKey);
    const bool same = section.compare(otherSection, Qt::CaseInsensitive) == 0 &&
                      key.compare(otherKey, Qt::CaseInsensitive) == 0;
    const auto otherBefore = profile::readRawValue(filePath(), otherSection, otherKey);

    try {
        profile::writeString(filePath(), section, key, value);
    } catch (const WriteError&) {
        FUZZ_CHECK(false);  // a regular file of our own is always writable
    }
    QString expected = value;
    expected.replace(u'\r', u' ').replace(u'\n', u' ');
    // The file's encoding: Windows-1250 writes what it cannot hold as "?".
    const bool unicode = content.rfind("\xEF\xBB\xBF", 0) == 0 ||
                         content.rfind("\xFF\xFE", 0) == 0 || content.rfind("\xFE\xFF", 0) == 0;
    if (!unicode) expected = cp1250::decode(cp1250::encode(expected));
    const auto written = profile::readRawValue(filePath(), section, key);
    if (written != expected.left(profile::kMaxValueLength))
        std::fprintf(stderr, "[%s] %s: wrote \"%s\", read \"%s\"\n", qPrintable(section),
                     qPrintable(key), qPrintable(expected),
                     written ? qPrintable(*written) : "(nothing)");
    FUZZ_CHECK(written == expected.left(profile::kMaxValueLength));
    if (!same) FUZZ_CHECK(profile::readRawValue(filePath(), otherSection, otherKey) == otherBefore);
    checkRead(section, key);
    return 0;
}
