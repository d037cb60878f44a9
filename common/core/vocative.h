#pragma once
// The formal Czech greeting of a guest by the name of the recipient's row: "Vážený pane
// Nováku" (the surname in the vocative), "Vážená paní Konečná" (a woman's surname as it
// is). The name is "first name surname", now and then with academic titles before or
// after it, in any letter case; the greeting leaves the titles out and writes the
// surname with a capital first letter.
//
// The gender comes from the surname (-ová, -á: a woman; -ý: a man) and otherwise from the
// first name (a table of common Czech and Slovak first names, then its ending). Where the
// program cannot tell (no name, one word, a first name it does not know or one used by
// both men and women, a surname that looks foreign or does not decline by the Czech
// rules, a company, a couple), the greeting is not sure and the caller uses the greeting
// of the mailing instead: a wrong "Vážený pane" offends more than a plain "Dobrý den".
// A greeting whose gender only the ending of a first name the table does not know gave
// (the surname does not tell it: "Drahoslav Holub") is sure enough to be used, but
// flagged as guessed, so that the window program's preview lists it for a check beside
// the unsure ones.
#include <QString>

namespace mailer {

// Why a name has no sure greeting.
enum class GreetingDoubt {
    None,
    NoName,              // empty, blanks or titles only
    OneWord,             // a first name or a surname alone
    NotAPerson,          // digits, signs or a company form (s.r.o., a.s.)
    SeveralPeople,       // "Jan a Jana Novákovi", "rodina Novákova", "&"
    UnknownFirstName,    // a first name the table does not know, gender not in the surname
    AmbiguousFirstName,  // Nikola, Saša, Míla…: men and women alike
    GenderConflict,      // a man's first name with a woman's surname, or the other way
    Foreign,             // letters or spellings the Czech declension does not know
};

struct Greeting {
    QString text;  // "Vážený pane Nováku", "Vážená paní Konečná"; empty when not sure
    GreetingDoubt doubt = GreetingDoubt::None;
    // Sure, but the gender comes from the ending of a first name the table does not know
    // ("Drahoslav Holub"): the surname does not tell it.
    bool guessed = false;
    bool sure() const { return doubt == GreetingDoubt::None; }
    // Worth a look by the staff: not sure, or guessed.
    bool needsCheck() const { return !sure() || guessed; }
    // Why it needs a check, in Czech for the user; empty when it does not.
    QString reason() const;
};

enum class Gender { Unknown, Male, Female, Ambiguous };

// Where the names the gender is read from come from: Czech and Slovak ones only (the Czech
// greeting), or also common German, Polish and English ones and Polish surname endings
// (the greetings in those languages).
enum class NameOrigin { Czech, Any };

// The person behind a name, as far as the greeting needs it: the gender and the surname
// (lower case, titles left out); `doubt` says why the gender is not sure.
struct Person {
    Gender gender = Gender::Unknown;
    QString surname;
    GreetingDoubt doubt = GreetingDoubt::None;
    bool guessed = false;  // the gender from the ending of an unknown first name
};
Person personOf(const QString& name, NameOrigin origin);

// "novák", "NOVÁK" → "Novák"; each part of a double surname.
QString capitalisedSurname(const QString& lower);

// The greeting of the person named `name` (the row's jmeno column).
Greeting greetingFor(const QString& name);

// Why the greeting is not sure, in Czech for the user ("neznámé křestní jméno"); empty
// for GreetingDoubt::None.
QString doubtText(GreetingDoubt doubt);

}  // namespace mailer
