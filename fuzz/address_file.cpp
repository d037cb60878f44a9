// The address file as the main window reads it (TForm1::LoadAddressFile: byte-order
// mark or Windows-1250, line breaks CR LF, LF or CR, the text up to a NUL), and the
// splitting of its lines into fields at ";" (SplitFirst, FieldCount, NthField), each
// checked against a plain reading with QByteArray/QString's own split.
#include <unistd.h>

#include <QString>
#include <QStringDecoder>
#include <QStringList>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzzcheck.h"
#include "helpers.h"
#include "textcodec.h"
#include "tform1.h"

namespace {

const QString& filePath() {
    static const QString path = [] {
        char dir[] = "/tmp/emailing-fuzz-XXXXXX";
        if (!::mkdtemp(dir)) std::abort();
        static std::string folder = dir;
        std::atexit([] {
            ::unlink((folder + "/adresy.csv").c_str());
            ::rmdir(folder.c_str());
        });
        return QString::fromLocal8Bit(dir) + "/adresy.csv";
    }();
    return path;
}

void checkFields(const QString& line) {
    const QStringList fields = line.split(u';');
    const int count = line.isEmpty() ? 0 : int(fields.size()) - (line.endsWith(u';') ? 1 : 0);
    FUZZ_CHECK(FieldCount(line, u';') == count);
    // The first fields and those at the end (each NthField reads the line from its start).
    for (int n = 0; n <= int(fields.size()); ++n) {
        if (n == 16 && fields.size() > 32) n = int(fields.size()) - 16;
        FUZZ_CHECK(NthField(line, u';', n) == fields.value(n));
    }
    QString rest = line;
    for (int n = 0; n < count; ++n) FUZZ_CHECK(SplitFirst(rest, u';') == fields[n]);
    FUZZ_CHECK(rest.isEmpty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    {
        FILE* f = std::fopen(filePath().toLocal8Bit().constData(), "wb");
        if (!f) std::abort();
        if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
        std::fclose(f);
    }
    const QStringList lines = TForm1::LoadAddressFile(filePath());
    for (const QString& line : lines) {
        FUZZ_CHECK(!line.contains(u'\r') && !line.contains(u'\n') && !line.contains(QChar(0)));
        checkFields(line);
    }
    const bool bom = bytes.startsWith("\xEF\xBB\xBF") || bytes.startsWith("\xFF\xFE") ||
                     bytes.startsWith("\xFE\xFF");
    if (!bom) {
        // Without a mark: the text up to the first NUL, read as UTF-8 when it is valid
        // UTF-8 with a non-ASCII byte, else as Windows-1250; each line break one break,
        // the last break ending the last line.
        QByteArray text = bytes.left(bytes.indexOf('\0') < 0 ? bytes.size() : bytes.indexOf('\0'));
        text.replace("\r\n", "\n").replace('\r', '\n');
        QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        const QString asUtf8 = utf8.decode(text);
        const bool nonAscii =
            std::any_of(text.begin(), text.end(), [](char c) { return uchar(c) >= 0x80; });
        QStringList expected;
        if (!text.isEmpty()) {
            if (text.endsWith('\n')) text.chop(1);
            const QString decoded = nonAscii && !utf8.hasError()
                                        ? QString(asUtf8).chopped(asUtf8.endsWith(u'\n') ? 1 : 0)
                                        : cp1250::decode(text);
            expected = decoded.split(u'\n');
        }
        FUZZ_CHECK(lines == expected);
    }
    return 0;
}
