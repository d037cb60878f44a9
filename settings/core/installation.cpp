/*
 * Reads, checks and writes the settings kept in the program's INI file and in the four mailing
 * folders. read takes the database section from the program file, and the SMTP, IMAP and DKIM
 * values from the first mailing folder whose settings file exists. For each other type it records
 * only the sender, sender name and unsubscribe address that differ from those shared values. check
 * returns the first problem found as Czech text, or empty text when there is none. write puts the
 * database section back in the program file and the shared values, with each type's overrides
 * applied, into all four mailing files, moving passwords to the keyring unless they stay in the
 * file.
 */
#include "installation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <optional>
#include <utility>

#include "helpers.h"
#include "mailercontract.h"
#include "profile.h"
#include "secrets.h"

namespace installation {
namespace {

namespace db = contract::database;
namespace smtpKey = contract::smtp;
namespace imapKey = contract::mailbox;
namespace dkimKey = contract::dkim;

// Every value read is trimmed, and a missing key reads as empty.
QString value(const QString& path, const QString& section, const QString& key) {
    return profile::readString(path, section, key, QString()).trimmed();
}

// An empty, non-numeric or non-positive port gives the default: "0" or " " gives byDefault, and "
// 2525 " gives 2525.
int portOr(const QString& text, int byDefault) {
    const auto n = profile::parseInteger(text.trimmed());
    return n && *n > 0 ? *n : byDefault;
}

// The default depends on the security mode, lower-cased: tls gives 465, starttls 587, anything
// else 25. The port is part of the keyring name, so read and write must compute it the same way.
int smtpPort(const Smtp& s) {
    const QString security = s.security.toLower();
    return portOr(s.port, security == "tls" ? 465 : security == "starttls" ? 587 : 25);
}

// tls gives 993; any other security value gives 143.
int imapPort(const Mailbox& m) {
    return portOr(m.port, m.security.toLower() == "tls" ? 993 : 143);
}

QString databaseUser(const Database& d) {
    return d.user.isEmpty() ? db::defaultUser : d.user;
}

// A password the file holds in clear text, or the keyring's.
QString passwordOf(const QString& path, const QString& section, const QString& key,
                   const QString& secretName, bool& inFile) {
    // A key that is present but empty counts as not in the file, so the keyring is consulted; with
    // no keyring entry the password is empty.
    const auto clear = profile::readValue(path, section, key);
    inFile = clear && !clear->isEmpty();
    if (inFile) return *clear;
    return secrets::read(secretName).value_or(QString());
}

// The keys with their values; a key left empty is written only where the file has it
// already (to empty it), so that a section the user leaves blank is not added.
void writeKeys(const QString& path, const QString& section,
               const QList<std::pair<QString, QString>>& keys) {
    // For example, with host "db" and user "", where the file has no user key, only host is
    // written; had the file a user key, it would be written empty.
    QList<std::pair<QString, QString>> out;
    for (const auto& [key, v] : keys)
        if (!v.isEmpty() || profile::readValue(path, section, key)) out.append({key, v});
    // When every value is empty and none of the keys exists, nothing is written, so the section is
    // not created.
    if (!out.isEmpty()) profile::writeStrings(path, section, out);
}

// The password kept in the keyring; the file's clear-text one removed (moved) or kept up
// to date.
void writePassword(const QString& path, const QString& section, const QString& key,
                   const QString& secretName, const QString& password, bool movePasswords) {
    const auto clear = profile::readValue(path, section, key);
    const bool inFile = clear && !clear->isEmpty();
    // Only a non-empty clear-text password with movePasswords false stays in the file.
    if (inFile && !movePasswords) {
        // Kept where it was, at the user's word: then at least no other user reads it.
        profile::writeString(path, section, key, password);
        // This restricts the whole settings file, not only the key, to its owner.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        return;
    }
    // Otherwise the keyring receives the password, and any key in the file, even an empty one, is
    // removed.
    secrets::write(secretName, password);
    if (clear) profile::removeKey(path, section, key);
}

// An empty field passes as not set; any other text must parse to an integer from min to max
// inclusive.
bool isNumber(const QString& text, int min, int max) {
    if (text.trimmed().isEmpty()) return true;
    const auto n = profile::parseInteger(text.trimmed());
    return n && *n >= min && *n <= max;
}

bool isUnsubscribeAddress(const QString& text) {
    return text.isEmpty() ||
           (text.startsWith("mailto:", Qt::CaseInsensitive) &&
            IsValidEmail(text.mid(7).section('?', 0, 0))) ||
           (text.startsWith("https://", Qt::CaseInsensitive) && text.size() > 8 &&
            !text.contains(' '));
}

// A domain passes when x@domain is a valid address for IsValidEmail; the same test is used for the
// DKIM selector.
bool isDomain(const QString& text) {
    return IsValidEmail(QStringLiteral("x@") + text);
}

}  // namespace

// The order here fixes the type index, 0 to 3, used by mailingSettings and overrides.
const QStringList& mailingTypes() {
    static const QStringList types{contract::mailingtype::hotel, contract::mailingtype::wellness,
                                   contract::mailingtype::ostatni, contract::mailingtype::ostatni2};
    return types;
}

// The type must be 0 to 3 for at() to be within range.
QString Files::mailingSettings(int type) const {
    return QDir(programDir).filePath(mailingTypes().at(type) + '/' + contract::file::settings);
}

Settings read(const Files& files) {
    Settings s;
    const QString& ini = files.programSettings;
    Database& d = s.database;
    d.host = value(ini, db::section, db::ip);
    d.port = value(ini, db::section, db::port);
    d.user = value(ini, db::section, db::user);
    // TLS is on for any non-zero integer.
    d.tls = profile::readInteger(ini, db::section, db::tls, 0) != 0;
    d.caFile = value(ini, db::section, db::caFile);
    // The keyring name is built from the effective user and port, so an empty user or port finds
    // the entry that the defaults name.
    d.password = passwordOf(
        ini, db::section, db::password,
        secrets::name(secrets::database, databaseUser(d), d.host, portOr(d.port, db::defaultPort)),
        d.passwordInFile);

    // The shared values: those of the first mailing folder that has its settings file.
    int first = -1;
    for (int i = 0; i < 4 && first < 0; ++i)
        if (QFileInfo::exists(files.mailingSettings(i))) first = i;
    // When no mailing settings file exists, only the database part is filled.
    if (first < 0) return s;
    const QString shared = files.mailingSettings(first);
    Smtp& m = s.smtp;
    m.server = value(shared, smtpKey::section, smtpKey::server);
    m.port = value(shared, smtpKey::section, smtpKey::port);
    m.security = value(shared, smtpKey::section, smtpKey::security).toLower();
    m.caFile = value(shared, smtpKey::section, smtpKey::caFile);
    m.user = value(shared, smtpKey::section, smtpKey::user);
    m.sender = value(shared, smtpKey::section, smtpKey::sender);
    m.senderName = value(shared, smtpKey::section, smtpKey::senderName);
    m.replyTo = value(shared, smtpKey::section, smtpKey::replyTo);
    m.unsubscribe = value(shared, smtpKey::section, smtpKey::unsubscribe);
    m.unsubscribeMail = value(shared, smtpKey::section, smtpKey::unsubscribeMail);
    m.perMinute = value(shared, smtpKey::section, smtpKey::perMinute);
    m.connections = value(shared, smtpKey::section, smtpKey::connections);
    // The value is lower-cased and compared with smtpKey::yes; the mailbox flag below uses the
    // same word.
    m.clearPassword =
        value(shared, smtpKey::section, smtpKey::clearPassword).toLower() == smtpKey::yes;
    // Without a user, no password is looked up and the password stays empty.
    if (!m.user.isEmpty())
        m.password = passwordOf(shared, smtpKey::section, smtpKey::password,
                                secrets::name(secrets::smtp, m.user, m.server, smtpPort(m)),
                                m.passwordInFile);
    Mailbox& b = s.mailbox;
    b.server = value(shared, imapKey::section, imapKey::server);
    b.port = value(shared, imapKey::section, imapKey::port);
    b.security = value(shared, imapKey::section, imapKey::security).toLower();
    b.user = value(shared, imapKey::section, imapKey::user);
    b.folder = value(shared, imapKey::section, imapKey::folder);
    b.clearPassword =
        value(shared, imapKey::section, imapKey::clearPassword).toLower() == smtpKey::yes;
    if (!b.user.isEmpty())
        b.password = passwordOf(shared, imapKey::section, imapKey::password,
                                secrets::name(secrets::imap, b.user, b.server, imapPort(b)),
                                b.passwordInFile);
    s.dkim.domain = value(shared, dkimKey::section, dkimKey::domain);
    s.dkim.selector = value(shared, dkimKey::section, dkimKey::selector);
    s.dkim.keyFile = value(shared, dkimKey::section, dkimKey::key);

    // What each type sets apart from the shared values.
    for (int i = 0; i < 4; ++i) {
        const QString own = files.mailingSettings(i);
        // The shared file is skipped, so the overrides of the first existing type stay empty.
        if (i == first || !QFileInfo::exists(own)) continue;
        // A missing value, or one equal to the shared value, becomes empty, which means no
        // override.
        auto apart = [&](const QString& key, const QString& sharedValue) {
            const QString v = value(own, smtpKey::section, key);
            return v == sharedValue ? QString() : v;
        };
        // Only sender, sender name and unsubscribe can differ per type; every other key in these
        // files is not read.
        s.overrides[size_t(i)] = {apart(smtpKey::sender, m.sender),
                                  apart(smtpKey::senderName, m.senderName),
                                  apart(smtpKey::unsubscribe, m.unsubscribe)};
    }
    return s;
}

QString check(const Settings& s, const Files& files) {
    const Database& d = s.database;
    // The checks run in a fixed order and the first failure is returned; empty text means every
    // check passed.
    if (d.host.isEmpty()) return QStringLiteral("Zadejte server databáze (jméno nebo adresu IP).");
    if (!isNumber(d.port, 1, 65535))
        return QStringLiteral("Port databáze „%1“ není číslo od 1 do 65535.").arg(d.port);
    // The database CA file is checked only with TLS on, resolved against the program settings
    // file's folder.
    if (d.tls && !d.caFile.isEmpty() &&
        !QFileInfo(QDir(QFileInfo(files.programSettings).absolutePath()).absoluteFilePath(d.caFile))
             .isReadable())
        return QStringLiteral(
                   "Soubor certifikátu CA databáze „%1“ neexistuje nebo ho nelze "
                   "přečíst.")
            .arg(d.caFile);
    const Smtp& m = s.smtp;
    // Relative SMTP CA and DKIM key files are resolved against the folder of type 0's settings
    // file.
    const QString mailingDir = QFileInfo(files.mailingSettings(0)).absolutePath();
    if (!isNumber(m.port, 1, 65535))
        return QStringLiteral("Port serveru SMTP „%1“ není číslo od 1 do 65535.").arg(m.port);
    if (!m.caFile.isEmpty() && !QFileInfo(QDir(mailingDir).absoluteFilePath(m.caFile)).isReadable())
        return QStringLiteral(
                   "Soubor certifikátu CA serveru SMTP „%1“ neexistuje nebo ho nelze "
                   "přečíst.")
            .arg(m.caFile);
    // The sender is required, so an empty sender fails here.
    if (!IsValidEmail(m.sender))
        return QStringLiteral("Odesílatel „%1“ není e-mailová adresa (např. info@hotel.cz).")
            .arg(m.sender);
    if (!m.replyTo.isEmpty() && !IsValidEmail(m.replyTo))
        return QStringLiteral("Adresa pro odpovědi „%1“ není e-mailová adresa.").arg(m.replyTo);
    if (!isUnsubscribeAddress(m.unsubscribe))
        return QStringLiteral(
                   "Adresa pro odhlášení „%1“ musí začínat mailto: nebo https:// "
                   "(např. mailto:odhlasit@hotel.cz).")
            .arg(m.unsubscribe);
    // The unsubscribe mail may be given with or without mailto:; the part before any ? must be a
    // valid address.
    if (!m.unsubscribeMail.isEmpty() &&
        !IsValidEmail(m.unsubscribeMail.startsWith("mailto:", Qt::CaseInsensitive)
                          ? m.unsubscribeMail.mid(7).section('?', 0, 0)
                          : m.unsubscribeMail))
        return QStringLiteral(
                   "Adresa pro odhlášení e-mailem „%1“ není e-mailová adresa (např. "
                   "odhlasit@hotel.cz).")
            .arg(m.unsubscribeMail);
    // 0 is allowed and means no limit, as the message says.
    if (!isNumber(m.perMinute, 0, 1000000))
        return QStringLiteral(
                   "Počet zpráv za minutu „%1“ není číslo od 0 do 1000000 (0 = bez "
                   "omezení).")
            .arg(m.perMinute);
    if (!isNumber(m.connections, 1, 16))
        return QStringLiteral("Počet spojení „%1“ není číslo od 1 do 16.").arg(m.connections);
    if (!isNumber(s.mailbox.port, 1, 65535))
        return QStringLiteral("Port schránky IMAP „%1“ není číslo od 1 do 65535.")
            .arg(s.mailbox.port);
    const Dkim& k = s.dkim;
    // DKIM is optional, but once any one of its three fields is set, all three are checked.
    if (!k.domain.isEmpty() || !k.selector.isEmpty() || !k.keyFile.isEmpty()) {
        if (!isDomain(k.domain))
            return QStringLiteral("Doména DKIM „%1“ není jméno domény (např. hotel.cz).")
                .arg(k.domain);
        if (k.selector.isEmpty() || !isDomain(k.selector))
            return QStringLiteral("Selektor DKIM „%1“ není platný (např. mail2024).")
                .arg(k.selector);
        if (!QFileInfo(QDir(mailingDir).absoluteFilePath(k.keyFile)).isReadable())
            return QStringLiteral("Soubor klíče DKIM „%1“ neexistuje nebo ho nelze přečíst.")
                .arg(k.keyFile);
    }
    // An empty override passes both tests; the sender name is not checked.
    for (int i = 0; i < 4; ++i) {
        const TypeOverride& o = s.overrides[size_t(i)];
        if (!o.sender.isEmpty() && !IsValidEmail(o.sender))
            return QStringLiteral("Odesílatel „%1“ pro %2 není e-mailová adresa.")
                .arg(o.sender, mailingTypes().at(i));
        if (!isUnsubscribeAddress(o.unsubscribe))
            return QStringLiteral(
                       "Adresa pro odhlášení „%1“ pro %2 musí začínat mailto: nebo "
                       "https://.")
                .arg(o.unsubscribe, mailingTypes().at(i));
    }
    return {};
}

void write(const Settings& s, const Files& files, bool movePasswords) {
    const QString& ini = files.programSettings;
    const Database& d = s.database;
    // tls is written as "1" or left empty, so writeKeys adds the key only when it is on or already
    // present.
    writeKeys(ini, db::section,
              {{db::ip, d.host},
               {db::port, d.port},
               {db::user, d.user},
               {db::tls, d.tls ? QStringLiteral("1") : QString()},
               {db::caFile, d.caFile}});
    // The keyring name is built the same way as in read, from the effective user and port.
    writePassword(
        ini, db::section, db::password,
        secrets::name(secrets::database, databaseUser(d), d.host, portOr(d.port, db::defaultPort)),
        d.password, movePasswords);

    const Smtp& m = s.smtp;
    const Mailbox& b = s.mailbox;
    // All four mailing files receive the shared values, and each folder is created if it is
    // missing.
    for (int i = 0; i < 4; ++i) {
        const QString path = files.mailingSettings(i);
        QDir().mkpath(QFileInfo(path).absolutePath());
        const TypeOverride& o = s.overrides[size_t(i)];
        // An empty override writes the shared value.
        auto either = [](const QString& own, const QString& shared) {
            return own.isEmpty() ? shared : own;
        };
        writeKeys(path, smtpKey::section,
                  {{smtpKey::server, m.server},
                   {smtpKey::port, m.port},
                   {smtpKey::security, m.security},
                   {smtpKey::caFile, m.caFile},
                   {smtpKey::user, m.user},
                   {smtpKey::sender, either(o.sender, m.sender)},
                   {smtpKey::senderName, either(o.senderName, m.senderName)},
                   {smtpKey::replyTo, m.replyTo},
                   {smtpKey::unsubscribe, either(o.unsubscribe, m.unsubscribe)},
                   {smtpKey::unsubscribeMail, m.unsubscribeMail},
                   {smtpKey::perMinute, m.perMinute},
                   {smtpKey::connections, m.connections},
                   {smtpKey::clearPassword, m.clearPassword ? smtpKey::yes : QString()}});
        // With no user, the password is neither written nor removed.
        if (!m.user.isEmpty())
            writePassword(path, smtpKey::section, smtpKey::password,
                          secrets::name(secrets::smtp, m.user, m.server, smtpPort(m)), m.password,
                          movePasswords);
        writeKeys(path, imapKey::section,
                  {{imapKey::server, b.server},
                   {imapKey::port, b.port},
                   {imapKey::security, b.security},
                   {imapKey::user, b.user},
                   {imapKey::folder, b.folder},
                   {imapKey::clearPassword, b.clearPassword ? smtpKey::yes : QString()}});
        if (!b.user.isEmpty())
            writePassword(path, imapKey::section, imapKey::password,
                          secrets::name(secrets::imap, b.user, b.server, imapPort(b)), b.password,
                          movePasswords);
        writeKeys(path, dkimKey::section,
                  {{dkimKey::domain, s.dkim.domain},
                   {dkimKey::selector, s.dkim.selector},
                   {dkimKey::key, s.dkim.keyFile}});
    }
}

QString databasePassword(const QString& settingsFile, const QString& user, const QString& host,
                         int port) {
    // A password key in the file wins even when empty, unlike in read. Only an absent key falls
    // back to the keyring, then to the contract default.
    if (const auto clear = profile::readValue(settingsFile, db::section, db::password))
        return *clear;
    return secrets::read(secrets::name(secrets::database, user, host, port))
        .value_or(db::defaultPassword);
}

QString databaseCaFile(const QString& settingsFile) {
    const QString ca = value(settingsFile, db::section, db::caFile);
    // A relative CA path is resolved against the settings file's folder; an unset one gives empty.
    return ca.isEmpty() ? QString()
                        : QDir(QFileInfo(settingsFile).absolutePath()).absoluteFilePath(ca);
}

bool needsSetup(const QString& settingsFile) {
    // Setup is needed while no database host is set.
    return value(settingsFile, db::section, db::ip).isEmpty();
}

}  // namespace installation
