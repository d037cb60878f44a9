#pragma once
// A new DKIM key for "Nový klíč…" of the settings window: a 2048-bit RSA key made by
// OpenSSL's libcrypto in this process (the key never crosses a pipe or a temporary file),
// written as PEM with mode 0600, and the DNS record that publishes its public half.
#include <QString>

namespace installation {

inline constexpr int kDkimKeyBits = 2048;

struct NewDkimKey {
    QString error;      // Czech, empty when the key is written
    QString publicKey;  // base64 of the public key (DER SubjectPublicKeyInfo): the p= tag
};

// Makes a new RSA key and writes its private half to path (replacing a file there) with
// mode 0600, through a temporary file beside it: a key is whole or not there.
NewDkimKey makeDkimKey(const QString& path, int bits = kDkimKeyBits);

// The TXT record to publish: `<selector>._domainkey.<domain>  TXT  "v=DKIM1; k=rsa; p=…"`.
QString dkimDnsRecord(const QString& selector, const QString& domain, const QString& publicKey);

}  // namespace installation
