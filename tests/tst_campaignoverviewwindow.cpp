// "Přehled kampaně" as a real window: reached from a campaign row of the campaign label
// dialog through its context menu, its figures against the server's counts, its chart,
// its table of addresses not sent and "Uložit CSV…" through the dialog seam.
#include <QChartView>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineSeries>
#include <QValueAxis>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>
#include <memory>

#include "campaigncomparisonwindow.h"
#include "campaignlabeldialog.h"
#include "campaignoverviewwindow.h"
#include "forms.h"
#include "mailingdialog.h"
#include "mainwindow.h"
#include "modaldriver.h"
#include "modelwatch.h"
#include "profile.h"
#include "schema.h"
#include "textcodec.h"
#include "programfixture.h"
#include "responder.h"
#include "sentlogschema.h"
#include "suppression.h"
#include "testdb.h"
#include "uiseam.h"

namespace {

void addRow(const QString& kampan, const QString& email, const QString& stav, int second,
            const QString& note = {}) {
    testdb::exec(
        "insert into emladr_odeslano (kampan, typ, vlozeno, email, stav, poznamka, "
        "odeslano_kdy) values (" +
        Connection::quote(kampan) + ", 'emailing_hotel', '2027-06-01 10:00:00', " +
        Connection::quote(email) + ", " + Connection::quote(stav) + ", " + Connection::quote(note) +
        ", '2027-06-01 10:00:00' + interval " + QString::number(second) + " second)");
}

QMap<QString, QString> serverCounts(const QString& kampan) {
    QMap<QString, QString> counts;
    const ResultSet rs = testdb::admin().select(
        "select stav, count(*) from emladr_odeslano where typ = 'emailing_hotel' and kampan = " +
        Connection::quote(kampan) + " group by stav");
    for (int i = 0; i < rs.rowCount(); ++i) counts[rs.value(i, 0)] = rs.value(i, 1);
    return counts;
}

}  // namespace

class TestCampaignOverviewWindow : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ProgramFixture> program_;
    std::unique_ptr<QAbstractItemModelTester> notSent_;  // the table of addresses not sent

private slots:
    void initTestCase() {
        program_ = std::make_unique<ProgramFixture>();
        QVERIFY(program_->isValid());
        program_->createForms(false);
        testdb::configure(Form1->well);
        testdb::recreateDatabase();
        testdb::createResortTables();
        mailer::sentlogschema::ensureTable(testdb::admin(), "hotel");
        mailer::SuppressionList::ensureTable(testdb::admin());
        for (int i = 0; i < 30; ++i)
            addRow("Léto", QString("host%1@example.com").arg(i), "odeslano", i * 10);
        addRow("Léto", "nikdo@example.com", "odmitnuto", 15, "550 5.1.1 User unknown");
        addRow("Léto", "spatna@@example.com", "neplatna", 0);
        addRow("Léto", "ticho@example.com", "nejiste", 100, "spojení přerušeno po odeslání");
        addRow("Léto", "pryc@example.com", "potlaceno", 0);
        addRow("Léto", "plno@example.com", "vraceno", 120, "552 5.2.2 Mailbox full");
        addRow("Jaro", "host1@example.com", "odeslano", -86400 * 60);
        testdb::exec(
            "update emladr_odeslano set vlozeno = '2027-04-01 10:00:00' where kampan = 'Jaro'");
        testdb::exec(
            "insert into emladr_odhlaseno (email, kdy, duvod) values "
            "('host3@example.com', '2027-06-02 08:00:00', 'odhlaseni')");
        notSent_ = watchModel(Form3->overviewWindow()->notSentView->model());
    }
    void cleanupTestCase() {
        notSent_.reset();
        program_.reset();
    }
    void init() { failOnModelFaults(); }

    void fromTheCampaignList() {
        Responder responder;
        ModalDriver driver;
        QTemporaryDir dir;
        const QString csv = dir.filePath("neodeslane.csv");
        responder.files.push_back(csv);
        CampaignOverviewWindow* w = Form3->overviewWindow();
        bool shown = false;
        driver.whenShown(Form3, [&] {
            QTableWidget* grid = Form3->DBGrid1;
            int row = -1;
            for (int r = 0; r < grid->rowCount(); ++r)
                if (grid->item(r, 0)->text() == "Léto") row = r;
            QVERIFY(row >= 0);
            // A right click on the row opens the context menu with the overview.
            const QPoint pos = grid->visualRect(grid->model()->index(row, 0)).center();
            QContextMenuEvent event(QContextMenuEvent::Mouse, pos,
                                    grid->viewport()->mapToGlobal(pos));
            QApplication::sendEvent(grid->viewport(), &event);
            QMenu* menu = nullptr;
            QTRY_VERIFY((menu = Form3->findChild<QMenu*>()) && menu->isVisible());
            QCOMPARE(menu->actions().size(), 1);
            QCOMPARE(menu->actions().first()->text(), QString("Přehled kampaně…"));
            menu->actions().first()->trigger();
            menu->close();
            // It does not pick the campaign: that stays the double-click's.
            QCOMPARE(Form3->Edit1->text(), QString());
            QCOMPARE(Form3->vlozeno, QString());
            QTest::mouseClick(Form3->Button2, Qt::LeftButton);
        });
        driver.whenShown(w, [&] {
            shown = true;
            QCOMPARE(w->windowTitle(), QString("Přehled kampaně"));
            QCOMPARE(w->campaignBox->count(), 2);
            QVERIFY(w->campaignBox->currentText().startsWith("Léto"));
            // Each status's row against the server's count, with its share of all 35.
            const QMap<QString, QString> counts = serverCounts("Léto");
            const QStringList statuses = mailing::OverviewStatuses();
            QCOMPARE(w->statusTable->rowCount(), statuses.size() + 1);
            for (int r = 0; r < statuses.size(); ++r) {
                QCOMPARE(w->statusTable->item(r, 0)->text(), mailing::StatusCaption(statuses[r]));
                QCOMPARE(w->statusTable->item(r, 1)->text(), counts.value(statuses[r]));
            }
            QCOMPARE(w->statusTable->item(0, 2)->text(), QString("85,7 %"));  // 30 of 35
            QCOMPARE(w->statusTable->item(statuses.size(), 1)->text(), QString("35"));
            // 1 refused and 1 bounced of 33 handed to a server; host3 unsubscribed after.
            QVERIFY2(w->ratesLabel->text().contains("<b>6,1 %</b>"),
                     qPrintable(w->ratesLabel->text()));
            QVERIFY(w->ratesLabel->text().contains("<b>1 (3,2 %)</b>"));
            // The chart: a point per stretch (5 s over the 290 s of the run), each the
            // messages a minute up to its end: a message every 10 s reads 6 a minute once
            // the first minute is over (7 while the bounced one of 120 s is within it).
            QCOMPARE(w->overview().bucketSeconds, 5);
            QCOMPARE(w->sentSeries->count(), w->overview().buckets.size());
            QCOMPARE(w->sentSeries->count(), 290 / 5 + 1);
            const QList<QPointF> points = w->sentSeries->points();
            for (int i = 11; i < points.size(); ++i) {
                const int ends = (i + 1) * 5;
                const double expected = ends > 120 && ends <= 180 ? 7 : 6;
                QVERIFY2(points[i].y() == expected,
                         qPrintable(QString("%1 s: %2").arg(ends).arg(points[i].y())));
            }
            QVERIFY(!w->chartNote->isVisible());
            // The addresses not sent, with the server's reply.
            QAbstractItemModel* m = w->notSentView->model();
            QCOMPARE(m->rowCount(), 5);
            QCOMPARE(m->index(0, 0).data().toString(), QString("nikdo@example.com"));
            QCOMPARE(m->index(0, 2).data().toString(), QString("550 5.1.1 User unknown"));
            QCOMPARE(m->headerData(2, Qt::Horizontal).toString(), QString("odpověď serveru"));
            // Saved as UTF-8 with its mark, through the file dialog.
            w->csvEncoding->setCurrentIndex(1);
            QTest::mouseClick(w->saveCsvButton, Qt::LeftButton);
            QCOMPARE(responder.fileRequests.size(), 1);
            QVERIFY(responder.fileRequests.first().save);
            QFile f(csv);
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray bytes = f.readAll();
            QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
            QCOMPARE(bytes.count("\r\n"), 6);
            QVERIFY(bytes.contains("plno@example.com;vráceno (nedoručeno);552 5.2.2 Mailbox full"));
            QVERIFY(responder.texts(ui::MessageRequest::Source::Info)
                        .value(0)
                        .startsWith("Uloženo 5 adres do souboru "));

            // The other campaign: one row, one point, nothing to save.
            w->campaignBox->setCurrentIndex(1);
            emit w->campaignBox->activated(1);
            QCOMPARE(w->overview().kampan, QString("Jaro"));
            QCOMPARE(w->sentSeries->count(), 1);
            QCOMPARE(w->notSentView->model()->rowCount(), 0);
            QVERIFY(!w->saveCsvButton->isEnabled());
            QTest::mouseClick(w->closeButton, Qt::LeftButton);
        });
        Form3->typ = "emailing_hotel";
        Form3->showModal();
        QCOMPARE(driver.pending(), 0);
        QVERIFY(shown);
        QCOMPARE(responder.texts(ui::MessageRequest::Source::Failure), QStringList());
    }

    // "Porovnat kampaně…": the campaign shown and the one before it side by side, each
    // figure against the overview's, the ticks choosing the columns, and the table saved
    // and printed through the dialog seam.
    void compareSideBySide() {
        Responder responder;
        ModalDriver driver;
        QTemporaryDir dir;
        const QString csv = dir.filePath("porovnani.csv");
        responder.files.push_back(csv);
        QString printed;
        ui::setPrintHandler([&](const ui::PrintRequest& r) {
            printed = r.title + '\n' + r.document->toPlainText();
            return true;
        });
        CampaignOverviewWindow* w = Form3->overviewWindow();
        w->showCampaign("emailing_hotel", "Léto");
        QVERIFY(w->compareButton->isEnabled());
        CampaignComparisonWindow* c = w->comparisonWindow();
        bool shown = false;
        driver.whenShown(c, [&] {
            shown = true;
            QCOMPARE(c->windowTitle(), QString("Porovnání kampaní – seznam Hotel"));
            QCOMPARE(c->campaignList->count(), 2);
            QCOMPARE(c->figuresTable->columnCount(), 2);
            QCOMPARE(c->figuresTable->horizontalHeaderItem(0)->text(), QString("Léto"));
            QCOMPARE(c->figuresTable->horizontalHeaderItem(1)->text(), QString("Jaro"));
            const auto cell = [c](const QString& caption, int column) {
                for (int r = 0; r < c->figuresTable->rowCount(); ++r)
                    if (c->figuresTable->verticalHeaderItem(r)->text() == caption)
                        return c->figuresTable->item(r, column)->text();
                return QString("(no row %1)").arg(caption);
            };
            const QMap<QString, QString> summer = serverCounts("Léto");
            for (const QString& stav : mailing::OverviewStatuses())
                QCOMPARE(cell(mailing::StatusCaption(stav), 0), summer.value(stav, "0"));
            QCOMPARE(cell("celkem", 0), QString("35"));
            QCOMPARE(cell("celkem", 1), QString("1"));
            QCOMPARE(cell("míra nedoručení (odmítnuté a vrácené z odeslaných)", 0),
                     QString("6,1 %"));
            QCOMPARE(cell("odhlásili se po kampani", 0), QString("1"));
            QCOMPARE(cell("odhlásili se po kampani", 1), QString("0"));
            QCOMPARE(cell("vloženo", 1), QString("2027-04-01 10:00:00"));

            // Saved in Windows-1250: the labels, then a line per figure.
            QTest::mouseClick(c->saveCsvButton, Qt::LeftButton);
            QFile f(csv);
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QStringList lines = cp1250::decode(f.readAll()).split("\r\n");
            QCOMPARE(lines.value(0), QString("údaj;Léto;Jaro"));
            QVERIFY(lines.contains("celkem;35;1"));
            QVERIFY(lines.contains("míra nedoručení (odmítnuté a vrácené z odeslaných) (%);6,1;0,0"));
            QCOMPARE(lines.size(), c->figuresTable->rowCount() + 2);  // and the last line end
            QVERIFY(responder.texts(ui::MessageRequest::Source::Info)
                        .value(0)
                        .startsWith("Porovnání kampaní uloženo do souboru "));

            // Printed: the title and the figures of both campaigns.
            QTest::mouseClick(c->printButton, Qt::LeftButton);
            QVERIFY(printed.startsWith("Porovnání kampaní – seznam Hotel\n"));
            QVERIFY2(printed.contains("Léto") && printed.contains("Jaro") &&
                         printed.contains("celkem") && printed.contains("35"),
                     qPrintable(printed));

            // Without the tick, the column goes; without any, nothing to save or print.
            c->campaignList->item(1)->setCheckState(Qt::Unchecked);
            QCOMPARE(c->figuresTable->columnCount(), 1);
            c->campaignList->item(0)->setCheckState(Qt::Unchecked);
            QCOMPARE(c->figuresTable->columnCount(), 0);
            QVERIFY(!c->saveCsvButton->isEnabled());
            QVERIFY(!c->printButton->isEnabled());
            QTest::mouseClick(c->closeButton, Qt::LeftButton);
        });
        QTest::mouseClick(w->compareButton, Qt::LeftButton);
        ui::setPrintHandler({});
        QVERIFY(shown);
        QCOMPARE(driver.pending(), 0);
        QCOMPARE(responder.texts(ui::MessageRequest::Source::Failure), QStringList());
    }

    // An unfinished campaign, the one the mailing directory names: the overview says how
    // many of its list remain, counted as the question before resuming counts them.
    void remainingOfUnfinished_data() {
        QTest::addColumn<QString>("named");   // [Kampan] Nazev of the mailing directory
        QTest::addColumn<int>("newGuests");   // list rows without a row in the sent log
        QTest::addColumn<QString>("told");    // empty: nothing said
        QTest::newRow("four remain") << "Léto" << 4 << "zbývá odeslat 4 adresy seznamu";
        QTest::newRow("one remains") << "Léto" << 1 << "zbývá odeslat 1 adresu seznamu";
        QTest::newRow("all reached") << "Léto" << 0 << "";
        QTest::newRow("another campaign named") << "Jaro" << 4 << "";
    }
    void remainingOfUnfinished() {
        QFETCH(QString, named);
        QFETCH(int, newGuests);
        QFETCH(QString, told);
        testdb::exec("drop table if exists emladr");
        testdb::exec(schema::CreateWorkingTableStatement(true));
        QStringList rows;
        for (int i = 0; i < 30; ++i) rows << QString("('host%1@example.com')").arg(i);
        rows << "('nikdo@example.com')";
        for (int i = 0; i < newGuests; ++i) rows << QString("('novy%1@example.com')").arg(i);
        testdb::exec("insert into emladr (email) values " + rows.join(','));
        const QString ini = program_->appDir() + "emailing_hotel/emailing.ini";
        QDir().mkpath(QFileInfo(ini).path());
        profile::writeString(ini, "Kampan", "Nazev", named);
        profile::writeString(ini, "Data", "Tabulka", "emladr");
        profile::writeString(ini, "Data", "Sloupec", "email");
        profile::writeString(ini, "Data", "Podminka", "email like '%@example.com'");
        CampaignOverviewWindow* w = Form3->overviewWindow();
        w->showCampaign("emailing_hotel", "Léto");
        const QString text = w->ratesLabel->text();
        if (told.isEmpty())
            QVERIFY2(!text.contains("není dokončená"), qPrintable(text));
        else
            QVERIFY2(text.contains("Kampaň není dokončená: " + told), qPrintable(text));
        testdb::exec("drop table emladr");
        // A list that is gone: the overview without the count, and without a failure.
        Responder responder;
        w->showCampaign("emailing_hotel", "Léto");
        QVERIFY(!w->ratesLabel->text().contains("není dokončená"));
        QCOMPARE(responder.texts(ui::MessageRequest::Source::Failure), QStringList());
        QFile::remove(ini);
    }

    // A steady pace draws as a level line, and the count axis names each whole number once
    // (a message every 2 s fell into stretches of 5 s as 2, 3, 2, 3; the axis of 0 to 3.3
    // read 0, 0, 1, 1, 2, 2, 3).
    void steadyPaceAndAxis_data() {
        QTest::addColumn<int>("every");     // seconds between messages
        QTest::addColumn<int>("messages");
        QTest::addColumn<double>("level");  // a minute, after the first minute
        QTest::newRow("30 a minute for 10 min") << 2 << 300 << 30.0;
        QTest::newRow("6 a minute for 5 min") << 10 << 30 << 6.0;
        QTest::newRow("1 a minute for 2 h") << 60 << 120 << 1.0;
    }
    void steadyPaceAndAxis() {
        QFETCH(int, every);
        QFETCH(int, messages);
        QFETCH(double, level);
        testdb::exec("delete from emladr_odeslano where kampan = 'Podzim'");
        QStringList rows;
        for (int i = 0; i < messages; ++i)
            rows << QString("('Podzim', 'emailing_hotel', '2027-09-01 10:00:00', 'p%1@example.com', "
                            "'odeslano', '', '2027-09-01 10:00:00' + interval %2 second)")
                        .arg(i)
                        .arg(i * every);
        testdb::exec("insert into emladr_odeslano (kampan, typ, vlozeno, email, stav, poznamka, "
                     "odeslano_kdy) values " + rows.join(','));
        CampaignOverviewWindow* w = Form3->overviewWindow();
        w->showCampaign("emailing_hotel", "Podzim");
        const int b = w->overview().bucketSeconds;
        const QList<QPointF> points = w->sentSeries->points();
        QVERIFY(points.size() > 2);
        for (int i = 0; i < points.size(); ++i) {
            if ((i + 1) * b < qMax(60, b) || (i + 1) * b > messages * every) continue;
            QVERIFY2(qAbs(points[i].y() - level) < 1e-9,
                     qPrintable(QString("stretch %1 of %2 s: %3").arg(i).arg(b).arg(points[i].y())));
        }
        auto* axis = qobject_cast<QValueAxis*>(w->chartView->chart()->axes(Qt::Vertical).value(0));
        QVERIFY(axis && axis->isVisible());
        QCOMPARE(axis->tickType(), QValueAxis::TicksDynamic);
        QCOMPARE(axis->tickAnchor(), 0.0);
        QVERIFY(axis->tickInterval() >= 1 && axis->tickInterval() == std::floor(axis->tickInterval()));
        QVERIFY(axis->max() >= level && axis->max() / axis->tickInterval() <= 7);
        QCOMPARE(axis->titleText(), QString("zpráv za minutu"));
        testdb::exec("delete from emladr_odeslano where kampan = 'Podzim'");
    }

    // The window's type face and size are the program's, whichever window opened it.
    void sameFontFromAnyParent() {
        CampaignOverviewWindow fromDialog(Form1->well, Form12);
        QCOMPARE(QFontInfo(Form3->overviewWindow()->font()).pixelSize(),
                 QFontInfo(fromDialog.font()).pixelSize());
        QCOMPARE(QFontInfo(Form3->overviewWindow()->font()).family(),
                 QFontInfo(fromDialog.font()).family());
        QCOMPARE(QFontInfo(fromDialog.font()).pixelSize(), QFontInfo(QApplication::font()).pixelSize());
    }

    // A sent log without the times of its rows: the window says why there is no chart, and
    // shows no axes (not those of the campaign shown before).
    void withoutTimes() {
        testdb::exec("update emladr_odeslano set odeslano_kdy = null where kampan = 'Jaro'");
        CampaignOverviewWindow* w = Form3->overviewWindow();
        w->showCampaign("emailing_hotel", "Léto");
        QVERIFY(w->chartView->chart()->axes(Qt::Vertical).value(0)->isVisible());
        w->showCampaign("emailing_hotel", "Jaro");
        w->show();
        for (QAbstractAxis* axis : w->chartView->chart()->axes()) QVERIFY(!axis->isVisible());
        QCOMPARE(w->sentSeries->count(), 0);
        QVERIFY(w->chartNote->isVisible());
        QVERIFY(w->chartNote->text().contains("čas odeslání"));
        w->hide();
    }
};

QTEST_MAIN(TestCampaignOverviewWindow)
#include "tst_campaignoverviewwindow.moc"
