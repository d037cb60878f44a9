// The imported lists kept tidy from the address list window: replaced by another address
// file, emptied, and the import's report of doubled and invalid lines with the window that
// lists them, on the private test server.
#include <QFile>
#include <QListWidget>

#include "importreportwindow.h"
#include "tst_lists_support.h"

using namespace liststest;

namespace {

int count(const QString& sql) {
    return testdb::scalar(sql).toInt();
}

QStringList column(const QString& sql) {
    const ResultSet rs = testdb::admin().select(sql);
    QStringList values;
    for (int i = 0; i < rs.rowCount(); ++i) values << rs.value(i, 0);
    return values;
}

// Runs `inside` once a modal window of type W is the active one (then closes it), while
// `trigger` runs. Gives whether it came up.
template <class W>
bool whileModal(const std::function<void()>& trigger, const std::function<void(W&)>& inside) {
    bool ran = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* w = qobject_cast<W*>(QApplication::activeModalWidget());
        if (!w || ran) return;
        ran = true;
        poll.stop();
        inside(*w);
        if (w->isVisible()) w->close();
    });
    poll.start();
    trigger();
    return ran;
}

}  // namespace

class TestImportUpkeep : public QObject {
    Q_OBJECT
    std::unique_ptr<Program> program;
    std::unique_ptr<Responder> responder;
    QTemporaryDir files;
    int fileNumber = 0;

    // An address file (UTF-8 with byte-order mark) for the next file dialog.
    void pickFile(const QStringList& lines) {
        const QString path = files.filePath(QStringLiteral("adresy%1.csv").arg(++fileNumber));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("\xEF\xBB\xBF" + lines.join("\r\n").toUtf8() + "\r\n");
        f.close();
        responder->files.push_back(path);
    }
    // The list of the button imported from the lines and confirmed.
    void importAndConfirm(QPushButton* button, const QStringList& lines) {
        pickFile(lines);
        QVERIFY(whileShown(button, [] { click(Form2->Button2); }));
        responder->clear();
    }

private slots:
    void initTestCase() {
        program = std::make_unique<Program>();
        responder = std::make_unique<Responder>();
    }
    void cleanupTestCase() {
        responder.reset();
        program.reset();
    }
    void init() {
        failOnModelFaults();
        testdb::recreateDatabase();
        testdb::createResortTables();
        responder->clear();
        Form1->confirmations.reset();
    }

    // "Nahradit…" asks for an address file, then whether to replace the list, naming it (not
    // its table); "zpět" keeps the rows, "nahradit" puts the file's lines in their place.
    // The grid and its count show the new list at once, and the list is to be confirmed
    // again.
    void replaceList_data() {
        QTest::addColumn<int>("button");  // 6: Ostatní, 8: Ostatní 2
        QTest::addColumn<int>("answer");
        QTest::newRow("Ostatní, replaced") << 6 << int(ui::mrOk);
        QTest::newRow("Ostatní 2, replaced") << 8 << int(ui::mrOk);
        QTest::newRow("Ostatní, zpět") << 6 << int(ui::mrCancel);
    }
    void replaceList() {
        QFETCH(int, button);
        QFETCH(int, answer);
        QPushButton* listButton = button == 6 ? Form1->Button6 : Form1->Button8;
        const QString table = button == 6 ? "emladr_ost" : "emladr_ost2";
        const QString name = button == 6 ? "Ostatní" : "Ostatní 2";
        const QString listType = button == 6 ? listtype::ostatni : listtype::ostatni2;
        importAndConfirm(listButton, {"Jan;jan@example.cz", "Eva;eva@example.cz"});
        QVERIFY(Form1->confirmations.confirmed(listType));
        const bool replaced = answer == ui::mrOk;
        responder->files.push_back(std::nullopt);  // the show itself imports nothing
        int shownRows = -1;
        bool buttonsShown = false;
        QVERIFY(whileShown(listButton, [&] {
            buttonsShown = Form2->ReplaceButton->isVisible() && Form2->EmptyButton->isVisible();
            pickFile({"Ota;ota@example.cz", "Pia;pia@example.cz", "Rut;rut@example.cz"});
            responder->answers = {answer};
            click(Form2->ReplaceButton);
            shownRows = Form2->DataSource1->rowCount();
        }));
        QVERIFY(buttonsShown);
        const QStringList questions = responder->texts(ui::MessageRequest::Source::Ask);
        QCOMPARE(questions.size(), 1);
        QCOMPARE(questions[0], "Nahradit adresy seznamu „" + name +
                                   "“ (2) řádky souboru (3)?\nAdresy, které seznam teď "
                                   "obsahuje, se smažou.");
        QCOMPARE(responder->fileRequests.last().title,
                 "Soubor adres, který nahradí seznam „" + name + "“");
        const QStringList expected =
            replaced ? QStringList{"ota@example.cz", "pia@example.cz", "rut@example.cz"}
                     : QStringList{"eva@example.cz", "jan@example.cz"};
        QCOMPARE(column("select email from " + table + " where kemail = email order by email"),
                 expected);
        QCOMPARE(shownRows, expected.size());
        QCOMPARE(Form1->confirmations.confirmed(listType), !replaced);
        QVERIFY(!Form1->Button5->toolTip().contains("emladr"));
        QCOMPARE(count("select count(*) from information_schema.tables where table_schema = "
                       "'hotel' and table_name like 'emladr\\_ost%\\_%'"),
                 0);
    }

    // A replace that fails in the middle of the file leaves the list as it was, also in a
    // table that cannot undo a statement: the lines go into a copy first.
    void failedReplaceKeepsRows_data() {
        QTest::addColumn<QStringList>("file");
        QTest::newRow("a character Windows-1250 cannot hold")
            << QStringList{"Ota;ota@example.cz", "Fa 名;fa@example.cz"};
        QTest::newRow("refused by the server in mid-file")
            << QStringList{"Ota;ota@example.cz", "Pia;pia@example.cz", "Ota 2;ota@example.cz"};
    }
    void failedReplaceKeepsRows() {
        QFETCH(QStringList, file);
        importAndConfirm(Form1->Button6, {"Jan;jan@example.cz", "Eva;eva@example.cz"});
        // A table of the resort's own making: no transactions, each address once.
        testdb::exec("alter table emladr_ost engine = MyISAM");
        testdb::exec("alter table emladr_ost add unique key jedna (email)");
        responder->files.push_back(std::nullopt);
        int shownRows = -1;
        QVERIFY(whileShown(Form1->Button6, [&] {
            pickFile(file);
            responder->answers = {ui::mrOk};
            click(Form2->ReplaceButton);
            shownRows = Form2->DataSource1->rowCount();
        }));
        QCOMPARE(responder->texts(ui::MessageRequest::Source::Failure).size(), 1);
        QCOMPARE(column("select email from emladr_ost order by email"),
                 (QStringList{"eva@example.cz", "jan@example.cz"}));
        QCOMPARE(shownRows, 2);
        QCOMPARE(count("select count(*) from information_schema.tables where table_schema = "
                       "'hotel' and table_name like 'emladr\\_ost\\_%'"),
                 0);
    }

    // "Vyprázdnit…" names the list by its name; "zpět" keeps its rows, "vyprázdnit"
    // deletes them all, and the list is to be confirmed again.
    void emptyList_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("answer");
        QTest::newRow("Ostatní, emptied") << 6 << int(ui::mrOk);
        QTest::newRow("Ostatní 2, emptied") << 8 << int(ui::mrOk);
        QTest::newRow("Ostatní 2, zpět") << 8 << int(ui::mrCancel);
    }
    void emptyList() {
        QFETCH(int, button);
        QFETCH(int, answer);
        QPushButton* listButton = button == 6 ? Form1->Button6 : Form1->Button8;
        const QString table = button == 6 ? "emladr_ost" : "emladr_ost2";
        const QString name = button == 6 ? "Ostatní" : "Ostatní 2";
        const QString listType = button == 6 ? listtype::ostatni : listtype::ostatni2;
        importAndConfirm(listButton, {"Jan;jan@example.cz", "Eva;eva@example.cz"});
        const bool emptied = answer == ui::mrOk;
        responder->files.push_back(std::nullopt);
        int shownRows = -1;
        QString title;
        QVERIFY(whileShown(listButton, [&] {
            responder->answers = {answer};
            click(Form2->EmptyButton);
            shownRows = Form2->DataSource1->rowCount();
            title = Form2->windowTitle();
        }));
        const QStringList questions = responder->texts(ui::MessageRequest::Source::Ask);
        QCOMPARE(questions.size(), 1);
        QCOMPARE(questions[0], "Vyprázdnit seznam „" + name +
                                   "“?\nVšechny jeho adresy (2) se smažou; seznam naplníte "
                                   "znovu importem souboru adres.");
        QCOMPARE(responder->messages[0].captions, (QStringList{"vyprázdnit", "zpět"}));
        QCOMPARE(count("select count(*) from " + table), emptied ? 0 : 2);
        QCOMPARE(shownRows, emptied ? 0 : 2);
        QVERIFY2(title.endsWith(emptied ? ": 0" : ": 2"), qPrintable(title));
        QCOMPARE(Form1->confirmations.confirmed(listType), !emptied);
    }

    // An import that brings addresses the list holds already, addresses twice in the
    // file, and lines without a valid address tells how many; "Zobrazit" lists those lines
    // with why. Every line is imported as before.
    void importReport() {
        importAndConfirm(Form1->Button6, {"Jan;jan@example.cz"});
        pickFile({"Eva;eva@example.cz", "Jan 2;JAN@example.cz ", "Eva 2;eva@example.cz",
                  "Bez zavináče;bez.example.cz", "Mezera;ota novak@example.cz"});
        responder->answers = {ui::mrRetry};  // "Zobrazit"
        QStringList shownLines;
        QString shownTitle;
        const bool reportShown =
            whileModal<ImportReportWindow>([&] { QVERIFY(whileShown(Form1->Button6, [] {})); },
                                           [&](ImportReportWindow& w) {
                                               shownTitle = w.windowTitle();
                                               for (int i = 0; i < w.Lines->count(); ++i)
                                                   shownLines << w.Lines->item(i)->text();
                                           });
        QVERIFY(reportShown);
        const QStringList asked = responder->texts(ui::MessageRequest::Source::Ask);
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked[0],
                 QStringLiteral("Do seznamu „Ostatní“ bylo ze souboru načteno řádků: 5.\n"
                                "Zdvojené adresy (už v seznamu nebo v souboru víckrát): 2\n"
                                "Neplatné adresy: 2\n"
                                "Řádky jsou v seznamu tak, jak jsou v souboru. Tlačítko "
                                "„Zobrazit“ je vypíše i s důvodem."));
        QCOMPARE(responder->messages.last().captions, (QStringList{"OK", "Zobrazit"}));
        QCOMPARE(shownTitle,
                 QStringLiteral("Import do seznamu „Ostatní“: zdvojené a neplatné adresy"));
        QCOMPARE(shownLines,
                 (QStringList{"řádek 2: Jan 2;JAN@example.cz  – adresa už je v seznamu",
                              "řádek 3: Eva 2;eva@example.cz – stejná adresa je už na řádku 1",
                              "řádek 4: Bez zavináče;bez.example.cz – Adresa musí obsahovat "
                              "právě jeden znak „@“ (např. jan.novak@example.cz).",
                              "řádek 5: Mezera;ota novak@example.cz – Adresa obsahuje mezeru, "
                              "která v e-mailové adrese být nemůže."}));
        // Appended as before: the row of the list and the five lines.
        QCOMPARE(count("select count(*) from emladr_ost"), 6);

        // A clean file tells nothing.
        responder->clear();
        pickFile({"Pia;pia@example.cz", "Rut;rut@example.cz"});
        QVERIFY(whileShown(Form1->Button6, [] {}));
        QVERIFY(responder->texts(ui::MessageRequest::Source::Ask).isEmpty());
        QVERIFY(responder->texts(ui::MessageRequest::Source::Info).isEmpty());
    }
};

QTEST_MAIN(TestImportUpkeep)
#include "tst_importupkeep.moc"
