#include "resultfile.h"

#include <QFile>
#include <QList>
#include <utility>

#include "profile.h"

namespace contract {

namespace {

// Calls f(key, field) for every key of [Vysledek], in the order the file holds them; the
// one list of the keys that both reading and writing walk.
template <typename Result, typename F>
void eachKey(Result& r, F&& f) {
#define EMAILING_RESULT_VISIT(field, name, kind) f(result::field, r.field);
    EMAILING_RESULT_KEYS(EMAILING_RESULT_VISIT)
#undef EMAILING_RESULT_VISIT
}

QString oneLine(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) out += (c.unicode() < 0x20 || c.unicode() == 0x7f) ? QChar(' ') : c;
    return out;
}

// One key's value as the file holds it, and the value written for a field.
struct Reader {
    const QString& path;
    QString text(const QString& key) const {
        return profile::readString(path, result::section, key, QString());
    }
    void operator()(const QString& key, int& code) const {
        code = profile::parseInteger(text(key)).value_or(-1);
    }
    void operator()(const QString& key, qlonglong& count) const {
        const std::optional<int> n = profile::parseInteger(text(key));
        count = n && *n > 0 ? *n : 0;
    }
    void operator()(const QString& key, QString& value) const { value = text(key); }
};

struct Writer {
    QList<std::pair<QString, QString>>& values;
    void operator()(const QString& key, int code) const {
        values.append({key, QString::number(code)});
    }
    void operator()(const QString& key, qlonglong count) const {
        values.append({key, QString::number(count)});
    }
    void operator()(const QString& key, const QString& text) const {
        values.append({key, oneLine(text)});
    }
};

}  // namespace

std::optional<ResultFile> ResultFile::read(const QString& path) {
    if (!QFile::exists(path)) return std::nullopt;
    ResultFile r;
    eachKey(r, Reader{path});
    r.zprava = r.zprava.trimmed();
    r.pricina = r.pricina.trimmed();
    return r;
}

void ResultFile::write(const QString& path) const {
    QList<std::pair<QString, QString>> values;
    eachKey(*this, Writer{values});
    profile::writeStrings(path, result::section, values);
}

}  // namespace contract
