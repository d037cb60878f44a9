/*
 * Signs outgoing messages with DKIM through libopendkim and checks a key file through OpenSSL. The
 * constructor reads the PEM key, starts the library, sets the list of signed header fields and
 * makes one trial signature, so a key that cannot sign fails before anything is sent. signatureFor
 * then feeds the library each header field, the end of the header, and the body bytes in the order
 * they are sent, and returns the finished header line. checkDkimKey is independent of the signer.
 */
#include "dkim.h"

#include <opendkim/dkim.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QFile>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "message.h"

namespace mailer {

namespace {

// The header fields signed, in this order; a field missing from a message is signed as
// absent (so that it cannot be added on the way).
const char* const kSigned[] = {"From",
                               "To",
                               "Subject",
                               "Date",
                               "Message-ID",
                               "List-Unsubscribe",
                               "List-Unsubscribe-Post",
                               "MIME-Version",
                               "Content-Type",
                               nullptr};

// Frees the per-message signing handle on every way out of signatureFor, including the exceptions
// thrown by its check lambda.
struct DkimHandle {
    DKIM* dkim = nullptr;
    ~DkimHandle() {
        if (dkim) dkim_free(dkim);
    }
};

std::runtime_error failure(const QString& text) {
    return std::runtime_error(text.toStdString());
}

}  // namespace

DkimSigner::DkimSigner(const DkimSettings& settings) : settings_(settings) {
    QFile file(settings_.keyFile);
    if (!file.open(QIODevice::ReadOnly))
        throw failure("Klíč DKIM (DKIM/Klic) " + settings_.keyFile +
                      " nelze přečíst: " + file.errorString() + ".");
    key_ = file.readAll();
    if (!key_.contains("PRIVATE KEY"))
        throw failure("Soubor DKIM/Klic " + settings_.keyFile +
                      " neobsahuje soukromý klíč ve formátu PEM.");
    // dkim_sign receives the key as a plain char pointer, so the bytes get an explicit terminating
    // NUL.
    key_.append('\0');
    lib_ = dkim_init(nullptr, nullptr);
    if (!lib_) throw failure(QStringLiteral("Knihovnu DKIM nelze spustit."));
    // Makes the library sign exactly the fields of kSigned; the list ends with nullptr.
    dkim_options(lib_, DKIM_OP_SETOPT, DKIM_OPTS_SIGNHDRS, const_cast<char**>(kSigned),
                 sizeof(char**));
    // A trial signature shows a key that cannot sign before anything is sent.
    MessageBytes trial;
    trial.head = "From: a@example.com\r\nTo: b@example.com\r\nSubject: x\r\n\r\nx\r\n";
    signatureFor(trial);
}

DkimSigner::~DkimSigner() {
    if (lib_) dkim_close(lib_);
}

QByteArray DkimSigner::signatureFor(const MessageBytes& message) const {
    // Shared by all threads, so each signing job gets its own id even when several threads sign at
    // once.
    static std::atomic<quint64> serial{0};
    const std::string job = "emailing-" + std::to_string(++serial);
    const std::string selector = settings_.selector.toStdString();
    const std::string domain = settings_.domain.toStdString();
    DKIM_STAT status = DKIM_STAT_OK;
    DkimHandle h;
    h.dkim = dkim_sign(lib_, reinterpret_cast<const u_char*>(job.c_str()), nullptr,
                       reinterpret_cast<dkim_sigkey_t>(const_cast<char*>(key_.constData())),
                       reinterpret_cast<const u_char*>(selector.c_str()),
                       reinterpret_cast<const u_char*>(domain.c_str()), DKIM_CANON_RELAXED,
                       DKIM_CANON_RELAXED, DKIM_SIGN_RSASHA256, -1, &status);
    if (!h.dkim || status != DKIM_STAT_OK)
        throw failure(QStringLiteral("Podpis DKIM nelze vytvořit (klíč DKIM/Klic %1): %2")
                          .arg(settings_.keyFile, QString::fromUtf8(dkim_getresultstr(status))));
    auto check = [&](DKIM_STAT s, const char* what) {
        if (s == DKIM_STAT_OK) return;
        const char* detail = dkim_geterror(h.dkim);
        throw failure(QStringLiteral("Podpis DKIM se nepodařil (%1): %2")
                          .arg(QString::fromLatin1(what),
                               QString::fromUtf8(detail ? detail : dkim_getresultstr(s))));
    };
    // The header block: each field with its folded lines, without its final CRLF.
    const QByteArray& head = message.head;
    // The header block is head[0, end + 2), the last field's CRLF included; the body starts at end
    // + 4.
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) throw failure(QStringLiteral("Podpis DKIM: zpráva nemá záhlaví."));
    qsizetype start = 0;
    // Splits the block into fields. A CRLF followed by a space or tab continues the field. For
    // "Subject: a\r\n b\r\nTo: x\r\n\r\n" the first CRLF (at 10) is followed by a blank, so the
    // search goes on to the CRLF at 14, and the field handed over is "Subject: a\r\n b" without
    // its closing CRLF.
    while (start < end + 2) {
        qsizetype next = head.indexOf("\r\n", start);
        while (next >= 0 && next + 2 < end + 2 && (head[next + 2] == ' ' || head[next + 2] == '\t'))
            next = head.indexOf("\r\n", next + 2);
        // The last field ends at the CRLF before the empty line, as does a head without one.
        if (next < 0 || next > end) next = end;
        QByteArray field = head.mid(start, next - start);
        check(dkim_header(h.dkim, reinterpret_cast<u_char*>(field.data()), size_t(field.size())),
              "záhlaví");
        start = next + 2;
    }
    check(dkim_eoh(h.dkim), "konec záhlaví");
    auto body = [&](const char* data, qsizetype size) {
        if (size > 0)
            check(
                dkim_body(h.dkim, reinterpret_cast<u_char*>(const_cast<char*>(data)), size_t(size)),
                "tělo");
    };
    // Body bytes that follow the empty line inside head itself.
    body(head.constData() + end + 4, head.size() - end - 4);
    bool first = true;
    // The first piece is skipped and only the later ones follow the tail of head, so these bytes
    // are not hashed twice.
    message.forEachPiece([&](const QByteArray& piece) {
        if (!std::exchange(first, false)) body(piece.constData(), piece.size());
    });
    check(dkim_eom(h.dkim, nullptr), "konec zprávy");
    u_char* signature = nullptr;
    size_t length = 0;
    // The length of the prefix tells the library how much of the first line is already used, so
    // its folding counts "DKIM-Signature: ".
    check(dkim_getsighdr_d(h.dkim, std::strlen("DKIM-Signature: "), &signature, &length),
          "záhlaví podpisu");
    return "DKIM-Signature: " +
           QByteArray(reinterpret_cast<const char*>(signature), qsizetype(length)) + "\r\n";
}

// Sets Unreadable when the file cannot be opened. It sets NotRsa when the PEM cannot be parsed
// (with OpenSSL's reason) or the key is not RSA (with the key type's short name). Otherwise it
// sets the key's length in bits.
DkimKeyCheck checkDkimKey(const QString& keyFile) {
    DkimKeyCheck check;
    QFile file(keyFile);
    if (!file.open(QIODevice::ReadOnly)) {
        check.fault = DkimKeyCheck::Fault::Unreadable;
        check.technical = keyFile + ": " + file.errorString();
        return check;
    }
    const QByteArray pem = file.readAll();
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.constData(), int(pem.size())), &BIO_free);
    // Empties OpenSSL's error queue, so ERR_get_error below reports this parse and not an older
    // failure.
    ERR_clear_error();
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr,
        &EVP_PKEY_free);
    if (!key) {
        char reason[256] = {};
        ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
        check.fault = DkimKeyCheck::Fault::NotRsa;
        check.technical = keyFile + ": " + QString::fromUtf8(reason);
        return check;
    }
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
        check.fault = DkimKeyCheck::Fault::NotRsa;
        check.technical =
            keyFile + ": " + QString::fromUtf8(OBJ_nid2sn(EVP_PKEY_get_base_id(key.get())));
        return check;
    }
    check.bits = EVP_PKEY_get_bits(key.get());
    return check;
}

}  // namespace mailer
