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
    using Code = int;
    using Count = qlonglong;
    using Text = QString;
    // One field per key of EMAILING_RESULT_KEYS: kod, beh, celkem, odeslano, odmitnuto,
    // neplatne, nejiste, potlaceno, vraceno, neodeslano, nejisteAdresy, zprava, pricina;
    // all 0 or empty at first (kod: kExitAllSent).
#define EMAILING_RESULT_FIELD(field, name, kind) kind field = kind();
    EMAILING_RESULT_KEYS(EMAILING_RESULT_FIELD)
#undef EMAILING_RESULT_FIELD
    static_assert(kExitAllSent == 0);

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
