/*
 * Keeps a copy of each campaign's texts in a folder of its own under the mailing directory, named
 * from the label by CampaignFolderName. KeepCampaignTexts copies the Czech templates first, then
 * each other language's templates, and writes kampan.ini last with the label, subject, picture,
 * attachment list and time stamp. KeptCampaigns reads only folders whose ini has a non-empty Nazev
 * and sorts them latest first. LastKeptCampaign takes the head of that list, and ReadKeptTemplates
 * reads a kept folder's template copies for one language.
 */
#include "campaigntexts.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>

#include "attachments.h"
#include "failure.h"
#include "language.h"
#include "mailercontract.h"
#include "profile.h"
#include "templatefiles.h"

namespace mailing {

namespace {

const QString kFolder = QStringLiteral("kampane");
const QString kIni = QStringLiteral("kampan.ini");
const QString kText = QStringLiteral("sablona.txt");
const QString kHtml = QStringLiteral("sablona.html");
const QString kSection = QStringLiteral("Kampan");
const QString kNazev = QStringLiteral("Nazev");
const QString kPredmet = QStringLiteral("Predmet");
const QString kPicture = QStringLiteral("Picture");
const QString kUlozeno = QStringLiteral("Ulozeno");
const QString& kPrilohy = contract::settings::attachments;
constexpr int kNameLength = 40;

// The Czech message names the folder or file in the platform's separators and appends the reason,
// for example a QSaveFile error string.
Failure NotKept(const QString& path, const QString& why) {
    return Failure(QStringLiteral("Texty kampaně nelze uložit do ") +
                   QDir::toNativeSeparators(path) + QStringLiteral(": ") + why);
}

// The copy of one template: its bytes written aside and renamed, or no file when the
// campaign has no such template.
void KeepTemplate(const QString& path, const std::optional<QByteArray>& bytes) {
    // A template the campaign lacks must leave no copy behind, or an earlier campaign kept under
    // the same label would still offer it. A file that is already absent is fine.
    if (!bytes) {
        if (QFileInfo::exists(path) && !QFile::remove(path))
            throw NotKept(path, QStringLiteral("starou kopii nelze odstranit"));
        return;
    }
    // QSaveFile writes to a temporary file and renames it on commit, so a failed or short write
    // throws and leaves the previous copy in place.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(*bytes) != bytes->size() || !f.commit())
        throw NotKept(path, f.errorString());
}

std::optional<QString> Raw(const QString& ini, const QString& key) {
    return profile::readRawValue(ini, kSection, key);
}

}  // namespace

QString KeptCampaignsDir(const QString& mailingDir) {
    return QDir(mailingDir).filePath(kFolder);
}

QString CampaignFolderName(const QString& label) {
    QString name;
    // Decomposition splits an accented letter into its base letter and a combining mark. Skipping
    // the marks turns "Léto!" into "Leto_", which loses its trailing '_' below.
    for (QChar c : label.normalized(QString::NormalizationForm_D)) {
        if (c.isMark()) continue;
        // The check comes before appending, so the name stops at 40 characters. Marks are skipped
        // before it and never count.
        if (name.size() >= kNameLength) break;
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                           (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
        if (plain) {
            name += c;
        } else if (!name.endsWith(u'_')) {
            name += u'_';  // one for a run of them
        }
    }
    // Blanks and marks at both ends say nothing.
    if (name.startsWith(u'_')) name.remove(0, 1);
    if (name.endsWith(u'_')) name.chop(1);
    if (name.isEmpty()) name = QStringLiteral("kampan");
    // Labels such as "Léto" and "Leto" both give the name "Leto". The first eight hex digits of
    // the SHA-1 of the UTF-8 label keep their folders apart.
    const QByteArray hash = QCryptographicHash::hash(label.toUtf8(), QCryptographicHash::Sha1);
    return name + u'-' + QString::fromLatin1(hash.toHex().left(8));
}

void KeepCampaignTexts(const QString& mailingDir, const QString& label, const QString& predmet,
                       const QString& picture) {
    const QString folder = QDir(KeptCampaignsDir(mailingDir)).filePath(CampaignFolderName(label));
    // mkpath also succeeds when the folder already exists, so keeping a label again overwrites its
    // files in place.
    if (!QDir().mkpath(folder)) throw NotKept(folder, QStringLiteral("složku nelze vytvořit"));
    const TemplateFiles files = TemplatePaths(mailingDir);
    KeepTemplate(QDir(folder).filePath(kText), ReadTemplateFile(files.textPath));
    KeepTemplate(QDir(folder).filePath(kHtml), ReadTemplateFile(files.htmlPath));
    // The other languages with texts: their templates beside the Czech ones.
    namespace l = contract::language;
    const QString settings = QDir(mailingDir).filePath(contract::file::settings);
    QList<std::pair<QString, QString>> subjects;
    // The subject under the language's Predmet key in the settings' Email section decides whether
    // that language has texts. A blank subject removes its template copies here and its subject
    // key from the ini below.
    for (const mailer::Language language : mailer::kLanguages) {
        const QString code = mailer::languageCode(language);
        if (code == l::czech) continue;
        const QString subject =
            profile::readString(settings, contract::settings::email,
                                l::key(contract::settings::predmet, code), QString());
        const bool texts = !subject.trimmed().isEmpty();
        for (const auto& [kept, path] :
             {std::pair{kText, files.textPath}, std::pair{kHtml, files.htmlPath}})
            KeepTemplate(QDir(folder).filePath(l::templateFile(kept, code)),
                         texts ? ReadTemplateFile(l::templateFile(path, code)) : std::nullopt);
        subjects.append({code, texts ? subject : QString()});
    }
    // Written last: a folder is a kept campaign once its templates are there.
    const QString ini = QDir(folder).filePath(kIni);
    // The profile writers report failure by exception, which is turned into a Failure naming the
    // ini.
    try {
        profile::writeStrings(
            ini, kSection,
            {{kNazev, label},
             {kPredmet, predmet},
             {kPicture, picture},
             {kPrilohy,
              ReadAttachmentEntries(mailingDir).join(contract::settings::attachmentSeparator)},
             {kUlozeno,
              QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))}});
        for (const auto& [code, subject] : subjects) {
            const QString key = l::key(kPredmet, code);
            if (subject.isEmpty()) {
                profile::removeKey(ini, kSection, key);
            } else {
                profile::writeString(ini, kSection, key, subject);
            }
        }
    } catch (const std::exception& e) {
        throw NotKept(ini, QString::fromUtf8(e.what()));
    }
}

QList<KeptCampaign> KeptCampaigns(const QString& mailingDir) {
    QList<KeptCampaign> list;
    const QDir dir(KeptCampaignsDir(mailingDir));
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString ini = QDir(dir.filePath(name)).filePath(kIni);
        const std::optional<QString> nazev = Raw(ini, kNazev);
        // A folder with no ini or with an empty Nazev is skipped, because the ini is written only
        // after the templates are in place.
        if (!nazev || nazev->isEmpty()) continue;
        QList<std::pair<QString, QString>> languages;
        for (const mailer::Language language : mailer::kLanguages) {
            const QString code = mailer::languageCode(language);
            if (code == contract::language::czech) continue;
            const QString subject =
                Raw(ini, contract::language::key(kPredmet, code)).value_or(QString());
            if (!subject.trimmed().isEmpty()) languages.append({code, subject});
        }
        list.append({*nazev, Raw(ini, kPredmet).value_or(QString()),
                     Raw(ini, kPicture).value_or(QString()), Raw(ini, kUlozeno).value_or(QString()),
                     dir.filePath(name),
                     contract::attachmentNames(Raw(ini, kPrilohy).value_or(QString())), languages});
    }
    // The stamps are compared as strings, latest first. The sort is stable, so folders with equal
    // stamps keep entryList's name order.
    std::stable_sort(list.begin(), list.end(), [](const KeptCampaign& a, const KeptCampaign& b) {
        return a.ulozeno > b.ulozeno;
    });
    return list;
}

std::optional<KeptCampaign> LastKeptCampaign(const QString& mailingDir) {
    const QList<KeptCampaign> list = KeptCampaigns(mailingDir);
    if (list.isEmpty()) return std::nullopt;
    return list.first();
}

KeptTemplates ReadKeptTemplates(const KeptCampaign& campaign, const QString& code) {
    namespace l = contract::language;
    return {ReadTemplateFile(QDir(campaign.folder).filePath(l::templateFile(kText, code))),
            ReadTemplateFile(QDir(campaign.folder).filePath(l::templateFile(kHtml, code)))};
}

}  // namespace mailing
