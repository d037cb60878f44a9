// The main window as a real widget: its layout, the connection settings it reads, the
// gating of the mailing buttons, and the address-file buttons.
#include <QDialog>
#include <QMessageBox>
#include <QProcess>
#include <QStringEncoder>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "addressfile.h"
#include "addresslistwindow.h"
#include "forms.h"
#include "helpers.h"
#include "mailingdialog.h"
#include "mainwindow.h"
#include "modaldriver.h"
#include "profile.h"
#include "programfixture.h"
#include "responder.h"
#include "settings.h"
#include "smtpserver.h"
#include "testdb.h"
#include "textcodec.h"
#include "worklock.h"

// Drives the real main window, Form1, through mouse clicks and checks its layout, its connection
// settings, its confirmation gating and its address-file import. A Responder member records every
// message box and file request and answers them from queued values. A ModalDriver runs a callback
// when Form2 (the address list window) or Form12 (the mailing dialog) is shown, and counts how
// often that happens. initTestCase builds the fixture, the database and the forms once, and init
// clears the responder and all confirmations before each test. Tests that change the settings
// file, the database or the forms restore them before they end, so later tests find the shared
// state as initTestCase left it.
Q_DECLARE_METATYPE(QList<QByteArray>)

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void layout();
    void boxesReadAsTheMailingDialogs();
    void connectionSettings_data();
    void connectionSettings();
    void mailingButtonsRefuseUntilConfirmed_data();
    void mailingButtonsRefuseUntilConfirmed();
    void confirmedListOpensMailingDialog();
    void secondProgramOverTheSameList();
    void loadAddressFile_data();
    void loadAddressFile();
    void unreadableAddressFile();
    void firstLineVerdicts_data();
    void firstLineVerdicts();
    void cancelledFileDialogStillShowsList();
    void secondImportReplacesLines();
    void linesWithoutAddressAreTold_data();
    void linesWithoutAddressAreTold();
    void failedListShowOpensNoWindow();
    void serverDownAndBack();
    void rememberedAddressFile();
    void startShowsMainWindowFirst();

private:
    void writeConnectionSettings();
    QString writeFile(const QString& name, const QByteArray& bytes);
    // Owned here so that cleanupTestCase can destroy the fixture explicitly, before QTest tears
    // the application down.
    std::unique_ptr<ProgramFixture> program_;
    // Lives for the whole run and is cleared in init, so each test sees only the messages, answers
    // and files of its own clicks.
    Responder responder_;
};

// The file is removed first so that it holds only what the fixture writes, and no key a test left
// behind, such as a bad Port, survives.
void TestMainWindow::writeConnectionSettings() {
    QFile::remove(SettingsFile());
    ProgramFixture::writeConnectionSettings(SettingsFile());
}

// Writes into the fixture's directory and truncates any earlier file of that name. A failed open
// calls qFatal, which aborts the whole run and not just the current test. connectionSettings
// passes only the settings file's name, so that file lands in this same directory.
QString TestMainWindow::writeFile(const QString& name, const QByteArray& bytes) {
    const QString path = QDir(program_->path()).filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    f.write(bytes);
    return path;
}

// The fixture must be valid before the database is recreated and its tables are made, and the
// forms are created last, over that database.
void TestMainWindow::initTestCase() {
    program_ = std::make_unique<ProgramFixture>();
    QVERIFY(program_->isValid());
    testdb::recreateDatabase();
    testdb::createResortTables();
    program_->createForms(true);
}

void TestMainWindow::cleanupTestCase() {
    program_.reset();
}

// Because every confirmation is reset here, each test starts with all four lists unconfirmed,
// which mailingButtonsRefuseUntilConfirmed relies on.
void TestMainWindow::init() {
    responder_.clear();
    Form1->confirmations.reset();
}

// A box over the main window reads as one over the mailing dialog: not in the window's
// own small Tahoma of 8 points, in which its sentences stood small and tight.
void TestMainWindow::boxesReadAsTheMailingDialogs() {
    // Both boxes get a parent, one Form1 and one Form12, and ensurePolished applies the style
    // before the fonts are read, so font() gives what each box would really show.
    QMessageBox overMain(QMessageBox::Warning, QStringLiteral("Emailing"), QStringLiteral("Text"),
                         QMessageBox::Ok, Form1);
    QMessageBox overDialog(QMessageBox::Warning, QStringLiteral("Emailing"),
                           QStringLiteral("Text"), QMessageBox::Ok, Form12);
    overMain.ensurePolished();
    overDialog.ensurePolished();
    const QFontInfo main(overMain.font());
    const QFontInfo dialog(overDialog.font());
    QCOMPARE(main.family(), dialog.family());
    QCOMPARE(main.pixelSize(), dialog.pixelSize());
    // The box must also be larger than Form1's own font; on failure the message carries the box's
    // pixel size.
    QVERIFY2(main.pixelSize() > QFontInfo(Form1->font()).pixelSize(),
             qPrintable(QString::number(main.pixelSize())));
}

void TestMainWindow::layout() {
    QCOMPARE(Form1->windowTitle(), QStringLiteral("Emailing Hotel a wellness a ostatní"));
    // The window has a fixed size of 680 by 186, checked by minimum size equal to maximum size,
    // and it has neither a minimize nor a maximize button.
    QCOMPARE(Form1->size(), QSize(680, 186));
    QCOMPARE(Form1->minimumSize(), Form1->maximumSize());
    QVERIFY(!(Form1->windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(Form1->windowFlags() & Qt::WindowMaximizeButtonHint));
    // Each row holds a button, its caption and its geometry in the parent's coordinates. The four
    // mailing buttons are 88 high at y 8, and the list buttons below them are 43 high at y 102,
    // spaced 168 apart horizontally.
    struct Row {
        QPushButton* b;
        const char* caption;
        QRect r;
    } rows[] = {{Form1->Button1, "Pro Hotel", {8, 8, 157, 88}},
                {Form1->Button2, "Pro Wellness", {176, 8, 157, 88}},
                {Form1->Button5, "Pro Ostatní", {344, 8, 157, 88}},
                {Form1->Button7, "Pro Ostatní 2", {512, 8, 157, 88}},
                {Form1->Button3, "Seznam adres", {8, 102, 157, 43}},
                {Form1->Button4, "Seznam adres", {176, 102, 157, 43}},
                {Form1->Button6, "Seznam adres", {344, 102, 157, 43}},
                {Form1->Button8, "Seznam adres", {512, 102, 157, 43}}};
    for (const Row& row : rows) {
        QCOMPARE(row.b->text(), QString::fromUtf8(row.caption));
        QCOMPARE(row.b->geometry(), row.r);
        QCOMPARE(row.b->font().family(), QStringLiteral("Tahoma"));
    }
    // The panels sit inside the right end of a list button: JvPanel1 spans x 118 to 159 within
    // Button3's 8 to 165, and JvPanel4 spans 621 to 662 within Button8's 512 to 669. All four are
    // hidden at rest.
    QCOMPARE(Form1->JvPanel1->geometry(), QRect(118, 105, 41, 40));
    QCOMPARE(Form1->JvPanel4->geometry(), QRect(621, 105, 41, 40));
    for (QWidget* p : {Form1->JvPanel1, Form1->JvPanel2, Form1->JvPanel3, Form1->JvPanel4}) {
        QVERIFY(!p->isVisible());
    }
    for (ActivityIndicator* a : {Form1->ActivityIndicator1, Form1->ActivityIndicator2,
                                 Form1->ActivityIndicator3, Form1->ActivityIndicator4}) {
        QVERIFY(!a->animate());
        // Each indicator is 32 by 32 at (6, 1) inside its 41 by 40 panel, and none is animating at
        // rest.
        QCOMPARE(a->size(), QSize(32, 32));
        QCOMPARE(a->pos(), QPoint(6, 1));
    }
    // Keyboard order of the buttons.
    QList<QWidget*> chain;
    QWidget* w = Form1->Button1;
    // The focus chain is followed from Button1, skipping every widget that is not a push button,
    // until eight buttons are collected. The expected order follows the button numbers rather than
    // screen position: after Pro Wellness comes Button3, the list button under Pro Hotel.
    for (int i = 0; i < 8; ++i) {
        chain << w;
        do {
            w = w->nextInFocusChain();
        } while (!qobject_cast<QPushButton*>(w));
    }
    const QList<QWidget*> expected{Form1->Button1, Form1->Button2, Form1->Button3, Form1->Button4,
                                   Form1->Button5, Form1->Button6, Form1->Button7, Form1->Button8};
    QCOMPARE(chain, expected);
}

void TestMainWindow::connectionSettings_data() {
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    // Every row shares these host, user and password keys and differs only in its Port line.
    const QByteArray head = "[MySql]\r\nIP=db.resort\r\nUser=recepce\r\nPassword=tajne\r\n";
    // The value is read as hex: 0x0CEA is 12·256 + 14·16 + 10 = 3306. The Delphi-style "$CEA"
    // gives the same number, while an unparsable or empty value falls back to 3306. A literal 0
    // stays 0.
    QTest::newRow("Port=0x0CEA") << head + "Port=0x0CEA\r\n"
                                 << "db.resort" << 3306 << "recepce"
                                 << "tajne";
    QTest::newRow("Port=$CEA") << head + "Port=$CEA\r\n"
                               << "db.resort" << 3306 << "recepce"
                               << "tajne";
    QTest::newRow("Port=3307") << head + "Port=3307\r\n"
                               << "db.resort" << 3307 << "recepce"
                               << "tajne";
    QTest::newRow("Port=abc") << head + "Port=abc\r\n"
                              << "db.resort" << 3306 << "recepce"
                              << "tajne";
    QTest::newRow("Port= empty") << head + "Port=\r\n"
                                 << "db.resort" << 3306 << "recepce"
                                 << "tajne";
    QTest::newRow("Port=0") << head + "Port=0\r\n"
                            << "db.resort" << 0 << "recepce"
                            << "tajne";
    // An IP key that is present but empty gives an empty host, whereas a missing file gives
    // localhost. User and password fall back to root and resort when their keys are absent.
    QTest::newRow("IP= empty is not the default")
        << QByteArray("[MySql]\r\nIP=\r\n") << "" << 3306 << "root"
        << "resort";
    // Section and key names match regardless of letter case, and the surrounding quotes are
    // stripped from the password value.
    QTest::newRow("other letter case")
        << QByteArray("[mysql]\r\nip=10.0.0.5\r\nPORT=3310\r\nuser=Petr\r\npassword=\"x y\"\r\n")
        << "10.0.0.5" << 3310 << "Petr"
        << "x y";
    QTest::newRow("no settings file") << QByteArray() << "localhost" << 3306 << "root"
                                      << "resort";
}

void TestMainWindow::connectionSettings() {
    QFETCH(QByteArray, ini);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, user);
    QFETCH(QString, password);
    // The file is removed so that the "no settings file" row, whose ini is empty, really finds no
    // file; the other rows write theirs into the fixture directory.
    QFile::remove(SettingsFile());
    if (!ini.isEmpty()) writeFile(QFileInfo(SettingsFile()).fileName(), ini);
    // FormShow reads the settings, creates the monitor directory under AppDir and points the SQL
    // monitor's log at it.
    Form1->FormShow();
    QCOMPARE(Form1->well.host(), host);
    QCOMPARE(Form1->well.port(), port);
    QCOMPARE(Form1->well.user(), user);
    QCOMPARE(Form1->well.password(), password);
    QVERIFY(QFileInfo(AppDir() + "monitor").isDir());
    QCOMPARE(Form1->ZSQLMonitor1.fileName(), AppDir() + "monitor/monitoremailing.log");
    QVERIFY(!Form1->well.isOpen());  // reading the settings does not connect
    // The fixture's settings are restored and read again, so later tests connect with them.
    writeConnectionSettings();
    Form1->FormShow();
}

void TestMainWindow::mailingButtonsRefuseUntilConfirmed_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("list");
    QTest::newRow("Button1") << 1 << "Hotel";
    QTest::newRow("Button2") << 2 << "Wellness";
    QTest::newRow("Button5") << 5 << "Ostatní";
    QTest::newRow("Button7") << 7 << "Ostatní 2";
}

void TestMainWindow::mailingButtonsRefuseUntilConfirmed() {
    QFETCH(int, button);
    QFETCH(QString, list);
    // The button is found by its object name built from the row's number, and its caption must
    // match the list named in the row.
    auto* b = Form1->findChild<QPushButton*>(QStringLiteral("Button%1").arg(button));
    QCOMPARE(b->text(), "Pro " + list);
    QCOMPARE(Form1->confirmationMark(b)->text(), QStringLiteral("seznam nepotvrzen"));
    ModalDriver watcher;
    // If the mailing dialog opened, this callback would close it and count one run; ran() staying
    // 0 proves the click refused. The refusal is exactly one Error box naming the list.
    watcher.whenShown(Form12, [] { Form12->close(); });
    QTest::mouseClick(b, Qt::LeftButton);
    QCOMPARE(watcher.ran(), 0);
    QCOMPARE(responder_.messages.size(), 1);
    QCOMPARE(responder_.messages[0].source, ui::MessageRequest::Source::Error);
    QCOMPARE(responder_.messages[0].title, QStringLiteral("Emailing"));
    QCOMPARE(responder_.messages[0].text,
             "Zkontrolujte výběr adres!\nSeznam adres pro " + list +
                 " ještě nebyl potvrzen: otevřete ho tlačítkem „Seznam adres“ pod tímto "
                 "tlačítkem, zkontrolujte ho a stiskněte „potvrdit“.");
}

void TestMainWindow::confirmedListOpensMailingDialog() {
    // The list is confirmed before the click, so Button7 opens the mailing dialog. The callback
    // copies the dialog's two fields while it is open and then closes it, which lets the modal
    // click return.
    Form1->confirmations.confirm(listtype::ostatni2);
    QString typ, titul;
    ModalDriver watcher;
    watcher.whenShown(Form12, [&] {
        typ = Form12->typ_emailing;
        titul = Form12->typ_titul;
        Form12->close();
    });
    QTest::mouseClick(Form1->Button7, Qt::LeftButton);
    QCOMPARE(watcher.ran(), 1);
    QCOMPARE(typ, QStringLiteral("emailing_ostatni2"));
    QCOMPARE(titul, QStringLiteral("Rozesílá info email pro adresy 2"));
    // "✓ seznam potvrzen" and "seznam nepotvrzen" in one face.
    QCOMPARE(Form1->confirmationMark(Form1->Button7)->text(), QStringLiteral("✓ seznam potvrzen"));
    QCOMPARE(Form1->confirmationMark(Form1->Button5)->text(), QStringLiteral("seznam nepotvrzen"));
    QCOMPARE(Form1->confirmationMark(Form1->Button7)->font(),
             Form1->confirmationMark(Form1->Button5)->font());
    // a further mailing needs no new confirmation
    QVERIFY(Form1->confirmations.confirmed(listtype::ostatni2));
    QVERIFY(!Form1->confirmations.confirmed(listtype::ostatni));
    // The other mailing buttons still refuse.
    QTest::mouseClick(Form1->Button5, Qt::LeftButton);
    QCOMPARE(responder_.texts().size(), 1);
    QVERIFY(responder_.texts()[0].startsWith("Zkontrolujte výběr adres!\n"));
}

namespace {

// A second program over the same database (tests/otherprogram) holding a recipient table.
class OtherProgram {
public:
    // "hold": until stop(); "build": builds and gives the table up at once.
    bool start(const QString& mode, const QString& table) {
        // With separate channels, readLine and readAllStandardOutput see only the child's standard
        // output, never its error output.
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start(QStringLiteral(OTHERPROGRAM_PATH), {mode, table});
        if (!process_.waitForStarted(5000)) return false;
        // In a mode other than hold, the call waits up to 10 s for the child to exit and succeeds
        // only if it exits with code 0; its whole output is kept in said_.
        if (mode != "hold") {
            const bool ended = process_.waitForFinished(10000);
            said_ = QString::fromUtf8(process_.readAllStandardOutput());
            return ended && process_.exitCode() == 0;
        }
        // In hold mode, the first line the child prints decides the outcome. A REFUSED child is
        // left to exit, and only READY counts as success.
        if (!process_.waitForReadyRead(10000)) return false;
        said_ = QString::fromUtf8(process_.readLine());
        if (said_.startsWith("REFUSED")) process_.waitForFinished(10000);
        return said_.startsWith("READY");
    }
    // What it printed: READY, or REFUSED and who holds the table.
    const QString& said() const { return said_; }
    // Closing the child's standard input ends the hold, and the call then waits up to 10 s for the
    // child to exit.
    void stop() {
        process_.closeWriteChannel();
        process_.waitForFinished(10000);
    }
    ~OtherProgram() {
        // Stopping on destruction means that a QVERIFY leaving the block early does not leave the
        // child holding the table for later tests.
        if (process_.state() != QProcess::NotRunning) stop();
    }

private:
    QProcess process_;
    QString said_;
};

// Counts the rows in emladr. While the other program holds the table, it contains one row.
int emladrRows() {
    return testdb::scalar("select count(*) from emladr").toInt();
}

}  // namespace

void TestMainWindow::secondProgramOverTheSameList() {
    // Two programs over one database: the second may not rebuild a list that the first
    // builds, confirms or mails; it is told who works on it, and may try again.
    const QString who = "počítač " + QSysInfo::machineHostName() + ", uživatel " +
                        WorkLock::currentUser() + ", program hotelemailing, od ";
    {
        OtherProgram other;
        QVERIFY(other.start("hold", "emladr"));
        QCOMPARE(emladrRows(), 1);
        ModalDriver driver;
        bool shown = false;
        driver.whenShown(Form2, [&] { shown = true; });
        // mrCancel answers the question box, which has the two captions checked below, with
        // "zpět", so neither the list window nor a rebuild follows.
        responder_.answers = {ui::mrCancel};  // "zpět"
        QTest::mouseClick(Form1->Button3, Qt::LeftButton);
        QVERIFY(!shown);
        QCOMPARE(responder_.messages.size(), 1);
        const Responder::Message m = responder_.messages[0];
        QVERIFY2(m.text.startsWith(
                     "Seznam adres pro Hotel nebo pro Wellness teď sestavuje nebo rozesílá "
                     "jiný program (" +
                     who),
                 qPrintable(m.text));
        QCOMPARE(m.captions, (QStringList{"zkusit znovu", "zpět"}));
        QCOMPARE(emladrRows(), 1);  // its list stays as it is
        QVERIFY(!Form1->confirmations.confirmed(listtype::hotel));

        // An imported list is shown all the same, and leaves the other's list alone.
        responder_.clear();
        // A nullopt file is a cancelled file dialog. Button6's import fills emladr_ost, as
        // linesWithoutAddressAreTold checks, not emladr, so the list window opens without a
        // question and the held table keeps its one row.
        responder_.files.push_back(std::nullopt);
        QTest::mouseClick(Form1->Button6, Qt::LeftButton);
        QVERIFY(shown);
        QCOMPARE(emladrRows(), 1);
        QVERIFY(responder_.texts(ui::MessageRequest::Source::Ask).isEmpty());
        other.stop();
    }
    // Given up: "zkusit znovu" now builds the list (closed here with "potvrdit").
    {
        OtherProgram other;
        QVERIFY(other.start("hold", "emladr"));
        responder_.clear();
        ModalDriver driver;
        driver.whenShown(Form2, [&] { QTest::mouseClick(Form2->Button2, Qt::LeftButton); });
        // The question box's callback stops the other program, so the queued mrOk ("zkusit znovu")
        // retries against a free table. The callback is cleared after the click because it
        // captures other, which ends with this block.
        responder_.onMessage = [&](const ui::MessageRequest&) { other.stop(); };
        responder_.answers = {ui::mrOk};  // "zkusit znovu", after the other ended
        QTest::mouseClick(Form1->Button3, Qt::LeftButton);
        responder_.onMessage = nullptr;
        QCOMPARE(driver.ran(), 1);
        QVERIFY(Form1->confirmations.confirmed(listtype::hotel));
    }
    // Confirmed, the list is not held: another program may build a list in the table, and
    // the main window shows the confirmation lost at once (it looks every few seconds),
    // with the reason in the button's tooltip; "Pro Hotel" refuses.
    {
        OtherProgram other;
        QVERIFY2(other.start("hold", "emladr"), qPrintable(other.said()));
        // The main window notices the lost confirmation only on its periodic check, so the check
        // waits up to three watch intervals.
        QTRY_COMPARE_WITH_TIMEOUT(Form1->confirmationMark(Form1->Button1)->text(),
                                  QStringLiteral("seznam nepotvrzen"),
                                  3 * TForm1::kListWatchInterval);
        QVERIFY(!Form1->confirmations.confirmed(listtype::hotel));
        QVERIFY2(Form1->Button1->toolTip().startsWith(
                     "Seznam adres pro Hotel mezitím sestavil znovu jiný program (" + who),
                 qPrintable(Form1->Button1->toolTip()));
        responder_.clear();
        ModalDriver driver;
        driver.whenShown(Form12, [] { Form12->close(); });
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        QCOMPARE(driver.ran(), 0);
        QCOMPARE(responder_.texts(ui::MessageRequest::Source::Error).size(), 1);
        other.stop();
    }
    // Built and confirmed again once the other program ended.
    {
        responder_.clear();
        ModalDriver driver;
        driver.whenShown(Form2, [&] { QTest::mouseClick(Form2->Button2, Qt::LeftButton); });
        QTest::mouseClick(Form1->Button3, Qt::LeftButton);
        QCOMPARE(driver.ran(), 1);
        QVERIFY(Form1->confirmations.confirmed(listtype::hotel));
        // Nobody took it: the look every few seconds leaves it confirmed.
        Form1->watchConfirmedLists();
        QVERIFY(Form1->confirmations.confirmed(listtype::hotel));
    }
    // Mailed (the dialog closed), the table is free; another program working on it now
    // keeps "Pro Hotel" from mailing it, which says who, and the list is confirmed no longer.
    {
        ModalDriver driver;
        driver.whenShown(Form12, [] { Form12->close(); });
        // Opening and then closing the mailing dialog is the mailing that releases the table for
        // other programs.
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        QCOMPARE(driver.ran(), 1);
    }
    responder_.clear();
    {
        OtherProgram other;
        QVERIFY(other.start("hold", "emladr"));
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        QCOMPARE(responder_.texts(ui::MessageRequest::Source::Error).size(), 1);
        QVERIFY2(responder_.texts(ui::MessageRequest::Source::Error)[0].contains(
                     "teď používá jiný program (" + who),
                 qPrintable(responder_.texts().join('\n')));
        // The other program works on a list in the table: this one's is gone.
        QVERIFY(!Form1->confirmations.confirmed(listtype::hotel));
    }
    {
        ModalDriver driver;
        driver.whenShown(Form2, [&] { QTest::mouseClick(Form2->Button2, Qt::LeftButton); });
        QTest::mouseClick(Form1->Button3, Qt::LeftButton);
        QCOMPARE(driver.ran(), 1);
        QVERIFY(Form1->confirmations.confirmed(listtype::hotel));
    }
    // The other program built another list meanwhile: "Pro Hotel" refuses, says who, and
    // the list is confirmed no longer.
    responder_.clear();
    {
        OtherProgram other;
        // In build mode the other program builds its list and exits inside this block, so nobody
        // holds the table when Pro Hotel is pressed, yet the list it confirmed has been replaced.
        QVERIFY(other.start("build", "emladr"));
    }
    ModalDriver driver;
    bool mailing = false;
    driver.whenShown(Form12, [&] { mailing = true; });
    QTest::mouseClick(Form1->Button1, Qt::LeftButton);
    QVERIFY(!mailing);
    const QStringList errors = responder_.texts(ui::MessageRequest::Source::Error);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors[0].startsWith("Zkontrolujte výběr adres!\nSeznam adres pro Hotel "
                                  "mezitím sestavil znovu jiný program (" +
                                  who),
             qPrintable(errors[0]));
    QVERIFY(!Form1->confirmations.confirmed(listtype::hotel));
}

void TestMainWindow::loadAddressFile_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");
    const QString czech = QStringLiteral("Jiří Dvořák;jiri@example.cz");
    // Encodes without a byte order mark; each UTF-16 row prepends its own mark, so the loader must
    // detect and skip it.
    auto utf16 = [](const QString& s, QStringConverter::Encoding e) {
        QStringEncoder enc(e);
        return QByteArray(enc.encode(s));
    };
    QTest::newRow("UTF-8 with BOM") << "\xEF\xBB\xBF" + czech.toUtf8() << QStringList{czech};
    QTest::newRow("UTF-16 LE with BOM")
        << "\xFF\xFE" + utf16(czech + "\r\nA;b", QStringConverter::Utf16LE)
        << QStringList{czech, "A;b"};
    QTest::newRow("UTF-16 BE with BOM")
        << "\xFE\xFF" + utf16(czech, QStringConverter::Utf16BE) << QStringList{czech};
    QTest::newRow("Windows-1250 without BOM") << cp1250::encode(czech) << QStringList{czech};
    QTest::newRow("UTF-8 without BOM")
        << (czech + "\r\nŽofie;z").toUtf8() << QStringList{czech, "Žofie;z"};
    QTest::newRow("UTF-8 without BOM, one letter")
        << QStringLiteral("ř").toUtf8() << QStringList{"ř"};
    // The 0xF8 byte after the NUL is not valid UTF-8, yet the result is still read as UTF-8, so
    // bytes after a NUL do not affect the encoding chosen.
    QTest::newRow("UTF-8 without BOM, NUL ends the text")
        << QByteArray(QStringLiteral("ř;x").toUtf8() + QByteArray("\0\xF8", 2))
        << QStringList{"ř;x"};
    // One byte that is not UTF-8 makes the whole file Windows-1250.
    QTest::newRow("UTF-8 and a Windows-1250 letter")
        << czech.toUtf8() + "\r\n" + cp1250::encode("ř")
        << QStringList{cp1250::decode(czech.toUtf8()), "ř"};
    QTest::newRow("ASCII only") << QByteArray("Jan;jan@x.cz") << QStringList{"Jan;jan@x.cz"};
    QTest::newRow("CR LF, CR and LF")
        << QByteArray("a\r\nb\rc\nd") << QStringList{"a", "b", "c", "d"};
    QTest::newRow("final break adds no line") << QByteArray("a\r\n") << QStringList{"a"};
    QTest::newRow("empty lines kept")
        << QByteArray("a\r\n\r\nb\n\n") << QStringList{"a", "", "b", ""};
    // The length of 11 is given explicitly because the literal contains a NUL: "a;b", CR LF, "c",
    // NUL, "d", CR LF and "e" add up to 11 bytes. Everything from the NUL onward is dropped.
    QTest::newRow("NUL ends the text")
        << QByteArray("a;b\r\nc\0d\r\ne", 11) << QStringList{"a;b", "c"};
    // Zero bytes and a lone BOM give no lines, but a lone line break gives one empty line, whereas
    // "a\r\n" gives only "a".
    QTest::newRow("zero bytes") << QByteArray() << QStringList{};
    QTest::newRow("BOM only") << QByteArray("\xEF\xBB\xBF") << QStringList{};
    QTest::newRow("only a line break") << QByteArray("\r\n") << QStringList{""};
}

void TestMainWindow::loadAddressFile() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    QCOMPARE(addressfile::Load(writeFile("load.csv", bytes)), lines);
}

void TestMainWindow::unreadableAddressFile() {
    // The old list is preset so that the test can see it emptied, not left in place and not reset
    // to nullopt.
    Form1->sezn = QStringList{"old"};
    // The file dialog returns a path in the fixture directory to a file that is never written.
    responder_.files = {QDir(program_->path()).filePath("missing.csv")};
    ModalDriver watcher;
    watcher.whenShown(Form2, [] { Form2->close(); });
    QTest::mouseClick(Form1->Button6, Qt::LeftButton);
    QCOMPARE(watcher.ran(), 0);
    QVERIFY(Form1->sezn && Form1->sezn->isEmpty());
    QCOMPARE(responder_.messages.size(), 1);
    QCOMPARE(responder_.messages[0].source, ui::MessageRequest::Source::Failure);
    // What is wrong and what to do, in Czech; the system's words as the last line.
    const QString path = QDir(program_->path()).filePath("missing.csv");
    const QString text = responder_.messages[0].text;
    // The Czech sentence shows the path with native separators, while the system's last line keeps
    // the path as it was given, with forward slashes.
    QVERIFY2(text.startsWith("Soubor " + QDir::toNativeSeparators(path) +
                             " neexistuje. Zkontrolujte, zda nebyl přesunut"),
             qPrintable(text));
    QVERIFY2(text.section('\n', -1).startsWith("Soubor \"" + path + "\" nelze otevřít. "),
             qPrintable(text));
    QCOMPARE(responder_.messages[0].title, QStringLiteral("Emailing"));
    // A failed read leaves the panel hidden and the caption unchanged, and the list window never
    // opens.
    QVERIFY(!Form1->JvPanel3->isVisible());
    QCOMPARE(Form1->Button6->text(), QStringLiteral("Seznam adres"));
}

void TestMainWindow::firstLineVerdicts_data() {
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("error");  // empty: accepted
    const QString format = QStringLiteral("Chybný formát souboru adres!");
    // Only the first line is judged: "bad line" below an accepted first line does not stop the
    // import.
    QTest::newRow("Jan Novák;jan.novak") << "Jan Novák;jan.novak\r\nbad line"
                                         << "";
    QTest::newRow("Jan;x;") << "Jan;x;"
                            << "";
    QTest::newRow(";x") << ";x"
                        << "";
    QTest::newRow("Jan;;") << "Jan;;"
                           << "";
    QTest::newRow("Jan") << "Jan\r\nA;b" << format;
    QTest::newRow("Jan;") << "Jan;" << format;
    QTest::newRow("Jan;x;y") << "Jan;x;y" << format;
    QTest::newRow("empty first line") << "\r\nA;b" << format;
    QTest::newRow("empty file") << ""
                                << "Prázdný soubor adres!";
}

void TestMainWindow::firstLineVerdicts() {
    QFETCH(QString, content);
    QFETCH(QString, error);
    // The content is written in Windows-1250, one of the two encodings that the refusal text
    // names.
    const QString path = writeFile("first.csv", cp1250::encode(content));
    responder_.files = {path};
    // The list is confirmed before the click, so the final check can see whether the import
    // dropped that confirmation.
    Form1->confirmations.confirm(listtype::ostatni);
    const bool flagBefore = Form1->confirmations.confirmed(listtype::ostatni);
    ModalDriver watcher;
    watcher.whenShown(Form2, [] { Form2->close(); });
    QTest::mouseClick(Form1->Button6, Qt::LeftButton);
    // A single file request is made, with its title and a csv default suffix, whatever the verdict
    // on the file turns out to be.
    QCOMPARE(responder_.fileRequests.size(), 1);
    QCOMPARE(responder_.fileRequests[0].title, QStringLiteral("Soubor importu adres"));
    QCOMPARE(responder_.fileRequests[0].defaultSuffix, QStringLiteral("csv"));
    QVERIFY(Form1->sezn.has_value());
    if (error.isEmpty()) {
        QCOMPARE(watcher.ran(), 1);
        // An accepted file opens the list window, and its first line is the one the loader reads
        // from the same file.
        QCOMPARE(Form1->sezn->first(), addressfile::Load(path).first());
        QVERIFY(responder_.texts(ui::MessageRequest::Source::Error).isEmpty());
    } else {
        QCOMPARE(watcher.ran(), 0);
        // A refused file leaves the list empty rather than unset and is told in exactly one box.
        QVERIFY(Form1->sezn->isEmpty());
        QCOMPARE(responder_.texts().size(), 1);
        const QString text = responder_.texts()[0];
        if (error == QStringLiteral("Chybný formát souboru adres!")) {
            // The refusal, then the form the file must have and the line that lacks it.
            QCOMPARE(text, error +
                               "\nSoubor adres má na každém řádku jednoho hosta ve tvaru "
                               "„jméno;email“ (např. „Jan Novák;jan.novak@example.cz“), v "
                               "kódování Windows-1250 nebo UTF-8. První řádek souboru tento tvar "
                               "nemá: „" +
                               addressfile::Load(path).first() + "“");
        } else {
            QCOMPARE(text, error);
        }
        QCOMPARE(responder_.messages[0].title, QStringLiteral("Emailing"));
    }
    // A refused file leaves the confirmation as it was; the rows of an accepted file are
    // new to the table, so the list confirmed before is confirmed no longer.
    QCOMPARE(Form1->confirmations.confirmed(listtype::ostatni), flagBefore && !error.isEmpty());
}

void TestMainWindow::cancelledFileDialogStillShowsList() {
    Form1->sezn = QStringList{"old;line"};
    ModalDriver watcher;
    watcher.whenShown(Form2, [] { Form2->close(); });
    // Button8 belongs to the second Ostatní list, as the dialog title ending in 2 shows. Even when
    // the dialog is cancelled, the list window opens with the old lines cleared.
    QTest::mouseClick(Form1->Button8, Qt::LeftButton);  // no file queued: cancelled
    QCOMPARE(responder_.fileRequests.size(), 1);
    QCOMPARE(responder_.fileRequests[0].title, QStringLiteral("Soubor importu adres 2"));
    QCOMPARE(watcher.ran(), 1);
    QVERIFY(Form1->sezn.has_value() && Form1->sezn->isEmpty());
    QCOMPARE(Form2->typ_emailing, QStringLiteral("ostatni2"));
}

void TestMainWindow::secondImportReplacesLines() {
    const QString first = writeFile("a.csv", "A;a@x.cz\r\nB;b@x.cz\r\n");
    const QString second = writeFile("b.csv", "C;c@x.cz\r\n");
    // The queued files are handed out in order, the first to Button6's request and the second to
    // Button8's.
    responder_.files = {first, second};
    ModalDriver watcher;
    watcher.whenShown(Form2, [] { Form2->close(); });
    QTest::mouseClick(Form1->Button6, Qt::LeftButton);
    // The driver is rearmed so that it reacts to Form2 being shown a second time; ran() counts
    // both shows together.
    watcher.rearm(Form2);
    QTest::mouseClick(Form1->Button8, Qt::LeftButton);
    QCOMPARE(watcher.ran(), 2);
    // Only the second file's single line remains, so the second import replaces the first import's
    // two lines instead of adding to them.
    QCOMPARE(*Form1->sezn, QStringList{"C;c@x.cz"});
}

void TestMainWindow::linesWithoutAddressAreTold_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("told");  // empty: nothing told
    QTest::newRow("every line an address") << QByteArray("A;a@x.cz\r\nB;b@x.cz\r\n") << QString();
    QTest::newRow("an address without @, an empty line, no address")
        << QByteArray("A;a@x.cz\r\nB;b.x.cz\r\n\r\nC\r\nD;;d@x.cz\r\n")
        << "Ze souboru adres bylo načteno 5 řádků, z toho 4 bez platné e-mailové adresy "
           "(chybí „@“), řádky: 2, 3, 4, 5. Tyto řádky jsou v seznamu tak, jak jsou v "
           "souboru; opravte je nebo smažte, jinak na ně email nedojde.";
}

void TestMainWindow::linesWithoutAddressAreTold() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, told);
    responder_.files = {writeFile("c.csv", bytes)};
    ModalDriver watcher;
    watcher.whenShown(Form2, [] { Form2->close(); });
    QTest::mouseClick(Form1->Button6, Qt::LeftButton);
    QCOMPARE(watcher.ran(), 1);
    // The lines are imported as they are.
    if (!told.isEmpty())
        QVERIFY(testdb::scalar("select count(*) from emladr_ost where jmeno = 'B' and email = "
                               "'b.x.cz'")
                    .toInt() > 0);
    const QStringList infos = responder_.texts(ui::MessageRequest::Source::Info);
    QCOMPARE(infos, told.isEmpty() ? QStringList() : QStringList{told});
}

void TestMainWindow::failedListShowOpensNoWindow() {
    // With the hotel table gone, building the Wellness list fails. The list is confirmed first so
    // that the test can check the failure drops the confirmation.
    testdb::exec("drop table hotel");
    Form1->confirmations.confirm(listtype::wellness);
    ModalDriver watcher;
    watcher.whenShown(Form2, [] { Form2->close(); });
    QTest::mouseClick(Form1->Button4, Qt::LeftButton);
    // The button is pressed twice so that the test can show that the caption and the indicator are
    // restored after every failed press, not just after the first one.
    QTest::mouseClick(Form1->Button4, Qt::LeftButton);
    QCOMPARE(watcher.ran(), 0);
    // Press after press: the caption as it was, the indicator stopped.
    QCOMPARE(Form1->Button4->text(), QStringLiteral("Seznam adres"));
    QVERIFY(!Form1->ActivityIndicator2->animate());
    QVERIFY(!Form1->JvPanel2->isVisible());
    const QStringList failures = responder_.texts(ui::MessageRequest::Source::Failure);
    QCOMPARE(failures.size(), 2);
    // The Czech text names the missing table, and the database client's own words come last as the
    // final line.
    QVERIFY2(failures[0].contains("chybí tabulka hotel.") &&
                 failures[0].section('\n', -1).startsWith("SQL Error: "),
             qPrintable(failures[0]));
    QVERIFY(!Form1->confirmations.confirmed(listtype::wellness));
    // The database is rebuilt so that later tests again find every resort table.
    testdb::recreateDatabase();
    testdb::createResortTables();
}

// A server of this test's own, stopped and started again; the shared test server keeps
// running for the other tests.
class PrivateServer {
public:
    PrivateServer() {
        const int testPort = qEnvironmentVariableIntValue("EMAILING_TEST_DB_PORT");
        // The free port is searched from two above the shared test server's port up to sixty above
        // it; the test treats a result of 0 as no port found.
        port_ = loopback::freePort(testPort + 2, testPort + 60);
    }
    // The destructor body runs before dir_ is destroyed, so the server is stopped before its
    // temporary data directory is removed.
    ~PrivateServer() { stop(); }
    int port() const { return port_; }
    bool start() { return run({"start", dir_.path(), QString::number(port_), password()}); }
    bool stop() { return run({"stop", dir_.path()}); }
    static QString password() { return qEnvironmentVariable("EMAILING_TEST_DB_PASSWORD"); }

private:
    // Runs the control script and waits for it to finish; only exit code 0 counts as success.
    static bool run(const QStringList& args) {
        return QProcess::execute(QStringLiteral(EMAILING_SOURCE_DIR "/scripts/dbctl.sh"), args) ==
               0;
    }
    QTemporaryDir dir_;
    int port_ = 0;
};

void TestMainWindow::serverDownAndBack() {
    PrivateServer server;
    QVERIFY(server.port() != 0);
    QVERIFY(server.start());
    {
        // The connection goes to the private server's mysql database and creates a hotel database
        // holding the two tables the Wellness list reads, with one welltab row. The block closes
        // it before the program connects.
        Connection c;
        c.setHost(QStringLiteral("127.0.0.1"));
        c.setPort(server.port());
        c.setUser(QStringLiteral("root"));
        c.setPassword(PrivateServer::password());
        c.setDatabase(QStringLiteral("mysql"));
        c.execute("create database hotel character set cp1250 collate cp1250_czech_cs");
        c.execute("use hotel");
        c.execute(
            "create table hotel (identifik int unsigned not null primary key, jmeno "
            "varchar(60) not null default '', email varchar(80) not null default '', "
            "poznamka varchar(100) not null default '', oznpokoje varchar(10) not null "
            "default '', od datetime)");
        c.execute(
            "create table welltab (id int unsigned not null primary key, predplatne_jmeno "
            "varchar(60) not null default '', predplatne_email varchar(80) not null default "
            "'', predplatne_mbl varchar(20) not null default '', predplatne_platne char(1) "
            "not null default 'A', nechce_infoemail char(1) not null default 'N')");
        c.execute(
            "insert into welltab set id = 1, predplatne_jmeno = 'Eva', predplatne_email = "
            "'eva@example.cz'");
    }
    // Only the Port key is changed, and closing the connection before FormShow makes the program
    // read the settings again and connect to the private server.
    profile::writeString(SettingsFile(), "MySql", "Port", QString::number(server.port()));
    Form1->well.close();
    Form1->FormShow();
    QString listCaption;
    ModalDriver watcher;
    watcher.whenShown(Form2, [&] {
        listCaption = Form2->windowTitle();
        Form2->close();
    });
    QTest::mouseClick(Form1->Button4, Qt::LeftButton);
    QCOMPARE(watcher.ran(), 1);
    // The caption's count of 1 is the single welltab row inserted above.
    QCOMPARE(listCaption, QStringLiteral("Seznam adres vybráno: 1"));
    QVERIFY(Form1->well.isOpen());

    // Restarted while the program sat idle: the first press finds the connection dead
    // before its first statement and builds the list on a new one.
    QVERIFY(server.stop());
    QVERIFY(server.start());
    listCaption.clear();
    watcher.rearm(Form2);
    QTest::mouseClick(Form1->Button4, Qt::LeftButton);
    QCOMPARE(watcher.ran(), 2);
    QCOMPARE(listCaption, QStringLiteral("Seznam adres vybráno: 1"));
    QVERIFY(responder_.texts(ui::MessageRequest::Source::Failure).isEmpty());

    QVERIFY(server.stop());
    watcher.rearm(Form2);
    // With the server stopped, each of the two presses fails without opening the list window,
    // ran() stays at 2, and the caption, indicator and panel are restored each time.
    for (int press = 0; press < 2; ++press) {
        QTest::mouseClick(Form1->Button4, Qt::LeftButton);
        QCOMPARE(watcher.ran(), 2);  // no list window
        QCOMPARE(Form1->Button4->text(), QStringLiteral("Seznam adres"));
        QVERIFY(!Form1->ActivityIndicator2->animate());
        QVERIFY(!Form1->JvPanel2->isVisible());
    }
    const QStringList failures = responder_.texts(ui::MessageRequest::Source::Failure);
    QCOMPARE(failures.size(), 2);
    // Each says, in Czech, which server cannot be reached and where it is set; the
    // client library's words stay as the last line.
    const QString unreachable =
        QStringLiteral("Nelze se spojit s databázovým serverem 127.0.0.1:%1.").arg(server.port());
    // Each failure names the server's host and port, the settings file, and the section and keys
    // to change; the client library's message comes last.
    for (const QString& f : failures) {
        QVERIFY2(f.startsWith(unreachable) && f.contains(SettingsFile()) &&
                     f.contains("oddíl [MySql], klíče IP a Port") &&
                     f.section('\n', -1).startsWith("SQL Error: "),
                 qPrintable(f));
    }

    // The server is back: the same button builds the list, without restarting the program.
    QVERIFY(server.start());
    listCaption.clear();
    QTest::mouseClick(Form1->Button4, Qt::LeftButton);
    QCOMPARE(watcher.ran(), 3);
    QCOMPARE(listCaption, QStringLiteral("Seznam adres vybráno: 1"));
    QCOMPARE(Form1->Button4->text(), QStringLiteral("Seznam adres"));
    // The count stays at the 2 earlier failures, so the reconnect after the server came back
    // produced no new box.
    QCOMPARE(responder_.texts(ui::MessageRequest::Source::Failure).size(), 2);

    // The fixture's settings are restored, so later tests connect to the shared server again.
    Form1->well.close();
    writeConnectionSettings();
    Form1->FormShow();
}

void TestMainWindow::rememberedAddressFile() {
    const QString path = writeFile("remembered.csv", "A;a@x.cz\r\n");
    responder_.files = {path};
    ModalDriver watcher;
    watcher.whenShown(Form2, [] { Form2->close(); });
    QTest::mouseClick(Form1->Button6, Qt::LeftButton);
    QCOMPARE(watcher.ran(), 1);
    // Closing the window writes its values to the settings file, among them the last chosen
    // address file, under the TForm1 section.
    Form1->close();  // saves the window's values
    QCOMPARE(profile::readString(SettingsFile(), "TForm1", "OpenDialog1_FileName", ""), path);
    // The next run starts with the file chosen last.
    DestroyForms();
    CreateForms();
    Form1->showMainWindow();
    QCOMPARE(Form1->OpenDialog1.FileName, path);
    QVERIFY(Form1->OpenDialog2.FileName.isEmpty());
    responder_.clear();
    ModalDriver again;
    again.whenShown(Form2, [] { Form2->close(); });
    QTest::mouseClick(Form1->Button6, Qt::LeftButton);
    // value(0) gives an empty request if none was made, so a missing request fails the comparison
    // instead of indexing out of range.
    QCOMPARE(responder_.fileRequests.value(0).initialFile, path);
}

void TestMainWindow::startShowsMainWindowFirst() {
    // The program's start: the main window is on the screen before the dialogs exist;
    // they come once it has been painted and the program waits for the user, wired as
    // CreateForms wires them.
    DestroyForms();
    // StartForms shows Form1 but defers the other dialogs; waiting for exposure and then 200 ms of
    // event loop lets the deferred creation run.
    StartForms();
    QVERIFY(Form1->isVisible());
    QVERIFY(!Form2 && !Form12 && !Form3);
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
    QEventLoop idle;  // waits as the program's loop does
    QTimer::singleShot(200, &idle, &QEventLoop::quit);
    idle.exec();
    QVERIFY(Form2 && Form12 && Form3);
    QVERIFY(Form12->labelDialog);
    QCOMPARE(Form2->parentWidget(), Form1);

    // A button pressed before the first paint creates the dialogs first (this one reads
    // the address list window's group).
    DestroyForms();
    StartForms();
    QVERIFY(!Form2);
    // The confirmation is given for group -1, which does not match the list window's group once
    // the dialogs exist, so the click creates them, refuses, and drops the confirmation.
    Form1->confirmations.confirm(listtype::ostatni2, -1);
    QTest::mouseClick(Form1->Button7, Qt::LeftButton);
    QVERIFY(Form2 && Form12 && Form3);
    QCOMPARE(responder_.texts().size(), 1);
    QVERIFY(
        responder_.texts()[0].startsWith("Zkontrolujte výběr adres!\nSeznam adres pro "
                                         "Ostatní 2 byl potvrzen pro skupinu -1"));
    QVERIFY(!Form1->confirmations.confirmed(listtype::ostatni2));
    // Processing events lets the queued creation run after the click has already created the
    // dialogs; exactly one TForm2 child shows that it made no second one.
    QCoreApplication::processEvents();  // the queued creation finds the dialogs there
    QCOMPARE(Form1->findChildren<TForm2*>().size(), 1);

    // The forms are recreated as CreateForms makes them, with the main window shown, the state the
    // other tests use.
    DestroyForms();
    CreateForms();
    Form1->showMainWindow();
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
