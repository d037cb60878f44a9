#pragma once
// The texts of each campaign, kept in the mailing directory when the campaign starts, so
// that next week's text does not overwrite this week's and the dialog can offer them
// again: the subject, the picture and copies of both templates, in a folder of the
// campaign's own, kampane/<the label as a safe file name>/ (sablona.txt, sablona.html,
// kampan.ini). The mailer reads none of it: it reads the templates where it always did.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

namespace mailing {

struct KeptCampaign {
    QString nazev;        // the campaign's label as typed
    QString predmet;      // the subject
    QString picture;      // the picture's path as typed
    QString ulozeno;      // when its texts were kept, "yyyy-MM-dd HH:mm:ss.zzz"
    QString folder;       // its folder
    QStringList prilohy;  // its attachments (Email/Prilohy) as they were written
    // The other languages that had texts of their own: code and subject (Predmet_<code>).
    QList<std::pair<QString, QString>> languages;
    friend bool operator==(const KeptCampaign&, const KeptCampaign&) = default;
};

// The folder of the kept campaigns in a mailing directory.
QString KeptCampaignsDir(const QString& mailingDir);
// The folder name of a label: its letters without accents, digits, '-' and '_' (a run of
// other characters as one '_', none at both ends; at most 40 characters), then '-' and eight
// hexadecimal digits of the label's hash, so that labels that differ only in what the name leaves
// out keep folders of their own. Never empty, never "." or "..", no separator.
QString CampaignFolderName(const QString& label);

// Keeps the campaign's subject, picture, the mailing directory's templates and its
// attachments' list (not the files) as they are now, replacing what was kept under the same label
// before; with them the subject and templates of each other language that has texts. Throws Failure
// (Czech, naming the file).
void KeepCampaignTexts(const QString& mailingDir, const QString& label, const QString& predmet,
                       const QString& picture);
// The campaigns kept in the mailing directory, the latest first.
QList<KeptCampaign> KeptCampaigns(const QString& mailingDir);
// The latest of them; nothing when none was kept.
std::optional<KeptCampaign> LastKeptCampaign(const QString& mailingDir);

// The templates a campaign kept (nothing: the campaign had no such template). Throws
// Failure when a file cannot be read.
struct KeptTemplates {
    std::optional<QByteArray> text;
    std::optional<QByteArray> html;
};
// `code`: those of another language (empty: Czech).
KeptTemplates ReadKeptTemplates(const KeptCampaign& campaign, const QString& code = {});

}  // namespace mailing
