#pragma once
// The token of a one-click unsubscribe link: the guest's address (lower case) and the
// campaign the message belonged to, encrypted and authenticated with AES-256-GCM under a
// key derived from the installation's secret (emladr_tajemstvi). The link shows nothing
// of the address, and a token changed in any bit, or made without the secret, opens to
// nothing: nobody can turn their own link into another guest's.
//
// The token needs no row of the database to be read back, so a message can be built
// before its sent-log row exists (the row is written after the server accepted the
// message, and that order stays). The nonce is derived from the contents (as in SIV), so
// one address and campaign always give the same token, and two different ones never
// share a nonce.
//
//   token = base64url(version 1 | nonce 12 | ciphertext | tag 16), without padding
//   plaintext = campaign (UTF-8, at most kCampaignBytes) | 0x0A | address (UTF-8)
#include <QByteArray>
#include <QString>
#include <optional>

namespace unsubscribe {

// The installation's secret: 32 random bytes.
inline constexpr int kSecretBytes = 32;
// The campaign's label is cut to this many bytes in the token (it only names the
// campaign in the note of the suppression list), so that the link stays short.
inline constexpr int kCampaignBytes = 48;
// The longest token: an address of 254 characters and a cut label.
inline constexpr int kLongestToken = (1 + 12 + kCampaignBytes + 1 + 254 * 4 + 16) * 4 / 3 + 4;

struct TokenContent {
    QString address;   // lower case, without surrounding blanks
    QString campaign;  // the label as far as the token holds it; empty: a control e-mail
};

class TokenKey {
public:
    // The key of the installation's secret (kSecretBytes bytes).
    explicit TokenKey(const QByteArray& secret);
    // A key of a random secret that no service knows: for a preview or a test run,
    // whose links are never followed.
    static TokenKey ephemeral();

    QString make(const QString& address, const QString& campaign) const;
    // The contents of a token made with this key; nothing for anything else.
    std::optional<TokenContent> open(const QString& token) const;

private:
    QByteArray encryptionKey_;  // 32 bytes, AES-256-GCM
    QByteArray nonceKey_;       // 32 bytes, HMAC-SHA256 of the plaintext gives the nonce
};

// The form an address is put into the token in (and listed in emladr_odhlaseno).
QString addressKey(const QString& address);

}  // namespace unsubscribe
