/*
 * Reads the attachment files, types them by their bytes and writes each one's MIME part headers.
 * readAttachments walks the paths in order and adds each file's size to a running total before
 * reading it. It stops at the first file that pushes the total past the limit and throws for size
 * only after the loop. A missing, unreadable or unrecognised file throws at once.
 * attachmentHeaders writes Content-Type with an ASCII name from asciiFileName and
 * Content-Disposition with the exact name, percent-encoded in pieces when it is not plain.
 */
#include "attachment.h"

#include <QFile>
#include <QFileInfo>

#include "headertext.h"
#include "mailercontract.h"

namespace mailer {

namespace {

// A parameter value's byte as RFC 2231 may leave it (attribute-char): letters, digits and
// the few marks that are no tspecials; anything else is written %XX.
bool plainParameterByte(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return c == '!' || c == '#' || c == '$' || c == '&' || c == '+' || c == '-' || c == '.' ||
           c == '^' || c == '_' || c == '`' || c == '|' || c == '~';
}

// The UTF-8 bytes of a name percent-encoded, as pieces that are never cut inside a %XX or
// inside one character's bytes, each at most `width` characters long.
std::vector<std::string> percentEncodedPieces(const QByteArray& utf8, size_t width) {
    // Starts with one empty piece, so an empty name yields a single empty piece. A character's
    // bytes are encoded whole before the width check, so "é" is added as "%C3%A9", six characters
    // that are never split between pieces.
    std::vector<std::string> pieces(1);
    static const char hex[] = "0123456789ABCDEF";
    for (qsizetype i = 0; i < utf8.size();) {
        // One character: its lead byte and continuation bytes together.
        qsizetype end = i + 1;
        while (end < utf8.size() && (uchar(utf8[end]) & 0xC0) == 0x80) ++end;
        std::string piece;
        for (qsizetype j = i; j < end; ++j) {
            const auto c = static_cast<unsigned char>(utf8[j]);
            if (plainParameterByte(c)) {
                piece += char(c);
            } else {
                piece += '%';
                piece += hex[c >> 4];
                piece += hex[c & 15];
            }
        }
        // A new piece begins when this character would push the current one past width, so a piece
        // closes early rather than cutting a character.
        if (pieces.back().size() + piece.size() > width) pieces.emplace_back();
        pieces.back() += piece;
        i = end;
    }
    return pieces;
}

QString fileNameOf(const QString& path) {
    return QFileInfo(path).fileName();
}

}  // namespace

QByteArray attachmentType(const QByteArray& data) {
    return contract::attachment::typeOf(data);
}

std::vector<Attachment> readAttachments(const QStringList& paths) {
    std::vector<Attachment> out;
    qint64 total = 0;
    for (const QString& path : paths) {
        const QString name = fileNameOf(path);
        QFile file(path);
        const QFileInfo info(path);
        if (!info.isFile() || !file.open(QIODevice::ReadOnly))
            throw AttachmentError("Přílohu " + name + " nelze přečíst (" + path + "): " +
                                  (!info.exists()   ? QStringLiteral("soubor neexistuje")
                                   : !info.isFile() ? QStringLiteral("není to soubor")
                                                    : file.errorString()) +
                                  "; nic nebylo odesláno.");
        // The size first: a file far too large is not read whole to be refused.
        total += file.size();
        // Breaking here skips readAll for the file that crossed the limit and for every later one.
        // The check after the loop then throws with a total that includes that file's size but not
        // the sizes of later files.
        if (total > contract::attachment::limitBytes) break;
        Attachment a;
        a.path = path;
        a.name = name;
        a.data = file.readAll();
        // The device's error state is checked after readAll, so a failed read is reported instead
        // of being sent as whatever bytes arrived.
        if (file.error() != QFileDevice::NoError)
            throw AttachmentError("Přílohu " + name + " nelze přečíst (" + path +
                                  "): " + file.errorString() + "; nic nebylo odesláno.");
        a.type = attachmentType(a.data);
        // An empty type means contract::attachment::typeOf did not recognise the bytes as PDF,
        // JPEG or PNG.
        if (a.type.isEmpty())
            throw AttachmentError("Příloha " + name + " (" + path +
                                  ") není soubor PDF, JPG ani PNG (e-mail může nést jen tyto "
                                  "přílohy); nic nebylo odesláno.");
        out.push_back(std::move(a));
    }
    if (total > contract::attachment::limitBytes)
        throw AttachmentError(
            QString("Přílohy mají celkem %1, víc než povolených %2: e-mail by mnoho schránek "
                    "odmítlo. Odeberte některou přílohu nebo ji zmenšete; nic nebylo odesláno.")
                .arg(contract::attachment::sizeText(total),
                     contract::attachment::sizeText(contract::attachment::limitBytes)));
    return out;
}

QString attachmentSizeWarning(const std::vector<Attachment>& attachments) {
    qint64 total = 0;
    // Sums the bytes actually read; a total exactly equal to warningBytes still gives no warning.
    for (const Attachment& a : attachments) total += a.data.size();
    if (total <= contract::attachment::warningBytes) return {};
    return QString(
               "přílohy mají celkem %1, víc než %2: některé schránky hostů tak velký e-mail "
               "odmítnou.")
        .arg(contract::attachment::sizeText(total),
             contract::attachment::sizeText(contract::attachment::warningBytes));
}

std::string asciiFileName(const QString& name) {
    std::string out;
    // Decomposition form D splits an accented letter into its base letter and combining marks, and
    // the marks are skipped: "Ceník – léto.pdf" becomes "Cenik - leto.pdf".
    for (QChar c : name.normalized(QString::NormalizationForm_D)) {
        if (c.isMark()) continue;
        const char16_t u = c.unicode();
        if (u == 0x2013 || u == 0x2014) {  // dashes
            out += '-';
            continue;
        }
        out += (u >= 0x20 && u < 0x7f && u != '"' && u != '\\') ? char(u) : '_';
    }
    // An empty name, or one made only of marks, would otherwise give name="" in the header.
    if (out.empty()) out = "priloha";
    return out;
}

std::string attachmentHeaders(const Attachment& a) {
    std::string out = "Content-Type: " + a.type.toStdString();
    // The ASCII name for programs that read only Content-Type's; cut so that its line
    // stays within 78 characters.
    std::string ascii = asciiFileName(a.name);
    constexpr size_t kAsciiMax = 60;
    // Keeps the first 52 and the last 8 characters so the extension survives: a 70-character name
    // becomes 60, and the line " name=\"…\"" is then 7 + 60 + 1 = 68 characters.
    if (ascii.size() > kAsciiMax)
        ascii = ascii.substr(0, kAsciiMax - 8) + ascii.substr(ascii.size() - 8);
    out += ";\r\n name=\"" + ascii + "\"\r\n";
    out += "Content-Transfer-Encoding: base64\r\n";
    out += "Content-Disposition: attachment;\r\n";
    const QByteArray utf8 = a.name.toUtf8();
    bool plain = !utf8.isEmpty();
    for (char c : utf8) plain = plain && plainParameterByte(uchar(c));
    // A plain name of at most 64 bytes fits as " filename=\"…\"" in 11 + 64 + 1 = 76 characters; a
    // blank, a byte beyond ASCII or an empty name takes the RFC 2231 form instead.
    if (plain && utf8.size() <= 64) {
        out += " filename=\"" + utf8.toStdString() + "\"\r\n";
        return out;
    }
    // " filename*NN*=UTF-8''" leaves at least 56 characters of the 78 for the name.
    const std::vector<std::string> pieces = percentEncodedPieces(utf8, 56);
    // One piece fits after " filename*=UTF-8''" in 18 + 56 = 74 characters. Longer names get
    // numbered pieces from 0, and only the first carries the charset. Every piece but the last
    // ends in ";", so even with a two-digit index a line stays within 21 + 56 + 1 = 78.
    if (pieces.size() == 1) {
        out += " filename*=UTF-8''" + pieces.front() + "\r\n";
        return out;
    }
    for (size_t i = 0; i < pieces.size(); ++i) {
        out += " filename*" + std::to_string(i) + "*=" + (i == 0 ? "UTF-8''" : "") + pieces[i] +
               (i + 1 < pieces.size() ? ";" : "") + "\r\n";
    }
    return out;
}

}  // namespace mailer
