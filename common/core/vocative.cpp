#include "vocative.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <initializer_list>
#include <optional>

namespace mailer {

namespace {

// Lower case without diacritics: how the tables are looked up, so that "JIRI" and "Jiří"
// are one name.
QString plain(const QString& word) {
    const QString decomposed = word.toLower().normalized(QString::NormalizationForm_D);
    QString out;
    out.reserve(decomposed.size());
    for (QChar c : decomposed)
        if (c.category() != QChar::Mark_NonSpacing) out += c;
    return out;
}

QSet<QString> plainSet(std::initializer_list<const char16_t*> words) {
    QSet<QString> out;
    for (const char16_t* w : words) out.insert(plain(QString::fromUtf16(w)));
    return out;
}

// Common Czech and Slovak first names by gender, and those that men and women bear
// alike. Names ending in -a are women's unless listed as men's or both.
const QHash<QString, Gender>& firstNames() {
    static const QHash<QString, Gender> table = [] {
        QHash<QString, Gender> t;
        const auto add = [&t](Gender g, std::initializer_list<const char16_t*> names) {
            for (const QString& n : plainSet(names)) t.insert(n, g);
        };
        add(Gender::Male,
            {u"Adam", u"Albert", u"Aleš", u"Alois", u"Antonín", u"Arnošt", u"Bedřich", u"Bohdan",
             u"Bohumil", u"Bohumír", u"Bohuslav", u"Boris", u"Bořek", u"Bořivoj", u"Břetislav",
             u"Ctibor", u"Dalibor", u"Daniel", u"David", u"Denis", u"Dominik", u"Dušan", u"Eduard",
             u"Emil", u"Erik", u"Evžen", u"Filip", u"František", u"Hubert", u"Hynek", u"Igor",
             u"Ivan", u"Ivo", u"Jakub", u"Jan", u"Ján", u"Jaromír", u"Jaroslav", u"Jindřich",
             u"Jiří", u"Josef", u"Jozef", u"Juraj", u"Kamil", u"Karel", u"Kryštof", u"Ladislav",
             u"Leoš", u"Libor", u"Lubomír", u"Luboš", u"Luděk", u"Ludvík", u"Lukáš", u"Marcel",
             u"Marek", u"Marian", u"Martin", u"Matěj", u"Matouš", u"Matyáš", u"Michal", u"Mikuláš",
             u"Milan", u"Miloslav", u"Miloš", u"Miroslav", u"Norbert", u"Oldřich", u"Ondřej",
             u"Oskar", u"Otakar", u"Patrik", u"Pavel", u"Peter", u"Petr", u"Přemysl", u"Radek",
             u"Radim", u"Radomír", u"Radovan", u"René", u"Richard", u"Robert", u"Roman",
             u"Rostislav", u"Rudolf", u"Samuel", u"Sebastián", u"Silvestr", u"Stanislav",
             u"Svatopluk", u"Šimon", u"Štefan", u"Štěpán", u"Tadeáš", u"Tibor", u"Tomáš",
             u"Vácslav", u"Václav", u"Vavřinec", u"Viktor", u"Vilém", u"Vít", u"Vítězslav",
             u"Vladimír", u"Vladislav", u"Vlastimil", u"Vojtěch", u"Zbyněk", u"Zdeněk", u"Ľubomír",
             u"Ľudovít",
             // Men's names and nicknames ending in -a.
             u"Ota", u"Honza", u"Jirka", u"Kuba", u"Jarda", u"Franta", u"Pepa", u"Tonda", u"Olda",
             u"Ruda", u"Standa", u"Venca", u"Zdenda", u"Ilja", u"Luka", u"Jožka"});
        add(Gender::Female,
            {u"Adéla",     u"Alena",   u"Alice",    u"Alžběta",    u"Amálie",   u"Andrea",
             u"Aneta",     u"Anna",    u"Barbora",  u"Blanka",     u"Božena",   u"Dagmar",
             u"Dana",      u"Daniela", u"Denisa",   u"Drahomíra",  u"Eliška",   u"Ema",
             u"Emilie",    u"Ester",   u"Eva",      u"Gabriela",   u"Hana",     u"Helena",
             u"Irena",     u"Iva",     u"Ivana",    u"Iveta",      u"Jana",     u"Jarmila",
             u"Jaroslava", u"Jiřina",  u"Jitka",    u"Julie",      u"Karin",    u"Karolína",
             u"Kateřina",  u"Klára",   u"Kristýna", u"Lenka",      u"Libuše",   u"Lucie",
             u"Ludmila",   u"Marcela", u"Markéta",  u"Marie",      u"Marta",    u"Martina",
             u"Michaela",  u"Milada",  u"Milena",   u"Miloslava",  u"Miriam",   u"Miroslava",
             u"Monika",    u"Natálie", u"Nela",     u"Nikol",      u"Olga",     u"Pavla",
             u"Pavlína",   u"Petra",   u"Radka",    u"Renata",     u"Romana",   u"Rút",
             u"Simona",    u"Sofie",   u"Soňa",     u"Stanislava", u"Šárka",    u"Tereza",
             u"Terezie",   u"Valerie", u"Vendula",  u"Věra",       u"Veronika", u"Viktorie",
             u"Vladimíra", u"Vlasta",  u"Yvona",    u"Zdeňka",     u"Zuzana",   u"Žaneta"});
        // Vlasta is mostly a woman, but also the short form of Vlastimil.
        add(Gender::Ambiguous, {u"Nikola", u"Saša", u"Míla", u"Míra", u"Kája", u"Sláva", u"Vlasta",
                                u"Jindra", u"Alex", u"Robin", u"Toni", u"Nikita"});
        return t;
    }();
    return table;
}

// Endings of men's first names the table does not list (Drahoslav, Jaromil, Radovoj).
bool hasMensNameEnding(const QString& plainName) {
    for (const char* e : {"slav", "mir", "mil", "voj", "bor", "mysl"})
        if (plainName.endsWith(QLatin1String(e))) return true;
    return false;
}

Gender firstNameGender(const QString& name) {
    const QString p = plain(name);
    const auto it = firstNames().constFind(p);
    if (it != firstNames().constEnd()) return *it;
    if (hasMensNameEnding(p)) return Gender::Male;
    // Most names ending in -a are women's (the men's ones are in the table), and so are
    // those in -ie (Rozálie, Klaudie).
    if (p.endsWith(u'a') || p.endsWith(QLatin1String("ie"))) return Gender::Female;
    return Gender::Unknown;
}

Gender surnameGender(const QString& lower) {
    if (lower.endsWith(u'á')) return Gender::Female;  // -ová, -ská, -ná
    if (lower.endsWith(u'ý')) return Gender::Male;    // Černý, Veselý
    return Gender::Unknown;
}

// Common German, Austrian, Polish and English first names the Czech table does not know,
// for the greetings in those languages.
const QHash<QString, Gender>& foreignFirstNames() {
    static const QHash<QString, Gender> table = [] {
        QHash<QString, Gender> t;
        const auto add = [&t](Gender g, std::initializer_list<const char16_t*> names) {
            for (const QString& n : plainSet(names)) t.insert(n, g);
        };
        add(Gender::Male,
            {u"Andreas", u"Bernd",   u"Christian", u"Dieter",    u"Florian", u"Franz",
             u"Friedrich", u"Gerhard", u"Günter",  u"Hans",      u"Heinz",   u"Helmut",
             u"Jörg",    u"Jürgen",  u"Karl",      u"Klaus",     u"Kurt",    u"Lukas",
             u"Manfred", u"Markus",  u"Matthias",  u"Michael",   u"Stefan",  u"Thomas",
             u"Uwe",     u"Werner",  u"Wolfgang",  u"Johann",    u"Josef",   u"Andrzej",
             u"Grzegorz", u"Krzysztof", u"Łukasz", u"Marcin",    u"Mariusz", u"Paweł",
             u"Piotr",   u"Tomasz",  u"Wojciech",  u"Zbigniew",  u"Jacek",   u"Jerzy",
             u"Andrew",  u"Charles", u"George",    u"James",     u"John",    u"Mark",
             u"Paul",    u"Peter",   u"Steven",    u"William",   u"Jan"});
        add(Gender::Female,
            {u"Birgit",  u"Brigitte", u"Christa",  u"Claudia",   u"Elisabeth", u"Gabriele",
             u"Gisela",  u"Heike",   u"Ingrid",    u"Karin",     u"Katrin",    u"Renate",
             u"Sabine",  u"Susanne", u"Ursula",    u"Agnieszka", u"Beata",     u"Dorota",
             u"Ewa",     u"Joanna",  u"Katarzyna", u"Małgorzata", u"Magdalena", u"Elizabeth",
             u"Jennifer", u"Mary",   u"Sarah",     u"Susan",     u"Margaret",  u"Ruth"});
        return t;
    }();
    return table;
}

// Polish surnames tell the gender by their ending: -ska, -cka, -dzka a woman, -ski, -cki,
// -dzki a man.
Gender foreignSurnameGender(const QString& lower) {
    for (const char* e : {"ska", "cka", "dzka"})
        if (lower.endsWith(QLatin1String(e))) return Gender::Female;
    for (const char* e : {"ski", "cki", "dzki"})
        if (lower.endsWith(QLatin1String(e))) return Gender::Male;
    return Gender::Unknown;
}

// Academic titles and the like (lower case, dots left out) that stand before or after a
// name without their dots.
const QSet<QString>& titles() {
    static const QSet<QString> set{
        "ing",  "bc",     "bca",     "mgr",  "mgrart", "mudr",    "mvdr",  "mddr", "judr", "phdr",
        "rndr", "paeddr", "pharmdr", "thdr", "thd",    "thlic",   "thmgr", "rsdr", "icdr", "doc",
        "prof", "dr",     "phd",     "csc",  "drsc",   "dis",     "mba",   "mpa",  "msc",  "bsc",
        "ma",   "ba",     "llm",     "llb",  "arch",   "ingarch", "akad",  "mal",  "soch", "dipl",
        "st",   "ml",     "pan",     "pani", "sl",     "sr",      "jr"};
    return set;
}

bool isVowel(QChar c) {
    static const QString vowels = QStringLiteral("aáeéěiíoóuúůyýäô");
    return vowels.contains(c);
}

// The letters of Czech and Slovak names.
bool isNameLetter(QChar c) {
    static const QString extra = QStringLiteral("áčďéěíňóřšťúůýžäĺľôŕ");
    return (c >= u'a' && c <= u'z') || extra.contains(c);
}

// A stem that holds a syllable: a vowel, or a syllabic r or l after a consonant (Vlček).
bool hasSyllable(QStringView stem) {
    for (qsizetype i = 0; i < stem.size(); ++i) {
        if (isVowel(stem[i])) return true;
        if (i > 0 && (stem[i] == u'r' || stem[i] == u'l')) return true;
    }
    return false;
}

// A surname (lower case) that Czech declension does not know: letters and spellings of
// other languages, endings no Czech surname has.
bool looksForeign(const QString& lower) {
    for (QChar c : lower)
        if (!isNameLetter(c) && c != u'-') return true;
    for (const char* s : {"w", "q", "x", "th", "ph", "ck", "gh", "sh", "tz", "ee", "oo", "ae"})
        if (lower.contains(QLatin1String(s))) return true;
    // A vowel at the end other than those of Czech surnames (Svoboda, Nováková, Černý,
    // Krejčí, Janů): Rossi, Kennedy, Kato.
    const QChar last = lower.back();
    return isVowel(last) && !QStringLiteral("aáýíů").contains(last);
}

// Endings that only Czech surnames have (Nováková, Černý, Krejčí, Novák, Kubík, Marek,
// Vaněk, Němec, Kovář, Tesař, Beneš).
bool looksLikeSurname(const QString& lower) {
    if (lower.endsWith(u'á') || lower.endsWith(u'ý') || lower.endsWith(u'í')) return true;
    for (const char16_t* e : {u"ák", u"ík", u"ek", u"ěk", u"ec", u"ář", u"ař", u"íř", u"eš"})
        if (lower.endsWith(QStringView(e))) return true;
    return false;
}

// Surnames whose -el or -ec keeps its e (Mendel → Mendele, Kadlec → Kadleci).
const QSet<QString>& fixedE() {
    static const QSet<QString> set =
        plainSet({u"Mendel", u"Vogel", u"Engel", u"Hegel", u"Nagel", u"Michel", u"Seidel",
                  u"Hendel", u"Kadlec", u"Lorenc"});
    return set;
}

// A man's surname (lower case, Czech letters, one word) in the vocative; nothing when
// the declension is not sure.
std::optional<QString> vocative(const QString& s) {
    if (s.size() < 2) return std::nullopt;
    const QChar last = s.back();
    // Adjectival and indeclinable: Černý, Krejčí, Janů.
    if (last == u'ý' || last == u'í' || last == u'ů') return s;
    // Svoboda → Svobodo; Kafka → Kafko.
    if (last == u'a') {
        if (isVowel(s[s.size() - 2])) return std::nullopt;
        return s.left(s.size() - 1) + u'o';
    }
    if (isVowel(last)) return std::nullopt;
    const QString stem = s.left(s.size() - 2);
    const bool fixed = fixedE().contains(plain(s));
    // -ek with the movable e: Marek → Marku, Hájek → Hájku; after d, t, n the ě leaves
    // its softness: Vaněk → Vaňku.
    if (s.endsWith(QLatin1String("ek")) && hasSyllable(stem) && !isVowel(stem.back()))
        return stem + QStringLiteral("ku");
    if (s.endsWith(QStringLiteral("ěk")) && hasSyllable(stem)) {
        QString soft = stem;
        const qsizetype i = soft.size() - 1;
        if (soft[i] == u'n')
            soft[i] = u'ň';
        else if (soft[i] == u'd')
            soft[i] = u'ď';
        else if (soft[i] == u't')
            soft[i] = u'ť';
        return soft + QStringLiteral("ku");
    }
    // -ec with the movable e: Němec → Němče, Moravec → Moravče (but Kadlec → Kadleci).
    if (s.endsWith(QLatin1String("ec")) && !fixed && hasSyllable(stem) && !isVowel(stem.back()))
        return stem + QStringLiteral("če");
    // -el: Havel → Havle, Pavel → Pavle; Daniel → Danieli; Mendel → Mendele.
    if (s.endsWith(QLatin1String("el"))) {
        if (stem.endsWith(u'i') || stem.endsWith(u'u')) return s + u'i';
        if (!fixed && hasSyllable(stem) && !isVowel(stem.back()))
            return stem + QStringLiteral("le");
        return s + u'e';
    }
    // -r after a consonant: Petr → Petře; after a vowel: Bauer → Bauere.
    if (last == u'r') {
        if (isVowel(s[s.size() - 2])) return s + u'e';
        return s.left(s.size() - 1) + QStringLiteral("ře");
    }
    // Velars: Novák → Nováku, Vlach → Vlachu, Roh → Rohu.
    if (last == u'k' || last == u'h' || last == u'g') return s + u'u';
    // Soft consonants: Beneš → Beneši, Kovář → Kováři, Zajíc → Zajíci, Mráz → Mrázi.
    if (QStringLiteral("šžčřcjz").contains(last)) return s + u'i';
    if (last == u'ť') return s.left(s.size() - 1) + QStringLiteral("ti");
    if (last == u'ď') return s.left(s.size() - 1) + QStringLiteral("di");
    if (last == u'ň') return s.left(s.size() - 1) + QStringLiteral("ni");
    // Hard consonants: Holub → Holube, Král → Krále, Kubát → Kubáte.
    if (QStringLiteral("bdfmnptvl").contains(last)) return s + u'e';
    // -s goes either way (Kos → Kose, Klaus → Klausi): not sure.
    return std::nullopt;
}

// "NOVÁK", "novák" → "Novák"; each part of a double surname.
QString capitalised(const QString& lower) {
    QStringList parts = lower.split(u'-');
    for (QString& p : parts)
        if (!p.isEmpty()) p[0] = p[0].toUpper();
    return parts.join(u'-');
}

// The words of a name without its titles, initials and dots; nothing when the text is
// not one person's name (the doubt says why).
struct Words {
    QStringList words;
    GreetingDoubt doubt = GreetingDoubt::None;
};

QStringList tokens(const QString& part) {
    QString spaced = part;
    spaced.replace(u'.', QStringLiteral(". "));
    QStringList out;
    for (const QString& t : spaced.split(u' ', Qt::SkipEmptyParts)) {
        if (t.endsWith(u'.')) continue;  // a title or an initial with its dot
        const QString lower = t.toLower();
        if (titles().contains(plain(lower))) continue;
        if (t.size() == 1) continue;  // an initial without its dot
        out << t;
    }
    return out;
}

Words wordsOf(const QString& name) {
    Words w;
    QString text = name;
    for (QChar& c : text)
        if (c.isSpace()) c = u' ';
    text = text.simplified();
    if (text.isEmpty()) {
        w.doubt = GreetingDoubt::NoName;
        return w;
    }
    const QString lower = text.toLower();
    if (text.contains(u'&') || text.contains(u'+')) {
        w.doubt = GreetingDoubt::SeveralPeople;
        return w;
    }
    for (QChar c : text) {
        if (c.isLetter() || c == u' ' || c == u'.' || c == u',' || c == u'-' || c == u'\'' ||
            c == u'\u2019')
            continue;
        w.doubt = GreetingDoubt::NotAPerson;
        return w;
    }
    QString compact = lower;
    compact.remove(u' ');
    for (const char* form : {"s.r.o", "spol.", "a.s.", "v.o.s", "k.s.", "o.p.s", "z.s."}) {
        if (compact.contains(QLatin1String(form))) {
            w.doubt = GreetingDoubt::NotAPerson;
            return w;
        }
    }
    for (const QString& t : lower.split(u' ')) {
        if (t == u"a" || plain(t) == u"rodina" || plain(t) == u"manzele" ||
            plain(t) == u"manzelia") {
            w.doubt = GreetingDoubt::SeveralPeople;
            return w;
        }
    }
    // After a comma: titles ("Jan Novák, Ph.D."), or the first name of "Novák, Jan".
    const QStringList parts = text.split(u',');
    w.words = tokens(parts[0]);
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QStringList more = tokens(parts[i]);
        if (more.isEmpty()) continue;
        if (i == 1 && w.words.size() == 1 && more.size() == 1) {
            w.words.prepend(more.first());
            continue;
        }
        w.words.clear();
        w.doubt = GreetingDoubt::NotAPerson;
        return w;
    }
    if (w.words.isEmpty())
        w.doubt = GreetingDoubt::NoName;
    else if (w.words.size() == 1)
        w.doubt = GreetingDoubt::OneWord;
    return w;
}

}  // namespace

Person personOf(const QString& name, NameOrigin origin) {
    Person p;
    Words w = wordsOf(name);
    if (w.doubt != GreetingDoubt::None) {
        p.doubt = w.doubt;
        return p;
    }
    QString first = w.words.first();
    QString surname = w.words.last().toLower();
    // "Novák Jan": the surname first, when the first word is no first name the table
    // knows, the last one is, and the first has an ending of Czech surnames. Otherwise
    // the order is not sure: "Svoboda Jan" would greet a woman named Jan.
    if (w.words.size() == 2 && !firstNames().contains(plain(first)) &&
        firstNames().contains(plain(surname)) && !hasMensNameEnding(plain(first))) {
        const QString firstLower = first.toLower();
        if (!looksLikeSurname(firstLower)) {
            p.doubt = GreetingDoubt::UnknownFirstName;
            return p;
        }
        first = w.words.last();
        surname = firstLower;
    }
    surname.replace(u'\u2019', u'\'');
    p.surname = surname;
    Gender bySurname = surnameGender(surname);
    Gender byFirstName = firstNameGender(first);
    bool firmFirstName = firstNames().contains(plain(first));
    if (origin == NameOrigin::Any) {
        // Polish surnames: -ska, -cka a woman, -ski, -cki a man.
        if (bySurname == Gender::Unknown) bySurname = foreignSurnameGender(surname);
        if (!firmFirstName) {
            const auto it = foreignFirstNames().constFind(plain(first));
            if (it != foreignFirstNames().constEnd()) {
                byFirstName = *it;
                firmFirstName = true;
            }
        }
    }
    Gender gender = bySurname;
    if (bySurname == Gender::Unknown) {
        gender = byFirstName;
        // A first name the table does not know, its gender read from its ending.
        p.guessed = !firmFirstName;
    } else if (firmFirstName && byFirstName != Gender::Ambiguous && byFirstName != bySurname) {
        p.doubt = GreetingDoubt::GenderConflict;
        return p;
    }
    if (gender == Gender::Unknown) {
        p.doubt = GreetingDoubt::UnknownFirstName;
        return p;
    }
    if (gender == Gender::Ambiguous) {
        p.doubt = GreetingDoubt::AmbiguousFirstName;
        return p;
    }
    p.gender = gender;
    return p;
}

QString capitalisedSurname(const QString& lower) {
    return capitalised(lower);
}

Greeting greetingFor(const QString& name) {
    Greeting g;
    const Person p = personOf(name, NameOrigin::Czech);
    g.guessed = p.guessed;
    if (p.doubt != GreetingDoubt::None) {
        g.doubt = p.doubt;
        return g;
    }
    const QString& surname = p.surname;
    // A woman's surname in -ová is Czech whatever its stem (Wagnerová).
    if (!surname.endsWith(QStringLiteral("ová")) && looksForeign(surname)) {
        g.doubt = GreetingDoubt::Foreign;
        return g;
    }
    if (p.gender == Gender::Female) {
        g.text = QStringLiteral("Vážená paní ") + capitalised(surname);
        return g;
    }
    // A man's double surname: which parts decline is not sure.
    const std::optional<QString> declined =
        surname.contains(u'-') ? std::nullopt : vocative(surname);
    if (!declined) {
        g.doubt = GreetingDoubt::Foreign;
        return g;
    }
    g.text = QStringLiteral("Vážený pane ") + capitalised(*declined);
    return g;
}

QString Greeting::reason() const {
    if (!sure()) return doubtText(doubt);
    if (guessed) return QStringLiteral("neznámé křestní jméno, pohlaví odhadnuto z jeho koncovky");
    return QString();
}

QString doubtText(GreetingDoubt doubt) {
    switch (doubt) {
        case GreetingDoubt::None:
            return QString();
        case GreetingDoubt::NoName:
            return QStringLiteral("bez jména");
        case GreetingDoubt::OneWord:
            return QStringLiteral("jen jedno slovo, chybí křestní jméno nebo příjmení");
        case GreetingDoubt::NotAPerson:
            return QStringLiteral("nevypadá jako jméno osoby");
        case GreetingDoubt::SeveralPeople:
            return QStringLiteral("více osob nebo rodina");
        case GreetingDoubt::UnknownFirstName:
            return QStringLiteral("neznámé křestní jméno, pohlaví nelze určit");
        case GreetingDoubt::AmbiguousFirstName:
            return QStringLiteral("křestní jméno mužů i žen, pohlaví nelze určit");
        case GreetingDoubt::GenderConflict:
            return QStringLiteral("křestní jméno a příjmení si odporují");
        case GreetingDoubt::Foreign:
            return QStringLiteral("cizí nebo nesklonné příjmení");
    }
    return QString();
}

}  // namespace mailer
