#pragma once
// The languages a guest gets the campaign e-mail in, and each one's greeting {osloveni}:
// Czech as vocative.h makes it, and the formal greetings of Slovak, German, Polish and
// English by the gender and the surname of the row's name. Where the name does not tell
// the gender for sure, the greeting is not sure and the caller uses the language's own
// neutral greeting ("Dobrý deň", "Guten Tag", …, or what the mailing sets for it).
//
// Which language a guest speaks comes from the nationality of his stays (hotel.narod:
// "ČR", "SK", "D", "A", "PL", …) through a table of the settings, LanguageMap.
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

#include "vocative.h"

namespace mailer {

enum class Language { Czech, Slovak, German, Polish, English };

// Every language, Czech (the default) first.
inline constexpr Language kLanguages[] = {Language::Czech, Language::Slovak, Language::German,
                                          Language::Polish, Language::English};

// "cs", "sk", "de", "pl", "en": how the settings, the files and the table emladr_jazyk
// name it.
QString languageCode(Language language);
// The language of a code, without regard to letter case and surrounding blanks; none for
// an unknown code.
std::optional<Language> languageOfCode(const QString& code);
// The language's name in itself, as a user picks it: "Čeština", "Slovenčina", "Deutsch",
// "Polski", "English".
QString languageName(Language language);
// The greeting where the name does not tell a sure one: "Dobrý den", "Dobrý deň",
// "Guten Tag", "Dzień dobry", "Dear guest".
QString neutralGreeting(Language language);

// The formal greeting of the person named `name` in the language: Czech as greetingFor();
// Slovak "Vážený pán Novák" / "Vážená pani Nováková" (the surname as it is), German "Sehr
// geehrter Herr Müller" / "Sehr geehrte Frau Müller", Polish "Szanowny Panie" /
// "Szanowna Pani", English "Dear Mr Smith" / "Dear Ms Smith". Not sure (empty text, the
// doubt) where the gender is not; the surname needs no declension but Czech's.
Greeting greetingIn(Language language, const QString& name);

// Nationality (hotel.narod) → language. The keys are compared in upper case without
// surrounding blanks; "*" stands for every nationality the table does not name.
class LanguageMap {
public:
    // SK=sk, D=de, A=de, CH=de, PL=pl, ČR=cs, CZ=cs, *=en.
    static LanguageMap defaults();
    // The section [Jazyky] of a settings file (Windows-1250, as the program's settings are
    // written); nothing when the file has no such section or it names no language this
    // program knows. Entries with an unknown language are left out.
    static std::optional<LanguageMap> fromSettings(const QString& path);

    void add(const QString& nationality, Language language);
    // The language of a nationality; none when neither it nor "*" is in the table.
    std::optional<Language> languageOf(const QString& nationality) const;
    // The nationalities named (upper case, "*" left out) with their languages, in their
    // order.
    const QList<std::pair<QString, Language>>& entries() const { return entries_; }
    // Whether "*" is in the table, and its language.
    std::optional<Language> others() const { return others_; }

private:
    QList<std::pair<QString, Language>> entries_;
    std::optional<Language> others_;
};

}  // namespace mailer
