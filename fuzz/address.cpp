// The recipient address check against a second, independent reading of the SMTP
// mailbox grammar (RFC 5321 "Mailbox"), written here as regular expressions; and what
// an accepted address must never carry into an SMTP command or a header.
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>

#include "fuzzcheck.h"
#include "message.h"

namespace {

QString ipv6Pattern() {
    const QString h = "[0-9A-Fa-f]{1,4}";
    auto groups = [&h](int n) {  // n groups separated by colons
        if (n == 0) return QString();
        return h + QString("(?::%1){%2}").arg(h).arg(n - 1);
    };
    QStringList alternatives;
    const QString v4 =
        "(?:25[0-5]|2[0-4]\\d|[01]?\\d?\\d)(?:\\.(?:25[0-5]|2[0-4]\\d|[01]?\\d?\\d)){3}";
    alternatives << groups(8) << groups(6) + ":" + v4;
    for (int a = 0; a <= 6; ++a)
        for (int b = 0; a + b <= 6; ++b) alternatives << groups(a) + "::" + groups(b);
    for (int a = 0; a <= 4; ++a)
        for (int b = 0; a + b <= 4; ++b)
            alternatives << groups(a) + "::" + groups(b) + (b > 0 ? ":" : "") + v4;
    return "(?:" + alternatives.join('|') + ")";
}

bool reference(const QString& address) {
    static const QString atext = "[A-Za-z0-9!#$%&'*+\\-/=?^_`{|}~]";
    static const QString dotString = atext + "+(?:\\." + atext + "+)*";
    static const QString quoted = "\"(?:[\\x20\\x21\\x23-\\x5b\\x5d-\\x7e]|\\\\[\\x20-\\x7e])+\"";
    static const QString label = "[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?";
    static const QString domain = label + "(?:\\." + label + ")*";
    static const QString snum = "(?:25[0-5]|2[0-4]\\d|[01]?\\d?\\d)";
    static const QString literal =
        "\\[(?:" + snum + "(?:\\." + snum + "){3}|[Ii][Pp][Vv]6:" + ipv6Pattern() + ")\\]";
    static const QRegularExpression mailbox("\\A(" + dotString + "|" + quoted + ")@(" + domain +
                                            "|" + literal + ")\\z");
    const QRegularExpressionMatch m = mailbox.match(address);
    return m.hasMatch() && m.capturedLength(1) <= 64 && address.size() <= 254;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 400) return 0;
    const QString address =
        QString::fromLatin1(reinterpret_cast<const char*>(data), qsizetype(size));
    const bool usable = mailer::isUsableAddress(address);
    FUZZ_CHECK(usable == reference(address));
    if (usable) {
        FUZZ_CHECK(address.size() <= 254);
        for (QChar c : address) FUZZ_CHECK(c.unicode() >= 0x20 && c.unicode() <= 0x7e);
        // The last "@" ends the local part only when it is not quoted; a dot-string
        // local part holds none.
        const qsizetype at =
            address.startsWith('"') ? address.lastIndexOf("\"@") + 1 : address.indexOf('@');
        FUZZ_CHECK(at > 0 && at <= 64);
    }
    // The UTF-8 reading of the bytes too: characters beyond ASCII are never usable.
    const QString utf8 = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    bool ascii = true;
    for (QChar c : utf8) ascii = ascii && c.unicode() < 0x80;
    if (!ascii) FUZZ_CHECK(!mailer::isUsableAddress(utf8));
    return 0;
}
