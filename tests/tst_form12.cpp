// The mailing dialog on the private server with a stand-in mailer: input checks, the
// command lines and current directory of both runs, the campaign label, the counts
// and their three outcomes, the deletion of sent addresses, the progress display.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include "application.h"
#include "forms.h"
#include "helpers.h"
#include "mailingsettings.h"
#include "profile.h"
#include "responder.h"
#include "settings.h"
#include "testdb.h"
#include "tform1.h"
#include "tform12.h"
#include "tform2.h"
#include "tform3.h"
#include "tst_mailing_modal.h"

using Source = ui::MessageRequest::Source;

namespace {

const char* const kTypes[] = {"emailing_hotel", "emailing_wellness", "emailing_ostatni",
                              "emailing_ostatni2"};

// One run of the stand-in mailer.
struct Run {
    QStringList args;
    QString cwd;
    QString kampan;  // Kampan/Nazev as the run found it
};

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

void sent(const QString& kampan, const QString& email, const QString& typ = "emailing_hotel",
          const QString& vlozeno = "2024-03-01 08:00:00") {
    testdb::exec("insert into emladr_odeslano set kampan = " + Connection::quote(kampan) +
                 ", typ = " + Connection::quote(typ) + ", vlozeno = " + Connection::quote(vlozeno) +
                 ", email = " + Connection::quote(email));
}

int count(const QString& sql) {
    return testdb::scalar(sql).toInt();
}

QStringList emails(const QString& table) {
    const ResultSet r = testdb::admin().select("select email from " + table + " order by email");
    QStringList list;
    for (int i = 0; i < r.rowCount(); ++i) list << r.value(i, 0);
    return list;
}

QByteArray readBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString kampan(const QString& typ, const QString& key) {
    return profile::readString(mailing::SettingsPath(typ), "Kampan", key, QString());
}

}  // namespace

class TestForm12 : public QObject {
    Q_OBJECT

private:
    QTemporaryDir tmp_;
    QString appDir_;
    QString log_;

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
            list << r;
        }
        return list;
    }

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
        bool stillOpen = false;
        driver.whenShown(Form12, [&] {
            fill();
            QTest::mouseClick(Form12->suiButton1, Qt::LeftButton);
            stillOpen = Form12->isVisible();
            if (!stillOpen) return;
            QCOMPARE(Form12->suiEdit1->text(), QString("Léto"));
            QCOMPARE(Form12->JvFilenameEdit1->text(), QString("/tmp/leto.jpg"));
            QCOMPARE(Form12->suiEdit2->text(), QString("kontrola@hotel.cz"));
            QCOMPARE(Form12->suiEdit3->text(), QString("http://x.cz"));
            QTest::mouseClick(Form12->suiButton2, Qt::LeftButton);
        });
        Form12->typ_emailing = typ;
        Form12->typ_titul = "Rozesílá info email pro Hotel";
        const int result = Form12->showModal();
        [&] { QCOMPARE(result, int(ui::mrCancel)); }();
        return stillOpen;
    }

    // The label dialog's answer: the label typed and "pokračovat", or "storno".
    static void label(ModalDriver& driver, const QString& text, bool ok = true) {
        driver.whenShown(Form3, [text, ok] {
            Form3->Edit1->setText(text);
            QTest::mouseClick(ok ? Form3->Button1 : Form3->Button2, Qt::LeftButton);
        });
    }

private slots:
    void initTestCase() {
        QVERIFY(tmp_.isValid());
        appDir_ = tmp_.path() + '/';
        log_ = tmp_.path() + "/runs.jsonl";
        SetAppDirForTesting(appDir_);
        Application::setupLookAndFeel();
        for (const char* typ : kTypes) {
            QVERIFY(QDir(tmp_.path()).mkpath(typ));
            QVERIFY(QFile::copy(FAKEMAILER_PATH, appDir_ + typ + "/emailing"));
        }
        qputenv("FAKEMAILER_LOG", log_.toLocal8Bit());
        CreateForms();
        testdb::configure(Form1->well);
        testdb::recreateDatabase();
        testdb::createResortTables();
    }
    void cleanupTestCase() {
        TForm12::SetFirstArgumentForTesting(std::nullopt);
        DestroyForms();
        QDir::setCurrent(QDir::tempPath());
        SetAppDirForTesting(QString());
    }

    void init() {
        writeIni("emailing_hotel", "emladr", "x");
        writeIni("emailing_wellness", "emladr", "telefon <> \"nikdy\"");
        writeIni("emailing_ostatni", "emladr_ost", "x");
        QFile::remove(mailing::SettingsPath("emailing_ostatni2"));
        testdb::exec("drop table if exists emladr");
        testdb::exec("drop table if exists emladr_ost");
        for (const char* table : {"emladr", "emladr_ost"}) {
            testdb::exec(QString("create table %1 (id int(10) unsigned primary key auto_increment,"
                                 " jmeno varchar(60), email varchar(80) collate cp1250_general_ci,"
                                 " telefon varchar(100), oznpokoje varchar(10),"
                                 " kemail varchar(80), od datetime)")
                             .arg(table));
        }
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
        testdb::exec("delete from emladr_odeslano");
        Form2->ZQuery1->setSql(hotelFilter("2024-05-01"));
        Form2->JvSpinEdit1->setValue(0);
        QFile::remove(log_);
        qunsetenv("FAKEMAILER_RECORD");
        qunsetenv("FAKEMAILER_DELAY_MS");
        qunsetenv("FAKEMAILER_LIMIT");
        TForm12::SetFirstArgumentForTesting(std::nullopt);
        QDir::setCurrent(QDir::rootPath());
    }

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

    void pictureBrowse_data() {
        QTest::addColumn<std::optional<QString>>("picked");
        QTest::addColumn<QString>("shown");
        QTest::newRow("path with a blank")
            << std::optional<QString>("/srv/obr ázky/léto.jpg") << "\"/srv/obr ázky/léto.jpg\"";
        QTest::newRow("path without blank") << std::optional<QString>("/srv/a.jpg") << "/srv/a.jpg";
        QTest::newRow("cancelled") << std::optional<QString>() << "typed.jpg";
    }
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
        QTest::newRow("control address with a blank")
            << QStringList{"a", "b", " k@h.cz", "u"} << "Chyba v adrese kontrolního emailu";
        QTest::newRow("blanks pass, no click-through")
            << QStringList{" ", " ", "k@h.cz", ""} << "HTTP adresa prokliku není vyplněna";
    }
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
    // and after it; a new label runs the campaign without a question.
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
        QVERIFY(!sendOnce(driver));
        QCOMPARE(driver.pending(), 0);

        QCOMPARE(TForm12::TestSuffix(), suffix);
        Form12->suiEdit2->setText("kontrola@hotel.cz");
        const QString mailer = appDir_ + "emailing_hotel/emailing";
        QCOMPARE(Form12->ControlCommandLine(TForm12::TestSuffix()),
                 '"' + mailer + "\" /EML=\"kontrola@hotel.cz\"" + suffix);
        QCOMPARE(Form12->CampaignCommandLine(TForm12::TestSuffix()), '"' + mailer + '"' + suffix);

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
        QCOMPARE(r[0].cwd, tmp_.path() + "/emailing_hotel");
        QCOMPARE(r[1].cwd, tmp_.path() + "/emailing_hotel");
        // The control run still sees the previous campaign; the campaign run the new one.
        QCOMPARE(r[0].kampan, QString("Stara"));
        QCOMPARE(r[1].kampan, QString("Nová akce"));
        QCOMPARE(cwdAtQuestion, QStringList{tmp_.path()});
        QCOMPARE(QDir::currentPath(), tmp_.path());
        // Only the control question: a new label asks nothing more.
        QCOMPARE(responder.texts(), QStringList{"Kontrolní email zkontrolován?"});
        QCOMPARE(responder.messages[0].captions, QStringList({"pokračovat", "zpět"}));
        QCOMPARE(responder.messages[0].title, QString("Emailing"));
        QCOMPARE(count("select count(*) from emladr_odeslano where kampan = 'Nová akce'"), 10);
        QCOMPARE(kampan("emailing_hotel", "Typ"), QString("emailing_hotel"));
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
        QCOMPARE(responder.texts(), QStringList{"Kontrolní email zkontrolován?"});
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
        QCOMPARE(QDir::currentPath(), tmp_.path());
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
    void resume() {
        QFETCH(QString, label);
        QFETCH(int, answer);
        for (int i : {1, 4, 7}) sent(label, QString("r%1@x.cz").arg(i));
        // Decoys: the same addresses and others under labels that an unescaped label
        // could reach.
        for (int i : {0, 2, 3}) sent("Akce ", QString("r%1@x.cz").arg(i));
        for (int i : {5, 6}) sent("x", QString("r%1@x.cz").arg(i));
        for (int i : {8, 9}) sent("Akce \\\"X\\\" \\\\ 1", QString("r%1@x.cz").arg(i));
        Responder responder;
        responder.answers = {ui::mrOk, answer};
        ModalDriver driver;
        this->label(driver, label);
        const bool open = sendOnce(driver);
        QCOMPARE(open, answer != ui::mrOk);
        QCOMPARE(responder.texts(), QStringList({"Kontrolní email zkontrolován?",
                                                 "Nalezeny odeslané v kampani\r" + label +
                                                     "\r(odesláno: 3, zbývá: 7). Pokračovat?"}));
        QCOMPARE(responder.messages[1].captions, QStringList({"pokračovat", "zpět"}));
        QCOMPARE(kampan("emailing_hotel", "Nazev"), label);
        QStringList expected;
        for (int i = 0; i < 10; ++i) {
            if (answer != ui::mrOk || (i != 1 && i != 4 && i != 7))
                expected << QString("r%1@x.cz").arg(i);
        }
        QCOMPARE(emails("emladr"), expected);
        QCOMPARE(runs().size(), answer == ui::mrOk ? 2 : 1);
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
        QCOMPARE(responder.texts(), QStringList{"Kontrolní email zkontrolován?"});
        QCOMPARE(count("select count(*) from emladr"), 10);
        QCOMPARE(runs().size(), 2);
    }

    // An earlier campaign picked by double-click keeps its time stamp; the imported
    // list's condition comes from the group field.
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
        // Sent under the label: o0 and o3 (group 1); the group-2 condition counts o1, o4, o7.
        QCOMPARE(responder.texts().value(1),
                 QString("Nalezeny odeslané v kampani\rSkupina 2\r(odesláno: 2, zbývá: 1). "
                         "Pokračovat?"));
        QCOMPARE(count("select count(*) from emladr_ost"), 8);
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
        QCOMPARE(runs()[1].cwd, tmp_.path() + "/emailing_wellness");
    }

    void readOnlySettingsFile() {
        const QString path = mailing::SettingsPath("emailing_hotel");
        const QByteArray before = readBytes(path);
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup));
        Responder responder;
        ModalDriver driver;
        const bool open = sendOnce(driver);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        QVERIFY(open);
        QCOMPARE(responder.texts(Source::Failure), QStringList{"Unable to write to " + path + "."});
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
        QVERIFY2(failures[0].startsWith("SQL Error: "), qPrintable(failures[0]));
        QCOMPARE(runs().size(), 1);
        QCOMPARE(count("select count(*) from emladr_ost"), 10);
        QCOMPARE(kampan("emailing_ostatni", "Nazev"), QString("Q"));
    }

    // Without a mailer in the directory the runs return at once and the sequence goes on.
    void mailerMissing() {
        const QString mailer = appDir_ + "emailing_hotel/emailing";
        QVERIFY(QFile::rename(mailer, mailer + ".x"));
        Responder responder;
        responder.answers = {ui::mrOk};
        ModalDriver driver;
        label(driver, "Bez mailu");
        const bool open = sendOnce(driver);
        QVERIFY(QFile::rename(mailer + ".x", mailer));
        QVERIFY(!open);
        QCOMPARE(responder.texts(), QStringList{"Kontrolní email zkontrolován?"});
        QCOMPARE(QDir::currentPath(), tmp_.path());
        QCOMPARE(count("select count(*) from emladr"), 10);
    }

    // While the campaign runs the dialog shows the notice and the progress, takes no
    // input, and closes only after the mailer has ended.
    void progressWhileRunning() {
        qputenv("FAKEMAILER_RECORD", "1");
        qputenv("FAKEMAILER_DELAY_MS", "400");
        for (int i : {0, 1, 2}) sent("Pomalu", QString("r%1@x.cz").arg(i));
        Responder responder;
        responder.answers = {ui::mrOk, ui::mrOk};
        ModalDriver driver;
        label(driver, "Pomalu");
        QList<int> values;
        QStringList notices;
        int maximum = -1;
        bool clickIgnored = true;
        QTimer watch;
        watch.setInterval(100);
        connect(&watch, &QTimer::timeout, [&] {
            if (!Form12->ProgressBar1->isVisible()) return;
            values << Form12->ProgressBar1->value();
            maximum = Form12->ProgressBar1->maximum();
            notices << Form12->Label5->text();
            if (values.size() == 5) {
                QTest::mouseClick(Form12->suiButton2, Qt::LeftButton);
                QTest::keyClick(Form12->suiEdit1, Qt::Key_A);
                clickIgnored = Form12->isVisible() && Form12->suiEdit1->text() == "Léto";
            }
        });
        watch.start();
        QVERIFY(!sendOnce(driver));
        watch.stop();
        QCOMPARE(maximum, 7);
        QVERIFY2(values.size() >= 10, qPrintable(QString::number(values.size())));
        QVERIFY(std::is_sorted(values.begin(), values.end()));
        QVERIFY(std::any_of(values.begin(), values.end(), [](int v) { return v > 0 && v < 7; }));
        QCOMPARE(notices.first(), QString("... PROBÍHÁ ODESÍLÁNÍ, STRPENÍ ..."));
        QVERIFY(clickIgnored);
        // The wait ended only with the mailer: every remaining address was recorded.
        QCOMPARE(count("select count(*) from emladr_odeslano where kampan = 'Pomalu'"), 10);
    }
};

QTEST_MAIN(TestForm12)
#include "tst_form12.moc"
