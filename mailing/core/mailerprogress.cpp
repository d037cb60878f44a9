/*
 * Reads the mailer's progress file in a mailing type's directory and checks whether it belongs to
 * a given run. ReadProgress decodes the file from Windows-1250 and reads the key=value lines of
 * the progress section only. It matches section and key names regardless of letter case. Counts
 * that are not non-negative integers are left unset.
 */
#include "mailerprogress.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include "mailercontract.h"
#include "mailingsettings.h"
#include "textcodec.h"

namespace mailing {

namespace {

namespace progressKey = contract::progress;

// Negative or non-numeric text gives nothing, so "-5" and "abc" both leave the field unset.
std::optional<qlonglong> Number(const QString& text) {
    bool ok = false;
    const qlonglong n = text.trimmed().toLongLong(&ok);
    if (!ok || n < 0) return std::nullopt;
    return n;
}

}  // namespace

QString ProgressPath(const QString& typ) {
    return MailingDir(typ) + QDir::separator() + contract::file::progress;
}

std::optional<Progress> ReadProgress(const QString& typ) {
    QFile f(ProgressPath(typ));
    // The file is small; a larger one is not the mailer's.
    if (!f.open(QIODevice::ReadOnly) || f.size() > 64 * 1024) return std::nullopt;
    const QString text = cp1250::decode(f.readAll());
    bool inSection = false;
    bool seen = false;
    Progress p;
    // Each line is trimmed, so CR LF line ends read the same as LF.
    for (QStringView line : QStringView(text).split(u'\n')) {
        line = line.trimmed();
        if (line.startsWith(u'[')) {
            // Every header switches inSection, so the keys of other sections are ignored. seen
            // records whether the progress section appeared at all.
            inSection = line.compare(QString('[' + progressKey::section + ']'), Qt::CaseInsensitive) == 0;
            seen = seen || inSection;
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        // Lines without '=' or with an empty name before it are skipped.
        if (!inSection || eq <= 0) continue;
        const QString name = line.first(eq).trimmed().toString().toLower();
        const QString value = line.sliced(eq + 1).trimmed().toString();
        if (name == progressKey::beh.toLower()) {
            p.beh = value;
        } else if (name == progressKey::pid.toLower()) {
            // An unreadable pid becomes 0, which BelongsTo treats as matching any process.
            p.pid = Number(value).value_or(0);
        } else if (name == progressKey::krok.toLower()) {
            p.krok = value;
        } else if (name == progressKey::celkem.toLower()) {
            p.celkem = Number(value);
        } else if (name == progressKey::zpracovano.toLower()) {
            p.zpracovano = Number(value);
        } else if (name == progressKey::odeslano.toLower()) {
            p.odeslano = Number(value);
        } else if (name == progressKey::odlozeno.toLower()) {
            p.odlozeno = Number(value);
        } else if (name == progressKey::dalsiPokus.toLower()) {
            p.dalsiPokus = Number(value);
        }
    }
    // A file without the section gives nothing. A section with no keys gives the defaults.
    if (!seen) return std::nullopt;
    return p;
}

bool BelongsTo(const Progress& p, const QString& beh, qint64 pid) {
    if (p.beh != beh) return false;
    // The run must match exactly, while the pid is checked only when both sides have one. A file
    // pid of 1234 matches 1234 but not 99, and matches anything when the given pid is 0.
    return p.pid == 0 || pid <= 0 || p.pid == pid;
}

}  // namespace mailing
