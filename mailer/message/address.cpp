/*
 * Checks whether a text is an SMTP mailbox by splitting it into a local part and a domain and
 * testing each with small grammar checks. isUsableAddress first tries a quoted local part. When
 * there is none, it takes the text before the first "@" as a dot-string. The domain must then be a
 * name or a bracketed IPv4 or IPv6 literal, and the IPv6 check reuses the IPv4 one for a trailing
 * dotted quad. Every check accepts ASCII code units only, so any character beyond ASCII fails.
 */
#include "address.h"

#include <QStringView>
#include <optional>

namespace mailer {

namespace {

bool isAlnum(char16_t u) {
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
}

bool isHexDigit(char16_t u) {
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

bool isAtext(char16_t u) {
    // The u != 0 guard matters because std::strchr also finds the terminating NUL, so a NUL
    // character would otherwise count as atext; u < 0x80 keeps char(u) from wrapping a wider
    // character onto one of the listed marks.
    return isAlnum(u) || (u < 0x80 && u != 0 && std::strchr("!#$%&'*+-/=?^_`{|}~", char(u)));
}

// Atoms separated by single dots.
bool isDotString(QStringView s) {
    // Refusing a leading or trailing dot here also keeps s[i + 1] below within the view: a dot is
    // never the last character when the loop reaches it.
    if (s.isEmpty() || s.front() == '.' || s.back() == '.') return false;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] == '.') {
            if (s[i + 1] == '.') return false;
        } else if (!isAtext(s[i].unicode())) {
            return false;
        }
    }
    return true;
}

// Length of the quoted string at the start of s (quotes included), or 0 when there is none.
qsizetype quotedStringLength(QStringView s) {
    // Returns the index just after the closing quote, so for "\"a b\"@x" it is 5, the position
    // where isUsableAddress expects the "@"; an unterminated string, a character outside printable
    // ASCII or a trailing backslash gives 0.
    if (s.isEmpty() || s.front() != '"') return 0;
    for (qsizetype i = 1; i < s.size(); ++i) {
        const char16_t u = s[i].unicode();
        if (u == '"') return i + 1;
        if (u == '\\') {
            ++i;
            if (i >= s.size() || s[i].unicode() < 0x20 || s[i].unicode() > 0x7e) return 0;
        } else if (u < 0x20 || u > 0x7e) {
            return 0;
        }
    }
    return 0;
}

// Labels of letters, digits and hyphens, neither starting nor ending with a hyphen.
bool isDomainName(QStringView s) {
    // 253 is the longest domain name in text form. The loop runs one past the end so the last
    // label is measured too; a trailing dot or "a..b" therefore leaves an empty label and fails.
    if (s.isEmpty() || s.size() > 253) return false;
    qsizetype labelStart = 0;
    for (qsizetype i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == '.') {
            const qsizetype length = i - labelStart;
            if (length < 1 || length > 63 || s[labelStart] == '-' || s[i - 1] == '-') return false;
            labelStart = i + 1;
        } else if (!isAlnum(s[i].unicode()) && s[i] != '-') {
            return false;
        }
    }
    return true;
}

bool isIPv4(QStringView s) {
    int parts = 0;
    qsizetype i = 0;
    while (true) {
        int value = 0;
        int digits = 0;
        // At most four digits are read, so a fourth one makes digits > 3 below and the group fails
        // before value can grow further; a leading zero such as "010" is accepted as 10.
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && digits < 4) {
            value = value * 10 + (s[i].unicode() - '0');
            ++digits;
            ++i;
        }
        if (digits < 1 || digits > 3 || value > 255) return false;
        if (++parts == 4) return i == s.size();
        if (i >= s.size() || s[i] != '.') return false;
        ++i;
    }
}

// Groups of one to four hexadecimal digits separated by single colons; an empty text
// has none.
std::optional<int> hexGroups(QStringView s) {
    // An empty side of "::" counts as zero groups; a colon with no digits before it, a trailing
    // colon or a fifth digit give no result, and the caller's comparison is then false.
    if (s.isEmpty()) return 0;
    int groups = 1;
    qsizetype digits = 0;
    for (QChar c : s) {
        if (c == ':') {
            if (digits == 0) return std::nullopt;
            ++groups;
            digits = 0;
        } else if (!isHexDigit(c.unicode()) || ++digits > 4) {
            return std::nullopt;
        }
    }
    if (digits == 0) return std::nullopt;
    return groups;
}

// IPv6-addr of RFC 5321: eight groups, or fewer around one "::", optionally ending in
// an IPv4 address that stands for the last two groups.
bool isIPv6(QStringView s) {
    int groups = 8;
    const qsizetype lastColon = s.lastIndexOf(u':');
    if (lastColon < 0) return false;
    if (s.mid(lastColon + 1).contains(u'.')) {
        if (!isIPv4(s.mid(lastColon + 1))) return false;
        groups = 6;
        s = s.left(lastColon + 1);
        if (!s.endsWith(u"::")) s.chop(1);
    }
    const qsizetype gap = s.indexOf(u"::");
    if (gap < 0) return hexGroups(s) == groups;
    if (s.indexOf(u"::", gap + 1) >= 0) return false;
    const auto before = hexGroups(s.left(gap));
    const auto after = hexGroups(s.mid(gap + 2));
    // The "::" must stand for at least two groups: "2001:db8::1" gives 2 + 1 = 3 <= 6 and passes,
    // while seven explicit groups around a "::" fail.
    return before && after && *before + *after <= groups - 2;
}

bool isAddressLiteral(QStringView s) {
    if (s.size() < 3 || s.front() != '[' || s.back() != ']') return false;
    const QStringView inner = s.mid(1, s.size() - 2);
    // The "IPv6:" tag is matched case-insensitively; anything else inside the brackets must be a
    // dotted IPv4 address, so a literal with any other tag is refused.
    if (inner.startsWith(u"IPv6:", Qt::CaseInsensitive)) return isIPv6(inner.mid(5));
    return isIPv4(inner);
}

}  // namespace

bool isUsableAddress(const QString& address) {
    if (address.size() > 254) return false;
    const QStringView s(address);
    qsizetype at = quotedStringLength(s);
    if (at == 0) {
        at = s.indexOf(u'@');
        if (at < 0 || !isDotString(s.left(at))) return false;
    } else if (at == 2 || at >= s.size() || s[at] != '@') {  // "" is no mailbox
        return false;
    }
    // at is both the position of "@" and the length of the local part, so this enforces the
    // 64-character limit for either form; in the dot-string form the domain starts after the first
    // "@", and any further "@" fails isDomainName.
    if (at > 64) return false;
    const QStringView domain = s.mid(at + 1);
    return isDomainName(domain) || isAddressLiteral(domain);
}

}  // namespace mailer
