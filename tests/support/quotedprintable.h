#pragma once
// Quoted-printable read back, for the tests' own reading of the messages the mailer
// writes (independent of the mailer's reader): soft line breaks ("=" before CR LF or
// LF) removed, "=XX" turned into its byte.
#include <QByteArray>

inline QByteArray decodeQuotedPrintable(const QByteArray& in) {
    QByteArray out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] != '=') {
            out += in[i];
        } else if (in.mid(i + 1, 2) == "\r\n") {
            i += 2;
        } else if (in.mid(i + 1, 1) == "\n") {
            i += 1;
        } else {
            out += QByteArray::fromHex(in.mid(i + 1, 2));
            i += 2;
        }
    }
    return out;
}
