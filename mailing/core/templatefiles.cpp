/*
 * Finds, reads, decodes and writes the two template files of a mailing directory. TemplatePaths
 * takes each file's name from its key in the directory's settings file, strips surrounding double
 * quotes and falls back to a fixed name when the key is empty. ReadTemplateFile and DecodeTemplate
 * give a file's bytes and its UTF-8 text. SaveTemplates writes both files through QSaveFile, puts
 * the earlier text file back when the HTML rename fails, and records both names in the settings
 * only when TemplatePaths found a key empty.
 */
#include "templatefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include "failure.h"
#include "mailercontract.h"
#include "profile.h"

namespace mailing {

TemplateFiles TemplatePaths(const QString& mailingDir) {
    const QString ini = QDir(mailingDir).filePath(contract::file::settings);
    TemplateFiles files;
    const auto path = [&](const QString& key, const QString& fallback, bool& set) {
        QString name =
            profile::readString(ini, contract::settings::email, key, QString()).trimmed();
        // Quotes are stripped only when the value both starts and ends with one: "\"a b.txt\""
        // gives a b.txt, while a value with a single quote is kept as it is.
        if (name.size() >= 2 && name.startsWith('"') && name.endsWith('"'))
            name = name.mid(1, name.size() - 2);
        // An empty key, or one holding only two quotes, falls back to the default name and leaves
        // set false.
        set = !name.isEmpty();
        // A relative name resolves against the mailing directory; QDir keeps an absolute name as
        // it is.
        return QDir(mailingDir).absoluteFilePath(name.isEmpty() ? fallback : name);
    };
    bool textSet = false;
    bool htmlSet = false;
    files.textPath = path(contract::settings::textTemplate, QStringLiteral("sablona.txt"), textSet);
    files.htmlPath =
        path(contract::settings::htmlTemplate, QStringLiteral("sablona.html"), htmlSet);
    // A fallback on either side leaves this false, so SaveTemplates writes both names into the
    // settings.
    files.keysSet = textSet && htmlSet;
    return files;
}

std::optional<QByteArray> ReadTemplateFile(const QString& path) {
    // A missing file is not an error: nullopt lets callers tell it apart from an empty file.
    if (!QFileInfo::exists(path)) return std::nullopt;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw Failure(QStringLiteral("Šablonu ") + path + QStringLiteral(" nelze přečíst: ") +
                      f.errorString());
    return f.readAll();
}

std::optional<QString> DecodeTemplate(const QByteArray& bytes) {
    QByteArrayView view(bytes);
    // Without this skip the decoded text would start with U+FEFF.
    if (view.startsWith("\xEF\xBB\xBF")) view = view.sliced(3);
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(view);
    // Any invalid byte sequence rejects the whole file instead of giving replacement characters.
    if (decoder.hasError()) return std::nullopt;
    return text;
}

void SaveTemplates(const QString& mailingDir, const TemplateFiles& files, const QByteArray& text,
                   const QByteArray& html) {
    const auto failed = [](const QString& path, const QString& why) {
        return Failure(QStringLiteral("Šablonu ") + QDir::toNativeSeparators(path) +
                       QStringLiteral(" nelze uložit: ") + why);
    };
    // Read before anything is committed, so the earlier bytes can be put back; nullopt means no
    // text file existed.
    const std::optional<QByteArray> oldText = ReadTemplateFile(files.textPath);
    QSaveFile textFile(files.textPath);
    QSaveFile htmlFile(files.htmlPath);
    // Both written aside first; only then renamed, one right after the other.
    for (auto [file, bytes] : {std::pair{&textFile, &text}, std::pair{&htmlFile, &html}}) {
        // A short write counts as a failure. Throwing here commits neither file, so both old files
        // stay untouched.
        if (!file->open(QIODevice::WriteOnly) || file->write(*bytes) != bytes->size())
            throw failed(file->fileName(), file->errorString());
    }
    if (!textFile.commit()) throw failed(files.textPath, textFile.errorString());
    // The text file is already renamed at this point. It is rewritten with its old bytes, or
    // removed when it did not exist before, and then the HTML failure is thrown.
    if (!htmlFile.commit()) {
        const QString why = htmlFile.errorString();
        QSaveFile undo(files.textPath);
        if (oldText && undo.open(QIODevice::WriteOnly) && undo.write(*oldText) == oldText->size())
            undo.commit();
        else if (!oldText)
            QFile::remove(files.textPath);
        throw failed(files.htmlPath, why);
    }
    // Written only after both files are in place, as names relative to the mailing directory.
    if (!files.keysSet) {
        const QString ini = QDir(mailingDir).filePath(contract::file::settings);
        const QDir dir(mailingDir);
        profile::writeString(ini, contract::settings::email, contract::settings::textTemplate,
                             dir.relativeFilePath(files.textPath));
        profile::writeString(ini, contract::settings::email, contract::settings::htmlTemplate,
                             dir.relativeFilePath(files.htmlPath));
    }
}

}  // namespace mailing
