// The whole road of campaigns with no stand-ins: the fixture resort data on the
// private server, the main window, the address list window, the mailing dialog, the
// real mailer in the mailing directories and a real SMTP server on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "addresslistwindow.h"
#include "campaignlabeldialog.h"
#include "forms.h"
#include "helpers.h"
#include "mailingdialog.h"
#include "mailingsettings.h"
#include "mainwindow.h"
#include "modaldriver.h"
#include "profile.h"
#include "programfixture.h"
#include "responder.h"
#include "settings.h"
#include "smtpserver.h"
#include "testdb.h"
#include "textcodec.h"

namespace {

const QString kControl = "kontrola@resort.cz";

int count(const QString& sql) {
    return testdb::scalar(sql).toInt();
}

QStringList column(const QString& sql) {
    const ResultSet r = testdb::admin().select(sql);
    QStringList list;
    for (int i = 0; i < r.rowCount(); ++i) list << r.value(i, 0);
    return list;
}

// The mailer started by this process from the given path, if it runs.
pid_t childRunning(const QString& program) {
    QDirIterator it("/proc");
    while (it.hasNext()) {
        const QString entry = it.next();
        bool numeric = false;
        const int pid = it.fileName().toInt(&numeric);
        if (!numeric) continue;
        QFile stat(entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray s = stat.readAll();
        const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 2 || fields[1].toInt() != ::getpid()) continue;
        QFile cmd(entry + "/cmdline");
        if (!cmd.open(QIODevice::ReadOnly)) continue;
        if (QFile::decodeName(cmd.readAll().split('\0').value(0)) == program) return pid_t(pid);
    }
    return 0;
}

}  // namespace

class TestE2eCampaign : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ProgramFixture> program_;
    QString appDir_;
    QString picture_;
    SmtpServer sink_{27000, 27100};  // smtp-sink on loopback
    // The addresses of the hotel list as confirmed (rooms and apartments).
    const QStringList hotelList_{"adam@hoste.cz",      "bara@hoste.cz",     "cyril@hoste.cz",
                                 "dana@hoste.cz",      "emil@hoste.cz",     "frantisek@hoste.cz",
                                 "apartman1@hoste.cz", "apartman2@hoste.cz"};
    // Its rows: the guests above, Adam's address also in a second spelling (the resort's
    // table compares addresses case-sensitively) and an address that cannot be mailed.
    const int hotelRows_ = 10;
    const QString unmailable_ = "gustav@@hoste.cz";

    void setIni(const QString& typ, const QString& section, const QString& key,
                const QString& value) {
        profile::writeString(mailing::SettingsPath(typ), section, key, value);
    }

    // Opens the mailing dialog from its main-window button and runs one send sequence:
    // subject, the picture through the browse dialog, addresses, "pokračovat", the
    // control question answered with "pokračovat", the label typed (or picked by
    // double-click when it is listed).
    void mail(Responder& responder, QPushButton* button, const QString& label,
              QMap<QString, int>* atControlQuestion = nullptr) {
        ModalDriver driver;
        responder.files.push_back(picture_);
        responder.onMessage = [&](const ui::MessageRequest& m) {
            if (atControlQuestion && m.text == "Kontrolní email zkontrolován?") {
                *atControlQuestion = sink_.deliveries();
            }
        };
        driver.whenShown(Form12, [&] {
            Form12->suiEdit1->setText("Letní pobyty – " + label);
            QTest::mouseClick(Form12->JvFilenameEdit1->button(), Qt::LeftButton);
            Form12->suiEdit2->setText(kControl);
            Form12->suiEdit3->setText("https://resort.cz/leto");
            QTest::mouseClick(Form12->suiButton1, Qt::LeftButton);
        });
        driver.whenShown(Form3, [&] {
            QTableWidget* grid = Form3->DBGrid1;
            for (int r = 0; r < grid->rowCount(); ++r) {
                if (grid->item(r, 0)->text() != label) continue;
                const QRect rect = grid->visualRect(grid->model()->index(r, 0));
                QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
                QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
            }
            if (Form3->Edit1->text() != label) Form3->Edit1->setText(label);
            QTest::mouseClick(Form3->Button1, Qt::LeftButton);
        });
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(driver.pending(), 0);
        QVERIFY(!Form12->isVisible());
        responder.onMessage = nullptr;
    }

    // "Seznam adres" of the hotel column: an earlier "Od data", apartments ticked as well,
    // "potvrdit".
    void confirmHotelList() {
        Responder responder;
        ModalDriver driver;
        int listed = -1;
        driver.whenShown(Form2, [&] {
            Form2->JvDatePickerEdit1->setValue(QDate::currentDate().addDays(-200));
            emit Form2->JvDatePickerEdit1->userChanged();
            Form2->ubytovanvapartmnech1->trigger();
            listed = Form2->DataSource1->rowCount();
            QTest::mouseClick(Form2->Button2, Qt::LeftButton);
        });
        QTest::mouseClick(Form1->Button3, Qt::LeftButton);
        QCOMPARE(driver.pending(), 0);
        QVERIFY2(responder.texts().isEmpty(), qPrintable(responder.texts().join(" | ")));
        QVERIFY(Form1->confirmations.confirmed(listtype::hotel));
        QCOMPARE(listed, hotelRows_);
    }

    // The messages received by the list's addresses (the control address aside), by
    // address in small letters.
    QMap<QString, int> campaignDeliveries() const {
        QMap<QString, int> d;
        const QMap<QString, int> all = sink_.deliveries();
        for (auto it = all.begin(); it != all.end(); ++it) d[it.key().toLower()] += it.value();
        d.remove(kControl);
        return d;
    }

    // The sent log of a label: each stored address with its status.
    QStringList sentLog(const QString& label) const {
        return column("select concat(email, ' ', stav) from emladr_odeslano where kampan = " +
                      Connection::quote(label) + " order by binary email");
    }

    // What the mailing dialog counts as sent before a campaign run: the rows of the
    // selection whose address the sent log holds under the label.
    int doneInSelection(const QString& label) const {
        return count("select count(*) from emladr where (" + hotelCondition() +
                     ") and email in (select email from emladr_odeslano where kampan = " +
                     Connection::quote(label) + ")");
    }
    // The rows of the hotel mailing's selection.
    int selectedRows() const {
        return count("select count(*) from emladr where " + hotelCondition());
    }
    static QString hotelCondition() {
        return profile::readString(mailing::SettingsPath("emailing_hotel"), "Data", "Podminka", "");
    }

private slots:
    void initTestCase() {
        const QString sinkProgram =
            qEnvironmentVariable("EMAILING_SMTP_SINK", "/usr/sbin/smtp-sink");
        QVERIFY2(QFile::exists(sinkProgram),
                 "postfix's smtp-sink is not installed (./test installs it)");
        QVERIFY(sink_.start(SmtpServer::Sink));
        program_ = std::make_unique<ProgramFixture>();
        QVERIFY(program_->isValid());
        appDir_ = program_->appDir();
        const QString host = qEnvironmentVariable("EMAILING_TEST_DB_HOST");
        const QString port = qEnvironmentVariable("EMAILING_TEST_DB_PORT");
        // The mailers take the database from the program's settings file one folder
        // above them, which the installed program names hotelemailing.INI.
        ProgramFixture::writeConnectionSettings(appDir_ + "hotelemailing.INI");

        // The picture lies in a folder whose name has a blank.
        QVERIFY(QDir(program_->path()).mkpath("obrázky akce"));
        picture_ = program_->path() + "/obrázky akce/pozvánka.jpg";
        QVERIFY(QFile::copy(EMAILING_DEMO_PICTURE, picture_));

        const QMap<QString, QString> tables{{"emailing_hotel", "emladr"},
                                            {"emailing_wellness", "emladr"},
                                            {"emailing_ostatni", "emladr_ost"},
                                            {"emailing_ostatni2", "emladr_ost2"}};
        for (auto it = tables.begin(); it != tables.end(); ++it) {
            const QString& typ = it.key();
            QVERIFY(QDir(program_->path()).mkpath(typ));
            QVERIFY(QFile::copy(MAILER_PATH, appDir_ + typ + "/emailing"));
            setIni(typ, "Smtp", "Server", "127.0.0.1");
            setIni(typ, "Smtp", "Port", QString::number(sink_.port()));
            setIni(typ, "Smtp", "Zabezpeceni", "none");
            setIni(typ, "Smtp", "Odesilatel", "info@resort.cz");
            setIni(typ, "Smtp", "JmenoOdesilatele", "Resort Šumava");
            setIni(typ, "Smtp", "Odhlaseni", "https://resort.cz/odhlasit");
            setIni(typ, "Smtp", "ZpravZaMinutu", "0");
            setIni(typ, "Smtp", "Spojeni", "1");
            setIni(typ, "Data", "Tabulka", it.value());
            setIni(typ, "Data", "Sloupec", "email");
        }
        setIni("emailing_wellness", "Data", "Podminka", "email <> \"\"");

        testdb::recreateDatabase();
        testdb::createResortTables();
        // As in the resort's database, addresses that differ in letter case are different
        // values of the guest stays' column.
        testdb::exec(
            "alter table hotel modify email varchar(80) collate cp1250_czech_cs not null "
            "default ''");
        testdb::exec(
            "alter table emladr_odeslano modify email varchar(80) collate cp1250_czech_cs not "
            "null default ''");
        auto stay = [](const QString& jmeno, const QString& email, const QString& pokoj,
                       int daysAgo, const QString& narod = "ČR", const QString& nechce = "N") {
            testdb::exec("insert into hotel set jmeno = " + Connection::quote(jmeno) +
                         ", email = " + Connection::quote(email) +
                         ", poznamka = '777 123 456', oznpokoje = " + Connection::quote(pokoj) +
                         QString(", od = current_date() - interval %1 day").arg(daysAgo) +
                         ", narod = " + Connection::quote(narod) +
                         ", nechce_infoemail = " + Connection::quote(nechce) + ", stav = '4'");
        };
        stay("Adam Říha", "adam@hoste.cz", "P101", 40);
        stay("Adam Říha", "Adam@Hoste.cz", "P102", 20);  // the same guest again
        stay("Bára Černá", "bara@hoste.cz", "P103", 30);
        stay("Gustav Chybný", unmailable_, "P105", 35);
        stay("Cyril Šťastný", "cyril@hoste.cz", "P104", 60);
        stay("Dana Malá", "dana@hoste.cz", "P201", 90);
        stay("Emil Dvořák", "emil@hoste.cz", "P202", 100);
        stay("František Nový", "frantisek@hoste.cz", "P203", 120);
        stay("Apartmán Jedna", "apartman1@hoste.cz", "A1", 50);
        stay("Apartmán Dva", "apartman2@hoste.cz", "A2", 55);
        stay("Chatka", "chatka@hoste.cz", "C1", 45);               // cabins not ticked
        stay("Nechce", "nechce@hoste.cz", "P301", 45, "ČR", "A");  // refuses e-mails
        stay("Slovák", "slovak@hoste.cz", "P302", 45, "SK");       // not Czech
        stay("Bez adresy", "", "P303", 45);

        program_->createForms(true);
        QVERIFY(QTest::qWaitForWindowExposed(Form1));
        QCOMPARE(Form1->well.host(), host);
        QCOMPARE(Form1->well.port(), port.toInt());
    }
    void cleanupTestCase() {
        program_->destroyForms();
        QDir::setCurrent(QDir::tempPath());
        program_.reset();
    }

    // The confirmed hotel list (rooms and apartments ticked) gets exactly one message per
    // address, after exactly one control message.
    void hotelCampaign() {
        confirmHotelList();
        Responder responder;
        responder.answers = {ui::mrOk};
        QMap<QString, int> atQuestion;
        mail(responder, Form1->Button1, "Hotel léto", &atQuestion);
        // The control question, then the mailer's result.
        const QStringList texts = responder.texts();
        QVERIFY2(texts.size() == 2, qPrintable(texts.join(" | ")));
        QCOMPARE(texts.first(), QString("Kontrolní email zkontrolován?"));
        QVERIFY2(texts.last().startsWith("Kampaň Hotel léto") &&
                     texts.last().contains("Neplatné adresy: 1"),
                 qPrintable(texts.last()));
        QCOMPARE(atQuestion, (QMap<QString, int>{{kControl, 1}}));
        QCOMPARE(
            profile::readString(mailing::SettingsPath("emailing_hotel"), "Data", "Podminka", ""),
            QString("(date(od) >= \"%1\") and  ( (left(oznpokoje, 1) = \"P\") or "
                    "(left(oznpokoje, 1) = \"A\") or false )")
                .arg(QDate::currentDate().addDays(-200).toString("yyyy-MM-dd")));
        QMap<QString, int> expected;
        for (const QString& a : hotelList_) expected[a] = 1;
        QCOMPARE(campaignDeliveries(), expected);
        QCOMPARE(sink_.deliveries().value(kControl), 1);
        // Both spellings of Adam's address are recorded (one message went out), the
        // address that cannot be mailed is recorded as such: the campaign is complete
        // for the mailing dialog's count.
        QStringList log;
        for (const QString& a : hotelList_) {
            if (a != "adam@hoste.cz") log << a + " odeslano";
        }
        log << "Adam@Hoste.cz odeslano"
            << "adam@hoste.cz odeslano" << unmailable_ + " neplatna";
        log.sort();
        QStringList recorded = sentLog("Hotel léto");
        recorded.sort();
        QCOMPARE(recorded, log);
        QCOMPARE(
            count("select count(distinct typ) from emladr_odeslano where kampan = 'Hotel léto'"),
            1);
        QCOMPARE(doneInSelection("Hotel léto"), hotelRows_);
        QCOMPARE(QDir::currentPath(), program_->path());
    }

    // An imported list, group 2 only: the rows of group 2 whose send flag is "A".
    void importedListGroup2() {
        sink_.clear();
        const QString csv = program_->path() + "/adresy.csv";
        {
            QFile f(csv);
            QVERIFY(f.open(QIODevice::WriteOnly));
            for (int i = 1; i <= 9; ++i) {
                f.write(cp1250::encode(QString("Adresát č. %1;adresa%1@firma.cz\r\n").arg(i)));
            }
        }
        Responder responder;
        responder.files.push_back(csv);
        responder.answers = {ui::mrOk};
        ModalDriver driver;
        driver.whenShown(Form2, [&] {
            // The user gives some rows group 2 and takes one of them out of the mailing.
            testdb::exec(
                "update emladr_ost set oznpokoje = '2' where email in "
                "('adresa2@firma.cz', 'adresa5@firma.cz', 'adresa8@firma.cz')");
            testdb::exec("update emladr_ost set telefon = 'N' where email = 'adresa8@firma.cz'");
            Form2->JvSpinEdit1->setValue(2);
            QTest::mouseClick(Form2->Button2, Qt::LeftButton);
        });
        QTest::mouseClick(Form1->Button6, Qt::LeftButton);
        QCOMPARE(driver.pending(), 0);
        QVERIFY2(responder.texts().isEmpty(), qPrintable(responder.texts().join(" | ")));
        QVERIFY(Form1->confirmations.confirmed(listtype::ostatni));
        QCOMPARE(count("select count(*) from emladr_ost"), 9);

        QMap<QString, int> atQuestion;
        mail(responder, Form1->Button5, "Skupina dvě", &atQuestion);
        QCOMPARE(atQuestion, (QMap<QString, int>{{kControl, 1}}));
        QCOMPARE(campaignDeliveries(),
                 (QMap<QString, int>{{"adresa2@firma.cz", 1}, {"adresa5@firma.cz", 1}}));
        QCOMPARE(
            profile::readString(mailing::SettingsPath("emailing_ostatni"), "Data", "Podminka", ""),
            QString("telefon = \"A\" and oznpokoje = \"2\""));
    }

    // The mailer is killed half-way; the next "pokračovat" with the same label asks the
    // resume question with the right counts and completes the campaign.
    void killedCampaignResumed() {
        // The imported list's show emptied emladr: the hotel list is confirmed again.
        confirmHotelList();
        sink_.clear();
        setIni("emailing_hotel", "Smtp", "ZpravZaMinutu", "120");  // one message every 0.5 s
        const QString label = "Přerušená";
        const QString mailer = appDir_ + "emailing_hotel/emailing";
        Responder responder;
        responder.answers = {ui::mrOk};
        bool killed = false;
        QTimer killer;
        killer.setInterval(20);
        connect(&killer, &QTimer::timeout, [&] {
            if (killed) return;
            try {
                if (count("select count(*) from emladr_odeslano where kampan = 'Přerušená'") < 3)
                    return;
            } catch (const std::exception& e) {
                QTest::qFail(e.what(), __FILE__, __LINE__);
                return;
            }
            if (const pid_t pid = childRunning(mailer)) {
                ::kill(pid, SIGKILL);
                killed = true;
            }
        });
        killer.start();
        mail(responder, Form1->Button1, label);
        killer.stop();
        QVERIFY(killed);
        // The dialog tells that the run broke off and that the same label goes on.
        const QStringList broken = responder.texts();
        QVERIFY2(broken.size() == 2 && broken.last().contains(label) &&
                     broken.last().contains("stejným označením"),
                 qPrintable(broken.join(" | ")));
        const int sentBefore =
            count("select count(*) from emladr_odeslano where kampan = 'Přerušená'");
        QVERIFY2(sentBefore >= 3 && sentBefore < hotelRows_,
                 qPrintable(QString::number(sentBefore)));

        // The question counts the messages sent, as the box does, and tells apart the
        // address whose message the kill cut off (recorded as uncertain).
        const int deliveredBefore = count(
            "select count(*) from emladr_odeslano where kampan = 'Přerušená' and stav = "
            "'odeslano'");
        responder.clear();
        responder.answers = {ui::mrOk, ui::mrOk};
        mail(responder, Form1->Button1, label);
        const QStringList texts = responder.texts();
        QCOMPARE(texts.size(), 3);
        QCOMPARE(texts.mid(0, 2),
                 QStringList({"Kontrolní email zkontrolován?",
                              QString("Nalezeny odeslané v kampani\r%1\r(odesláno: %2%3, zbývá: "
                                      "%4). Pokračovat?")
                                  .arg(label)
                                  .arg(deliveredBefore)
                                  .arg(sentBefore > deliveredBefore
                                           ? QString(", odmítnuté, neplatné, nejisté nebo "
                                                     "potlačené: %1")
                                                 .arg(sentBefore - deliveredBefore)
                                           : QString())
                                  .arg(hotelRows_ - sentBefore)}));
        QVERIFY2(texts.last().startsWith("Kampaň " + label), qPrintable(texts.last()));

        const QMap<QString, int> d = campaignDeliveries();
        QStringList everyone = hotelList_;
        everyone.sort();
        QCOMPARE(QStringList(d.keys()), everyone);
        int twice = 0;
        for (int n : d) {
            QVERIFY(n == 1 || n == 2);
            if (n == 2) ++twice;
        }
        QVERIFY2(twice <= 1, qPrintable(QString::number(twice)));
        QCOMPARE(
            count("select count(distinct email) from emladr_odeslano where kampan = 'Přerušená'"),
            hotelRows_);
        // The rows sent before the resume were taken out of the list; every row left is
        // recorded now.
        QCOMPARE(selectedRows(), hotelRows_ - sentBefore);
        QCOMPARE(doneInSelection(label), hotelRows_ - sentBefore);
        // The resumed part kept the time stamp of the first part.
        QCOMPARE(
            count("select count(distinct vlozeno) from emladr_odeslano where kampan = 'Přerušená'"),
            1);
    }
};

QTEST_MAIN(TestE2eCampaign)
#include "tst_e2e_campaign.moc"
