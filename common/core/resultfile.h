#pragma once
// vysledek.ini: what one run of the mailer did, section [Vysledek]. The mailer writes it
// after every run, the window program reads it; both (and the tests' stand-in mailer)
// do so only through this type, whose keys and their order are those of
// mailercontract.h.
#include <QString>
#include <optional>

#include "mailercontract.h"

namespace contract {

struct ResultFile {
    int kod = kExitAllSent;  // the exit code
    QString beh;             // result::control or result::campaign
    qlonglong celkem = 0;
    qlonglong odeslano = 0;
    qlonglong odmitnuto = 0;
    qlonglong neplatne = 0;
    qlonglong nejiste = 0;
    qlonglong potlaceno = 0;
    qlonglong vraceno = 0;  // the campaign's messages reported back as not delivered
    qlonglong neodeslano = 0;
    QString nejisteAdresy;  // the first uncertain addresses, ", " between them
    QString zprava;         // the mailer's own words of what stopped or spoiled the run
    QString pricina;        // causeKey() of what stopped or spoiled it; empty: nothing

    // The cause Pricina names; nothing when it names none this build knows.
    std::optional<Cause> cause() const { return causeFromKey(pricina); }

    // The file at path; nothing when there is none. A missing key reads as empty, a
    // missing, unreadable or negative count as 0 (Kod as -1); Zprava and Pricina are
    // trimmed.
    static std::optional<ResultFile> read(const QString& path);
    // Every key, in the contract's order, in one write of the file at path (a new file
    // is Windows-1250 with CR LF line ends); control characters in the texts are written
    // as blanks, so that each value stays one line. Throws WriteError.
    void write(const QString& path) const;
};

}  // namespace contract
