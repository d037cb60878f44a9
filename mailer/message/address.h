#pragma once
// Whether an address can be mailed: an SMTP mailbox as RFC 5321 defines it.
#include <QString>

namespace mailer {

// A mailbox as SMTP takes it in MAIL FROM and RCPT TO (RFC 5321 "Mailbox"), which can
// therefore also stand as it is in a header: a local part of at most 64 characters,
// either dot-separated atoms (letters, digits and !#$%&'*+-/=?^_`{|}~) or a non-empty
// quoted string of printable ASCII, then "@" and a domain name (labels of letters, digits
// and hyphens, at most 63 characters each) or an address literal ([192.0.2.1],
// [IPv6:2001:db8::1]); at most 254 characters in all. Nothing else: no blanks outside
// quotes, no control characters, no second "@", no characters beyond ASCII.
bool isUsableAddress(const QString& address);

}  // namespace mailer
