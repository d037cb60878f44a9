// The campaign label dialog on the private server: the campaign list of one mailing
// type, the current row, the double-click, the buttons and the keys.
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "campaignlabeldialog.h"
#include "forms.h"
#include "helpers.h"
#include "mainwindow.h"
#include "modaldriver.h"
#include "programfixture.h"
#include "responder.h"
#include "sendsequence.h"
#include "testdb.h"

namespace {

void sent(const QString& kampan, const QString& typ, const QString& vlozeno, const QString& email) {
    testdb::exec("insert into emladr_odeslano set kampan = " + Connection::quote(kampan) +
                 ", typ = " + Connection::quote(typ) + ", vlozeno = " + Connection::quote(vlozeno) +
                 ", email = " + Connection::quote(email));
}

QStringList column(QTableWidget* grid, int c) {
    QStringList values;
    for (int r = 0; r < grid->rowCount(); ++r) {
        values << (grid->item(r, c) ? grid->item(r, c)->text() : QString());
    }
    return values;
}

void doubleClickRow(QTableWidget* grid, int row) {
    const QRect rect = grid->visualRect(grid->model()->index(row, 0));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
}

}  // namespace

class TestForm3 : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        program_ = std::make_unique<ProgramFixture>();
        QVERIFY(program_->isValid());
        program_->createForms(false);
        testdb::configure(Form1->well);
        testdb::recreateDatabase();
        testdb::createResortTables();
        sent("Jaro 2024", "emailing_hotel", "2024-03-01 08:00:00", "a@x.cz");
        sent("Jaro 2024", "emailing_hotel", "2024-03-01 08:00:00", "b@x.cz");
        sent("Žluťoučký kůň", "emailing_hotel", "2024-05-02 09:10:11", "a@x.cz");
        sent("Akce \"A\" \\ 1", "emailing_hotel", "2023-12-24 18:00:00", "c@x.cz");
        sent("Zima", "emailing_wellness", "2024-01-05 07:06:05", "w@x.cz");
        sent("Jaro 2024", "emailing_ostatni", "2024-04-01 12:00:00", "o@x.cz");
    }
    void cleanupTestCase() { program_.reset(); }

    void controls() {
        QCOMPARE(Form3->windowTitle(), QString("Označení kampaně"));
        QCOMPARE(Form3->size(), QSize(402, 326));
        QCOMPARE(QFontInfo(Form3->font()).family(), QString("Tahoma"));
        QCOMPARE(Form3->font().pointSize(), 8);
        QCOMPARE(Form3->Label1->text(), QString("Název kampaně"));
        QCOMPARE(Form3->Button1->text(), QString("pokračovat"));
        QCOMPARE(Form3->Button2->text(), QString("storno"));
        QVERIFY(!Form3->Button1->isDefault() && !Form3->Button1->autoDefault());
        QVERIFY(!Form3->Button2->isDefault() && !Form3->Button2->autoDefault());
        QCOMPARE(Form3->DBGrid1->columnCount(), 3);
        const QStringList titles{"označení", "typ", "vloženo"};
        const QList<int> widths{150, 100, 108};
        for (int c = 0; c < 3; ++c) {
            QCOMPARE(Form3->DBGrid1->horizontalHeaderItem(c)->text(), titles[c]);
            QCOMPARE(Form3->DBGrid1->columnWidth(c), widths[c]);
        }
        QCOMPARE(Form3->DBGrid1->height(), 233);
    }

    // The list of one type, ordered by label, the last label current, the edit empty;
    // a double-click copies label and time stamp.
    void listAndDoubleClick() {
        Responder responder;
        ModalDriver driver;
        Form3->typ = "emailing_hotel";
        Form3->Edit1->setText("typed before");
        Form3->vlozeno = "old";
        QString seenEdit;
        driver.whenShown(Form3, [&] {
            QTableWidget* grid = Form3->DBGrid1;
            QCOMPARE(column(grid, 0),
                     QStringList({"Akce \"A\" \\ 1", "Jaro 2024", "Žluťoučký kůň"}));
            QCOMPARE(column(grid, 1), QStringList(3, "emailing_hotel"));
            QCOMPARE(column(grid, 2).at(2).left(19), QString("2024-05-02 09:10:11"));
            QCOMPARE(grid->currentRow(), 2);
            QVERIFY(Form3->vlozeno.isEmpty());
            seenEdit = Form3->Edit1->text();

            doubleClickRow(grid, 0);
            QCOMPARE(Form3->Edit1->text(), QString("Akce \"A\" \\ 1"));
            QCOMPARE(Form3->vlozeno, QString("2023-12-24 18:00:00"));
            // Editing the label after the double-click keeps the time stamp.
            Form3->Edit1->setText("Akce jiná");
            doubleClickRow(grid, 2);
            QCOMPARE(Form3->Edit1->text(), QString("Žluťoučký kůň"));
            QCOMPARE(Form3->vlozeno, QString("2024-05-02 09:10:11"));
            Form3->Edit1->setText("Žluťoučký kůň 2");
            QTest::mouseClick(Form3->Button1, Qt::LeftButton);
        });
        QCOMPARE(Form3->showModal(), int(ui::mrOk));
        QCOMPARE(driver.pending(), 0);
        QCOMPARE(seenEdit, QString("typed before"));  // the caller empties it, not the dialog
        QCOMPARE(Form3->Edit1->text(), QString("Žluťoučký kůň 2"));
        QCOMPARE(Form3->vlozeno, QString("2024-05-02 09:10:11"));
        QVERIFY(!Form3->ZQuery1->isOpen());
        QVERIFY(responder.messages.isEmpty());
    }

    // A row picked with one click or with the arrow keys, then "pokračovat": the label and
    // the time stamp of that campaign, as a double-click gives them (a label left empty
    // ended the whole mailing sequence). A right click for the overview picks nothing.
    void singleClickOrKeysPick_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("stamp");
        QTest::newRow("click") << "click" << "Jaro 2024" << "2024-03-01 08:00:00";
        QTest::newRow("arrow up") << "up" << "Jaro 2024" << "2024-03-01 08:00:00";
        QTest::newRow("right click") << "right" << "" << "";
    }
    void singleClickOrKeysPick() {
        QFETCH(QString, how);
        QFETCH(QString, label);
        QFETCH(QString, stamp);
        ModalDriver driver;
        Form3->typ = "emailing_hotel";
        Form3->Edit1->clear();
        driver.whenShown(Form3, [&] {
            QTableWidget* grid = Form3->DBGrid1;
            QVERIFY(Form3->Edit1->text().isEmpty());  // the row selected at opening is no pick
            const QRect rect = grid->visualRect(grid->model()->index(1, 0));
            if (how == "click") {
                QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
            } else if (how == "up") {
                grid->setFocus();
                QTest::keyClick(grid, Qt::Key_Up);
            } else {
                // The context menu's own selection of the row; the menu is closed unused.
                QContextMenuEvent e(QContextMenuEvent::Mouse, rect.center(),
                                    grid->viewport()->mapToGlobal(rect.center()));
                QCoreApplication::sendEvent(grid->viewport(), &e);
                QCOMPARE(grid->currentRow(), 1);
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (qobject_cast<QMenu*>(w) && w->isVisible()) w->close();
            }
            QTest::mouseClick(Form3->Button1, Qt::LeftButton);
        });
        QCOMPARE(Form3->showModal(), int(ui::mrOk));
        QCOMPARE(driver.pending(), 0);
        QCOMPARE(Form3->Edit1->text(), label);
        QCOMPARE(Form3->vlozeno, stamp);
    }

    void otherTypesApart_data() {
        QTest::addColumn<QString>("typ");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("wellness") << "emailing_wellness" << QStringList{"Zima"};
        QTest::newRow("ostatni") << "emailing_ostatni" << QStringList{"Jaro 2024"};
        QTest::newRow("ostatni2 (none)") << "emailing_ostatni2" << QStringList();
    }
    void otherTypesApart() {
        QFETCH(QString, typ);
        QFETCH(QStringList, labels);
        ModalDriver driver;
        Form3->typ = typ;
        Form3->Edit1->clear();
        driver.whenShown(Form3, [&] {
            QCOMPARE(column(Form3->DBGrid1, 0), labels);
            // A double-click with no rows does nothing.
            QTest::mouseDClick(Form3->DBGrid1->viewport(), Qt::LeftButton, {}, QPoint(20, 30));
            if (labels.isEmpty()) {
                QVERIFY(Form3->Edit1->text().isEmpty());
                QVERIFY(Form3->vlozeno.isEmpty());
            }
            QTest::mouseClick(Form3->Button1, Qt::LeftButton);
        });
        // "pokračovat" gives OK even with an empty edit.
        QCOMPARE(Form3->showModal(), int(ui::mrOk));
    }

    // The campaigns of a type as the mailing dialog compares a typed label with them:
    // the labels of the list, each with the time stamp a double-click would give.
    void campaignsOfType_data() {
        QTest::addColumn<QString>("typ");
        QTest::addColumn<QStringList>("expected");  // label|time stamp
        QTest::newRow("hotel") << "emailing_hotel"
                               << QStringList{"Akce \"A\" \\ 1|2023-12-24 18:00:00",
                                              "Jaro 2024|2024-03-01 08:00:00",
                                              "Žluťoučký kůň|2024-05-02 09:10:11"};
        QTest::newRow("ostatni") << "emailing_ostatni"
                                 << QStringList{"Jaro 2024|2024-04-01 12:00:00"};
        QTest::newRow("ostatni2 (none)") << "emailing_ostatni2" << QStringList();
    }
    void campaignsOfType() {
        QFETCH(QString, typ);
        QFETCH(QStringList, expected);
        QStringList got;
        for (const mailing::Campaign& c : mailing::RecordedCampaigns(Form1->well, typ))
            got << c.nazev + '|' + c.vlozeno;
        QCOMPARE(got, expected);
    }

    // Enter and Esc do not close; "storno" and the close box give Cancel.
    void keysAndCancel_data() {
        QTest::addColumn<bool>("closeBox");
        QTest::newRow("storno") << false;
        QTest::newRow("close box") << true;
    }
    void keysAndCancel() {
        QFETCH(bool, closeBox);
        ModalDriver driver;
        Form3->typ = "emailing_hotel";
        Form3->Edit1->clear();
        bool stayedOpen = false;
        driver.whenShown(Form3, [&] {
            Form3->Edit1->setFocus();
            QTest::keyClicks(Form3->Edit1, "Nova");
            QTest::keyClick(Form3->Edit1, Qt::Key_Return);
            QTest::keyClick(Form3->Edit1, Qt::Key_Escape);
            QTest::keyClick(Form3, Qt::Key_Escape);
            stayedOpen = Form3->isVisible();
            if (closeBox) {
                Form3->close();
            } else {
                QTest::mouseClick(Form3->Button2, Qt::LeftButton);
            }
        });
        QCOMPARE(Form3->showModal(), int(ui::mrCancel));
        QVERIFY(stayedOpen);
        QCOMPARE(Form3->Edit1->text(), QString("Nova"));
    }

    // A campaign whose rows carry several time stamps (typed anew under an old label) is
    // listed once, with the latest; with the sent log's key on (typ, kampan, vlozeno) the
    // server reads a long list from the key alone, an entry per campaign.
    void latestTimeStampFromTheKey() {
        sent("Léto", "emailing_wellness", "2024-06-01 10:00:00", "a@x.cz");
        sent("Léto", "emailing_wellness", "2024-07-15 11:00:00", "b@x.cz");
        sent("Léto", "emailing_wellness", "2024-06-20 12:00:00", "c@x.cz");
        const QList<mailing::Campaign> got =
            mailing::RecordedCampaigns(Form1->well, "emailing_wellness");
        testdb::exec(
            "insert into emladr_odeslano (kampan, typ, vlozeno, email) select "
            "concat('Kampaň ', seq % 20), 'emailing_ostatni2', '2024-01-01 10:00:00', "
            "concat('h', seq, '@x.cz') from seq_1_to_20000");
        testdb::exec("alter table emladr_odeslano add key kampane (typ, kampan, vlozeno)");
        testdb::exec("analyze table emladr_odeslano");
        QStringList lines = mailing::CampaignListStatement();
        lines[2] = "where typ = \"emailing_ostatni2\"";
        const ResultSet plan = testdb::admin().select("explain " + lines.join('\n'));
        testdb::exec("alter table emladr_odeslano drop key kampane");
        testdb::exec(
            "delete from emladr_odeslano where kampan = 'Léto' or typ = "
            "'emailing_ostatni2'");
        QCOMPARE(got.size(), 2);
        QCOMPARE(got[0].nazev, QString("Léto"));
        QCOMPARE(got[0].vlozeno, QString("2024-07-15 11:00:00"));
        QCOMPARE(got[1].nazev, QString("Zima"));
        QCOMPARE(plan.rowCount(), 1);
        QVERIFY2(plan.value(0, "Extra").contains("Using index for group-by"),
                 qPrintable(plan.value(0, "Extra")));
    }

    // A sent log of another character set or collation than the connection's lists its
    // campaigns all the same.
    void sentLogOfAnyCollation_data() {
        QTest::addColumn<QString>("collation");
        for (const char* c : {"cp1250_general_ci", "cp1250_bin", "latin2_czech_cs",
                              "utf8mb4_general_ci", "cp1250_czech_cs"})
            QTest::newRow(c) << c;
    }
    void sentLogOfAnyCollation() {
        QFETCH(QString, collation);
        testdb::exec("alter table emladr_odeslano convert to character set " +
                     collation.section('_', 0, 0) + " collate " + collation);
        const QStringList labels{"Akce \"A\" \\ 1", "Jaro 2024", "Žluťoučký kůň"};
        QStringList got;
        for (const mailing::Campaign& c : mailing::RecordedCampaigns(Form1->well, "emailing_hotel"))
            got << c.nazev;
        QCOMPARE(got, labels);
        Responder responder;
        ModalDriver driver;
        Form3->typ = "emailing_hotel";
        driver.whenShown(Form3, [&] {
            QCOMPARE(column(Form3->DBGrid1, 0), labels);
            QTest::mouseClick(Form3->Button2, Qt::LeftButton);
        });
        QCOMPARE(Form3->showModal(), int(ui::mrCancel));
        QVERIFY(responder.messages.isEmpty());
        // The last row leaves the table as the other tests know it.
        if (collation == "cp1250_czech_cs")
            testdb::exec(
                "alter table emladr_odeslano modify email varchar(80) collate "
                "cp1250_general_ci not null default ''");
    }

    // Without the sent log the failure is reported and the dialog opens all the same.
    void missingSentLog() {
        Responder responder;
        ModalDriver driver;
        testdb::exec("rename table emladr_odeslano to emladr_odeslano_x");
        Form3->typ = "emailing_hotel";
        bool opened = false;
        driver.whenShown(Form3, [&] {
            opened = true;
            QCOMPARE(Form3->DBGrid1->rowCount(), 0);
            Form3->Edit1->setText("Nova");
            QTest::mouseClick(Form3->Button1, Qt::LeftButton);
        });
        const int result = Form3->showModal();
        testdb::exec("rename table emladr_odeslano_x to emladr_odeslano");
        QCOMPARE(result, int(ui::mrOk));
        QVERIFY(opened);
        const QStringList failures = responder.texts(ui::MessageRequest::Source::Failure);
        QCOMPARE(failures.size(), 1);
        QVERIFY2(failures[0].contains("chybí tabulka emladr_odeslano.") &&
                     failures[0].section('\n', -1).startsWith("SQL Error: "),
                 qPrintable(failures[0]));
    }

private:
    std::unique_ptr<ProgramFixture> program_;
};

QTEST_MAIN(TestForm3)
#include "tst_form3.moc"
