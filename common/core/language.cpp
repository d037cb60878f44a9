/*
 * Gives each Language its code, its own name and its neutral greeting from one static table, and
 * builds the formal greetings of the non-Czech languages from the gender and surname that personOf
 * finds in the name. LanguageMap holds nationality-to-language pairs plus one catch-all language
 * for "*". add and languageOf both pass the nationality through nationalityKey, so " sk" and "SK"
 * are the same key. fromSettings fills a map through languageOfCode and add, skipping codes it
 * does not know.
 */
#include "language.h"

#include "mailercontract.h"
#include "profile.h"

namespace mailer {

namespace {

struct LanguageText {
    Language language;
    const char16_t* code;
    const char16_t* name;
    const char16_t* neutral;
};

constexpr LanguageText kTexts[] = {
    {Language::Czech, u"cs", u"Čeština", u"Dobrý den"},
    {Language::Slovak, u"sk", u"Slovenčina", u"Dobrý deň"},
    {Language::German, u"de", u"Deutsch", u"Guten Tag"},
    {Language::Polish, u"pl", u"Polski", u"Dzień dobry"},
    {Language::English, u"en", u"English", u"Dear guest"},
};

const LanguageText& textOf(Language language) {
    for (const LanguageText& t : kTexts)
        if (t.language == language) return t;
    // Reached only for a value missing from kTexts; the first row, Czech, is the fallback.
    return kTexts[0];
}

QString nationalityKey(const QString& nationality) {
    return nationality.trimmed().toUpper();
}

}  // namespace

QString languageCode(Language language) {
    return QString::fromUtf16(textOf(language).code);
}

std::optional<Language> languageOfCode(const QString& code) {
    // Normalised first, so " DE " finds German.
    const QString wanted = code.trimmed().toLower();
    for (const LanguageText& t : kTexts)
        if (wanted == QStringView(t.code)) return t.language;
    return std::nullopt;
}

QString languageName(Language language) {
    return QString::fromUtf16(textOf(language).name);
}

QString neutralGreeting(Language language) {
    return QString::fromUtf16(textOf(language).neutral);
}

Greeting greetingIn(Language language, const QString& name) {
    // Czech is handed over whole, so the switch below never sets its text.
    if (language == Language::Czech) return greetingFor(name);
    Greeting g;
    const Person p = personOf(name, NameOrigin::Any);
    g.guessed = p.guessed;
    g.doubt = p.doubt;
    // An unsure result goes back with its text left empty and the doubt copied from the person.
    if (!g.sure()) return g;
    const bool woman = p.gender == Gender::Female;
    const QString surname = capitalisedSurname(p.surname);
    switch (language) {
        // Listed only so that the switch names every Language value.
        case Language::Czech:
            break;
        case Language::Slovak:
            g.text = (woman ? QStringLiteral("Vážená pani ") : QStringLiteral("Vážený pán ")) +
                     surname;
            break;
        case Language::German:
            g.text = (woman ? QStringLiteral("Sehr geehrte Frau ")
                            : QStringLiteral("Sehr geehrter Herr ")) +
                     surname;
            break;
        case Language::Polish:
            // The Polish formal greeting names no one: "Szanowny Panie Kowalski" is wrong.
            g.text = woman ? QStringLiteral("Szanowna Pani") : QStringLiteral("Szanowny Panie");
            break;
        case Language::English:
            g.text = (woman ? QStringLiteral("Dear Ms ") : QStringLiteral("Dear Mr ")) + surname;
            break;
    }
    return g;
}

LanguageMap LanguageMap::defaults() {
    LanguageMap m;
    m.add(QStringLiteral("SK"), Language::Slovak);
    m.add(QStringLiteral("D"), Language::German);
    m.add(QStringLiteral("A"), Language::German);
    m.add(QStringLiteral("CH"), Language::German);
    m.add(QStringLiteral("PL"), Language::Polish);
    m.add(QStringLiteral("ČR"), Language::Czech);
    m.add(QStringLiteral("CZ"), Language::Czech);
    // Goes through add, which stores "*" in others_ rather than in entries_.
    m.add(QStringLiteral("*"), Language::English);
    return m;
}

std::optional<LanguageMap> LanguageMap::fromSettings(const QString& path) {
    const auto section = profile::readSection(path, contract::language::section);
    if (!section) return std::nullopt;
    LanguageMap m;
    // A section entry whose code languageOfCode rejects is dropped without notice.
    for (const auto& [nationality, code] : *section)
        if (const auto language = languageOfCode(code)) m.add(nationality, *language);
    // A section without a usable entry is as none: it would leave every guest out.
    if (m.entries_.isEmpty() && !m.others_) return std::nullopt;
    return m;
}

void LanguageMap::add(const QString& nationality, Language language) {
    const QString key = nationalityKey(nationality);
    // A blank nationality is ignored rather than stored under an empty key.
    if (key.isEmpty()) return;
    // "*" is kept apart, so entries() never lists it and it matches only as the fallback.
    if (key == u'*') {
        others_ = language;
        return;
    }
    // A repeated nationality overwrites the language and keeps its first position; add("sk",
    // Slovak) then add(" SK ", Czech) leaves one entry, "SK" → Czech.
    for (auto& entry : entries_)
        if (entry.first == key) {
            entry.second = language;
            return;
        }
    entries_.append({key, language});
}

std::optional<Language> LanguageMap::languageOf(const QString& nationality) const {
    const QString key = nationalityKey(nationality);
    for (const auto& [n, language] : entries_)
        if (n == key) return language;
    // An unnamed nationality gets others_, which is empty when the map has no "*".
    return others_;
}

}  // namespace mailer
