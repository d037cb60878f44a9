// The mailing dialog on the private server with a stand-in mailer: input checks, the
// command lines and current directory of both runs, the campaign label, the counts
// and their three outcomes, the deletion of sent addresses, the progress display,
// what the user is told after each run, and the stop of a running campaign.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTreeWidget>
#include <QtTest>
#include <memory>

#include "addresslistwindow.h"
#include "attachments.h"
#include "campaignlabeldialog.h"
#include "campaignstatements.h"
#include "campaigntexts.h"
#include "forms.h"
#include "helpers.h"
#include "mailerprogress.h"
#include "mailerresult.h"
#include "mailingdialog.h"
#include "mailingsettings.h"
#include "mainwindow.h"
#include "modaldriver.h"
#include "monitor.h"
#include "profile.h"
#include "programfixture.h"
#include "responder.h"
#include "settings.h"
#include "templateeditorwindow.h"
#include "testdb.h"

using Source = ui::MessageRequest::Source;

namespace {

// These are the four mailing directories. initTestCase copies the mailer into each one, and init
// clears each one's kampane folder and templates.
const char* const kTypes[] = {"emailing_hotel", "emailing_wellness", "emailing_ostatni",
                              "emailing_ostatni2"};

// One run of the stand-in mailer.
struct Run {
    QStringList args;
    // The working directory at the start of the run, compared with program_->path() plus the
    // type's folder.
    QString cwd;
    QString kampan;      // Kampan/Nazev as the run found it
    bool resultAtStart;  // a vysledek.ini lay in its directory when it started
    bool stopAtStart;    // an emailing.stop lay there
};

// The first question of every sequence that reaches the control run. Each Responder's first answer
// goes to it.
const QString kControlQuestion = "Kontrolní email zkontrolován?";
// Shared middle line of the result boxes; the count follows it, and after a dash the addresses
// when there are any.
const QString kUncertain = "Nejisté (spojení se přerušilo po odeslání, znovu se neposílají): ";

// The box after a campaign run that went through with every message accepted.
QString finishedText(const QString& label, int sent, int total) {
    // Only for runs in which nothing was refused, invalid or uncertain. finishedText("Jaro", 7, 7)
    // ends with "Odesláno: 7 z 7", then zero lines, then "Neodesláno: 0".
    return QString(
               "Kampaň %1 je rozeslána.\n\nOdesláno: %2 z %3\nOdmítnuto serverem: 0\n"
               "Neplatné adresy: 0\n")
               .arg(label)
               .arg(sent)
               .arg(total) +
           kUncertain + "0\nNeodesláno: 0";
}

// The last lines of the box after a campaign run that did not reach its end.
QString resumeLine(const QString& label) {
    // Starts with a newline. After a box's "Neodesláno: n\n" it therefore leaves one empty line
    // before the sentence with the label.
    return "\nRozesílání dokončíte, když kampaň spustíte znovu se stejným označením: " + label;
}

// The question before a campaign resumes; `other`: the addresses the label recorded that
// were not sent (refused, invalid, uncertain, suppressed).
QString resumeQuestion(const QString& label, int sent, int left, int other = 0) {
    // Lines are separated by \r here, unlike the \n of the result boxes. resumeQuestion("Jaro", 2,
    // 7, 1) gives "(odesláno: 2, odmítnuté, neplatné, nejisté nebo potlačené: 1, zbývá: 7)"; with
    // other 0 that middle part is dropped.
    return QString("Nalezeny odeslané v kampani\r%1\r(odesláno: %2%3, zbývá: %4). Pokračovat?")
        .arg(label)
        .arg(sent)
        .arg(other > 0 ? QString(", odmítnuté, neplatné, nejisté nebo potlačené: %1").arg(other)
                       : QString())
        .arg(left);
}

// The name is taken before the first '=' and the value is everything after it, so a value may
// itself hold '='. Values are encoded as UTF-8, so Czech messages pass as such.
void setEnv(const QStringList& assignments) {
    for (const QString& a : assignments) {
        qputenv(a.section('=', 0, 0).toLatin1().constData(), a.section('=', 1).toUtf8());
    }
}

// Truncates an existing file. An empty byte array leaves an empty file, which is enough for
// emailing.stop.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The query lines as the address list window holds them, with only the date varying. Joining the
// lines between "where" and "group by" with blanks gives the condition that
// podminkaBeforeControlRun expects, with a double blank after "and" because that line already ends
// in one.
QStringList hotelFilter(const QString& date) {
    return {"select id, jmeno, email, telefon, oznpokoje from emladr",
            "",
            "where",
            "(date(od) >= \"" + date + "\") and ",
            "(",
            "(left(oznpokoje, 1) = \"P\")",
            "or",
            "false",
            "or",
            "false",
            ")",
            "group by email order by jmeno",
            ""};
}

// Records one address as sent under a label. By default the type is emailing_hotel with a fixed
// time stamp. Every value goes through Connection::quote, so labels with quotes and backslashes
// are stored literally.
void sent(const QString& kampan, const QString& email, const QString& typ = "emailing_hotel",
          const QString& vlozeno = "2024-03-01 08:00:00") {
    testdb::exec("insert into emladr_odeslano set kampan = " + Connection::quote(kampan) +
                 ", typ = " + Connection::quote(typ) + ", vlozeno = " + Connection::quote(vlozeno) +
                 ", email = " + Connection::quote(email));
}

// First column of the first row as an integer, so every query passed here must select a count.
int count(const QString& sql) {
    return testdb::scalar(sql).toInt();
}

// Sorted by email, so the lists compare without regard to insertion or deletion order.
QStringList emails(const QString& table) {
    const ResultSet r = testdb::admin().select("select email from " + table + " order by email");
    QStringList list;
    for (int i = 0; i < r.rowCount(); ++i) list << r.value(i, 0);
    return list;
}

// Gives an empty array when the file cannot be opened, so a missing file still compares equal
// before and after.
QByteArray readBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A key of the [Kampan] section of the type's settings file, or an empty string when the key is
// absent.
QString kampan(const QString& typ, const QString& key) {
    return profile::readString(mailing::SettingsPath(typ), "Kampan", key, QString());
}

}  // namespace

// Every test drives the real dialogs of ProgramFixture with ModalDriver, answers its boxes through
// Responder, and reads what the mailer did from runs(). init rebuilds the tables, settings files
// and environment before each test.
class TestForm12 : public QObject {
    Q_OBJECT

private:
    // Owns the program folder. appDir_ is that folder with a trailing separator: appDir_ + typ +
    // "/emailing" is the mailer, while cwd is compared with program_->path() + "/" + typ.
    std::unique_ptr<ProgramFixture> program_;
    QString appDir_;
    // The mailer appends one JSON object per run to this file. init removes it, so runs() counts
    // only the current test.
    QString log_;

    // A missing log gives an empty list, which is how the tests check that nothing ran. Empty
    // lines, such as the one after the final newline, are skipped.
    QList<Run> runs() const {
        QList<Run> list;
        QFile f(log_);
        if (!f.open(QIODevice::ReadOnly)) return list;
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (line.isEmpty()) continue;
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            Run r;
            for (const auto& a : o["args"].toArray()) r.args << a.toString();
            r.cwd = o["cwd"].toString();
            r.kampan = o["kampan"].toString();
            r.resultAtStart = o["resultAtStart"].toBool();
            r.stopAtStart = o["stopAtStart"].toBool();
            list << r;
        }
        return list;
    }

    // The lines end in CRLF and the text is encoded as Latin-1. The [Kampan] values Stara and
    // 2020-01-01 10:00:00 are what tests check stays in place when a sequence stops before the
    // campaign is written.
    void writeIni(const QString& typ, const QString& table, const QString& condition) {
        QFile f(mailing::SettingsPath(typ));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QString("[Smtp]\r\nServer=127.0.0.1\r\nPort=27001\r\n"
                        "[Email]\r\nPredmet=Staré\r\nPicture=stary.jpg\r\n"
                        "Kontrolni=kontrola@hotel.cz\r\nProklik=http://hotel.cz/akce\r\n"
                        "[Data]\r\nTabulka=%1\r\nSloupec=email\r\nPodminka=%2\r\n"
                        "[Kampan]\r\nNazev=Stara\r\nVlozeno=2020-01-01 10:00:00\r\nTyp=%3\r\n")
                    .arg(table, condition, typ)
                    .toLatin1());
    }

    // The defaults are exactly the values sendOnce compares after pressing "pokračovat".
    void fill(const QString& subject = "Léto", const QString& picture = "/tmp/leto.jpg",
              const QString& control = "kontrola@hotel.cz", const QString& link = "http://x.cz") {
        Form12->suiEdit1->setText(subject);
        Form12->JvFilenameEdit1->setText(picture);
        Form12->suiEdit2->setText(control);
        Form12->suiEdit3->setText(link);
    }

    // Shows the dialog for the type; inside it, fills the fields, presses "pokračovat"
    // and, when the dialog is still open, checks the fields and presses "zrušit".
    // Gives whether the dialog was still open after "pokračovat".
    bool sendOnce(ModalDriver& driver, const QString& typ = "emailing_hotel") {
        // The handler is queued before showModal, which returns only when the dialog closes, so
        // the handler runs while the dialog is shown.
        bool stillOpen = false;
        driver.whenShown(Form12, [&] {
            fill();
            QTest::mouseClick(Form12->suiButton1, Qt::LeftButton);
            // Read at once after the click. A sequence that ran its campaign to the end has closed
            // the dialog by then, and the tests expect false from such runs.
            stillOpen = Form12->isVisible();
            if (!stillOpen) return;
            QCOMPARE(Form12->suiEdit1->text(), QString("Léto"));
            QCOMPARE(Form12->JvFilenameEdit1->text(), QString("/tmp/leto.jpg"));
            QCOMPARE(Form12->suiEdit2->text(), QString("kontrola@hotel.cz"));
            QCOMPARE(Form12->suiEdit3->text(), QString("http://x.cz"));
            // Closes a dialog still open, so showModal returns and the caller can continue.
            QTest::mouseClick(Form12->suiButton2, Qt::LeftButton);
        });
        // Set before showModal, because the dialog reads its type and heading when it is shown.
        Form12->typ_emailing = typ;
        Form12->typ_titul = "Rozesílá info email pro Hotel";
        const int result = Form12->showModal();
        // QCOMPARE ends the function it sits in with a plain return, which a function that returns
        // bool cannot do. The void lambda takes that role here.
        [&] { QCOMPARE(result, int(ui::mrCancel)); }();
        return stillOpen;
    }

    // The label dialog's answer: the label typed and "pokračovat", or "storno".
    static void label(ModalDriver& driver, const QString& text, bool ok = true) {
        // Captured by value, because the handler runs later, inside a dialog shown after label()
        // has returned.
        driver.whenShown(Form3, [text, ok] {
            Form3->Edit1->setText(text);
            // Button1 is "pokračovat" and Button2 is "storno"; ok chooses which one is clicked.
            QTest::mouseClick(ok ? Form3->Button1 : Form3->Button2, Qt::LeftButton);
        });
    }

private slots:
    // One mailer per type directory, copied from FAKEMAILER_PATH under the name emailing. The log
    // variable is set in the process environment before any run, so the mailer processes receive
    // it.
    void initTestCase() {
        program_ = std::make_unique<ProgramFixture>();
        QVERIFY(program_->isValid());
        appDir_ = program_->appDir();
        log_ = program_->path() + "/runs.jsonl";
        for (const char* typ : kTypes) {
            QVERIFY(QDir(program_->path()).mkpath(typ));
            QVERIFY(QFile::copy(FAKEMAILER_PATH, appDir_ + typ + "/emailing"));
        }
        qputenv("FAKEMAILER_LOG", log_.toLocal8Bit());
        program_->createForms(false);
        // The program's own connection is pointed at the test database before the database is
        // rebuilt.
        testdb::configure(Form1->well);
        testdb::recreateDatabase();
        testdb::createResortTables();
    }
    // The current directory is moved out of the program folder before the fixture is reset, so
    // that folder is not the process's current directory while it is removed.
    void cleanupTestCase() {
        TForm12::SetFirstArgumentForTesting(std::nullopt);
        program_->destroyForms();
        QDir::setCurrent(QDir::tempPath());
        program_.reset();
    }

    // Resets the state each test expects. The three settings files hold the old campaign Stara,
    // and emailing_ostatni2 has none, which formShow and podminkaBeforeControlRun rely on.
    void init() {
        writeIni("emailing_hotel", "emladr", "x");
        writeIni("emailing_wellness", "emladr", "telefon <> \"nikdy\"");
        writeIni("emailing_ostatni", "emladr_ost", "x");
        QFile::remove(mailing::SettingsPath("emailing_ostatni2"));
        testdb::exec("drop table if exists emladr");
        testdb::exec("drop table if exists emladr_ost");
        // Both lists share one layout. The email column uses cp1250_general_ci, which
        // deletionAsFirstWritten compares against other collations of the sent log.
        for (const char* table : {"emladr", "emladr_ost"}) {
            testdb::exec(QString("create table %1 (id int(10) unsigned primary key auto_increment,"
                                 " jmeno varchar(60), email varchar(80) collate cp1250_general_ci,"
                                 " telefon varchar(100), oznpokoje varchar(10),"
                                 " kemail varchar(80), od datetime)")
                             .arg(table));
        }
        // emladr gets r0..r9 with rooms P0..P9 and od 2024-06-01, so hotelFilter("2024-05-01")
        // selects all ten. emladr_ost gets o0..o9 with oznpokoje i%3+1, so group 1 is o0, o3, o6,
        // o9, group 2 is o1, o4, o7, and group 3 is o2, o5, o8.
        for (int i = 0; i < 10; ++i) {
            testdb::exec(QString("insert into emladr set jmeno = 'Host %1', email = 'r%1@x.cz', "
                                 "telefon = '', oznpokoje = 'P%1', kemail = 'r%1@x.cz', "
                                 "od = '2024-06-01 12:00:00'")
                             .arg(i));
            testdb::exec(QString("insert into emladr_ost set jmeno = 'Adresa %1', email = "
                                 "'o%1@x.cz', telefon = 'A', oznpokoje = '%2', kemail = "
                                 "'o%1@x.cz', od = now()")
                             .arg(i)
                             .arg(i % 3 + 1));
        }
        // Only the rows are removed; the sent log table itself stays from createResortTables.
        testdb::exec("delete from emladr_odeslano");
        // The address list window's query and group go back to the default, which selects all ten
        // hotel rows with group 0.
        Form2->ZQuery1->setSql(hotelFilter("2024-05-01"));
        Form2->JvSpinEdit1->setValue(0);
        QFile::remove(log_);
        for (const char* typ : kTypes) {
            QDir(appDir_ + typ + "/kampane").removeRecursively();
            QFile::remove(appDir_ + typ + "/sablona.html");
            QFile::remove(appDir_ + typ + "/sablona.txt");
        }
        // Every variable the mailer reads is removed, so nothing set by the previous test steers
        // the next run.
        qunsetenv("FAKEMAILER_RECORD");
        qunsetenv("FAKEMAILER_DELAY_MS");
        qunsetenv("FAKEMAILER_LIMIT");
        for (const char* name : {"FAKEMAILER_EXIT", "FAKEMAILER_CONTROL_EXIT", "FAKEMAILER_MESSAGE",
                                 "FAKEMAILER_NO_RESULT", "FAKEMAILER_REFUSED", "FAKEMAILER_INVALID",
                                 "FAKEMAILER_UNCERTAIN", "FAKEMAILER_CAUSE", "FAKEMAILER_PROGRESS",
                                 "FAKEMAILER_CONTROL_WAIT_MS", "FAKEMAILER_STDERR"}) {
            qunsetenv(name);
        }
        // The current directory is put at the root, so a check that it equals program_->path()
        // afterwards proves the dialog set it.
        TForm12::SetFirstArgumentForTesting(std::nullopt);
        QDir::setCurrent(QDir::rootPath());
    }

    // Checks the fixed look: window title, size, captions and fonts, button texts, the default
    // button, the hidden notice line and the tab order.
    void controls() {
        QCOMPARE(Form12->windowTitle(), QString("Wellness - rozeslání info emailů"));
        QCOMPARE(Form12->size(), QSize(692, 234));
        QCOMPARE(Form12->suiImagePanel1->height(), 60);
        const QList<QPair<QLabel*, QString>> captions{{Form12->message, "Předmět v emailu"},
                                                      {Form12->Label1, "JPG pro vložení do emailu"},
                                                      {Form12->Label2, "Adresa kontrolní email"},
                                                      {Form12->Label3, "HTTP adresa prokliku"}};
        for (const auto& [label, text] : captions) {
            QCOMPARE(label->text(), text);
            QCOMPARE(QFontInfo(label->font()).family(), QString("Roboto Light"));
            QCOMPARE(label->font().pixelSize(), 16);
        }
        QCOMPARE(QFontInfo(Form12->suiEdit1->font()).family(), QString("Roboto Light"));
        QCOMPARE(QFontInfo(Form12->Label4->font()).family(), QString("Tahoma"));
        QCOMPARE(Form12->Label4->font().pixelSize(), 13);
        QCOMPARE(Form12->suiButton1->text(), QString("pokračovat"));
        QCOMPARE(Form12->suiButton2->text(), QString("zrušit"));
        QVERIFY(Form12->suiButton2->isDefault());
        QVERIFY(Form12->Label5->isHidden());
        // Tab order: subject, picture, control address, click-through.
        auto nextTabStop = [](QWidget* w) {
            do w = w->nextInFocusChain();
            while (!(w->focusPolicy() & Qt::TabFocus));
            return w;
        };
        QCOMPARE(nextTabStop(Form12->suiEdit1), Form12->JvFilenameEdit1->lineEdit());
        QCOMPARE(nextTabStop(Form12->JvFilenameEdit1->lineEdit()), Form12->suiEdit2);
        QCOMPARE(nextTabStop(Form12->suiEdit2), Form12->suiEdit3);
        QCOMPARE(nextTabStop(Form12->suiEdit3), Form12->suiButton1);
    }

    // Subject and picture start empty; addresses come from the type's settings file
    // (empty without one); Enter in a field closes the dialog without sending.
    void formShow_data() {
        QTest::addColumn<QString>("typ");
        QTest::addColumn<QString>("kontrolni");
        QTest::addColumn<QString>("proklik");
        QTest::newRow("hotel") << "emailing_hotel"
                               << "kontrola@hotel.cz"
                               << "http://hotel.cz/akce";
        QTest::newRow("no emailing.ini") << "emailing_ostatni2"
                                         << ""
                                         << "";
    }
    // The fields get leftover values before the dialog is shown. The checks prove that subject and
    // picture are cleared and that the two addresses are reloaded from the type's settings file.
    // Return in a field must close the dialog with mrCancel and start no run.
    void formShow() {
        QFETCH(QString, typ);
        QFETCH(QString, kontrolni);
        QFETCH(QString, proklik);
        ModalDriver driver;
        Form12->suiEdit1->setText("zbylý předmět");
        Form12->JvFilenameEdit1->setText("zbyly.jpg");
        Form12->suiEdit2->setText("zbyla@adresa.cz");
        Form12->suiEdit3->setText("http://zbyly");
        driver.whenShown(Form12, [&] {
            QCOMPARE(Form12->Label4->text(), QString("Rozesílá info email pro adresy 2"));
            QVERIFY(Form12->suiEdit1->text().isEmpty());
            QVERIFY(Form12->JvFilenameEdit1->text().isEmpty());
            QCOMPARE(Form12->suiEdit2->text(), kontrolni);
            QCOMPARE(Form12->suiEdit3->text(), proklik);
            QTest::keyClick(Form12->suiEdit2, Qt::Key_Return);
        });
        Form12->typ_emailing = typ;
        Form12->typ_titul = "Rozesílá info email pro adresy 2";
        QCOMPARE(Form12->showModal(), int(ui::mrCancel));
        QCOMPARE(driver.ran(), 1);
        QVERIFY(runs().isEmpty());
        // The window's storage remembers nothing but its version.
        QCOMPARE(profile::readString(SettingsFile(), "TForm12", "FormVersion", "none"),
                 QString("0"));
    }

    // A path with a blank comes back in double quotes; an empty optional stands for a cancelled
    // file dialog and leaves the typed text.
    void pictureBrowse_data() {
        QTest::addColumn<std::optional<QString>>("picked");
        QTest::addColumn<QString>("shown");
        QTest::newRow("path with a blank")
            << std::optional<QString>("/srv/obr ázky/léto.jpg") << "\"/srv/obr ázky/léto.jpg\"";
        QTest::newRow("path without blank") << std::optional<QString>("/srv/a.jpg") << "/srv/a.jpg";
        QTest::newRow("cancelled") << std::optional<QString>() << "typed.jpg";
    }
    // The Responder's files queue gives the file dialog's answer. The request must carry the
    // title, the JPG filter and the must-exist flag.
    void pictureBrowse() {
        QFETCH(std::optional<QString>, picked);
        QFETCH(QString, shown);
        Responder responder;
        responder.files.push_back(picked);
        Form12->JvFilenameEdit1->setText("typed.jpg");
        QTest::mouseClick(Form12->JvFilenameEdit1->button(), Qt::LeftButton);
        QCOMPARE(responder.fileRequests.size(), 1);
        QCOMPARE(responder.fileRequests[0].title, QString("JPG informace"));
        QCOMPARE(responder.fileRequests[0].filter, QString("JPG (*.jpg)"));
        QVERIFY(responder.fileRequests[0].mustExist);
        QCOMPARE(Form12->JvFilenameEdit1->text(), shown);
    }

    // The first failing check shows its message; nothing is written or run.
    void inputChecks_data() {
        QTest::addColumn<QStringList>("fields");  // subject, picture, control, click-through
        QTest::addColumn<QString>("message");
        QTest::newRow("all empty")
            << QStringList{"", "", "", ""} << "Předmět pro emailu není vyplněn";
        QTest::newRow("no picture")
            << QStringList{"a", "", "", ""} << "Vyberte JPG pro vložení do emailu";
        QTest::newRow("no control address")
            << QStringList{"a", "b", "", ""} << "Chyba v adrese kontrolního emailu";
        QTest::newRow("invalid control address")
            << QStringList{"a", "b", "kontrola@hotel", "u"} << "Chyba v adrese kontrolního emailu";
        // A leading blank makes the address invalid; inputChecks also confirms the field keeps the
        // blank.
        QTest::newRow("control address with a blank")
            << QStringList{"a", "b", " k@h.cz", "u"} << "Chyba v adrese kontrolního emailu";
        // Several addresses may be separated by commas or semicolons. The one that fails is quoted
        // in the message.
        QTest::newRow("several control addresses, one bad")
            << QStringList{"a", "b", "k@h.cz, jana@hotel; petr@h.cz", "u"}
            << "Chyba v adrese kontrolního emailu: „jana@hotel“ (adresy oddělte čárkou nebo "
               "středníkem)";
        // A blank-only subject and picture pass their checks, so the click-through address is the
        // first field found empty.
        QTest::newRow("blanks pass, no click-through")
            << QStringList{" ", " ", "k@h.cz", ""} << "HTTP adresa prokliku není vyplněna";
        // A character that Windows-1250 cannot carry would reach the guests as "?".
        const QString cannot =
            "“ (U+%1), který nelze použít: kódování Windows-1250 ho nezná. Znak odstraňte "
            "nebo nahraďte.";
        QTest::newRow("emoji in the subject")
            << QStringList{"Léto 😀 u nás", "", "", ""}
            << "Pole „Předmět v emailu“ obsahuje znak „😀" + cannot.arg("1F600");
        QTest::newRow("arrow in the picture path")
            << QStringList{"Léto", "obr→.jpg", "k@h.cz", "u"}
            << "Pole „JPG pro vložení do emailu“ obsahuje znak „→" + cannot.arg("2192");
        QTest::newRow("arrow in the control address")
            << QStringList{"Léto", "b", "k→@h.cz", "u"}
            << "Pole „Adresa kontrolní email“ obsahuje znak „→" + cannot.arg("2192");
        QTest::newRow("snowman in the click-through address")
            << QStringList{"Léto", "b", "k@h.cz", "http://x.cz/☃"}
            << "Pole „HTTP adresa prokliku“ obsahuje znak „☃" + cannot.arg("2603");
        // Czech letters, the en dash and the Czech quotes all pass the encoding check, so only the
        // empty click-through address is reported.
        QTest::newRow("Czech letters pass, no click-through")
            << QStringList{"Žluťoučký kůň – „léto“", "ě.jpg", "k@h.cz", ""}
            << "HTTP adresa prokliku není vyplněna";
    }
    // The settings bytes are kept before the dialog opens and compared after, which proves that a
    // failed check writes nothing.
    void inputChecks() {
        QFETCH(QStringList, fields);
        QFETCH(QString, message);
        Responder responder;
        ModalDriver driver;
        const QByteArray before = readBytes(mailing::SettingsPath("emailing_hotel"));
        bool open = false;
        driver.whenShown(Form12, [&] {
            fill(fields[0], fields[1], fields[2], fields[3]);
            QTest::mouseClick(Form12->suiButton1, Qt::LeftButton);
            open = Form12->isVisible();
            // The control field still holds exactly what was typed, blanks included.
            QCOMPARE(Form12->suiEdit2->text(), fields[2]);
        });
        Form12->typ_emailing = "emailing_hotel";
        Form12->showModal();
        QVERIFY(open);
        QCOMPARE(responder.messages.size(), 1);
        QCOMPARE(responder.messages[0].source, Source::Error);
        QCOMPARE(responder.messages[0].title, QString("Emailing"));
        QCOMPARE(responder.messages[0].text, message);
        QVERIFY(runs().isEmpty());
        QCOMPARE(readBytes(mailing::SettingsPath("emailing_hotel")), before);
    }

    // Both command lines with and without /TEST; the current directory during each run
    // and after it; a result or stop file left from before is removed ahead of each run;
    // a new label runs the campaign without a question and ends with its result.
    void commandLines_data() {
        QTest::addColumn<std::optional<QString>>("argument");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("no argument") << std::optional<QString>() << "";
        QTest::newRow("/TEST") << std::optional<QString>("/TEST") << " /TEST";
        QTest::newRow("/test") << std::optional<QString>("/test") << " /TEST";
        QTest::newRow("/tEsT") << std::optional<QString>("/tEsT") << " /TEST";
        QTest::newRow("/TESTX") << std::optional<QString>("/TESTX") << "";
        QTest::newRow("-test") << std::optional<QString>("-test") << "";
    }
    // A result file and a stop file are left in the folder before the sequence. Each run records
    // that neither was there when it started, so both are removed ahead of each run. The hook
    // notes the current directory at every box, which is the program folder, while the runs
    // themselves start in emailing_hotel.
    void commandLines() {
        QFETCH(std::optional<QString>, argument);
        QFETCH(QString, suffix);
        TForm12::SetFirstArgumentForTesting(argument);
        qputenv("FAKEMAILER_RECORD", "1");
        Responder responder;
        responder.answers = {ui::mrOk};
        QStringList cwdAtQuestion;
        responder.onMessage = [&](const ui::MessageRequest&) {
            cwdAtQuestion << QDir::currentPath();
        };
        ModalDriver driver;
        label(driver, "Nová akce");
        const QString dir = appDir_ + "emailing_hotel/";
        // A result of Kod=0 from an earlier campaign run, which must not stay for the new runs.
        writeFile(dir + "vysledek.ini", "[Vysledek]\r\nKod=0\r\nBeh=kampan\r\n");
        writeFile(dir + "emailing.stop", "");
        QVERIFY(!sendOnce(driver));
        QCOMPARE(driver.pending(), 0);
        // The stop file is also gone after the sequence, not only at the start of the runs.
        QVERIFY(!QFile::exists(dir + "emailing.stop"));

        QCOMPARE(TForm12::TestSuffix(), suffix);
        // The field is set to a known address, so the expected control command line below is
        // fixed.
        Form12->suiEdit2->setText("kontrola@hotel.cz");
        const QString mailer = appDir_ + "emailing_hotel/emailing";
        // Mailer path and address each stand in double quotes. The campaign command line holds
        // only the quoted path and the suffix.
        QCOMPARE(Form12->ControlCommandLine(TForm12::TestSuffix()),
                 '"' + mailer + "\" /EML=\"kontrola@hotel.cz\"" + suffix);
        QCOMPARE(Form12->CampaignCommandLine(TForm12::TestSuffix()), '"' + mailer + '"' + suffix);

        // The arguments arrive without the quotes, so the command line was split as the expected
        // lists show.
        const QList<Run> r = runs();
        QCOMPARE(r.size(), 2);
        QStringList controlArgs{"/EML=kontrola@hotel.cz"};
        QStringList campaignArgs;
        if (!suffix.isEmpty()) {
            controlArgs << "/TEST";
            campaignArgs << "/TEST";
        }
        QCOMPARE(r[0].args, controlArgs);
        QCOMPARE(r[1].args, campaignArgs);
        QCOMPARE(r[0].cwd, program_->path() + "/emailing_hotel");
        QCOMPARE(r[1].cwd, program_->path() + "/emailing_hotel");
        for (const Run& run : r) {
            QVERIFY(!run.resultAtStart);
            QVERIFY(!run.stopAtStart);
        }
        // The control run still sees the previous campaign; the campaign run the new one.
        QCOMPARE(r[0].kampan, QString("Stara"));
        QCOMPARE(r[1].kampan, QString("Nová akce"));
        // Two boxes, the control question and the report, both shown while the program folder is
        // the current directory.
        QCOMPARE(cwdAtQuestion, QStringList({program_->path(), program_->path()}));
        QCOMPARE(QDir::currentPath(), program_->path());
        // Only the control question: a new label asks nothing more. A dry run records
        // nothing, and says so.
        const QString report =
            suffix.isEmpty()
                ? finishedText("Nová akce", 10, 10)
                : "Zkušební běh (/TEST) kampaně Nová akce: emaily se jen zapsaly do souborů, "
                  "nic nebylo odesláno ani zaznamenáno.\n\nZapsáno do souborů: 10 z 10\n"
                  "Odmítnuto serverem: 0\nNeplatné adresy: 0\n" +
                      kUncertain + "0\nNeodesláno: 0";
        QCOMPARE(responder.texts(), QStringList({kControlQuestion, report}));
        QCOMPARE(responder.messages[0].captions, QStringList({"pokračovat", "zpět"}));
        QCOMPARE(responder.messages[0].title, QString("Emailing"));
        QCOMPARE(responder.messages[1].source, Source::Info);
        QCOMPARE(responder.messages[1].title, QString("Emailing"));
        // Ten rows are recorded under the new label for a real run, none for a /TEST run.
        QCOMPARE(count("select count(*) from emladr_odeslano where kampan = 'Nová akce'"),
                 suffix.isEmpty() ? 10 : 0);
        // The campaign written to the settings file carries its type.
        QCOMPARE(kampan("emailing_hotel", "Typ"), QString("emailing_hotel"));
        // The notice line and the progress bar are hidden and the notice emptied once the run has
        // ended.
        QVERIFY(Form12->Label5->isHidden());
        QVERIFY(Form12->Label5->text().isEmpty());
        QVERIFY(Form12->ProgressBar1->isHidden());
    }

    // A second click on "pokračovat" that waits in the queue while the sequence runs
    // starts no second sequence.
    void secondClickIgnored() {
        Responder responder;
        responder.answers = {ui::mrOk};
        ModalDriver driver;
        label(driver, "Jednou");
        driver.whenShown(Form12, [&] {
            fill();
            const QPoint at = Form12->suiButton1->rect().center();
            const QPoint global = Form12->suiButton1->mapToGlobal(at);
            for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
                QCoreApplication::postEvent(
                    Form12->suiButton1,
                    new QMouseEvent(
                        type, at, global, Qt::LeftButton,
                        type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                        Qt::NoModifier));
            }
            QTest::mouseClick(Form12->suiButton1, Qt::LeftButton);
        });
        Form12->typ_emailing = "emailing_hotel";
        Form12->showModal();
        QCOMPARE(driver.pending(), 0);
        // Without FAKEMAILER_RECORD the expected box counts 0 of 0.
        QCOMPARE(responder.texts(), QStringList({kControlQuestion, finishedText("Jednou", 0, 0)}));
        QCOMPARE(runs().size(), 2);
    }

    // Where the sequence stops before the campaign is written, the dialog stays open
    // with its fields and the settings file keeps the previous campaign.
    void stopsBeforeCampaign_data() {
        QTest::addColumn<int>("controlAnswer");
        QTest::addColumn<bool>("labelOk");
        QTest::addColumn<QString>("labelText");
        QTest::addColumn<QStringList>("messages");
        const QString q = "Kontrolní email zkontrolován?";
        QTest::newRow("zpět after the control run")
            << int(ui::mrCancel) << true << "X" << QStringList{q};
        QTest::newRow("storno") << int(ui::mrOk) << false << "X" << QStringList{q};
        QTest::newRow("empty label")
            << int(ui::mrOk) << true << "" << QStringList{q, "Chyba textu označení kampaně!"};
        QTest::newRow("blank label")
            << int(ui::mrOk) << true << " \t " << QStringList{q, "Chyba textu označení kampaně!"};
        QTest::newRow("label Windows-1250 cannot carry")
            << int(ui::mrOk) << true << "Akce ☃" << QStringList{q, "Chyba textu označení kampaně!"};
        QTest::newRow("label with a line break") << int(ui::mrOk) << true << "Akce\nJaro"
                                                 << QStringList{q, "Chyba textu označení kampaně!"};
    }
    // The label handler is queued only when the control question gets OK, because the label dialog
    // never appears after zpět and would be left pending. One run only, the control run. The
    // campaign keys stay Stara, while the subject is already new, so the message settings are
    // written before the control run.
    void stopsBeforeCampaign() {
        QFETCH(int, controlAnswer);
        QFETCH(bool, labelOk);
        QFETCH(QString, labelText);
        QFETCH(QStringList, messages);
        Responder responder;
        responder.answers = {controlAnswer};
        ModalDriver driver;
        if (controlAnswer == ui::mrOk) label(driver, labelText, labelOk);
        QVERIFY(sendOnce(driver));
        QCOMPARE(driver.pending(), 0);
        QCOMPARE(responder.texts(), messages);
        QCOMPARE(runs().size(), 1);
        QCOMPARE(QDir::currentPath(), program_->path());
        QCOMPARE(kampan("emailing_hotel", "Nazev"), QString("Stara"));
        QCOMPARE(kampan("emailing_hotel", "Vlozeno"), QString("2020-01-01 10:00:00"));
        // The message settings are new.
        QCOMPARE(
            profile::readString(mailing::SettingsPath("emailing_hotel"), "Email", "Predmet", ""),
            QString("Léto"));
        QCOMPARE(count("select count(*) from emladr"), 10);
    }

    // Everything sent (or nothing to send): the notice with the total, nothing deleted
    // or run.
    void allSent_data() {
        QTest::addColumn<QString>("filterDate");
        QTest::addColumn<int>("alreadySent");
        QTest::addColumn<QString>("notice");
        QTest::newRow("all sent") << "2024-05-01" << 10
                                  << "Všechny emaily v kampani Jaro odeslány: 10";
        QTest::newRow("condition matching nothing")
            << "2030-01-01" << 0 << "Všechny emaily v kampani Jaro odeslány: 0";
    }
    // Only the control run happens, nothing is deleted, and the dialog stays open, yet the label
    // is already written as Nazev.
    void allSent() {
        QFETCH(QString, filterDate);
        QFETCH(int, alreadySent);
        QFETCH(QString, notice);
        for (int i = 0; i < alreadySent; ++i) sent("Jaro", QString("r%1@x.cz").arg(i));
        Form2->ZQuery1->setSql(hotelFilter(filterDate));
        Responder responder;
        responder.answers = {ui::mrOk};
        ModalDriver driver;
        label(driver, "Jaro");
        QVERIFY(sendOnce(driver));
        QCOMPARE(responder.texts(), QStringList({"Kontrolní email zkontrolován?", notice}));
        QCOMPARE(responder.messages[1].source, Source::Info);
        QCOMPARE(runs().size(), 1);
        QCOMPARE(count("select count(*) from emladr"), 10);
        QCOMPARE(kampan("emailing_hotel", "Nazev"), QString("Jaro"));
    }

    // 3 of 10 sent: the resume question; "pokračovat" deletes exactly the sent
    // addresses and runs the rest, "zpět" leaves everything.
    void resume_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("answer");
        QTest::newRow("pokračovat") << "Jaro" << int(ui::mrOk);
        QTest::newRow("zpět") << "Jaro" << int(ui::mrCancel);
        QTest::newRow("quotes and backslash") << "Akce \"X\" \\ 1" << int(ui::mrOk);
        QTest::newRow("label that would close the quote") << "x\" or \"1\"=\"1" << int(ui::mrOk);
    }
    // r1, r4 and r7 are sent under the label. On "pokračovat" the other seven are expected to
    // remain and be sent, so the log ends with 3 + 7 = 10 rows; on zpět all ten rows remain and
    // the log keeps 3.
    void resume() {
        QFETCH(QString, label);
        QFETCH(int, answer);
        qputenv("FAKEMAILER_RECORD", "1");
        for (int i : {1, 4, 7}) sent(label, QString("r%1@x.cz").arg(i));
        // Decoys: the same addresses and others under labels that an unescaped label
        // could reach.
        for (int i : {0, 2, 3}) sent("Akce ", QString("r%1@x.cz").arg(i));
        // "x" and the label with its escapes doubled hold the remaining addresses. No row under
        // the decoy labels may count toward the question or be deleted.
        for (int i : {5, 6}) sent("x", QString("r%1@x.cz").arg(i));
        for (int i : {8, 9}) sent("Akce \\\"X\\\" \\\\ 1", QString("r%1@x.cz").arg(i));
        Responder responder;
        responder.answers = {ui::mrOk, answer};
        ModalDriver driver;
        this->label(driver, label);
        const bool open = sendOnce(driver);
        // The dialog closes only when the campaign resumes and runs to its end.
        QCOMPARE(open, answer != ui::mrOk);
        QStringList texts{kControlQuestion, resumeQuestion(label, 3, 7)};
        if (answer == ui::mrOk) texts << finishedText(label, 7, 7);
        QCOMPARE(responder.texts(), texts);
        QCOMPARE(responder.messages[1].captions, QStringList({"pokračovat", "zpět"}));
        QCOMPARE(kampan("emailing_hotel", "Nazev"), label);
        QStringList expected;
        for (int i = 0; i < 10; ++i) {
            if (answer != ui::mrOk || (i != 1 && i != 4 && i != 7))
                expected << QString("r%1@x.cz").arg(i);
        }
        QCOMPARE(emails("emladr"), expected);
        QCOMPARE(runs().size(), answer == ui::mrOk ? 2 : 1);
        QCOMPARE(count("select count(*) from emladr_odeslano where kampan = " +
                       Connection::quote(label)),
                 answer == ui::mrOk ? 10 : 3);
    }

    // A campaign stopped part-way and resumed under its label: the working table of the
    // hotel and wellness lists gives up the rows sent under the label, as before; an
    // imported list is the user's own and keeps every row, also the invalid address the
    // first run recorded, and the next campaign of it under another label reaches
    // everybody on it. Nobody is mailed twice under a label either way.
    void resumeKeepsImportedList_data() {
        QTest::addColumn<QString>("typ");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<int>("rowsAfterResume");
        QTest::newRow("hotel (working table)") << "emailing_hotel" << "emladr" << "r" << 7;
        QTest::newRow("ostatni (imported list)") << "emailing_ostatni" << "emladr_ost" << "o" << 10;
    }
    // Under Jaro, prefix1 and prefix4 are sent and prefix7 is recorded as invalid. The question
    // counts 2 sent, 1 other and 10 - 3 = 7 left. Afterwards the log holds ten distinct addresses,
    // and a new label Léto sends to every row left: 7 or 10.
    void resumeKeepsImportedList() {
        QFETCH(QString, typ);
        QFETCH(QString, table);
        QFETCH(QString, prefix);
        QFETCH(int, rowsAfterResume);
        for (int i : {1, 4}) sent("Jaro", QString("%1%2@x.cz").arg(prefix).arg(i), typ);
        // The row carries the status neplatna, so it counts as "other" in the question, not as
        // sent.
        testdb::exec("insert into emladr_odeslano set kampan = 'Jaro', typ = " +
                     Connection::quote(typ) + ", vlozeno = '2024-03-01 08:00:00', email = '" +
                     prefix + "7@x.cz', stav = 'neplatna'");
        qputenv("FAKEMAILER_RECORD", "1");
        {
            Responder responder;
            responder.answers = {ui::mrOk, ui::mrOk};
            ModalDriver driver;
            label(driver, "Jaro");
            // Two answers are used: the control question, then "pokračovat" on the resume
            // question.
            QVERIFY(!sendOnce(driver, typ));
            QCOMPARE(responder.texts(),
                     QStringList({kControlQuestion, resumeQuestion("Jaro", 2, 7, 1),
                                  finishedText("Jaro", 7, 7)}));
        }
        QCOMPARE(count("select count(*) from " + table), rowsAfterResume);
        QCOMPARE(count("select count(*) from emladr_odeslano where kampan = 'Jaro'"), 10);
        QCOMPARE(count("select count(distinct email) from emladr_odeslano where kampan = 'Jaro'"),
                 10);
        {
            Responder responder;
            responder.answers = {ui::mrOk};
            ModalDriver driver;
            // A new label gets no resume question, only the control question and the final box.
            label(driver, "Léto");
            QVERIFY(!sendOnce(driver, typ));
            QCOMPARE(responder.texts(),
                     QStringList({kControlQuestion,
                                  finishedText("Léto", rowsAfterResume, rowsAfterResume)}));
        }
        QCOMPARE(count("select count(*) from " + table), rowsAfterResume);
        QCOMPARE(count("select count(*) from emladr_odeslano where kampan = 'Léto'"),
                 rowsAfterResume);
    }

    // The box after a run that did not reach its end and the question before the campaign
    // resumes count the messages sent alike (the result file's Odeslano, the sent log's
    // rows with the status odeslano); an invalid address the label recorded is told apart.
    // An imported list keeps the rows sent by the earlier run, so the box of the second
    // run also says how many its campaign sent in all, as the next question counts them.
    void resumeCountsAsTheBox_data() {
        QTest::addColumn<QString>("typ");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<int>("secondTotal");       // recipients of the second run
        QTest::addColumn<QString>("campaignLine");  // under the second box's count
        QTest::addColumn<int>("thirdSent");         // the third question's count
        QTest::newRow("hotel (working table)") << "emailing_hotel"
                                               << "r" << 6 << "" << 2;
        QTest::newRow("ostatni (imported list)")
            << "emailing_ostatni"
            << "o" << 6 << "Odesláno v kampani se dřívějšími běhy: 5\n"
            << 5;
    }
    // Run one deals with 4 addresses, one of them invalid: 3 of 10 sent. Run two asks with 3 sent,
    // 1 other and 6 left, then sends 2 of 6; the imported list adds the campaign total 3 + 2 = 5.
    // Run three's question counts within the rows still selected: the working table kept 6 rows, 2
    // of them sent, with 4 left and 0 other; the imported list counts 5 sent, 1 other and 4 left.
    void resumeCountsAsTheBox() {
        QFETCH(QString, typ);
        QFETCH(QString, prefix);
        QFETCH(int, secondTotal);
        QFETCH(QString, campaignLine);
        QFETCH(int, thirdSent);
        qputenv("FAKEMAILER_RECORD", "1");
        qputenv("FAKEMAILER_EXIT", "3");
        qputenv("FAKEMAILER_INVALID", (prefix + "1@x.cz").toLatin1());
        qputenv("FAKEMAILER_LIMIT", "4");
        Responder responder;
        responder.answers = {ui::mrOk};
        {
            ModalDriver driver;
            label(driver, "Podzim");
            QVERIFY(sendOnce(driver, typ));
        }
        // The control question and the box of the interrupted run; no resume question, since the
        // label is new.
        QCOMPARE(responder.texts().size(), 2);
        QVERIFY2(responder.texts()[1].contains("\n\nOdesláno: 3 z 10\nOdmítnuto serverem: 0\n"
                                               "Neplatné adresy: 1 – " +
                                               prefix + "1@x.cz\n"),
                 qPrintable(responder.texts()[1]));

        // The second run deals with two addresses and reports none as invalid.
        qputenv("FAKEMAILER_LIMIT", "2");
        qunsetenv("FAKEMAILER_INVALID");
        responder.clear();
        responder.answers = {ui::mrOk, ui::mrOk};
        {
            ModalDriver driver;
            label(driver, "Podzim");
            QVERIFY(sendOnce(driver, typ));
        }
        QCOMPARE(responder.texts().size(), 3);
        QCOMPARE(responder.texts()[1], resumeQuestion("Podzim", 3, 6, 1));
        QVERIFY2(responder.texts()[2].contains(QString("\n\nOdesláno: 2 z %1\n").arg(secondTotal) +
                                               campaignLine + "Odmítnuto serverem: 0\n"),
                 qPrintable(responder.texts()[2]));

        responder.clear();
        // zpět on the third question stops before anything is deleted or run, and the dialog stays
        // open.
        responder.answers = {ui::mrOk, ui::mrCancel};
        {
            ModalDriver driver;
            label(driver, "Podzim");
            QVERIFY(sendOnce(driver, typ));
        }
        QCOMPARE(responder.texts().size(), 2);
        QCOMPARE(responder.texts()[1],
                 resumeQuestion("Podzim", thirdSent, 4, typ == "emailing_ostatni" ? 1 : 0));
    }

    // Each campaign keeps its subject, picture and both texts under its label: the dialog
    // opens with the last campaign's subject and picture, "Text e-mailu" shows the last
    // campaign's text, and "Z kampaně:" brings an earlier campaign's texts back, saved as
    // the e-mail's templates with its subject and picture. Labels are free text: each
    // keeps a folder of its own inside the mailing directory's "kampane".
    void campaignTextsKept() {
        const QString dir = appDir_ + "emailing_hotel/";
        const QString labelA = "Jaro ../../A";
        const QString labelB = "Léto: B/\\*?";
        const auto campaign = [&](const QString& name, const QString& subject,
                                  const QString& picture, const QByteArray& html,
                                  const QByteArray& text) {
            writeFile(dir + "sablona.html", html);
            writeFile(dir + "sablona.txt", text);
            Responder responder;
            responder.answers = {ui::mrOk};
            ModalDriver driver;
            label(driver, name);
            driver.whenShown(Form12, [&] {
                fill(subject, picture);
                QTest::mouseClick(Form12->suiButton1, Qt::LeftButton);
            });
            Form12->typ_emailing = "emailing_hotel";
            Form12->showModal();
            QCOMPARE(responder.texts(), QStringList({kControlQuestion, finishedText(name, 0, 0)}));
        };
        const QByteArray htmlA = "<p>Jarní text {jmeno} {odhlaseni}</p>\n";
        const QByteArray textA = "Jarní text {jmeno} {odhlaseni}\r\n";
        const QByteArray htmlB = "<p>Letní text {jmeno} {odhlaseni}</p>\n";
        const QByteArray textB = "Letní text {jmeno} {odhlaseni}\r\n";
        // Each campaign first writes its own templates, so the texts kept under its label are
        // exactly these bytes.
        campaign(labelA, "Jarní pobyty", "jaro.jpg", htmlA, textA);
        campaign(labelB, "Letní pobyty", "\"/srv/obr ázky/léto.jpg\"", htmlB, textB);

        // Two folders in "kampane", nothing outside it.
        const QStringList folders =
            QDir(dir + "kampane").entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        QCOMPARE(folders.size(), 2);
        for (const QString& f : folders) {
            QVERIFY2(!f.contains('/') && !f.contains('\\') && !f.startsWith('.'), qPrintable(f));
        }
        QVERIFY(!QFileInfo::exists(appDir_ + "A"));
        // CampaignFolderName gives the folder for a label, so the kept texts are looked up by it.
        QCOMPARE(
            readBytes(dir + "kampane/" + mailing::CampaignFolderName(labelA) + "/sablona.html"),
            htmlA);
        QCOMPARE(readBytes(dir + "kampane/" + mailing::CampaignFolderName(labelB) + "/sablona.txt"),
                 textB);

        // Next week's text is written over the templates: B's own texts stay kept.
        writeFile(dir + "sablona.html", "<p>Rozepsaný text {odhlaseni}</p>\n");
        writeFile(dir + "sablona.txt", "Rozepsaný text {odhlaseni}\r\n");
        // Taken before showModal, so a handler for the editor can be queued together with the one
        // for the dialog.
        TemplateEditorWindow* editor = Form12->editorWindow();
        Responder responder;
        ModalDriver driver;
        driver.whenShown(Form12, [&] {
            QCOMPARE(Form12->suiEdit1->text(), QString("Letní pobyty"));
            QCOMPARE(Form12->JvFilenameEdit1->text(), QString("\"/srv/obr ázky/léto.jpg\""));
            // Opens the editor, which runs its queued handler before this line returns. The
            // subject and picture then turn to A's, the campaign saved there.
            Form12->EditorAction->trigger();
            QCOMPARE(Form12->suiEdit1->text(), QString("Jarní pobyty"));
            QCOMPARE(Form12->JvFilenameEdit1->text(), QString("jaro.jpg"));
            QTest::mouseClick(Form12->suiButton2, Qt::LeftButton);
        });
        driver.whenShown(editor, [&] {
            // The templates as they are now, then the kept campaigns, the last first.
            QCOMPARE(editor->campaignBox->count(), 3);
            QVERIFY(editor->campaignBox->itemText(1).startsWith(labelB));
            QVERIFY(editor->campaignBox->itemText(2).startsWith(labelA));
            QVERIFY2(editor->editor->toPlainText().startsWith("Rozepsaný text"),
                     qPrintable(editor->editor->toPlainText()));
            // chooseCampaign counts only kept campaigns: 0 chooses B, the box's entry 1, and 1
            // chooses A, entry 2.
            QVERIFY(editor->chooseCampaign(0));
            QVERIFY2(editor->editor->toPlainText().startsWith("Letní text"),
                     qPrintable(editor->editor->toPlainText()));
            QVERIFY(editor->chooseCampaign(1));
            QVERIFY2(editor->editor->toPlainText().startsWith("Jarní text"),
                     qPrintable(editor->editor->toPlainText()));
            QTest::mouseClick(editor->saveButton, Qt::LeftButton);
            QTest::mouseClick(editor->closeButton, Qt::LeftButton);
        });
        Form12->typ_emailing = "emailing_hotel";
        Form12->showModal();
        // Both queued handlers ran, and no box was shown at all.
        QCOMPARE(driver.pending(), 0);
        QCOMPARE(responder.texts(), QStringList());
        // A's texts as they were kept, byte for byte.
        QCOMPARE(readBytes(dir + "sablona.html"), htmlA);
        QCOMPARE(readBytes(dir + "sablona.txt"), textA);
    }

    // A mailing directory without templates opens the last campaign's text in the editor.
    void editorOpensLastCampaignsText() {
        const QString dir = appDir_ + "emailing_hotel/";
        writeFile(dir + "sablona.html", "<p>Text kampaně {odhlaseni}</p>\n");
        writeFile(dir + "sablona.txt", "Text kampaně {odhlaseni}\r\n");
        // The campaign's attachments are kept with its texts and come back with them.
        mailing::WriteAttachmentEntries(dir, {"Ceník – zima.pdf", "mapa.png"});
        mailing::KeepCampaignTexts(dir, "Zima", "Zimní pobyty", "zima.jpg");
        mailing::WriteAttachmentEntries(dir, {});
        QFile::remove(dir + "sablona.html");
        QFile::remove(dir + "sablona.txt");
        TemplateEditorWindow* editor = Form12->editorWindow();
        // Only the type is given; the other fields are empty and the list filter is default.
        editor->open({"emailing_hotel", QString(), QString(), QString(), mailing::ListFilter{}});
        // With no templates present, entry 1, the kept campaign, is selected instead of entry 0.
        QCOMPARE(editor->campaignBox->currentIndex(), 1);
        QVERIFY2(editor->editor->toPlainText().startsWith("Text kampaně"),
                 qPrintable(editor->editor->toPlainText()));
        // Saving writes the kept text back as the template, byte for byte.
        QVERIFY(editor->save());
        QCOMPARE(readBytes(dir + "sablona.html"), QByteArray("<p>Text kampaně {odhlaseni}</p>\n"));
        const mailing::KeptCampaign adopted =
            editor->takeAdoptedCampaign().value_or(mailing::KeptCampaign{});
        QCOMPARE(adopted.predmet, QString("Zimní pobyty"));
        QCOMPARE(adopted.prilohy, QStringList({"Ceník – zima.pdf", "mapa.png"}));
        QCOMPARE(mailing::ReadAttachmentEntries(dir), adopted.prilohy);
        QCOMPARE(editor->attachmentList->topLevelItemCount(), 2);
        // The attachment files never exist in the directory, so the second column marks each one
        // as missing.
        QCOMPARE(editor->attachmentList->topLevelItem(0)->text(1), QString("chybí"));
        // The entries are cleared, so the next test starts without attachments.
        mailing::WriteAttachmentEntries(dir, {});
    }

    // Before the control run: a picture that is not a JPEG is refused with that reason
    // first, and templates without the unsubscribe field are asked about.
    void checksBeforeTheControlRun_data() {
        QTest::addColumn<QByteArray>("picture");  // bytes of the picture file
        QTest::addColumn<QByteArray>("html");     // sablona.html; empty: none
        QTest::addColumn<int>("answer");          // to the question about the field
        QTest::addColumn<QString>("first");       // the start of the first box
        QTest::addColumn<int>("runs");
        const QByteArray jpeg("\xFF\xD8\xFF\xE0 JFIF");
        const QString field = "Text e-mailu neobsahuje pole {odhlaseni}";
        QTest::newRow("PNG picture")
            << QByteArray("\x89PNG\r\n\x1a\n") << QByteArray() << int(ui::mrOk)
            << "Obrázek obrazek.jpg není ve formátu JPEG (JPG)" << 0;
        QTest::newRow("JPEG, no field, back")
            << jpeg << QByteArray("<p>Dobrý den</p>") << int(ui::mrCancel) << field << 0;
        QTest::newRow("JPEG, no field, on")
            << jpeg << QByteArray("<p>Dobrý den</p>") << int(ui::mrOk) << field << 1;
        QTest::newRow("JPEG, the field") << jpeg << QByteArray("<p>Dobrý den {odhlaseni}</p>")
                                         << int(ui::mrCancel) << kControlQuestion << 1;
    }
    // The first answer goes to the field question, or to the control question in the last row. The
    // second, mrCancel, stops whatever comes next, so at most the control run happens.
    void checksBeforeTheControlRun() {
        QFETCH(QByteArray, picture);
        QFETCH(QByteArray, html);
        QFETCH(int, answer);
        QFETCH(QString, first);
        QFETCH(int, runs);
        const QString dir = appDir_ + "emailing_hotel/";
        writeFile(dir + "obrazek.jpg", picture);
        // An empty html column writes no template, which leaves the PNG row to stop at the picture
        // alone.
        if (!html.isEmpty()) writeFile(dir + "sablona.html", html);
        Responder responder;
        responder.answers = {answer, ui::mrCancel};
        ModalDriver driver;
        driver.whenShown(Form12, [&] {
            fill("Léto", "obrazek.jpg");
            QTest::mouseClick(Form12->suiButton1, Qt::LeftButton);
        });
        Form12->typ_emailing = "emailing_hotel";
        Form12->showModal();
        // The picture is removed, so later tests find no obrazek.jpg.
        QFile::remove(dir + "obrazek.jpg");
        QVERIFY(!responder.texts().isEmpty());
        QVERIFY2(responder.texts().first().startsWith(first),
                 qPrintable(responder.texts().first()));
        QCOMPARE(this->runs().size(), runs);
    }

    // A list whose table is not in the database is named by the list's name.
    void missingListNamed() {
        testdb::exec("drop table if exists emladr_ost");
        Responder responder;
        responder.answers = {ui::mrOk};
        ModalDriver driver;
        label(driver, "Podzim");
        QVERIFY(sendOnce(driver, "emailing_ostatni"));
        QCOMPARE(responder.texts(),
                 QStringList({kControlQuestion,
                              "Seznam adres „Ostatní“ v databázi není. V hlavním okně ho "
                              "připravte tlačítkem „Seznam adres“ a potvrďte, pak rozesílání "
                              "spusťte znovu."}));
        QCOMPARE(responder.messages[1].source, Source::Error);
    }

    // The caption says which list the dialog mails, after the window's own caption.
    void captionNamesTheList_data() {
        QTest::addColumn<QString>("typ");
        QTest::addColumn<QString>("caption");
        const QString base = "Wellness - rozeslání info emailů – seznam ";
        QTest::newRow("hotel") << "emailing_hotel" << base + "Hotel";
        QTest::newRow("wellness") << "emailing_wellness" << base + "Wellness";
        QTest::newRow("ostatni") << "emailing_ostatni" << base + "Ostatní";
        QTest::newRow("ostatni2") << "emailing_ostatni2" << base + "Ostatní 2";
    }
    void captionNamesTheList() {
        QFETCH(QString, typ);
        QFETCH(QString, caption);
        ModalDriver driver;
        QString shown;
        driver.whenShown(Form12, [&] {
            shown = Form12->windowTitle();
            QTest::mouseClick(Form12->suiButton2, Qt::LeftButton);
        });
        Form12->typ_emailing = typ;
        Form12->showModal();
        QCOMPARE(shown, caption);
    }

    // A fresh label that matches no row of an unescaped statement: no question,
    // nothing deleted.
    void newLabelWithQuote() {
        for (int i = 0; i < 10; ++i) sent("x", QString("r%1@x.cz").arg(i));
        Responder responder;
        responder.answers = {ui::mrOk};
        ModalDriver driver;
        label(driver, "x\" or kampan = \"x");
        QVERIFY(!sendOnce(driver));
        QCOMPARE(responder.texts(),
                 QStringList({kControlQuestion, finishedText("x\" or kampan = \"x", 0, 0)}));
        QCOMPARE(count("select count(*) from emladr"), 10);
        QCOMPARE(runs().size(), 2);
    }

    // An earlier campaign picked by double-click keeps its time stamp; the imported
    // list's condition comes from the group field, and the counts and the deletion keep
    // within it: group 2 under the label of group 1 is a fresh campaign that leaves the
    // rows of group 1 where they are.
    void pickedCampaign() {
        for (int i : {0, 3})
            sent("Skupina 2", QString("o%1@x.cz").arg(i), "emailing_ostatni",
                 "2024-02-03 04:05:06");
        sent("Jiný typ", "o1@x.cz", "emailing_hotel", "2024-01-01 00:00:00");
        Form2->JvSpinEdit1->setValue(2);
        qputenv("FAKEMAILER_RECORD", "1");
        Responder responder;
        responder.answers = {ui::mrOk, ui::mrOk};
        ModalDriver driver;
        QStringList listed;
        driver.whenShown(Form3, [&] {
            for (int r = 0; r < Form3->DBGrid1->rowCount(); ++r) {
                listed << Form3->DBGrid1->item(r, 0)->text();
            }
            const QRect rect = Form3->DBGrid1->visualRect(Form3->DBGrid1->model()->index(0, 0));
            QTest::mouseClick(Form3->DBGrid1->viewport(), Qt::LeftButton, {}, rect.center());
            QTest::mouseDClick(Form3->DBGrid1->viewport(), Qt::LeftButton, {}, rect.center());
            QTest::mouseClick(Form3->Button1, Qt::LeftButton);
        });
        QVERIFY(!sendOnce(driver, "emailing_ostatni"));
        QCOMPARE(listed, QStringList{"Skupina 2"});
        QCOMPARE(kampan("emailing_ostatni", "Nazev"), QString("Skupina 2"));
        QCOMPARE(kampan("emailing_ostatni", "Vlozeno"), QString("2024-02-03 04:05:06"));
        QCOMPARE(kampan("emailing_ostatni", "Typ"), QString("emailing_ostatni"));
        QCOMPARE(
            profile::readString(mailing::SettingsPath("emailing_ostatni"), "Data", "Podminka", ""),
            QString("telefon = \"A\" and oznpokoje = \"2\""));
        // Sent under the label: o0 and o3 (group 1); the group-2 condition selects o1, o4
        // and o7, none of them sent.
        QCOMPARE(responder.texts(),
                 QStringList({kControlQuestion, finishedText("Skupina 2", 3, 3)}));
        QCOMPARE(count("select count(*) from emladr_ost"), 10);
        QCOMPARE(count("select count(*) from emladr_odeslano where kampan = 'Skupina 2' and "
                       "vlozeno = '2024-02-03 04:05:06'"),
                 5);
    }

    // The recipient condition written before the control run, as the address list
    // window stands (the second imported list's directory has no settings file yet).
    void podminkaBeforeControlRun_data() {
        QTest::addColumn<QString>("typ");
        QTest::addColumn<int>("group");
        QTest::addColumn<QString>("filterDate");
        QTest::addColumn<QString>("expected");
        QTest::newRow("hotel, date changed")
            << "emailing_hotel" << 3 << "2023-02-01"
            << "(date(od) >= \"2023-02-01\") and  ( (left(oznpokoje, 1) = \"P\") or false or "
               "false )";
        QTest::newRow("ostatni, group 0") << "emailing_ostatni" << 0 << ""
                                          << "telefon = \"A\"";
        QTest::newRow("ostatni2, group 4, new file") << "emailing_ostatni2" << 4 << ""
                                                     << "telefon = \"A\" and oznpokoje = \"4\"";
    }
    // zpět after the control run. The condition and the control address are already in the
    // settings file by then, also for emailing_ostatni2, whose file is created.
    void podminkaBeforeControlRun() {
        QFETCH(QString, typ);
        QFETCH(int, group);
        QFETCH(QString, filterDate);
        QFETCH(QString, expected);
        if (!filterDate.isEmpty()) Form2->ZQuery1->setSql(hotelFilter(filterDate));
        Form2->JvSpinEdit1->setValue(group);
        Responder responder;
        responder.answers = {ui::mrCancel};
        ModalDriver driver;
        QVERIFY(sendOnce(driver, typ));
        QCOMPARE(runs().size(), 1);
        QCOMPARE(profile::readString(mailing::SettingsPath(typ), "Data", "Podminka", ""), expected);
        QCOMPARE(profile::readString(mailing::SettingsPath(typ), "Email", "Kontrolni", ""),
                 QString("kontrola@hotel.cz"));
    }

    // A wellness campaign leaves the installation's condition as it was.
    void wellnessConditionKept() {
        Responder responder;
        responder.answers = {ui::mrOk};
        ModalDriver driver;
        label(driver, "Wellness jaro");
        QVERIFY(!sendOnce(driver, "emailing_wellness"));
        QCOMPARE(
            profile::readString(mailing::SettingsPath("emailing_wellness"), "Data", "Podminka", ""),
            QString("telefon <> \"nikdy\""));
        QCOMPARE(runs().size(), 2);
        QCOMPARE(runs()[1].cwd, program_->path() + "/emailing_wellness");
    }

    // The permissions are restored before any check, so a failed check cannot leave the file
    // read-only for later tests. The single Failure box holds the explanation, an empty line and
    // the write error with the report's full stop added. There is no run, and the bytes are
    // unchanged.
    void readOnlySettingsFile() {
        const QString path = mailing::SettingsPath("emailing_hotel");
        const QByteArray before = readBytes(path);
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup));
        Responder responder;
        ModalDriver driver;
        const bool open = sendOnce(driver);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        QVERIFY(open);
        QCOMPARE(responder.texts(Source::Failure),
                 QStringList{"Soubor " + QDir::toNativeSeparators(path) +
                             " nelze zapsat. Zkontrolujte, zda jeho složka existuje, zda soubor "
                             "není jen pro čtení, zda do složky smíte zapisovat a zda není plný "
                             "disk.\n\nUnable to write to " +
                             path + "."});
        QCOMPARE(responder.messages.size(), 1);
        QVERIFY(runs().isEmpty());
        QCOMPARE(readBytes(path), before);
    }

    // A broken recipient source ends the sequence with the database's message before
    // anything is deleted or sent.
    void missingTable() {
        QFile f(mailing::SettingsPath("emailing_ostatni"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("[Data]\r\nSloupec=email\r\n");
        f.close();
        sent("Q", "o1@x.cz", "emailing_ostatni");
        Responder responder;
        responder.answers = {ui::mrOk};
        ModalDriver driver;
        label(driver, "Q");
        QVERIFY(sendOnce(driver, "emailing_ostatni"));
        const QStringList failures = responder.texts(Source::Failure);
        QCOMPARE(failures.size(), 1);
        // Where to look, in Czech: the keys of the recipient selection.
        QVERIFY2(failures[0].contains("klíče Tabulka, Sloupec a Podminka v oddílu [Data]") &&
                     failures[0].section('\n', -1).startsWith("SQL Error: "),
                 qPrintable(failures[0]));
        QCOMPARE(runs().size(), 1);
        QCOMPARE(count("select count(*) from emladr_ost"), 10);
        QCOMPARE(kampan("emailing_ostatni", "Nazev"), QString("Q"));
    }

    // A control run that did not send its e-mail (the mailer missing, failing, or ending
    // without its result) shows why and asks nothing; the previous campaign stays.
    void controlRunFails_data() {
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<bool>("mailerMissing");
        QTest::addColumn<QString>("reason");
        QTest::newRow("bad picture (exit 2)")
            << QStringList{"FAKEMAILER_CONTROL_EXIT=2",
                           "FAKEMAILER_MESSAGE=Obrázek pozvanka.jpg není platný JPEG."}
            << false << "Obrázek pozvanka.jpg není platný JPEG.";
        QTest::newRow("server unreachable (exit 3)")
            << QStringList{"FAKEMAILER_CONTROL_EXIT=3",
                           "FAKEMAILER_MESSAGE=Server SMTP localhost:2525 není dostupný: "
                           "Connection refused"}
            << false << "Server SMTP localhost:2525 není dostupný: Connection refused";
        // Without a message from the mailer the box names only its exit code.
        QTest::newRow("exit 1 without a message")
            << QStringList{"FAKEMAILER_CONTROL_EXIT=1"} << false
            << "Program pro rozesílání skončil s kódem 1.";
        // The result file left from before must not pass for this run's.
        QTest::newRow("no result file") << QStringList{"FAKEMAILER_NO_RESULT=kontrola"} << false
                                        << "Program pro rozesílání skončil bez výsledku (kód "
                                           "ukončení 0).";
        QTest::newRow("no mailer")
            << QStringList{} << true
            << "Program pro rozesílání nelze spustit: " + appDir_ +
                   "emailing_hotel/emailing\nZkontrolujte, zda v této složce program je a zda se "
                   "smí spouštět.";
        // Without a result file, what the mailer last wrote to its standard error.
        QTest::newRow("no result file, standard error")
            << QStringList{"FAKEMAILER_NO_RESULT=kontrola", "FAKEMAILER_CONTROL_EXIT=3",
                           "FAKEMAILER_STDERR=ladění 1|ladění 2|ladění 3|emailing: vysledek.ini "
                           "nelze zapsat|emailing: Permission denied|emailing: konec"}
            << false
            << "Program pro rozesílání skončil bez výsledku (kód ukončení 3).\n\nPoslední "
               "hlášení programu:\nladění 2\nladění 3\nemailing: vysledek.ini nelze "
               "zapsat\nemailing: Permission denied\nemailing: konec";
        // With the mailer's cause: what it means and what to check, then its own words.
        const QString ini = QDir::toNativeSeparators(appDir_ + "emailing_hotel/emailing.ini");
        const QString programIni = QDir::toNativeSeparators(SettingsFile());
        const struct {
            const char* cause;
            QString czech;
        } causes[] = {
            {"smtp_nedostupny",
             "Server SMTP 127.0.0.1:27001 nepřijímá spojení. Zkontrolujte, zda běží a je "
             "dostupný ze sítě, a klíče Server a Port v oddílu [Smtp] souboru " +
                 ini + "."},
            {"smtp_prihlaseni",
             "Server SMTP 127.0.0.1:27001 odmítl přihlášení. Zkontrolujte klíče Uzivatel a "
             "Heslo v oddílu [Smtp] souboru " +
                 ini + "."},
            {"smtp_tls",
             "Zabezpečené spojení se serverem SMTP 127.0.0.1:27001 se nepodařilo navázat "
             "(certifikát nebo šifrování). Zkontrolujte klíče Zabezpeceni a CertifikatCA v "
             "oddílu [Smtp] souboru " +
                 ini + " a platnost certifikátu serveru."},
            {"smtp_casovy_limit",
             "Server SMTP 127.0.0.1:27001 přestal odpovídat. Zkontrolujte, zda běží a není "
             "přetížený a zda klíče Server a Port v oddílu [Smtp] souboru " +
                 ini + " ukazují na server SMTP."},
            {"smtp_odmita",
             "Server SMTP 127.0.0.1:27001 odmítá zprávy všem příjemcům (nedovolí odesílatele "
             "nebo přeposílání). Zkontrolujte klíče Odesilatel, Uzivatel a Heslo v oddílu [Smtp] "
             "souboru " +
                 ini + ", případně se obraťte na správce serveru."},
            {"databaze_nedostupna",
             "Program pro rozesílání se nespojil s databázovým serverem. Zkontrolujte, zda "
             "server běží, a klíče IP a Port v oddílu [MySql] souboru " +
                 programIni + "."},
            {"databaze_spojeni",
             "Spojení programu pro rozesílání s databázovým serverem se přerušilo. Až server "
             "poběží, spusťte rozesílání znovu; kdo už email dostal, nedostane ho podruhé."},
            {"databaze_pristup",
             "Databázový server odmítl program pro rozesílání: chybný uživatel nebo heslo, nebo "
             "chybí právo zapisovat do tabulky emladr_odeslano (či ji založit). Zkontrolujte "
             "klíče User a Password v oddílu [MySql] souboru " +
                 programIni + ", případně požádejte správce serveru o práva."},
            {"databaze_neznama",
             "Databáze nebo tabulka, kterou rozesílání používá, neexistuje. Zkontrolujte klíč "
             "Tabulka v oddílu [Data] souboru " +
                 ini +
                 " a klíče IP a Port v oddílu [MySql] "
                 "souboru " +
                 programIni + "."},
            {"podminka",
             "Databázový server odmítl výběr adres. Zkontrolujte klíče Tabulka, Sloupec a "
             "Podminka v oddílu [Data] souboru " +
                 ini + "."},
            {"soubor",
             "Program pro rozesílání nenašel nebo nepřečetl soubor (obrázek, šablonu nebo "
             "nastavení). Zkontrolujte obrázek v poli „JPG pro vložení do emailu“ a klíče "
             "TextSablona a HtmlSablona v oddílu [Email] souboru " +
                 ini + "."},
            {"nastaveni", "V souboru " + ini +
                              " je chybné nastavení; který klíč, říká poslední řádek této "
                              "zprávy."},
            {"zapis", "Program pro rozesílání nemůže zapisovat do své složky " +
                          QDir::toNativeSeparators(appDir_ + "emailing_hotel") +
                          ". Zkontrolujte, zda do ní smí zapisovat a zda není plný disk."},
            {"bezi_jinde",
             "Tato kampaň už běží jinde (na jiném počítači nebo z jiného okna). Počkejte, až "
             "tam doběhne, nebo ji tam zastavte."},
        };
        // The mailer's own text follows the explanation after an empty line.
        const QString technical = "Connection refused (111): technický popis";
        for (const auto& c : causes) {
            QTest::newRow(c.cause)
                << QStringList{"FAKEMAILER_CONTROL_EXIT=3", QString("FAKEMAILER_CAUSE=") + c.cause,
                               "FAKEMAILER_MESSAGE=" + technical}
                << false << c.czech + "\n\n" + technical;
        }
        // A cause this program does not know yet: the mailer's own words, as without one.
        QTest::newRow("unknown cause")
            << QStringList{"FAKEMAILER_CONTROL_EXIT=3", "FAKEMAILER_CAUSE=nova_pricina",
                           "FAKEMAILER_MESSAGE=" + technical}
            << false << technical;
    }
    // With the mailer renamed away no run is logged; it is renamed back before the checks, so a
    // failed check cannot leave the other tests without a mailer. Every row must leave the dialog
    // open, keep Stara and all ten rows, and turn the button back to "zrušit".
    void controlRunFails() {
        QFETCH(QStringList, env);
        QFETCH(bool, mailerMissing);
        QFETCH(QString, reason);
        setEnv(env);
        writeFile(mailing::ResultPath("emailing_hotel"),
                  "[Vysledek]\r\nKod=0\r\nBeh=kontrola\r\nCelkem=1\r\nOdeslano=1\r\n");
        const QString mailer = appDir_ + "emailing_hotel/emailing";
        if (mailerMissing) QVERIFY(QFile::rename(mailer, mailer + ".x"));
        Responder responder;
        ModalDriver driver;
        const bool open = sendOnce(driver);
        if (mailerMissing) QVERIFY(QFile::rename(mailer + ".x", mailer));
        QVERIFY(open);
        QCOMPARE(responder.texts(), QStringList{"Kontrolní email nebyl odeslán.\n" + reason});
        QCOMPARE(responder.messages[0].source, Source::Error);
        QCOMPARE(responder.messages[0].title, QString("Emailing"));
        QCOMPARE(runs().size(), mailerMissing ? 0 : 1);
        QCOMPARE(QDir::currentPath(), program_->path());
        QCOMPARE(kampan("emailing_hotel", "Nazev"), QString("Stara"));
        QCOMPARE(count("select count(*) from emladr"), 10);
        QCOMPARE(Form12->suiButton2->text(), QString("zrušit"));
    }

    // The box at the end of a campaign run says what happened; a campaign that did not
    // reach its end keeps the dialog open and tells that the same label resumes it.
    void campaignOutcome_data() {
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("error");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<int>("recorded");
        const QString resume = resumeLine("Léto 2027");
        // One refused, one invalid and two uncertain addresses leave 10 - 4 = 6 sent. The dialog
        // closes, and all ten addresses are logged, whatever their status.
        QTest::newRow("refused, invalid, uncertain (exit 1)")
            << QStringList{"FAKEMAILER_REFUSED=r1@x.cz", "FAKEMAILER_INVALID=r2@x.cz",
                           "FAKEMAILER_UNCERTAIN=r3@x.cz,r4@x.cz"}
            << "Kampaň Léto 2027 je rozeslána, některé adresy ale email nepřijaly.\n\n"
               "Odesláno: 6 z 10\nOdmítnuto serverem: 1\nNeplatné adresy: 1 – r2@x.cz\n" +
                   kUncertain + "2 – r3@x.cz, r4@x.cz\nNeodesláno: 0"
            << false << true << 10;
        const QString server = "Server SMTP 127.0.0.1:27001 není dostupný: Connection refused";
        // Four addresses are sent before exit 3, so 6 stay unsent, and the box ends with the
        // resume line.
        QTest::newRow("server lost (exit 3)")
            << QStringList{"FAKEMAILER_LIMIT=4", "FAKEMAILER_EXIT=3",
                           "FAKEMAILER_MESSAGE=" + server}
            << "Rozesílání kampaně Léto 2027 se přerušilo.\n" + server +
                   "\n\nOdesláno: 4 z 10\nOdmítnuto serverem: 0\nNeplatné adresy: 0\n" +
                   kUncertain + "0\nNeodesláno: 6\n" + resume
            << true << false << 4;
        const QString condition = "Chybná podmínka příjemců: Unknown column 'x' in 'where clause'";
        // Exit 2 with nothing sent: the box says the campaign was not sent and shows 10 unsent.
        QTest::newRow("bad condition (exit 2)")
            << QStringList{"FAKEMAILER_LIMIT=0", "FAKEMAILER_EXIT=2",
                           "FAKEMAILER_MESSAGE=" + condition}
            << "Kampaň Léto 2027 nebyla rozeslána.\n" + condition +
                   "\n\nOdesláno: 0 z 10\nOdmítnuto serverem: 0\nNeplatné adresy: 0\n" +
                   kUncertain + "0\nNeodesláno: 10\n" + resume
            << true << false << 0;
        // Without a result the box gives no counts. Two addresses are still logged, and the next
        // run under the label will count them.
        QTest::newRow("crashed without a result")
            << QStringList{"FAKEMAILER_LIMIT=2", "FAKEMAILER_EXIT=139",
                           "FAKEMAILER_NO_RESULT=kampan"}
            << "Rozesílání kampaně Léto 2027 skončilo bez výsledku (kód ukončení 139).\n"
               "Kolik adres už email dostalo, ukáže další spuštění se stejným označením "
               "kampaně.\n" +
                   resume
            << true << false << 2;
        QTest::newRow("without a result, standard error")
            << QStringList{"FAKEMAILER_LIMIT=2", "FAKEMAILER_EXIT=3", "FAKEMAILER_NO_RESULT=kampan",
                           "FAKEMAILER_STDERR=emailing: databáze neodpovídá"}
            << "Rozesílání kampaně Léto 2027 skončilo bez výsledku (kód ukončení 3).\n"
               "Kolik adres už email dostalo, ukáže další spuštění se stejným označením "
               "kampaně.\n\nPoslední hlášení programu:\nemailing: databáze neodpovídá\n" +
                   resume
            << true << false << 2;
        // The mailer's cause in Czech under the first line; its own words last.
        QTest::newRow("server stopped answering (cause)")
            << QStringList{"FAKEMAILER_LIMIT=3", "FAKEMAILER_EXIT=3",
                           "FAKEMAILER_CAUSE=smtp_casovy_limit",
                           "FAKEMAILER_MESSAGE=Operation timed out after 30000 milliseconds"}
            << "Rozesílání kampaně Léto 2027 se přerušilo.\nServer SMTP 127.0.0.1:27001 přestal "
               "odpovídat. Zkontrolujte, zda běží a není přetížený a zda klíče Server a Port v "
               "oddílu [Smtp] souboru " +
                   QDir::toNativeSeparators(appDir_ + "emailing_hotel/emailing.ini") +
                   " ukazují na server SMTP.\n\nOdesláno: 3 z 10\nOdmítnuto serverem: 0\n"
                   "Neplatné adresy: 0\n" +
                   kUncertain + "0\nNeodesláno: 7\n" + resume +
                   "\n\nOperation timed out after 30000 milliseconds"
            << true << false << 3;
        // A stop that did not come from this dialog's button says so.
        QTest::newRow("stopped from elsewhere")
            << QStringList{"FAKEMAILER_LIMIT=5", "FAKEMAILER_EXIT=4", "FAKEMAILER_CAUSE=zastaveno",
                           "FAKEMAILER_MESSAGE=Odesílání zastaveno (signál); neodesláno 5."}
            << "Rozesílání kampaně Léto 2027 bylo zastaveno.\nZastavil ho soubor emailing.stop "
               "ve složce " +
                   QDir::toNativeSeparators(appDir_ + "emailing_hotel") +
                   " nebo ukončení programu pro rozesílání; tlačítko „zastavit“ stisknuto "
                   "nebylo.\n\nOdesláno: 5 z 10\nOdmítnuto serverem: 0\nNeplatné adresy: 0\n" +
                   kUncertain + "0\nNeodesláno: 5\n" + resume
            << false << false << 5;
    }
    // Besides the box, every outcome must hide the notice and the progress bar, turn the button
    // back to "zrušit", and return to the program folder.
    void campaignOutcome() {
        QFETCH(QStringList, env);
        QFETCH(QString, text);
        QFETCH(bool, error);
        QFETCH(bool, closes);
        QFETCH(int, recorded);
        qputenv("FAKEMAILER_RECORD", "1");
        setEnv(env);
        Responder responder;
        responder.answers = {ui::mrOk};
        ModalDriver driver;
        label(driver, "Léto 2027");
        QCOMPARE(sendOnce(driver), !closes);
        QCOMPARE(responder.texts(), QStringList({kControlQuestion, text}));
        QCOMPARE(responder.messages[1].source, error ? Source::Error : Source::Info);
        QCOMPARE(responder.messages[1].title, QString("Emailing"));
        QCOMPARE(count("select count(*) from emladr_odeslano where kampan = 'Léto 2027'"),
                 recorded);
        QVERIFY(Form12->Label5->isHidden());
        QVERIFY(Form12->ProgressBar1->isHidden());
        QCOMPARE(Form12->suiButton2->text(), QString("zrušit"));
        QCOMPARE(QDir::currentPath(), program_->path());
    }

    // The counts keep within the rows that the recipient condition selects; the sent log
    // is matched by the label alone; the imported list keeps all its rows.
    void countsWithinSelection_data() {
        QTest::addColumn<QStringList>("sentBefore");
        QTest::addColumn<int>("group");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<int>("rowsLeft");
        QTest::addColumn<int>("recordedAfter");
        const QStringList group1{"o0@x.cz", "o3@x.cz", "o6@x.cz", "o9@x.cz"};
        QTest::newRow("group 2 after group 1")
            << group1 << 2 << QStringList{kControlQuestion, finishedText("Jaro", 3, 3)} << 10 << 7;
        QTest::newRow("group 2 partly sent")
            << group1 + QStringList{"o4@x.cz"} << 2
            << QStringList{kControlQuestion, resumeQuestion("Jaro", 1, 2),
                           finishedText("Jaro", 2, 2)}
            << 10 << 7;
        QTest::newRow("group 1 all sent")
            << group1 << 1
            << QStringList{kControlQuestion, "Všechny emaily v kampani Jaro odeslány: 4"} << 10
            << 4;
    }
    // Group 1 always keeps its four rows, since the imported list gives up none.
    void countsWithinSelection() {
        QFETCH(QStringList, sentBefore);
        QFETCH(int, group);
        QFETCH(QStringList, texts);
        QFETCH(int, rowsLeft);
        QFETCH(int, recordedAfter);
        for (const QString& a : sentBefore) sent("Jaro", a, "emailing_ostatni");
        Form2->JvSpinEdit1->setValue(group);
        qputenv("FAKEMAILER_RECORD", "1");
        Responder responder;
        responder.answers = {ui::mrOk, ui::mrOk};
        ModalDriver driver;
        label(driver, "Jaro");
        sendOnce(driver, "emailing_ostatni");
        QCOMPARE(responder.texts(), texts);
        QCOMPARE(count("select count(*) from emladr_ost"), rowsLeft);
        QCOMPARE(count("select count(*) from emladr_ost where oznpokoje = '1'"), 4);
        QCOMPARE(count("select count(*) from emladr_odeslano where kampan = 'Jaro'"),
                 recordedAfter);
    }

    // The deletion leaves the rows that the statement as first written leaves ("delete …
    // where (condition) and email in (select … where kampan = label)"): a condition naming
    // the address, the id or the table, letter-case variants and addresses recorded twice or under
    // another label, a sent log of another collation or character set.
    void deletionAsFirstWritten_data() {
        QTest::addColumn<QString>("condition");
        QTest::addColumn<QString>("collation");
        for (const char* collation :
             {"cp1250_general_ci", "cp1250_czech_cs", "utf8mb4_general_ci"}) {
            for (const char* condition :
                 {"email <> \"\"", "emladr.oznpokoje <> \"P3\"", "id <> 2",
                  "(date(od) >= \"2024-05-01\") and  ( (left(oznpokoje, 1) = \"P\") or false or "
                  "false )"}) {
                QTest::newRow(qPrintable(QString("%1, %2").arg(collation, condition)))
                    << QString(condition) << QString(collation);
            }
        }
    }
    void deletionAsFirstWritten() {
        QFETCH(QString, condition);
        QFETCH(QString, collation);
        testdb::exec("drop table if exists emladr_odeslano_jak_byl");
        testdb::exec("create table emladr_odeslano_jak_byl like emladr_odeslano");
        testdb::exec("alter table emladr_odeslano convert to character set " +
                     collation.section('_', 0, 0) + " collate " + collation);
        testdb::exec("update emladr set email = 'R5@X.cz' where email = 'r5@x.cz'");
        testdb::exec("update emladr set od = '2024-01-01' where email = 'r6@x.cz'");
        for (const char* a : {"r1@x.cz", "r3@x.cz", "r3@x.cz", "r5@x.cz", "r6@x.cz", "r9@x.cz "})
            sent("Jaro", a);
        sent("Podzim", "r2@x.cz");
        const mailing::RecipientSource source{"emladr", "email", condition};
        const mailing::SentLogAddress address = mailing::ReadSentLogAddress(Form1->well, source);
        testdb::exec("drop table if exists emladr_puvodni");
        testdb::exec("create table emladr_puvodni like emladr");
        testdb::exec("insert into emladr_puvodni select * from emladr");
        // Table-qualified names in the condition are pointed at the copy, so the reference
        // deletion reads the copy's columns.
        testdb::exec("delete from emladr_puvodni where (" +
                     QString(condition).replace("emladr.", "emladr_puvodni.") +
                     ") and email in (select " + address.expression +
                     " from emladr_odeslano\nwhere kampan = \"Jaro\"" +
                     (address.keep.isEmpty() ? QString() : " and " + address.keep) + ")");
        const quint64 deleted =
            Form1->well.execute(mailing::DeleteSentStatement(source, "Jaro", address).join('\n'));
        // The converted log is dropped and the empty copy renamed back before any check, so a
        // failed check cannot leave the converted table for later tests.
        const QStringList expected = emails("emladr_puvodni");
        testdb::exec("drop table emladr_puvodni");
        testdb::exec("drop table emladr_odeslano");
        testdb::exec("rename table emladr_odeslano_jak_byl to emladr_odeslano");
        QCOMPARE(emails("emladr"), expected);
        // The affected-row count must equal the rows the reference left out of ten.
        QCOMPARE(int(deleted), 10 - int(expected.size()));
        // At least one row must go, so every row of the data checks a real deletion.
        QVERIFY(deleted > 0);
    }

    // A dry run (/TEST) asks as usual but deletes nothing from the recipient table.
    void dryRunDeletesNothing() {
        TForm12::SetFirstArgumentForTesting("/test");
        qputenv("FAKEMAILER_RECORD", "1");
        for (int i : {1, 4, 7}) sent("Jaro", QString("r%1@x.cz").arg(i));
        Responder responder;
        responder.answers = {ui::mrOk, ui::mrOk};
        ModalDriver driver;
        label(driver, "Jaro");
        QVERIFY(!sendOnce(driver));
        QCOMPARE(responder.texts().value(1), resumeQuestion("Jaro", 3, 7));
        QVERIFY2(responder.texts().value(2).startsWith("Zkušební běh (/TEST) kampaně Jaro"),
                 qPrintable(responder.texts().value(2)));
        QCOMPARE(runs().size(), 2);
        QCOMPARE(runs()[1].args, QStringList{"/TEST"});
        QCOMPARE(count("select count(*) from emladr"), 10);
        QCOMPARE(count("select count(*) from emladr_odeslano where kampan = 'Jaro'"), 3);
    }

    // A typed label that differs from an earlier campaign of the type only in letter
    // case, accents or surrounding blanks asks first; continuing takes the earlier
    // label and time stamp exactly.
    void lookAlikeLabel_data() {
        QTest::addColumn<QString>("earlierTyp");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("answer");  // 0: no question expected
        QTest::addColumn<QString>("nazev");
        QTest::addColumn<bool>("earlierStamp");
        QTest::addColumn<QStringList>("texts");
        const QString zimni = "Zimní pobyty 2027";
        auto ask = [&](const QString& typed) {
            return "Kampaň s podobným označením už existuje:\n" + zimni +
                   " (vloženo 2027-01-05 10:00:00)\nZadané označení: " + typed +
                   "\nPokračovat v této kampani (kdo už email dostal, nedostane ho znovu), nebo "
                   "začít novou kampaň?";
        };
        // Continuing takes the earlier label and stamp. r0 and r1 are logged, so the resume
        // question says 2 sent and 8 left.
        QTest::newRow("accents, continue")
            << "emailing_hotel"
            << "Zimni pobyty 2027" << int(ui::mrYes) << zimni << true
            << QStringList{kControlQuestion, ask("Zimni pobyty 2027"), resumeQuestion(zimni, 2, 8),
                           finishedText(zimni, 8, 8)};
        const QString typed = " zimní POBYTY 2027 ";
        // A new campaign keeps the typed label with its blanks and letter case and sends all ten.
        QTest::newRow("case and blanks, new campaign")
            << "emailing_hotel" << typed << int(ui::mrNo) << typed << false
            << QStringList{kControlQuestion, ask(typed), finishedText(typed, 10, 10)};
        QTest::newRow("zpět") << "emailing_hotel"
                              << "ZIMNÍ pobyty 2027" << int(ui::mrCancel) << "Stara" << false
                              << QStringList{kControlQuestion, ask("ZIMNÍ pobyty 2027")};
        QTest::newRow("identical label")
            << "emailing_hotel" << zimni << 0 << zimni << false
            << QStringList{kControlQuestion, resumeQuestion(zimni, 2, 8),
                           finishedText(zimni, 8, 8)};
        // The earlier campaign belongs to wellness, so the hotel dialog asks nothing and treats
        // the label as new.
        QTest::newRow("another type's campaign")
            << "emailing_wellness"
            << "Zimni pobyty 2027" << 0 << "Zimni pobyty 2027" << false
            << QStringList{kControlQuestion, finishedText("Zimni pobyty 2027", 10, 10)};
    }
    // The answers are built in order: the control question, the look-alike question when one is
    // expected, then one more OK for the resume question or the box.
    void lookAlikeLabel() {
        QFETCH(QString, earlierTyp);
        QFETCH(QString, typed);
        QFETCH(int, answer);
        QFETCH(QString, nazev);
        QFETCH(bool, earlierStamp);
        QFETCH(QStringList, texts);
        const QString earlier = "2027-01-05 10:00:00";
        for (int i : {0, 1})
            sent("Zimní pobyty 2027", QString("r%1@x.cz").arg(i), earlierTyp, earlier);
        qputenv("FAKEMAILER_RECORD", "1");
        Responder responder;
        responder.answers = {ui::mrOk};
        if (answer != 0) responder.answers.push_back(answer);
        responder.answers.push_back(ui::mrOk);
        ModalDriver driver;
        label(driver, typed);
        const bool open = sendOnce(driver);
        QCOMPARE(responder.texts(), texts);
        QCOMPARE(open, answer == ui::mrCancel);
        if (answer != 0) {
            QCOMPARE(responder.messages[1].captions,
                     QStringList({"pokračovat v ní", "nová kampaň", "zpět"}));
            QCOMPARE(responder.messages[1].kind, ui::DialogKind::Confirmation);
        }
        // Read as stored, so blanks around the label are compared too.
        QCOMPARE(profile::readRawValue(mailing::SettingsPath("emailing_hotel"), "Kampan", "Nazev"),
                 std::optional<QString>(nazev));
        if (earlierStamp) {
            QCOMPARE(kampan("emailing_hotel", "Vlozeno"), earlier);
        } else {
            QVERIFY(kampan("emailing_hotel", "Vlozeno") != earlier);
        }
        QCOMPARE(runs().size(), open ? 1 : 2);
        if (!open) QCOMPARE(runs()[1].kampan, nazev);
    }

    // While the campaign runs the dialog shows the notice, then the mailer's step and the
    // progress it reports, takes no input but the stop button, cannot be closed, and
    // closes only after the mailer has ended.
    void progressWhileRunning() {
        qputenv("FAKEMAILER_RECORD", "1");
        qputenv("FAKEMAILER_PROGRESS", "1");
        qputenv("FAKEMAILER_DELAY_MS", "400");
        for (int i : {0, 1, 2}) sent("Pomalu", QString("r%1@x.cz").arg(i));
        Responder responder;
        responder.answers = {ui::mrOk, ui::mrOk};
        ModalDriver driver;
        label(driver, "Pomalu");
        QList<int> values;
        QStringList notices;
        QStringList captions;
        QStringList formats;
        int maximum = -1;
        bool inputIgnored = false;
        QTimer watch;
        watch.setInterval(100);
        connect(&watch, &QTimer::timeout, [&] {
            if (!Form12->ProgressBar1->isVisible()) return;
            values << Form12->ProgressBar1->value();
            maximum = Form12->ProgressBar1->maximum();
            formats << Form12->ProgressBar1->format();
            notices << Form12->Label5->text();
            captions << Form12->suiButton2->text() +
                            (Form12->suiButton1->isEnabled() ? " | pokračovat" : "");
            if (values.size() == 5) {
                Form12->close();
                QTest::keyClick(Form12, Qt::Key_Escape);
                QTest::keyClick(Form12->suiEdit1, Qt::Key_A);
                QTest::keyClick(Form12->suiEdit1, Qt::Key_Return);
                QTest::mouseClick(Form12->suiButton1, Qt::LeftButton);
                // Still two boxes (control and resume question) and still two runs prove that
                // neither the Return nor the click started anything.
                inputIgnored = Form12->isVisible() && Form12->suiEdit1->text() == "Léto" &&
                               responder.messages.size() == 2 && runs().size() == 2;
            }
        });
        watch.start();
        QVERIFY(!sendOnce(driver));
        watch.stop();
        QCOMPARE(maximum, 7);
        QVERIFY2(values.size() >= 10, qPrintable(QString::number(values.size())));
        QVERIFY(std::is_sorted(values.begin(), values.end()));
        QVERIFY(std::any_of(values.begin(), values.end(), [](int v) { return v > 0 && v < 7; }));
        QCOMPARE(notices.first(), QString("Odesílání"));
        QCOMPARE(captions.first(), QString("zastavit"));
        // The bar's text counts what the mailer reports: dealt with, and sent.
        QVERIFY2(
            !formats.filter(QRegularExpression("^zpracováno %v z %m, odesláno [1-9]$")).isEmpty(),
            qPrintable(formats.join('|')));
        QVERIFY(inputIgnored);
        // The wait ended only with the mailer: every remaining address was recorded.
        QCOMPARE(count("select count(*) from emladr_odeslano where kampan = 'Pomalu'"), 10);
        QCOMPARE(responder.texts().value(2), finishedText("Pomalu", 7, 7));
        QCOMPARE(Form12->suiButton2->text(), QString("zrušit"));
        QVERIFY(Form12->suiButton1->isEnabled());
    }

    // "zastavit" asks the running mailer to stop through the stop file; the dialog waits
    // for it, says how far it got and stays open; the same label resumes the rest.
    void stopCampaign() {
        qputenv("FAKEMAILER_RECORD", "1");
        qputenv("FAKEMAILER_PROGRESS", "1");
        qputenv("FAKEMAILER_DELAY_MS", "300");
        const QString label = "Zastavená";
        const QString stopFile = mailing::StopPath("emailing_hotel");
        Responder responder;
        responder.answers = {ui::mrOk};
        ModalDriver driver;
        this->label(driver, label);
        bool clicked = false;
        bool stopFileMade = false;
        bool stillOpen = false;
        QString captionAfter;
        bool enabledAfter = true;
        QTimer watch;
        watch.setInterval(50);
        connect(&watch, &QTimer::timeout, [&] {
            if (clicked || !Form12->ProgressBar1->isVisible() ||
                Form12->ProgressBar1->value() < 2) {
                return;
            }
            QCOMPARE(Form12->suiButton2->text(), QString("zastavit"));
            // Through the dialog's window, as a real mouse click arrives.
            QTest::mouseClick(
                Form12->windowHandle(), Qt::LeftButton, {},
                Form12->suiButton2->mapTo(Form12, Form12->suiButton2->rect().center()));
            clicked = true;
            stopFileMade = QFile::exists(stopFile);
            stillOpen = Form12->isVisible();
            captionAfter = Form12->suiButton2->text();
            enabledAfter = Form12->suiButton2->isEnabled();
        });
        watch.start();
        QVERIFY(sendOnce(driver));
        watch.stop();
        QVERIFY(clicked);
        QVERIFY(stopFileMade);
        QVERIFY(stillOpen);
        QCOMPARE(captionAfter, QString("zastavuji…"));
        QVERIFY(!enabledAfter);
        QVERIFY(!QFile::exists(stopFile));
        const int done = count("select count(*) from emladr_odeslano where kampan = " +
                               Connection::quote(label));
        // At least two, because the click waited for the bar's value 2; fewer than ten, because
        // the stop came before the end.
        QVERIFY2(done >= 2 && done < 10, qPrintable(QString::number(done)));
        QCOMPARE(responder.texts(),
                 QStringList({kControlQuestion,
                              QString("Rozesílání kampaně %1 bylo zastaveno.\nZastavili jste ho "
                                      "tlačítkem „zastavit“.\n\nOdesláno: %2 z 10\n"
                                      "Odmítnuto serverem: 0\nNeplatné adresy: 0\n")
                                      .arg(label)
                                      .arg(done) +
                                  kUncertain + QString("0\nNeodesláno: %1\n").arg(10 - done) +
                                  resumeLine(label)}));
        QCOMPARE(responder.messages[1].source, Source::Info);

        // The second run goes without delay, so it sends the remaining 10 - done addresses and
        // closes the dialog.
        qunsetenv("FAKEMAILER_DELAY_MS");
        responder.clear();
        responder.answers = {ui::mrOk, ui::mrOk};
        ModalDriver again;
        this->label(again, label);
        QVERIFY(!sendOnce(again));
        QCOMPARE(responder.texts(),
                 QStringList({kControlQuestion, resumeQuestion(label, done, 10 - done),
                              finishedText(label, 10 - done, 10 - done)}));
        QCOMPARE(count("select count(*) from emladr_odeslano where kampan = " +
                       Connection::quote(label)),
                 10);
    }

    // The control run says what the mailer is doing, as the campaign does: the status line
    // shows its step while the mailer waits for a server that does not answer.
    void controlRunShowsStep() {
        qputenv("FAKEMAILER_PROGRESS", "1");
        qputenv("FAKEMAILER_CONTROL_WAIT_MS", "1500");
        Responder responder;
        responder.answers = {ui::mrCancel};
        ModalDriver driver;
        QStringList shown;
        QString caption;
        QTimer watch;
        watch.setInterval(50);
        connect(&watch, &QTimer::timeout, [&] {
            if (!Form12->Label5->isVisible()) return;
            if (shown.isEmpty() || shown.last() != Form12->Label5->text())
                shown << Form12->Label5->text();
            caption = Form12->suiButton2->text();
        });
        watch.start();
        QVERIFY(sendOnce(driver));
        watch.stop();
        QVERIFY2(shown.contains("Kontrolní email: připojování k serveru SMTP 127.0.0.1:27001"),
                 qPrintable(shown.join('|')));
        QVERIFY2(shown.contains("Kontrolní email: čekání na odpověď serveru SMTP (1 s)"),
                 qPrintable(shown.join('|')));
        QCOMPARE(caption, QString("zastavit"));
        QCOMPARE(responder.texts(), QStringList{kControlQuestion});
        QVERIFY(Form12->Label5->isHidden());
        QVERIFY(!QFile::exists(mailing::ProgressPath("emailing_hotel")));
    }

    // "zastavit" during the control run (a server that never answers) ends it: the mailer
    // finds the stop file, the dialog says the user stopped it and asks nothing more.
    void stopControlRun() {
        qputenv("FAKEMAILER_PROGRESS", "1");
        qputenv("FAKEMAILER_CONTROL_WAIT_MS", "120000");
        Responder responder;
        ModalDriver driver;
        bool clicked = false;
        QString captionAfter;
        QTimer watch;
        watch.setInterval(50);
        connect(&watch, &QTimer::timeout, [&] {
            if (clicked || !Form12->Label5->text().contains("čekání na odpověď")) return;
            QCOMPARE(Form12->suiButton2->text(), QString("zastavit"));
            QTest::mouseClick(
                Form12->windowHandle(), Qt::LeftButton, {},
                Form12->suiButton2->mapTo(Form12, Form12->suiButton2->rect().center()));
            clicked = true;
            captionAfter = Form12->suiButton2->text();
        });
        watch.start();
        QVERIFY(sendOnce(driver));
        watch.stop();
        QVERIFY(clicked);
        QCOMPARE(captionAfter, QString("zastavuji…"));
        QCOMPARE(responder.texts(),
                 QStringList{"Kontrolní email nebyl odeslán.\nZastavili jste ho tlačítkem "
                             "„zastavit“."});
        QCOMPARE(responder.messages[0].source, Source::Info);
        QCOMPARE(runs().size(), 1);
        QVERIFY(!QFile::exists(mailing::StopPath("emailing_hotel")));
        QCOMPARE(Form12->suiButton2->text(), QString("zrušit"));
        QCOMPARE(kampan("emailing_hotel", "Nazev"), QString("Stara"));
    }

    // A mailer that reports no progress (an older one): the notice stays, the bar shows no
    // numbers, and the dialog asks the database nothing while the campaign runs.
    void noProgressFile() {
        qputenv("FAKEMAILER_RECORD", "1");
        qputenv("FAKEMAILER_DELAY_MS", "150");
        Responder responder;
        responder.answers = {ui::mrOk};
        ModalDriver driver;
        label(driver, "Bez průběhu");
        QStringList notices;
        bool barShown = false;
        // The newest entry of the connection's trace when the campaign run started, and at
        // its end (entries stay where they are while newer ones come).
        const TraceEntry* traced = nullptr;
        const TraceEntry* tracedAtEnd = nullptr;
        QTimer watch;
        watch.setInterval(50);
        connect(&watch, &QTimer::timeout, [&] {
            if (!Form12->Label5->isVisible() || Form12->Label5->text().startsWith("Kontrolní"))
                return;
            if (!traced) traced = &Form1->ZSQLMonitor1.entries().back();
            tracedAtEnd = &Form1->ZSQLMonitor1.entries().back();
            notices << Form12->Label5->text();
            barShown = barShown || Form12->ProgressBar1->isVisible();
        });
        // The monitor is switched on before the run, so the trace has entries to compare.
        Form1->ZSQLMonitor1.setActive(true);
        watch.start();
        QVERIFY(!sendOnce(driver));
        watch.stop();
        QVERIFY(notices.size() >= 5);
        QCOMPARE(notices.first(), QString("... PROBÍHÁ ODESÍLÁNÍ, STRPENÍ ..."));
        QCOMPARE(notices.last(), QString("... PROBÍHÁ ODESÍLÁNÍ, STRPENÍ ..."));
        QVERIFY(!barShown);
        QVERIFY(traced);
        QCOMPARE(tracedAtEnd, traced);
        QCOMPARE(responder.texts().value(1), finishedText("Bez průběhu", 10, 10));
    }

    // The invalid addresses of the run are named in the box; of a long list the first
    // ones, with the statement that lists them all.
    void invalidAddressesNamed() {
        QStringList invalid;
        for (int i = 0; i < 23; ++i) {
            // Zero-padded to two digits, so the sorted order is also the numeric order.
            const QString a = QString("chybna%1@x.cz").arg(i, 2, 10, QChar('0'));
            invalid << a;
            testdb::exec("insert into emladr set jmeno = 'Chybná', email = '" + a +
                         "', oznpokoje = 'P1', kemail = '" + a + "', od = '2024-06-01'");
        }
        // Invalid under the label in an earlier run: not this run's.
        sent("Neplatné", "r0@x.cz");
        // The status column is added only when missing, with the default odeslano, so the earlier
        // row can be marked as invalid.
        testdb::exec(
            "alter table emladr_odeslano add column if not exists stav varchar(12) not "
            "null default 'odeslano'");
        testdb::exec("update emladr_odeslano set stav = 'neplatna' where email = 'r0@x.cz'");
        qputenv("FAKEMAILER_RECORD", "1");
        qputenv("FAKEMAILER_INVALID", invalid.join(',').toLatin1());
        Responder responder;
        responder.answers = {ui::mrOk, ui::mrOk};
        ModalDriver driver;
        label(driver, "Neplatné");
        QVERIFY(!sendOnce(driver));
        QCOMPARE(responder.texts().size(), 3);
        const QString box = responder.texts()[2];
        // 23 invalid addresses this run, the earlier one excluded; only the first 20 are named,
        // followed by an ellipsis.
        QVERIFY2(box.contains("\nNeplatné adresy: 23 – " + invalid.mid(0, 20).join(", ") + ", …\n"),
                 qPrintable(box));
        QVERIFY2(box.endsWith("\n\nVšechny neplatné adresy vypíše v databázi hotel dotaz:\n"
                              "select email from emladr_odeslano where kampan = \"Neplatné\" "
                              "and stav = \"neplatna\""),
                 qPrintable(box));
        // The log counts 24: the 23 of this run and the one from the earlier run.
        QCOMPARE(count("select count(*) from emladr_odeslano where kampan = 'Neplatné' and stav = "
                       "'neplatna'"),
                 24);
    }

    // Every box of the dialog, also those that come after the campaign label dialog closed,
    // speaks in one face and size.
    void messageBoxesShareOneFace() {
        sent("Stará kampaň", "r0@x.cz");
        ModalDriver driver;
        QStringList seen;  // the first line of each box, its face and size
        QTimer boxes;
        boxes.setInterval(20);
        connect(&boxes, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            const QFontInfo face(box->font());
            seen << box->text().section('\n', 0, 0) + " | " + face.family() + " " +
                        QString::number(face.pixelSize());
            // "pokračovat" for the control question, else the way back (or OK).
            for (QAbstractButton* b : box->buttons()) {
                if (b->text() == "pokračovat" && box->text() == kControlQuestion) {
                    b->click();
                    return;
                }
            }
            if (box->escapeButton()) {
                box->escapeButton()->click();
            } else {
                box->buttons().first()->click();
            }
        });
        boxes.start();
        label(driver, "   ");           // refused: an empty label
        label(driver, "stará KAMPAŇ");  // like the earlier one: asked, then back
        driver.whenShown(Form12, [&] {
            QTest::mouseClick(Form12->suiButton1, Qt::LeftButton);  // nothing filled in
            // After the fields are filled, the first click reaches the control question and then
            // the blank label, which is refused. The second click reaches the similar label, which
            // is answered with the way back.
            fill();
            QTest::mouseClick(Form12->suiButton1, Qt::LeftButton);
            QTest::mouseClick(Form12->suiButton1, Qt::LeftButton);
            // zrušit closes the dialog, so showModal returns.
            QTest::mouseClick(Form12->suiButton2, Qt::LeftButton);
        });
        Form12->typ_emailing = "emailing_hotel";
        Form12->typ_titul = "Rozesílá info email pro Hotel";
        Form12->showModal();
        boxes.stop();
        const QString face = " | Roboto 14";
        QCOMPARE(seen,
                 QStringList({"Předmět pro emailu není vyplněn" + face, kControlQuestion + face,
                              "Chyba textu označení kampaně!" + face, kControlQuestion + face,
                              "Kampaň s podobným označením už existuje:" + face}));
    }
};

QTEST_MAIN(TestForm12)
#include "tst_form12.moc"
