// The passwords' store: the file only the user reads (always), the user's keyring (when a
// private session bus with gnome-keyring runs it: EMAILING_KEYRING_TEST=1, see
// scripts/keyring-test.sh), and the mailer reading its passwords from there when its
// settings files name none, a clear-text password of a file still winning.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include "mailersettings.h"
#include "profile.h"
#include "secrets.h"

// The owner's, the group's and the others' bits: the file's mode.
constexpr QFileDevice::Permissions::Int kModeBits = 0x7077;

// Each test slot runs between init and cleanup, so every one starts with an empty configuration
// folder of its own.
class TestSecrets : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void fileStoreKeepsPasswordsForTheUserOnly();
    void fileStoreKeepsEachNameApart_data();
    void fileStoreKeepsEachNameApart();
    void keyring();
    void mailerReadsPasswordsFromTheStore_data();
    void mailerReadsPasswordsFromTheStore();

private:
    // The configuration folder the current test owns; XDG_CONFIG_HOME points at it, so the
    // password file lands inside it.
    std::unique_ptr<QTemporaryDir> config_;
};

void TestSecrets::init() {
    // A new temporary folder for each test keeps one test's passwords out of the next one's reads.
    config_ = std::make_unique<QTemporaryDir>();
    qputenv("XDG_CONFIG_HOME", config_->path().toUtf8());
    // The keyring is used only when the variable is exactly 1; otherwise every test runs against
    // the file store.
    secrets::useKeyringForTesting(qEnvironmentVariableIntValue("EMAILING_KEYRING_TEST") == 1);
}

void TestSecrets::cleanup() {
    // Deleting the temporary folder also deletes the password file written in it.
    config_.reset();
}

void TestSecrets::fileStoreKeepsPasswordsForTheUserOnly() {
    // Forces the file store, even in a session whose keyring would take the password.
    secrets::useKeyringForTesting(false);
    const QString name = secrets::name(secrets::smtp, "hotel", "Mail.Resort.cz", 587);
    QCOMPARE(name, QStringLiteral("smtp/hotel@mail.resort.cz:587"));
    // Nothing is stored yet, so read returns an empty optional rather than an empty string.
    QVERIFY(!secrets::read(name));
    // The password holds '=', a tab, ';', '%' and accented letters, and must come back unchanged.
    QCOMPARE(secrets::write(name, "tajné heslo=\t;%"), secrets::Store::File);
    QCOMPARE(secrets::read(name), std::optional<QString>("tajné heslo=\t;%"));
    const QString file = secrets::fileStore();
    QCOMPARE(file, config_->path() + "/emailing/hesla");
    // Masked with kModeBits, the mode must be exactly owner read and write and nothing more.
    QCOMPARE(QFileInfo(file).permissions() & kModeBits,
             QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Qt's owner bits and the user bits mean the same file mode 0600; no group or others.
    QCOMPARE(QFileInfo(file).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                              QFileDevice::WriteGroup | QFileDevice::WriteOther),
             QFileDevice::Permissions());
    // The folder holding the file must not be listable or enterable by the group or others either.
    QCOMPARE(QFileInfo(QFileInfo(file).absolutePath()).permissions() &
                 (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::ExeGroup |
                  QFileDevice::ExeOther),
             QFileDevice::Permissions());
    // Changed, then removed (an empty password removes it too).
    secrets::write(name, "jiné");
    QCOMPARE(secrets::read(name), std::optional<QString>("jiné"));
    // An empty QString removes the entry, just as remove does.
    secrets::write(name, QString());
    QVERIFY(!secrets::read(name));
}

void TestSecrets::fileStoreKeepsEachNameApart_data() {
    QTest::addColumn<QStringList>("names");
    QTest::newRow("three kinds") << QStringList{"databaze/root@db:3306", "smtp/a@s:25",
                                                "imap/a@s:143"};
    QTest::newRow("same user, other servers") << QStringList{"smtp/a@s1:25", "smtp/a@s2:25"};
    QTest::newRow("odd characters") << QStringList{"smtp/ř=č\t%@s:25", "smtp/x@s:25"};
}

void TestSecrets::fileStoreKeepsEachNameApart() {
    QFETCH(QStringList, names);
    secrets::useKeyringForTesting(false);
    // Each name gets its own password, "heslo0", "heslo1" and so on, so a mix-up between names
    // shows in the reads.
    for (int i = 0; i < names.size(); ++i) secrets::write(names[i], "heslo" + QString::number(i));
    for (int i = 0; i < names.size(); ++i)
        QCOMPARE(secrets::read(names[i]), std::optional<QString>("heslo" + QString::number(i)));
    // Removing the first name must leave the others intact; for "three kinds" the last,
    // "imap/a@s:143", still reads "heslo2".
    secrets::remove(names.first());
    QVERIFY(!secrets::read(names.first()));
    QCOMPARE(secrets::read(names.last()),
             std::optional<QString>("heslo" + QString::number(names.size() - 1)));
}

void TestSecrets::keyring() {
    // Without the private keyring session this test is skipped and does not fail.
    if (qEnvironmentVariableIntValue("EMAILING_KEYRING_TEST") != 1)
        QSKIP("no private keyring (scripts/keyring-test.sh runs this test with one)");
    QVERIFY(secrets::keyringAvailable());
    const QString name = secrets::name(secrets::database, "root", "127.0.0.1", 3306);
    // With the keyring available, write reports that the password went to the keyring and not to
    // the file.
    QCOMPARE(secrets::write(name, "klíčenka"), secrets::Store::Keyring);
    QCOMPARE(secrets::read(name), std::optional<QString>("klíčenka"));
    // Nothing in the file.
    QVERIFY(!QFile::exists(secrets::fileStore()) ||
            !QFile(secrets::fileStore()).open(QIODevice::ReadOnly) ||
            !QFile(secrets::fileStore()).size());
    // A password an earlier save without a keyring left in the file moves to the keyring.
    secrets::useKeyringForTesting(false);
    // Written while the keyring is off, so this password goes to the file.
    secrets::write("smtp/a@s:25", "ze souboru");
    secrets::useKeyringForTesting(true);
    // With the keyring back on, read still finds the password in the file.
    QCOMPARE(secrets::read("smtp/a@s:25"), std::optional<QString>("ze souboru"));
    // Saving it again puts it in the keyring.
    QCOMPARE(secrets::write("smtp/a@s:25", "ze souboru"), secrets::Store::Keyring);
    secrets::useKeyringForTesting(false);
    // The file no longer holds it, so the password lives only in the keyring.
    QVERIFY(!secrets::read("smtp/a@s:25"));
    secrets::useKeyringForTesting(true);
    secrets::remove(name);
    QVERIFY(!secrets::read(name));
}

void TestSecrets::mailerReadsPasswordsFromTheStore_data() {
    QTest::addColumn<QString>("inFile");  // Heslo / Password in the files; empty: none
    QTest::addColumn<QString>("expected");
    // With no password in the settings files, all three passwords come from the store.
    QTest::newRow("from the store") << QString() << "ze-schranky";
    QTest::newRow("the file's clear text wins") << "ze-souboru"
                                                << "ze-souboru";
}

void TestSecrets::mailerReadsPasswordsFromTheStore() {
    QFETCH(QString, inFile);
    QFETCH(QString, expected);
    QTemporaryDir program;
    const QString mailing = program.path() + "/emailing_hotel";
    QVERIFY(QDir().mkpath(mailing));
    const QString ini = mailing + "/emailing.ini";
    // The database settings sit in the program folder, the parent of the campaign folder; a
    // Password key is added only when inFile is set.
    profile::writeStrings(program.path() + "/hotelemailing.INI", "MySql",
                          {{"IP", "db.resort.cz"}, {"Port", "3307"}, {"User", "hotel"}});
    if (!inFile.isEmpty())
        profile::writeString(program.path() + "/hotelemailing.INI", "MySql", "Password", inFile);
    profile::writeStrings(
        ini, "Email", {{"Predmet", "Nabídka"}, {"Picture", "a.jpg"}, {"Proklik", "https://x.cz"}});
    // No Port is written, so the store names below use the ports this section and the Odhlaseni
    // one must resolve to without one: 587 and 143.
    profile::writeStrings(ini, "Smtp",
                          {{"Server", "mail.resort.cz"},
                           {"Zabezpeceni", "starttls"},
                           {"Uzivatel", "info"},
                           {"Odesilatel", "info@resort.cz"},
                           {"Heslo", inFile}});
    profile::writeStrings(
        ini, "Odhlaseni",
        {{"Server", "imap.resort.cz"}, {"Uzivatel", "odhlaseni"}, {"Heslo", inFile}});
    profile::writeStrings(ini, "Data", {{"Tabulka", "emladr"}, {"Podminka", "1"}});
    profile::writeStrings(ini, "Kampan", {{"Nazev", "Jaro"}, {"Vlozeno", "2026-01-02 03:04:05"}});
    secrets::write(secrets::name(secrets::smtp, "info", "mail.resort.cz", 587), "ze-schranky");
    secrets::write(secrets::name(secrets::imap, "odhlaseni", "imap.resort.cz", 143), "ze-schranky");
    secrets::write(secrets::name(secrets::database, "hotel", "db.resort.cz", 3307), "ze-schranky");

    // Empty arguments: the settings are read as in a campaign run.
    const mailer::MailerSettings campaign = mailer::loadSettings(mailing, {});
    QCOMPARE(campaign.smtp.password, expected);
    QCOMPARE(campaign.mailbox.password, expected);
    QCOMPARE(campaign.dbPassword, expected);
    // With the mailbox argument set, the mailbox password must resolve the same way.
    mailer::Arguments box;
    box.mailbox = true;
    QCOMPARE(mailer::loadSettings(mailing, box).mailbox.password, expected);
}

// Runs without a GUI application, since no window is needed.
QTEST_GUILESS_MAIN(TestSecrets)
#include "tst_secrets.moc"
