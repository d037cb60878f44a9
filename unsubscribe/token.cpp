/*
 * Builds and opens unsubscribe tokens. The constructor derives two keys from the secret with
 * HMAC-SHA256: one for AES-256-GCM and one for the nonce. make encrypts the cut campaign label and
 * the normalised address under a nonce taken from an HMAC of that plaintext. open first checks the
 * token's characters, length, canonical base64url form and version byte, and only then decrypts.
 * make and the constructor throw on failure, while open returns nothing.
 */
#include "token.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace unsubscribe {

namespace {

// The first byte of every token; open rejects any other value before it decrypts anything.
constexpr char kVersion = 1;
// Twelve bytes is GCM's default IV length, so the init calls take the nonce without setting an IV
// length first.
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// The result is always 32 bytes; any failure or other length throws rather than returning less.
QByteArray hmacSha256(const QByteArray& key, const QByteArray& data) {
    QByteArray out(32, '\0');
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.constData(), int(key.size()),
              reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()),
              reinterpret_cast<unsigned char*>(out.data()), &length) ||
        length != 32)
        throw std::runtime_error("HMAC-SHA256 selhalo");
    return out;
}

// The label cut to at most kCampaignBytes bytes of UTF-8, never inside a character.
QByteArray cutLabel(const QString& campaign) {
    QByteArray bytes = campaign.toUtf8();
    if (bytes.size() <= kCampaignBytes) return bytes;
    // Example: with a two-byte character whose lead byte sits at index 47, bytes[48] is a
    // continuation byte, so end steps back to 47 and left keeps bytes 0 to 46. Index 48 exists
    // because the size is above 48 here.
    qsizetype end = kCampaignBytes;
    while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) --end;
    return bytes.left(end);
}

constexpr auto kBase64 = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

struct CipherFree {
    void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};

// AES-256-GCM, looked up once (a lookup for each token costs as much as the token).
const EVP_CIPHER* gcm() {
    // The static is initialised once per process; if the fetch fails, the pointer stays null from
    // then on.
    static const std::unique_ptr<EVP_CIPHER, CipherFree> cipher(
        EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
    return cipher.get();
}

// A context that decrypts with the key, made once per thread and key: the service opens
// every request's token, and the key's schedule is the larger part of the work.
EVP_CIPHER_CTX* decryptionFor(const QByteArray& key) {
    thread_local QByteArray current;
    thread_local CipherContext context;
    // The context is reused only for the same key; a thread that alternates between keys rebuilds
    // it on each switch.
    if (context && current == key) return context.get();
    context.reset(EVP_CIPHER_CTX_new());
    current = key;
    // Only the key is set here and no nonce; open supplies each token's nonce. On failure both
    // statics are cleared, so the next call tries again.
    if (!context ||
        EVP_DecryptInit_ex(context.get(), gcm(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.constData()), nullptr) != 1) {
        context.reset();
        current.clear();
        return nullptr;
    }
    return context.get();
}

}  // namespace

QString addressKey(const QString& address) {
    return address.trimmed().toLower();
}

TokenKey::TokenKey(const QByteArray& secret) {
    if (secret.size() != kSecretBytes)
        throw std::invalid_argument("tajemství pro odkazy odhlášení nemá 32 bajtů");
    // Two different labels give two independent keys from the one secret.
    encryptionKey_ = hmacSha256(secret, "emailing odhlaseni: klic AES-256-GCM");
    nonceKey_ = hmacSha256(secret, "emailing odhlaseni: klic nonce");
}

TokenKey TokenKey::ephemeral() {
    QByteArray secret(kSecretBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(secret.data()), kSecretBytes) != 1)
        throw std::runtime_error("náhodná čísla nejsou k dispozici");
    return TokenKey(secret);
}

QString TokenKey::make(const QString& address, const QString& campaign) const {
    // open splits this text at its first newline.
    const QByteArray plain = cutLabel(campaign) + '\n' + addressKey(address).toUtf8();
    // The nonce depends only on the plaintext, so the same address and campaign always give the
    // same token.
    const QByteArray nonce = hmacSha256(nonceKey_, plain).left(kNonceBytes);
    QByteArray out;
    out.reserve(1 + kNonceBytes + plain.size() + kTagBytes);
    out += kVersion;
    out += nonce;
    // GCM output is as long as its input, so the buffer holds the version, nonce, ciphertext and
    // tag; cipher points just past the nonce.
    out.resize(1 + kNonceBytes + plain.size() + kTagBytes);
    auto* const cipher = reinterpret_cast<unsigned char*>(out.data()) + 1 + kNonceBytes;
    const CipherContext c(EVP_CIPHER_CTX_new());
    int n = 0;
    int last = 0;
    if (!c ||
        EVP_EncryptInit_ex(c.get(), gcm(), nullptr,
                           reinterpret_cast<const unsigned char*>(encryptionKey_.constData()),
                           reinterpret_cast<const unsigned char*>(nonce.constData())) != 1 ||
        // The version byte is authenticated with the rest.
        EVP_EncryptUpdate(c.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(&kVersion),
                          1) != 1 ||
        EVP_EncryptUpdate(c.get(), cipher, &n,
                          reinterpret_cast<const unsigned char*>(plain.constData()),
                          int(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(c.get(), cipher + n, &last) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, cipher + plain.size()) != 1)
        throw std::runtime_error("šifrování odkazu odhlášení selhalo");
    // base64url without padding yields only ASCII, so Latin-1 is exact.
    return QString::fromLatin1(out.toBase64(kBase64));
}

std::optional<TokenContent> TokenKey::open(const QString& token) const {
    // Only the characters of base64url, and no longer than a token can be.
    if (token.isEmpty() || token.size() > kLongestToken) return std::nullopt;
    for (const QChar ch : token)
        if (!(ch.isDigit() || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '-' ||
              ch == '_'))
            return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(
        token.toLatin1(), kBase64 | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    const QByteArray& bytes = *decoded;
    // One text for one token: the last character's unused bits may not differ either.
    if (bytes.toBase64(kBase64) != token.toLatin1()) return std::nullopt;
    // The 2 is the smallest plaintext: a newline plus one address character.
    if (bytes.size() < 1 + kNonceBytes + 2 + kTagBytes || bytes[0] != kVersion) return std::nullopt;
    // Example: a 31-byte token gives a plaintext length of 2.
    const qsizetype length = bytes.size() - 1 - kNonceBytes - kTagBytes;
    const auto* const nonce = reinterpret_cast<const unsigned char*>(bytes.constData()) + 1;
    const auto* const cipher = nonce + kNonceBytes;
    // A copy, because the tag control call takes a writable pointer.
    QByteArray tag = bytes.right(kTagBytes);
    QByteArray plain(length, '\0');
    EVP_CIPHER_CTX* const c = decryptionFor(encryptionKey_);
    int n = 0;
    int last = 0;
    // A null cipher and key keep the cached key schedule, so only the nonce is set for this token.
    // A wrong tag fails at the final call.
    if (!c || EVP_DecryptInit_ex(c, nullptr, nullptr, nullptr, nonce) != 1 ||
        EVP_DecryptUpdate(c, nullptr, &n, reinterpret_cast<const unsigned char*>(&kVersion), 1) !=
            1 ||
        EVP_DecryptUpdate(c, reinterpret_cast<unsigned char*>(plain.data()), &n, cipher,
                          int(length)) != 1 ||
        EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(c, reinterpret_cast<unsigned char*>(plain.data()) + n, &last) != 1)
        return std::nullopt;
    const qsizetype cut = plain.indexOf('\n');
    if (cut < 0) return std::nullopt;
    TokenContent content;
    content.campaign = QString::fromUtf8(plain.left(cut));
    content.address = QString::fromUtf8(plain.mid(cut + 1));
    // A token whose address part is empty or lacks '@' opens to nothing, even when its tag is
    // valid.
    if (content.address.isEmpty() || !content.address.contains('@')) return std::nullopt;
    return content;
}

}  // namespace unsubscribe
