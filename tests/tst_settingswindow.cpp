// "Nastavení": opened from the main window, its fields written to the program's settings
// file and the four mailing folders' emailing.ini (other keys and comments kept, no
// password in any of them), a hand-edited installation read back, its Czech refusals of
// bad input, "Vyzkoušet" of the database against real servers, TLS to the database with
// a CA of the test's own, "Vyzkoušet" of the relay and the mailbox through the real mailer
// against the private Postfix and dovecot, a new DKIM key, and the clear-password switch.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QClipboard>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "database.h"
#include "databasecheck.h"
#include "explain.h"
#include "mailerprobe.h"
#include "mainwindow.h"
#include "modaldriver.h"
#include "privatemail.h"
#include "profile.h"
#include "programfixture.h"
#include "responder.h"
#include "secrets.h"
#include "settings.h"
#include "settingswindow.h"
#include "smtpserver.h"
#include "testdb.h"

namespace {

// The owner's, the group's and the others' bits: the file's mode.
constexpr QFileDevice::Permissions kModeBits = QFileDevice::Permissions(0x7077);

// Returns an empty array when the file cannot be opened, so a missing file compares equal to an
// empty one in the before-and-after checks.
QByteArray readBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Makes the parent folder first, so a mailing folder that does not exist yet is created. Truncate
// replaces any earlier content completely. A failed QVERIFY here returns only from this helper:
// the test is marked failed, but the caller goes on.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A mailing folder's settings file as an installation edited by hand leaves it.
const QByteArray kHandEdited =
    "; rozesilani hotelu - upraveno rucne\r\n"
    "[Email]\r\n"
    "Predmet=Jarn\xed nab\xed"
    "dka\r\n"
    "[Smtp]\r\n"
    "Server=stary.resort.cz\r\n"
    "Zabezpeceni=starttls\r\n"
    "; server pro prihlaseni\r\n"
    "Uzivatel=info\r\n"
    "Heslo=ctene-heslo\r\n"
    "Odesilatel=info@resort.cz\r\n"
    "JmenoOdesilatele=Resort\r\n"
    "Ehlo=resort.cz\r\n"
    "[DKIM]\r\n"
    "Domena=resort.cz\r\n";

// A port on loopback that takes connections (the system's backlog) and never says a word.
class SilentPort {
public:
    // The address is value-initialised, so sin_port is 0 and the kernel picks a free port, which
    // getsockname then reads back. The socket listens but never accepts. Clients finish the
    // handshake against the backlog and then wait for a greeting that never comes, so they time
    // out instead of being refused.
    SilentPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        // Any failing step returns early and leaves port_ at 0. Callers check for that. A socket
        // that was opened is still closed by the destructor.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            return;
        port_ = ntohs(a.sin_port);
    }
    // Closing the listening socket drops the connections still waiting in the backlog.
    ~SilentPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Copies are deleted because two copies would close the same descriptor twice.
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;
    int port() const { return port_; }

private:
    // -1 means no socket was made. The destructor closes only a valid descriptor.
    int fd_ = -1;
    // Stays 0 when the setup failed.
    int port_ = 0;
};

}  // namespace

// The slots run in the order they are declared. They share one program fixture, one set of
// settings files and one Responder, so each test first writes or loads the state it needs.
class TestSettingsWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void opensFromTheMainWindowAndSaves();
    void handEditedInstallationIsShown();
    void passwordKeptInItsFileIsReadByNoOtherUser();
    void badInputIsRefused_data();
    void badInputIsRefused();
    void databaseTry_data();
    void databaseTry();
    void databaseTls();
    void smtpTry_data();
    void smtpTry();
    void probeFolderHoldsNoPassword();
    void mailboxTry_data();
    void mailboxTry();
    void newDkimKey();
    void clearPasswordSwitch();

private:
    // appDir() is joined without a separator, so it must end in one. For example "…/app/" +
    // "emailing_hotel" + "/emailing.ini".
    QString mailingIni(const QString& type) const {
        return fixture_->appDir() + type + "/emailing.ini";
    }
    // The settings window belongs to the main window Form1, which createForms builds in
    // initTestCase.
    SettingsWindow* window() { return Form1->settingsWindow(); }
    // The fields of a sound installation (the test server for the database).
    void fillValid();
    // The private Postfix for the relay's "Vyzkoušet"; empty when it cannot run here.
    QString relayUnavailable_;
    // A pointer so that it is built only after XDG_CONFIG_HOME points at config_, and can be torn
    // down explicitly in cleanupTestCase.
    std::unique_ptr<ProgramFixture> fixture_;
    // Serves as XDG_CONFIG_HOME for the whole run, so whatever the program writes under the
    // configuration home stays out of the real account.
    QTemporaryDir config_;
    // The system's temporary folder of the probes' folders, to see them gone.
    QTemporaryDir temp_;
    // Takes the messages and file-dialog requests the window raises. Tests count and compare its
    // texts, and push answers into it for the file dialog.
    Responder responder_;
    // Made only when the private Postfix can run. authority() is the CA file the relay tests type
    // into the CA field.
    TestCertificates certificates_;
    PrivatePostfix postfix_;
};

// The order matters. The configuration home must be redirected and the keyring switched off before
// the fixture exists, so that passwords go to the file store that later checks inspect.
void TestSettingsWindow::initTestCase() {
    qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
    secrets::useKeyringForTesting(false);
    fixture_ = std::make_unique<ProgramFixture>();
    testdb::recreateDatabase();
    fixture_->createForms(true);
    // The mailer beside the program, as in a build's folder.
    QVERIFY(QFile::link(QStringLiteral(EMAILING_MAILER_EXE), fixture_->appDir() + "emailing"));
    // An empty string means the relay can run here. Otherwise it holds the reason, which is reused
    // as the QSKIP message.
    relayUnavailable_ = PrivatePostfix::unavailable();
    if (relayUnavailable_.isEmpty()) {
        // The certificates must exist before Postfix starts, because start() takes them.
        QVERIFY(certificates_.make());
        QVERIFY(postfix_.start(certificates_));
    }
}

void TestSettingsWindow::cleanupTestCase() {
    // Tears the program's forms down at the end of the run, ahead of the members that hold the
    // temporary folders and the servers.
    fixture_.reset();
}

void TestSettingsWindow::init() {
    // Later checks expect exact message counts, often exactly one. Texts left over from an earlier
    // test or data row would break those counts.
    responder_.clear();
}

void TestSettingsWindow::fillValid() {
    SettingsWindow* w = window();
    // load() first fills the fields from the files as they are now. The lines below then overwrite
    // each field that matters, so every caller starts from the same accepted state.
    w->load();
    // The database fields come from the environment, so both save and "Vyzkoušet" reach the real
    // test server.
    w->dbHost->setText(qEnvironmentVariable("EMAILING_TEST_DB_HOST"));
    w->dbPort->setText(qEnvironmentVariable("EMAILING_TEST_DB_PORT"));
    w->dbUser->setText(qEnvironmentVariable("EMAILING_TEST_DB_USER"));
    w->dbPassword->setText(qEnvironmentVariable("EMAILING_TEST_DB_PASSWORD"));
    // TLS is off and there is no CA. The "good server" row of databaseTry expects "Spojení není
    // šifrované".
    w->dbTls->setChecked(false);
    w->dbCaFile->clear();
    w->smtpServer->setText("mail.resort.cz");
    w->smtpPort->setText("587");
    // findData gives -1 for an unknown value, which would leave no entry selected.
    w->smtpSecurity->setCurrentIndex(w->smtpSecurity->findData("starttls"));
    w->smtpCaFile->clear();
    w->smtpSender->setText("info@resort.cz");
    w->smtpReplyTo->clear();
    w->smtpUnsubscribe->setText("mailto:odhlasit@resort.cz");
    w->smtpPerMinute->setText("120");
    w->smtpConnections->setText("2");
    // These fields are left empty, and later tests show that save() still succeeds after
    // fillValid. Only a DKIM domain without its selector is refused, as the "DKIM without its key"
    // row shows.
    w->imapPort->clear();
    w->dkimDomain->clear();
    w->dkimSelector->clear();
    w->dkimKeyFile->clear();
    // One row for each of the four mailing folders (row 1 is the wellness folder) and three
    // columns: sender, sender name and unsubscribe address. The items must already exist, because
    // item() is used directly.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) w->overrides->item(r, c)->setText(QString());
}

void TestSettingsWindow::opensFromTheMainWindowAndSaves() {
    // The hand-edited file carries a clear-text Heslo. Together with the check below that the
    // program's file holds MySql Password, this makes sure the notice and the offer to move
    // passwords have something to show.
    writeBytes(mailingIni("emailing_hotel"), kHandEdited);
    const QString program = SettingsFile();
    const QString dbPassword = qEnvironmentVariable("EMAILING_TEST_DB_PASSWORD");
    QVERIFY(profile::readValue(program, "MySql", "Password"));

    // ModalDriver runs the lambda once the window is shown modally from the Button10 click. The
    // lambda presses save itself, so the click returns. ran() confirms the lambda ran exactly
    // once.
    ModalDriver driver;
    bool noticeShown = false;
    driver.whenShown(window(), [&] {
        SettingsWindow* w = window();
        // The clear-text passwords are named, and moving them is offered.
        noticeShown = w->passwordNotice->isVisible() && w->movePasswords->isChecked() &&
                      w->passwordNotice->text().contains(QDir::toNativeSeparators(program));
        QCOMPARE(w->smtpServer->text(), QStringLiteral("stary.resort.cz"));
        w->smtpServer->setText("mail.resort.cz");
        w->smtpPassword->setText("smtp-tajne");
        w->imapServer->setText("imap.resort.cz");
        w->imapUser->setText("odhlaseni");
        w->imapPassword->setText("imap-tajne");
        w->smtpUnsubscribe->setText("mailto:odhlasit@resort.cz");
        w->smtpUnsubscribeMail->setText("odhlasit@resort.cz");
        // The hand-edited file has Domena=resort.cz but no selector, which save would refuse.
        // Clearing the domain lets the save go through.
        w->dkimDomain->clear();
        // Row 1 is the wellness folder: its own sender and sender name, with the unsubscribe
        // column left empty.
        w->overrides->item(1, 0)->setText("wellness@resort.cz");
        w->overrides->item(1, 1)->setText("Wellness Resort");
        QTest::mouseClick(w->saveButton, Qt::LeftButton);
    });
    QTest::mouseClick(Form1->Button10, Qt::LeftButton);
    QCOMPARE(driver.ran(), 1);
    QVERIFY(noticeShown);
    // On failure, every collected text is printed, not only the errors.
    QVERIFY2(responder_.texts(ui::MessageRequest::Source::Error).isEmpty(),
             qPrintable(responder_.texts().join('\n')));
    const QStringList infos = responder_.texts(ui::MessageRequest::Source::Info);
    QCOMPARE(infos.size(), 1);
    // The single info message names the file store, where the moved passwords now are.
    QVERIFY2(infos[0].startsWith("Nastavení je uložené.\nHesla jsou v souboru ") &&
                 infos[0].contains(secrets::fileStore()),
             qPrintable(infos[0]));

    // The hotel's file: the window's keys changed, the others and the comments as they were.
    const QString hotel = mailingIni("emailing_hotel");
    QCOMPARE(profile::readString(hotel, "Smtp", "Server", ""), QStringLiteral("mail.resort.cz"));
    // Ehlo and Predmet are not fields of the window. They must come back untouched, and Predmet's
    // 8-bit bytes must read back as the same text after the rewrite.
    QCOMPARE(profile::readString(hotel, "Smtp", "Ehlo", ""), QStringLiteral("resort.cz"));
    QCOMPARE(profile::readString(hotel, "Email", "Predmet", ""), QStringLiteral("Jarní nabídka"));
    QCOMPARE(profile::readString(hotel, "Smtp", "Odesilatel", ""),
             QStringLiteral("info@resort.cz"));
    QCOMPARE(profile::readString(hotel, "Odhlaseni", "Server", ""),
             QStringLiteral("imap.resort.cz"));
    // Gone because movePasswords was checked when save was pressed.
    QVERIFY(!profile::readValue(hotel, "Smtp", "Heslo"));
    // Clearing the domain may either remove the key or leave it empty. Both pass.
    QVERIFY(!profile::readValue(hotel, "DKIM", "Domena") ||
            profile::readString(hotel, "DKIM", "Domena", "x").isEmpty());
    const QByteArray bytes = readBytes(hotel);
    // The leading comment, the comment inside [Smtp] and the CRLF line endings are kept byte for
    // byte.
    QVERIFY(bytes.startsWith("; rozesilani hotelu - upraveno rucne\r\n"));
    QVERIFY(bytes.contains("; server pro prihlaseni\r\nUzivatel=info\r\n"));
    // Each of the other three: the shared values, and the wellness its own sender.
    for (const char* type : {"emailing_wellness", "emailing_ostatni", "emailing_ostatni2"}) {
        // Every folder gets the shared values, not only the hotel's file that existed before.
        QCOMPARE(profile::readString(mailingIni(type), "Smtp", "Server", ""),
                 QStringLiteral("mail.resort.cz"));
        QCOMPARE(profile::readString(mailingIni(type), "Smtp", "Odhlaseni", ""),
                 QStringLiteral("mailto:odhlasit@resort.cz"));
        QCOMPARE(profile::readString(mailingIni(type), "Smtp", "OdhlaseniEmail", ""),
                 QStringLiteral("odhlasit@resort.cz"));
    }
    QCOMPARE(profile::readString(mailingIni("emailing_wellness"), "Smtp", "Odesilatel", ""),
             QStringLiteral("wellness@resort.cz"));
    QCOMPARE(profile::readString(mailingIni("emailing_wellness"), "Smtp", "JmenoOdesilatele", ""),
             QStringLiteral("Wellness Resort"));
    // An empty override row falls back to the shared sender.
    QCOMPARE(profile::readString(mailingIni("emailing_ostatni"), "Smtp", "Odesilatel", ""),
             QStringLiteral("info@resort.cz"));

    // No password in any file of the program's folder; they are in the user's own file.
    QVERIFY(!profile::readValue(program, "MySql", "Password"));
    // Walks every file under the program's folder, subfolders included. It looks for all four
    // passwords: the two typed here, the one read from the hand-edited file and the database's.
    QDirIterator files(fixture_->path(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        const QByteArray content = readBytes(path);
        for (const QByteArray& password : {QByteArray("smtp-tajne"), QByteArray("imap-tajne"),
                                           QByteArray("ctene-heslo"), dbPassword.toUtf8()})
            QVERIFY2(!content.contains(password), qPrintable(path + " holds " + password));
    }
    // Only the owner's read and write bits may be set on the store, checked against the owner,
    // group and others bits.
    QCOMPARE(QFileInfo(secrets::fileStore()).permissions() & kModeBits,
             QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The secret's name combines the kind, the user, the server and the port. A different server
    // or port would look up a different entry.
    QCOMPARE(secrets::read(secrets::name(secrets::smtp, "info", "mail.resort.cz", 587)),
             std::optional<QString>("smtp-tajne"));

    // The main window connects with the password from the store.
    Form1->well.close();
    // Reopens the database connection. The program's file no longer has the password, so it can
    // only come from the store.
    Form1->FormShow();
    QCOMPARE(Form1->well.password(), dbPassword);
    QCOMPARE(Form1->well.select("select 1").value(0, 0), QStringLiteral("1"));

    // Opened again: the saved values, no notice any more.
    window()->load();
    // Hidden because no clear-text password remains in any file.
    QVERIFY(window()->passwordNotice->isHidden());
    QCOMPARE(window()->smtpPassword->text(), QStringLiteral("smtp-tajne"));
    QCOMPARE(window()->dbPassword->text(), dbPassword);
    QCOMPARE(window()->overrides->item(1, 0)->text(), QStringLiteral("wellness@resort.cz"));
    // The hotel's row stays empty because its values are the shared ones.
    QCOMPARE(window()->overrides->item(0, 0)->text(), QString());
}

void TestSettingsWindow::handEditedInstallationIsShown() {
    // This test runs after the save above. Both files are rewritten here, so the window reads only
    // this hand-edited state.
    writeBytes(mailingIni("emailing_hotel"), kHandEdited);
    writeBytes(mailingIni("emailing_wellness"),
               "[Smtp]\r\nServer=stary.resort.cz\r\nOdesilatel=spa@resort.cz\r\n"
               "Odhlaseni=https://resort.cz/odhlasit\r\n");
    SettingsWindow* w = window();
    // The shared fields come from the hotel's file. The wellness file's different sender and
    // unsubscribe address show up as row 1's overrides.
    w->load();
    QCOMPARE(w->smtpServer->text(), QStringLiteral("stary.resort.cz"));
    QCOMPARE(w->smtpSecurity->currentData().toString(), QStringLiteral("starttls"));
    QCOMPARE(w->smtpUser->text(), QStringLiteral("info"));
    // The clear-text Heslo from the file is shown in the field as it is.
    QCOMPARE(w->smtpPassword->text(), QStringLiteral("ctene-heslo"));
    QCOMPARE(w->smtpSender->text(), QStringLiteral("info@resort.cz"));
    QCOMPARE(w->smtpSenderName->text(), QStringLiteral("Resort"));
    QCOMPARE(w->dkimDomain->text(), QStringLiteral("resort.cz"));
    QCOMPARE(w->overrides->item(1, 0)->text(), QStringLiteral("spa@resort.cz"));
    QCOMPARE(w->overrides->item(1, 2)->text(), QStringLiteral("https://resort.cz/odhlasit"));
    QVERIFY(!w->passwordNotice->isHidden());
    // The notice names the section holding the clear-text password.
    QVERIFY(w->passwordNotice->text().contains("[Smtp]"));
}

// The user declines to move a clear-text password: it stays in its file, and that file
// becomes readable by its owner only.
void TestSettingsWindow::passwordKeptInItsFileIsReadByNoOtherUser() {
    writeBytes(mailingIni("emailing_hotel"), kHandEdited);
    // Others may read the file before the save, so the check below shows that save() takes that
    // right away.
    QFile::setPermissions(mailingIni("emailing_hotel"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    SettingsWindow* w = window();
    w->load();
    // fillValid loads again and fills the valid fields. The user and password then match the
    // file's, so the entry kept is the same one.
    fillValid();
    w->smtpUser->setText("info");
    w->smtpPassword->setText("ctene-heslo");
    w->movePasswords->setChecked(false);
    QVERIFY(w->save());
    const QString hotel = mailingIni("emailing_hotel");
    QCOMPARE(profile::readString(hotel, "Smtp", "Heslo", ""), QStringLiteral("ctene-heslo"));
    // Only the group and others read and write bits are masked. The owner's bits are not checked.
    QCOMPARE(QFile::permissions(hotel) & (QFile::ReadGroup | QFile::ReadOther |
                                          QFile::WriteGroup | QFile::WriteOther),
             QFile::Permissions());
}

void TestSettingsWindow::badInputIsRefused_data() {
    // field is the objectName of a QLineEdit, which the test finds with findChild. message is the
    // exact, whole error text.
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");
    QTest::newRow("database port") << "dbPort"
                                   << "33o6"
                                   << "Port databáze „33o6“ není číslo od 1 do 65535.";
    QTest::newRow("no database server") << "dbHost"
                                        << ""
                                        << "Zadejte server databáze (jméno nebo adresu IP).";
    QTest::newRow("SMTP port") << "smtpPort"
                               << "70000"
                               << "Port serveru SMTP „70000“ není číslo od 1 do 65535.";
    QTest::newRow("sender") << "smtpSender"
                            << "info-resort.cz"
                            << "Odesílatel „info-resort.cz“ není e-mailová adresa (např. "
                               "info@hotel.cz).";
    QTest::newRow("SMTP CA file") << "smtpCaFile"
                                  << "/nikde/ca.pem"
                                  << "Soubor certifikátu CA serveru SMTP „/nikde/ca.pem“ "
                                     "neexistuje nebo ho nelze přečíst.";
    QTest::newRow("unsubscribe") << "smtpUnsubscribe"
                                 << "odhlasit@resort.cz"
                                 << "Adresa pro odhlášení „odhlasit@resort.cz“ musí začínat "
                                    "mailto: nebo https:// (např. mailto:odhlasit@hotel.cz).";
    QTest::newRow("unsubscribe by e-mail")
        << "smtpUnsubscribeMail"
        << "odhlasit-resort.cz"
        << "Adresa pro odhlášení e-mailem „odhlasit-resort.cz“ není e-mailová adresa (např. "
           "odhlasit@hotel.cz).";
    QTest::newRow("connections") << "smtpConnections"
                                 << "20"
                                 << "Počet spojení „20“ není číslo od 1 do 16.";
    QTest::newRow("IMAP port") << "imapPort"
                               << "x"
                               << "Port schránky IMAP „x“ není číslo od 1 do 65535.";
    // Only the domain is typed; fillValid left the selector empty, which is why the message quotes
    // an empty „“.
    QTest::newRow("DKIM without its key") << "dkimDomain"
                                          << "resort.cz"
                                          << "Selektor DKIM „“ není platný (např. mail2024).";
}

// Each row changes one field of an otherwise valid set. The window must show exactly one error
// with that text and leave the program's settings file byte for byte as it was.
void TestSettingsWindow::badInputIsRefused() {
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, message);
    fillValid();
    // The snapshot is taken after fillValid, which only loads and fills fields and does not save.
    const QByteArray before = readBytes(SettingsFile());
    auto* edit = window()->findChild<QLineEdit*>(field);
    QVERIFY(edit);
    edit->setText(value);
    QVERIFY(!window()->save());
    QCOMPARE(responder_.texts(ui::MessageRequest::Source::Error), QStringList{message});
    QCOMPARE(readBytes(SettingsFile()), before);
}

// sentence is a prefix of the one message. The silent and password rows share it and are told
// apart by the extra checks in databaseTry.
void TestSettingsWindow::databaseTry_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("sentence");
    QTest::newRow("closed port") << "closed" << false
                                 << "Na serveru 127.0.0.1 nic nepřijímá spojení na portu";
    QTest::newRow("no answer") << "silent" << false << "Server 127.0.0.1:";
    QTest::newRow("wrong password") << "password" << false << "Server 127.0.0.1:";
    QTest::newRow("no right to create tables")
        << "rights" << false << "Přihlášení funguje, ale uživatel „nastaveni_bezprav“ nemá právo";
    QTest::newRow("good server") << "good" << true
                                 << "Spojení s databází funguje. Spojení není šifrované.\nServer ";
}

void TestSettingsWindow::databaseTry() {
    QFETCH(QString, kind);
    QFETCH(bool, ok);
    QFETCH(QString, sentence);
    fillValid();
    SettingsWindow* w = window();
    std::unique_ptr<SilentPort> silent;
    if (kind == "closed") {
        // A free port between +61 and +90 above the test server's port, where nothing listens. The
        // range stays clear of the server itself and of databaseTls's +91 to +120.
        const int port =
            loopback::freePort(qEnvironmentVariableIntValue("EMAILING_TEST_DB_PORT") + 61,
                               qEnvironmentVariableIntValue("EMAILING_TEST_DB_PORT") + 90);
        w->dbPort->setText(QString::number(port));
    } else if (kind == "silent") {
        // The kernel accepts the connection but no greeting ever comes, so the check has to wait
        // for its timeout.
        silent = std::make_unique<SilentPort>();
        // 0 means the socket could not be set up.
        QVERIFY(silent->port() != 0);
        w->dbPort->setText(QString::number(silent->port()));
    } else if (kind == "password") {
        w->dbPassword->setText("spatne");
    } else if (kind == "rights") {
        // Both names of loopback: the server may know the client by either.
        for (const char* host : {"localhost", "127.0.0.1"}) {
            // "create or replace" lets a rerun succeed after an earlier run failed before the drop
            // below.
            testdb::exec(QStringLiteral("create or replace user nastaveni_bezprav@'%1' "
                                        "identified by 'heslo'")
                             .arg(host));
            // Select and insert only, so the login works but the check for the right to create
            // tables fails.
            testdb::exec(QStringLiteral("grant select, insert on hotel.* to "
                                        "nastaveni_bezprav@'%1'")
                             .arg(host));
        }
        w->dbUser->setText("nastaveni_bezprav");
        w->dbPassword->setText("heslo");
    }
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(w->dbTry, Qt::LeftButton);
    // The check gives up after its connect timeout (10 s), with some slack for a busy machine.
    QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
    // Rows that should pass expect an info message; the rest expect an error.
    const QStringList texts =
        responder_.texts(ok ? ui::MessageRequest::Source::Info : ui::MessageRequest::Source::Error);
    QCOMPARE(texts.size(), 1);
    QVERIFY2(texts[0].startsWith(sentence), qPrintable(texts[0]));
    // The technical line last.
    if (!ok && kind != "rights")
        QVERIFY2(texts[0].section('\n', -1).startsWith("SQL Error"), qPrintable(texts[0]));
    if (kind == "password") QVERIFY(texts[0].contains("odmítl přihlášení uživatele"));
    if (kind == "silent") QVERIFY(texts[0].contains("neodpověděl do 10 sekund"));
    if (kind == "rights") {
        // The message quotes the grants the user does have. It must contain no password clause.
        QVERIFY(texts[0].contains("GRANT SELECT, INSERT ON `hotel`.*"));
        QVERIFY(!texts[0].contains("PASSWORD"));
        // Reached only if the checks above pass. Otherwise the user stays behind until the next
        // run's create or replace.
        testdb::exec("drop user nastaveni_bezprav@'localhost', nastaveni_bezprav@'127.0.0.1'");
    }
}

// A private server with TLS and a CA of the test's own: accepted with that CA (the TLS
// version named), refused with another CA, with a Czech sentence.
void TestSettingsWindow::databaseTls() {
    // tls holds the test CA, the server key and the server certificate. other holds an unrelated
    // CA under the same file names, so only the folder tells them apart.
    QTemporaryDir tls;
    QTemporaryDir other;
    // True only if openssl finished within 60 s and exited with 0.
    auto openssl = [](const QString& dir, const QStringList& args) {
        QProcess p;
        p.setWorkingDirectory(dir);
        p.start("openssl", args);
        return p.waitForFinished(60000) && p.exitCode() == 0;
    };
    for (const QString& dir : {tls.path(), other.path()})
        QVERIFY(
            openssl(dir, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                          "/CN=Zkusebni CA", "-keyout", "ca-key.pem", "-out", "ca.pem"}));
    // The server's key and signing request, with the loopback address as its name.
    QVERIFY(openssl(tls.path(), {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
                                 "-keyout", "server-key.pem", "-out", "server.csr"}));
    // The certificate also needs the address as an IP entry of subjectAltName, which clients match
    // when they connect by address.
    writeBytes(tls.path() + "/ext.cnf", "subjectAltName=IP:127.0.0.1\n");
    // Signed by the CA in tls only, so the CA in other cannot vouch for it.
    QVERIFY(openssl(tls.path(), {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey",
                                 "ca-key.pem", "-CAcreateserial", "-days", "2", "-extfile",
                                 "ext.cnf", "-out", "server.pem"}));
    QTemporaryDir data;
    const int testPort = qEnvironmentVariableIntValue("EMAILING_TEST_DB_PORT");
    // A port range of its own, away from the database test server and from databaseTry's
    // closed-port range.
    const int port = loopback::freePort(testPort + 91, testPort + 120);
    const QString dbctl = QStringLiteral(EMAILING_SOURCE_DIR "/scripts/dbctl.sh");
    const QString password = qEnvironmentVariable("EMAILING_TEST_DB_PASSWORD");
    QProcess start;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The script gets the folder of the certificates and key through the environment.
    env.insert("EMAILING_DB_TLS_DIR", tls.path());
    start.setProcessEnvironment(env);
    start.start(dbctl, {"start", data.path(), QString::number(port), password});
    QVERIFY(start.waitForFinished(120000) && start.exitCode() == 0);
    // The destructor stops the server on every way out of this function, including a failed
    // QVERIFY. It is declared after data, so the server stops before its data folder is removed.
    struct Stop {
        QString dbctl, dir;
        ~Stop() { QProcess::execute(dbctl, {"stop", dir}); }
    } stop{dbctl, data.path()};

    // A new connection each time, with TLS on and the given CA. The database mysql exists on a
    // fresh server.
    auto connection = [&](const QString& ca) {
        auto c = std::make_unique<Connection>();
        c->setHost("127.0.0.1");
        c->setPort(port);
        c->setUser("root");
        c->setPassword(password);
        c->setDatabase("mysql");
        c->setTls(true, ca);
        return c;
    };
    QVERIFY(connection(tls.path() + "/ca.pem")->tlsVersion().startsWith("TLSv1."));
    // Connecting with the other CA must throw SqlError. If it does not, QFAIL ends the test.
    try {
        connection(other.path() + "/ca.pem")->ensureOpen();
        QFAIL("a certificate of another CA was taken");
    } catch (const SqlError& e) {
        QVERIFY2(e.kind() == SqlError::Kind::CannotConnect, e.what());
        // The program's failure box names TLS and where it is set.
        const QString text = ExplainSqlError(e.code(), e.serverText(), e.server(), SettingsFile());
        QVERIFY2(text.startsWith("Šifrované spojení (TLS) s databázovým serverem 127.0.0.1:") &&
                     text.contains("klíče IP, TLS a CA"),
                 qPrintable(text));
    }
    // "Vyzkoušet" says so; the good CA gives the TLS version (the server has no database
    // hotel, which it says after the login).
    installation::Database d{"127.0.0.1", QString::number(port),    "root", password,
                             true,        other.path() + "/ca.pem", false};
    // The same refusal as seen through the "Vyzkoušet" check, worded for that button.
    const auto refused = installation::checkDatabase(d, QString());
    QVERIFY2(!refused.ok && refused.text.startsWith("Šifrované spojení (TLS) se serverem "
                                                    "127.0.0.1:" +
                                                    QString::number(port) +
                                                    " odmítnuto: certifikátu serveru nelze věřit"),
             qPrintable(refused.text));
    d.caFile = tls.path() + "/ca.pem";
    const auto accepted = installation::checkDatabase(d, QString());
    // The login now works, but the check goes on to look for the database hotel.
    QVERIFY2(accepted.text.startsWith("Přihlášení funguje, ale na serveru není databáze „hotel“"),
             qPrintable(accepted.text));
    // Created on the private server only. The server and its data vanish with the temporary
    // folders.
    connection(tls.path() + "/ca.pem")->execute("create database hotel");
    const auto good = installation::checkDatabase(d, QString());
    QVERIFY2(good.ok && good.text.startsWith("Spojení s databází funguje. Spojení je šifrované "
                                             "(TLSv1."),
             qPrintable(good.text));
}

// The relay's "Vyzkoušet" runs the mailer on the fields as typed (not saved): what it found,
// or the Czech sentence with the technical line last; the mailer's folder gone after.
void TestSettingsWindow::smtpTry_data() {
    // Every entry of said must appear in the one message. For failures the last entry names the
    // setting to check, and it must come before the technical line.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("said");
    QTest::newRow("good") << "good" << true
                          << QStringList{"Server SMTP 127.0.0.1:", "220 relay.hotel.test ESMTP",
                                         "šifrování TLSv1.", "přihlášení jako hotel v pořádku"};
    QTest::newRow("wrong password") << "password" << false
                                    << QStringList{
                                           "Server SMTP 127.0.0.1 nelze použít: server "
                                           "odmítl přihlášení",
                                           "[Smtp] Heslo"};
    QTest::newRow("closed port") << "closed" << false
                                 << QStringList{"není dostupný", "[Smtp] Port"};
    QTest::newRow("no answer") << "silent" << false
                               << QStringList{"neodpověděl do 10 s", "[Smtp] Server"};
}

void TestSettingsWindow::smtpTry() {
    QFETCH(QString, kind);
    QFETCH(bool, ok);
    QFETCH(QStringList, said);
    // Only the rows that need the relay are skipped. The closed and silent rows run without it.
    if (!relayUnavailable_.isEmpty() && (kind == "good" || kind == "password"))
        QSKIP(qPrintable(relayUnavailable_));
    fillValid();
    SettingsWindow* w = window();
    // "Vyzkoušet" must not save, so the hotel's file is compared with this snapshot at the end.
    const QByteArray savedBefore = readBytes(mailingIni("emailing_hotel"));
    std::unique_ptr<SilentPort> silent;
    w->smtpServer->setText("127.0.0.1");
    w->smtpCaFile->setText(certificates_.authority());
    // The relay's login uses the private dovecot's user.
    w->smtpUser->setText(PrivateDovecot::user);
    w->smtpPassword->setText(kind == "password" ? "spatne-heslo" : PrivateDovecot::password);
    if (kind == "closed") {
        // The search base is moved by portOffset() and covers 100 ports.
        const int base = 26700 + SmtpServer::portOffset();
        w->smtpPort->setText(QString::number(loopback::freePort(base, base + 99)));
    } else if (kind == "silent") {
        silent = std::make_unique<SilentPort>();
        w->smtpPort->setText(QString::number(silent->port()));
    } else {
        w->smtpPort->setText(QString::number(postfix_.port(PrivatePostfix::Submission)));
    }
    // Postfix's count of accepted mail before the try. When there is no relay it is not compared.
    const int accepted = relayUnavailable_.isEmpty() ? postfix_.accepted() : 0;

    // The probe's folder where the test sees it.
    qputenv("TMPDIR", temp_.path().toUtf8());
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(w->smtpTry, Qt::LeftButton);
    // The message is read right after the click, so the probe has finished by then and TMPDIR can
    // be unset.
    qunsetenv("TMPDIR");
    QVERIFY2(clock.elapsed() < 16000, qPrintable(QString::number(clock.elapsed())));
    const QStringList texts =
        responder_.texts(ok ? ui::MessageRequest::Source::Info : ui::MessageRequest::Source::Error);
    QCOMPARE(texts.size(), 1);
    for (const QString& part : said) QVERIFY2(texts[0].contains(part), qPrintable(texts[0]));
    if (!ok) {
        // The sentence first, the technical line last.
        QVERIFY2(texts[0].section('\n', -1).startsWith("Technicky: "), qPrintable(texts[0]));
        // The hint naming the setting comes before the technical line.
        QVERIFY2(texts[0].indexOf(said.last()) < texts[0].indexOf("Technicky: "),
                 qPrintable(texts[0]));
    }
    // After the try the button is back to its idle label and can be pressed again.
    QCOMPARE(w->smtpTry->text(), QStringLiteral("Vyzkoušet"));
    QVERIFY(w->smtpTry->isEnabled());
    // Nothing sent, the settings files as they were, the mailer's folder gone.
    if (relayUnavailable_.isEmpty()) QCOMPARE(postfix_.accepted(), accepted);
    QCOMPARE(readBytes(mailingIni("emailing_hotel")), savedBefore);
    // An empty temp_ means the probe's folder was removed.
    QCOMPARE(QDir(temp_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// The password goes to the mailer through its standard input: no file of its folder
// holds it, the folder only the user's.
void TestSettingsWindow::probeFolderHoldsNoPassword() {
    if (!relayUnavailable_.isEmpty()) QSKIP(qPrintable(relayUnavailable_));
    installation::Settings s;
    s.smtp.server = "127.0.0.1";
    // The Smtps port with "tls", meaning TLS from the first byte, where smtpTry uses the
    // Submission port with starttls.
    s.smtp.port = QString::number(postfix_.port(PrivatePostfix::Smtps));
    s.smtp.security = "tls";
    s.smtp.caFile = certificates_.authority();
    s.smtp.user = PrivateDovecot::user;
    s.smtp.password = PrivateDovecot::password;
    s.smtp.sender = "info@resort.cz";
    QStringList seen;
    QFileDevice::Permissions mode;
    // probeMailer finds the mailer from the settings file and the program's folder. The callback
    // gets the probe's folder while it still exists.
    const auto verdict = installation::probeWithMailer(
        installation::probeMailer({SettingsFile(), fixture_->path()}),
        installation::ProbeKind::Smtp, s, fixture_->path(), [&](const QString& folder) {
            mode = QFileInfo(folder).permissions() & kModeBits;
            // The files the mailer and the window wrote (not the mailer's link).
            QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
            while (files.hasNext()) {
                const QString path = files.next();
                seen << QFileInfo(path).fileName();
                QVERIFY2(!readBytes(path).contains(PrivateDovecot::password.toUtf8()),
                         qPrintable(path));
            }
        });
    QVERIFY2(verdict.ok, qPrintable(verdict.text));
    // Both the settings the window wrote and the result the mailer wrote must be there, and
    // neither may hold the password.
    QVERIFY2(seen.contains("emailing.ini") && seen.contains("vysledek.ini"),
             qPrintable(seen.join(' ')));
    // The folder is open to its owner only: read, write and search.
    QCOMPARE(mode, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void TestSettingsWindow::mailboxTry_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("clearAllowed");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("said");
    // said is a substring of the one message. The failure rows name the setting to check.
    QTest::newRow("inbox") << "INBOX" << true << true << "složka INBOX má 1 zpráv";
    QTest::newRow("folder missing")
        << "Odhlaseni" << true << false << "Zkontrolujte [Odhlaseni] Slozka";
    QTest::newRow("password in clear not allowed")
        << "INBOX" << false << false << "Zkontrolujte [Odhlaseni] Zabezpeceni";
}

void TestSettingsWindow::mailboxTry() {
    QFETCH(QString, folder);
    QFETCH(bool, clearAllowed);
    QFETCH(bool, ok);
    QFETCH(QString, said);
    if (!relayUnavailable_.isEmpty()) QSKIP(qPrintable(relayUnavailable_));
    // A new dovecot for each row, stopped when imap goes out of scope. The one delivered message
    // is what the inbox row counts.
    PrivateDovecot imap;
    QVERIFY(imap.start());
    imap.deliver("1.hotel", "From: a@b.cz\r\nSubject: x\r\n\r\nx\r\n");
    fillValid();
    SettingsWindow* w = window();
    w->imapServer->setText("127.0.0.1");
    w->imapPort->setText(QString::number(imap.port()));
    // With security "none", the clear-password switch decides whether the login may go ahead.
    w->imapSecurity->setCurrentIndex(w->imapSecurity->findData("none"));
    w->imapUser->setText(PrivateDovecot::user);
    w->imapPassword->setText(PrivateDovecot::password);
    w->imapFolder->setText(folder);
    w->imapClearPassword->setChecked(clearAllowed);
    QTest::mouseClick(w->imapTry, Qt::LeftButton);
    const QStringList texts =
        responder_.texts(ok ? ui::MessageRequest::Source::Info : ui::MessageRequest::Source::Error);
    QCOMPARE(texts.size(), 1);
    QVERIFY2(texts[0].contains(said), qPrintable(texts[0]));
    if (!ok) QVERIFY2(texts[0].section('\n', -1).startsWith("Technicky: "), qPrintable(texts[0]));
}

// "Nový klíč…": the key where the file dialog says (the data folder offered), 0600, the
// field set, the DNS record of its public half; the mailer's test reads 2048 bits.
void TestSettingsWindow::newDkimKey() {
    fillValid();
    SettingsWindow* w = window();
    w->dkimDomain->setText("hotel.example");
    w->dkimSelector->setText("leto");
    QTemporaryDir keys;
    const QString path = keys.filePath("dkim-leto.pem");
    // The answer the file dialog will give, taken from responder_.files.
    responder_.files.push_back(path);
    QTest::mouseClick(w->dkimNew, Qt::LeftButton);
    QCOMPARE(responder_.fileRequests.size(), 1);
    // The offered name is built from the selector, in the program's folder.
    QCOMPARE(responder_.fileRequests[0].initialFile, fixture_->appDir() + "dkim-leto.pem");
    QVERIFY(responder_.fileRequests[0].save);
    QVERIFY2(responder_.texts(ui::MessageRequest::Source::Error).isEmpty(),
             qPrintable(responder_.texts().join('\n')));
    QCOMPARE(w->dkimKeyFile->text(), path);
    QCOMPARE(QFileInfo(path).permissions() & kModeBits,
             QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // No temporary ".novy" file is left beside the key.
    QVERIFY(!QFileInfo::exists(path + ".novy"));

    QProcess openssl;
    openssl.start("openssl", {"rsa", "-in", path, "-pubout"});
    QVERIFY(openssl.waitForFinished(30000) && openssl.exitCode() == 0);
    // openssl prints the public half in PEM. Removing the armour lines and the newlines leaves the
    // base64 that goes after p=.
    QString publicKey = QString::fromLatin1(openssl.readAllStandardOutput());
    publicKey.remove("-----BEGIN PUBLIC KEY-----").remove("-----END PUBLIC KEY-----");
    publicKey.remove('\n');
    QVERIFY(!w->dkimRecordBox->isHidden());
    QVERIFY(w->dkimRecord->isReadOnly());
    // The record has the form "selector._domainkey.domain  TXT  \"v=DKIM1; k=rsa; p=…\"".
    QCOMPARE(w->dkimRecord->text(),
             "leto._domainkey.hotel.example  TXT  \"v=DKIM1; k=rsa; p=" + publicKey + "\"");
    QTest::mouseClick(w->dkimCopy, Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(), w->dkimRecord->text());

    // Cleared so the count below sees only the message from the key test.
    responder_.clear();
    QTest::mouseClick(w->dkimTry, Qt::LeftButton);
    const QStringList texts = responder_.texts(ui::MessageRequest::Source::Info);
    QCOMPARE(texts.size(), 1);
    // A 2048-bit RSA key under the right selector, with no warning (POZOR).
    QVERIFY2(texts[0].contains("RSA, 2048 bitů, selektor leto._domainkey.hotel.example") &&
                 !texts[0].contains("POZOR"),
             qPrintable(texts[0]));
}

// "Povolit heslo bez šifrování" only for the security "none", with its warning, saved as
// HesloBezSifrovani=ano of both sections.
void TestSettingsWindow::clearPasswordSwitch() {
    fillValid();
    SettingsWindow* w = window();
    // Shown while the switches are tried, and hidden again at the end, so later tests find the
    // window closed.
    w->show();
    // The same sequence is run for the relay's section and for the mailbox's section.
    for (auto [security, allow, warning] :
         {std::tuple{w->smtpSecurity, w->smtpClearPassword, w->smtpClearWarning},
          std::tuple{w->imapSecurity, w->imapClearPassword, w->imapClearWarning}}) {
        security->setCurrentIndex(security->findData("starttls"));
        QVERIFY(!allow->isEnabled());
        security->setCurrentIndex(security->findData("none"));
        QVERIFY(allow->isEnabled());
        QVERIFY(warning->isHidden());
        allow->setChecked(true);
        QVERIFY(!warning->isHidden());
        QVERIFY(warning->text().contains("nešifrované"));
        // Leaving "none" disables the switch, clears it and hides the warning.
        security->setCurrentIndex(security->findData("tls"));
        QVERIFY(!allow->isEnabled() && !allow->isChecked() && warning->isHidden());
        // Both sections are left at "none" with the switch on, for the save below.
        security->setCurrentIndex(security->findData("none"));
        allow->setChecked(true);
    }
    w->smtpPort->setText("25");
    w->imapServer->setText("imap.resort.cz");
    QVERIFY(w->save());
    // The first and the last folder. Each carries the switch in both sections.
    for (const char* type : {"emailing_hotel", "emailing_ostatni2"})
        for (const char* section : {"Smtp", "Odhlaseni"})
            QCOMPARE(profile::readString(mailingIni(type), section, "HesloBezSifrovani", ""),
                     QStringLiteral("ano"));
    w->load();
    QVERIFY(w->smtpClearPassword->isChecked() && w->imapClearPassword->isChecked());
    w->smtpSecurity->setCurrentIndex(w->smtpSecurity->findData("starttls"));
    QVERIFY(w->save());
    // The default "x" would come back if the key were gone. An empty result means the key stays,
    // with an empty value.
    QCOMPARE(profile::readString(mailingIni("emailing_hotel"), "Smtp", "HesloBezSifrovani", "x"),
             QString());
    w->hide();
}

// QTEST_MAIN builds the QApplication and runs the private slots in declaration order.
QTEST_MAIN(TestSettingsWindow)
#include "tst_settingswindow.moc"
