#pragma once
// The DKIM signature of the campaign's messages (RFC 6376): rsa-sha256, relaxed header
// and body canonicalization, over From, To, Subject, Date, Message-ID, List-Unsubscribe,
// List-Unsubscribe-Post, MIME-Version and Content-Type, by Debian's libopendkim. The
// body hash is computed over the bytes that are sent: the message's own part, the
// picture's base64 text shared by every message, and the closing boundary.
#include <QByteArray>
#include <QString>
#include <memory>

struct dkim_lib;

namespace mailer {

struct MessageBytes;

struct DkimSettings {
    QString domain;    // [DKIM] Domena: the d= of the signature
    QString selector;  // [DKIM] Selektor: the s=
    QString keyFile;   // [DKIM] Klic: the private key (PEM), absolute
    bool configured() const { return !domain.isEmpty(); }
};

// What a look at the key file found (emailing /VYZKOUSET=dkim).
struct DkimKeyCheck {
    enum class Fault { None, Unreadable, NotRsa };
    Fault fault = Fault::None;
    int bits = 0;       // of the RSA key
    QString technical;  // why the file is no usable key
};
// Keys shorter than this are refused by some receivers (RFC 8301 wants at least 1024 and
// recommends 2048).
inline constexpr int kDkimRecommendedBits = 2048;

// Reads the private key file: readable, a PEM key, RSA, its length.
DkimKeyCheck checkDkimKey(const QString& keyFile);

class DkimSigner {
public:
    // Reads the key; throws std::runtime_error (Czech) when it cannot be read or cannot
    // sign (a trial signature is made at once).
    explicit DkimSigner(const DkimSettings& settings);
    ~DkimSigner();
    DkimSigner(const DkimSigner&) = delete;
    DkimSigner& operator=(const DkimSigner&) = delete;

    // The header line "DKIM-Signature: …\r\n" (folded) of the message; the header block
    // is the start of `message.head`, up to its first empty line. Throws
    // std::runtime_error. Safe from several threads at once.
    QByteArray signatureFor(const MessageBytes& message) const;

private:
    DkimSettings settings_;
    QByteArray key_;
    dkim_lib* lib_ = nullptr;
};

}  // namespace mailer
