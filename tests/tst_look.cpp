// The program's own words, dates and faces whatever the system's locale: this program
// runs under ctest twice, with LC_ALL=C and with LC_ALL=en_US.UTF-8.
#include <QAbstractProxyModel>
#include <QCalendarWidget>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "database.h"
#include "datepickeredit.h"
#include "dbgrid.h"
#include "lookandfeel.h"
#include "recipientmodel.h"
#include "responder.h"
#include "testdb.h"
#include "uiseam.h"

class TestLook : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { SetupLookAndFeel(); }

    // The date picker's calendar names the months and days in Czech.
    void calendarInCzech() {
        DatePickerEdit picker;
        picker.setValue(QDate(2026, 12, 13));
        QCalendarWidget* calendar = picker.calendarWidget();
        QVERIFY(calendar);
        auto* month = calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_monthbutton"));
        QVERIFY(month);
        QCOMPARE(month->text(), QStringLiteral("prosinec"));
        auto* view = calendar->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"));
        QVERIFY(view);
        QStringList days;
        for (int c = 0; c < view->model()->columnCount(); ++c) {
            days << view->model()->index(0, c).data().toString();
        }
        days.removeAll(QString());
        QCOMPARE(days, QStringList({"po", "út", "st", "čt", "pá", "so", "ne"}));
        QCOMPARE(QLocale().toString(QDate(2026, 12, 13), QStringLiteral("d. MMMM yyyy")),
                 QStringLiteral("13. prosince 2026"));
    }

    // The file dialog, in which the user picks an address file, speaks Czech: titles,
    // types and dates.
    void fileDialogInCzech() {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("adresy")));
        const QString file = dir.filePath(QStringLiteral("hoste.csv"));
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.setFileTime(QDateTime(QDate(2026, 12, 13), QTime(9, 5)),
                          QFileDevice::FileModificationTime);
        }
        ui::FileRequest request;
        request.title = QStringLiteral("Soubor adres");
        request.filter = QStringLiteral("Soubor CSV (*.csv)");
        request.initialFile = file;
        const auto dialog = ui::createFileDialog(request);
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        auto* files = dialog->findChild<QFileSystemModel*>();
        QVERIFY(files);
        QAbstractProxyModel* shown = dialog->proxyModel();
        QVERIFY(shown);
        QStringList titles;
        for (int c = 0; c < 4; ++c) titles << shown->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(titles, QStringList({"Název", "Velikost", "Typ", "Datum změny"}));
        const QModelIndex folder = files->index(dir.filePath(QStringLiteral("adresy")));
        QVERIFY(QTest::qWaitFor([&] { return !files->type(folder).isEmpty(); }));
        QCOMPARE(files->type(folder), QStringLiteral("Složka"));
        const QModelIndex changed = dialog->proxyModel()->mapFromSource(files->index(file, 3));
        QVERIFY(QTest::qWaitFor([&] { return !changed.data().toString().isEmpty(); }));
        QCOMPARE(changed.data().toString(), QStringLiteral("13.12.26 9:05"));
        QStringList labels;
        for (auto* l : dialog->findChildren<QLabel*>()) labels << l->text();
        QVERIFY2(labels.contains(QStringLiteral("Hledat v:")), qPrintable(labels.join('|')));
    }

    // Ctrl+Delete in the grid asks in Czech, with Czech buttons.
    void deleteQuestionInCzech() {
        testdb::recreateDatabase();
        testdb::exec(
            "create table emladr_ost (id int unsigned not null auto_increment primary "
            "key, jmeno varchar(60), email varchar(60), telefon varchar(20), oznpokoje "
            "varchar(10)) default charset=cp1250");
        testdb::exec("insert into emladr_ost (jmeno, email) values ('Eva', 'eva@example.cz')");
        Connection connection;
        testdb::configure(connection);
        Query view(connection);
        view.setSql(
            {QStringLiteral("select id, jmeno, email, telefon, oznpokoje from emladr_ost")});
        view.open();
        RecipientModel model;
        model.setView(&view, QStringLiteral("emladr_ost"));
        DbGrid grid;
        grid.setRecipientModel(&model);
        grid.show();
        grid.setCurrentIndex(model.index(0, 1));
        Responder responder;
        responder.answers = {ui::mrCancel};
        QTest::keyClick(&grid, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(responder.messages.size(), 1);
        QCOMPARE(responder.messages[0].title, QStringLiteral("Potvrzení"));
        QCOMPARE(responder.messages[0].text, QStringLiteral("Smazat záznam?"));
        QCOMPARE(responder.messages[0].captions, QStringList({"OK", "Zrušit"}));
        QCOMPARE(testdb::scalar("select count(*) from emladr_ost"), QStringLiteral("1"));
    }

    // Message boxes, pop-up menus and the calendar take the face of the window or field
    // they belong to; a window may name another face for its message boxes.
    void ownedWindowsTakeTheirOwnersFace() {
        QWidget window;
        window.setFont(QFont(QStringLiteral("Tahoma"), 8));
        auto* field = new QLineEdit(&window);
        QFont roboto(QStringLiteral("Roboto"));
        roboto.setPixelSize(16);
        field->setFont(roboto);

        QMenu menu(field);
        menu.ensurePolished();
        QCOMPARE(QFontInfo(menu.font()).family(), QStringLiteral("Roboto"));

        QMessageBox box(QMessageBox::Question, QStringLiteral("Emailing"), QStringLiteral("Text"),
                        QMessageBox::Ok, &window);
        box.ensurePolished();
        QCOMPARE(QFontInfo(box.font()).family(), QStringLiteral("Tahoma"));

        window.setProperty("messageFont", roboto);
        QMessageBox roboBox(QMessageBox::Question, QStringLiteral("Emailing"),
                            QStringLiteral("Text"), QMessageBox::Ok, &window);
        roboBox.ensurePolished();
        QCOMPARE(QFontInfo(roboBox.font()).family(), QStringLiteral("Roboto"));

        // A box that belongs to no window takes the windows' face.
        QMessageBox lone(QMessageBox::Information, QStringLiteral("Emailing"),
                         QStringLiteral("Text"));
        lone.ensurePolished();
        QCOMPARE(QFontInfo(lone.font()).family(), QStringLiteral("Tahoma"));
    }
};

QTEST_MAIN(TestLook)
#include "tst_look.moc"
