/*
 * Creates an RSA key with libcrypto and serialises it into two memory BIOs: the private half as
 * PEM, the public half as DER. writePrivate then writes the PEM so the file has mode 0600 from its
 * creation and takes the target's name only by rename. makeDkimKey returns either a Czech error or
 * the base64 public key, and dkimDnsRecord only formats the TXT line from that key. The RAII
 * wrappers free the OpenSSL objects and close the descriptor on every return path.
 */
#include "dkimkey.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <memory>

namespace installation {
namespace {

// These deleters let unique_ptr free the EVP_PKEY and BIO objects on every early return.
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

// A file descriptor closed at the end of its scope.
class Descriptor {
public:
    // Takes ownership of fd; a negative value, as from a failed open, is never closed.
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now; false when the close reports a fault (a write not done after all).
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// Takes the earliest error queued in this thread; with an empty queue it gives a generic Czech
// text instead.
QString opensslError() {
    const unsigned long e = ERR_get_error();
    char text[256] = {};
    if (e) ERR_error_string_n(e, text, sizeof text);
    return e ? QString::fromLatin1(text) : QStringLiteral("neznámá chyba OpenSSL");
}

// Copies the memory BIO's current contents into a QByteArray.
QByteArray bioBytes(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, qsizetype(size));
}

// The bytes written to path with mode 0600 from the start, through a temporary file
// renamed over it. Empty when written, else why not.
QString writePrivate(const QString& path, const QByteArray& bytes) {
    const QByteArray target = QFile::encodeName(path);
    // The temporary file sits beside the target, so the rename below happens within one directory.
    const QByteArray temporary = target + ".novy";
    ::unlink(temporary.constData());
    // O_EXCL with mode 0600 makes the file private from the moment it is created; the umask can
    // only narrow that mode.
    Descriptor fd(::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) return QString::fromLocal8Bit(strerror(errno));
    qsizetype done = 0;
    // write may write less than asked, so the loop resumes from where it stopped. A zero or failed
    // write removes the temporary and returns errno's text.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0) {
            const QString why = QString::fromLocal8Bit(strerror(errno));
            ::unlink(temporary.constData());
            return why;
        }
        done += n;
    }
    // fsync and close come before the rename, so the target is replaced only by data already
    // written, and a close error counts as a failed write. On any failure the old target is left
    // untouched and the temporary is removed.
    if (::fsync(fd.get()) != 0 || !fd.close() ||
        ::rename(temporary.constData(), target.constData()) != 0) {
        const QString why = QString::fromLocal8Bit(strerror(errno));
        ::unlink(temporary.constData());
        return why;
    }
    return {};
}

}  // namespace

NewDkimKey makeDkimKey(const QString& path, int bits) {
    NewDkimKey out;
    // bits is passed straight to EVP_RSA_gen; a null key means generation failed.
    const Key key(EVP_RSA_gen(unsigned(bits)));
    if (!key) {
        out.error = QStringLiteral("Klíč DKIM nelze vytvořit. Technicky: ") + opensslError();
        return out;
    }
    const Bio pem(BIO_new(BIO_s_mem()));
    const Bio der(BIO_new(BIO_s_mem()));
    // The PEM is written with no cipher and no passphrase. The public half is written as DER
    // SubjectPublicKeyInfo, the form the p= tag carries.
    if (!pem || !der ||
        !PEM_write_bio_PrivateKey(pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) ||
        !i2d_PUBKEY_bio(der.get(), key.get())) {
        out.error = QStringLiteral("Klíč DKIM nelze zapsat. Technicky: ") + opensslError();
        return out;
    }
    // The private key reaches the disk only through writePrivate; on failure publicKey stays
    // empty.
    const QString fault = writePrivate(path, bioBytes(pem.get()));
    if (!fault.isEmpty()) {
        out.error = QStringLiteral("Soubor klíče DKIM %1 nelze zapsat. Technicky: %2")
                        .arg(QDir::toNativeSeparators(path), fault);
        return out;
    }
    // The DER bytes are base64-encoded without line breaks, ready for the p= tag.
    out.publicKey = QString::fromLatin1(bioBytes(der.get()).toBase64());
    return out;
}

// For example, selector mail2024 and domain hotel.cz give mail2024._domainkey.hotel.cz  TXT
// "v=DKIM1; k=rsa; p=<publicKey>".
QString dkimDnsRecord(const QString& selector, const QString& domain, const QString& publicKey) {
    return QStringLiteral("%1._domainkey.%2  TXT  \"v=DKIM1; k=rsa; p=%3\"")
        .arg(selector, domain, publicKey);
}

}  // namespace installation
