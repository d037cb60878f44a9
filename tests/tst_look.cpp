// The program's own words, dates and faces whatever the system's locale: this program
// runs under ctest twice, with LC_ALL=C and with LC_ALL=en_US.UTF-8.
#include <QAbstractProxyModel>
#include <QAbstractTableModel>
#include <QCalendarWidget>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontInfo>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <QTreeView>

#include "database.h"
#include "datepickeredit.h"
#include "dbgrid.h"
#include "listonserver.h"
#include "lookandfeel.h"
#include "recipientmodel.h"
#include "responder.h"
#include "testdb.h"
#include "uiseam.h"

// A model of any number of rows, each cell its row number: a long list without a server.
class NumberedRows : public QAbstractTableModel {
public:
    explicit NumberedRows(int rows) : rows_(rows) {}
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : rows_;
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : 2;
    }
    QVariant data(const QModelIndex& index, int role) const override {
        return role == Qt::DisplayRole ? QVariant(index.row()) : QVariant();
    }

private:
    int rows_;
};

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

    // The file dialog, in which the user picks an address file or a picture, speaks Czech:
    // titles, types and dates, none of them cut, in the windows' face and in the larger
    // one of the mailing dialog's fields.
    void fileDialogInCzech_data() {
        QTest::addColumn<QString>("face");  // of the window it belongs to; empty: none
        QTest::addColumn<int>("pixels");
        QTest::newRow("the windows' face") << QString() << 0;
        QTest::newRow("the mailing dialog's fields") << "Roboto Light" << 16;
    }
    void fileDialogInCzech() {
        QFETCH(QString, face);
        QFETCH(int, pixels);
        QWidget owner;
        if (!face.isEmpty()) {
            QFont font(face);
            font.setPixelSize(pixels);
            owner.setFont(font);
        }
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
        if (!face.isEmpty()) request.parent = &owner;
        // The toolkit's dialog remembers its places' and columns' widths from its last use
        // (in the user's QtProject settings): an earlier dialog left them narrow.
        QTemporaryDir settings;
        qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
        const auto restore = qScopeGuard([] { qunsetenv("XDG_CONFIG_HOME"); });
        {
            const auto earlier = ui::createFileDialog(request);
            earlier->setOption(QFileDialog::DontUseNativeDialog);
            earlier->show();
            QVERIFY(QTest::qWaitForWindowExposed(earlier.get()));
            if (auto* split = earlier->findChild<QSplitter*>(QStringLiteral("splitter")))
                split->setSizes({30, 500});
            if (auto* list = earlier->findChild<QTreeView*>(QStringLiteral("treeView"))) {
                for (int c = 1; c < 4; ++c) list->header()->resizeSection(c, 30);
            }
        }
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

        // Nothing cut: the places on the left show their names whole, and the columns of
        // the detailed list their titles, types and dates.
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        auto* places = dialog->findChild<QListView*>(QStringLiteral("sidebar"));
        QVERIFY(places);
        QStringList names;
        for (int row = 0; row < places->model()->rowCount(); ++row) {
            const QModelIndex place = places->model()->index(row, 0);
            names << place.data().toString();
            const QRect shown = places->visualRect(place);
            const int needed = places->iconSize().width() +
                               QFontMetrics(places->font()).horizontalAdvance(names.last());
            QVERIFY2(needed < shown.width() && shown.right() < places->viewport()->width(),
                     qPrintable(names.last()));
        }
        QVERIFY2(names.contains(QStringLiteral("Počítač")), qPrintable(names.join('|')));
        auto* detailed = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        QVERIFY(detailed);
        const QFontMetrics head(detailed->header()->font());
        const QFontMetrics cells(detailed->font());
        for (int c = 1; c < 4; ++c) {
            QVERIFY2(head.horizontalAdvance(titles[c]) + 8 <= detailed->header()->sectionSize(c),
                     qPrintable(titles[c]));
        }
        QVERIFY(cells.horizontalAdvance(QStringLiteral("Složka")) + 8 <=
                detailed->header()->sectionSize(2));
        QVERIFY(cells.horizontalAdvance(changed.data().toString()) + 8 <=
                detailed->header()->sectionSize(3));
    }

    // Ctrl+Delete in the grid asks in Czech, with Czech buttons.
    void deleteQuestionInCzech() {
        ListOnServer list({{"Eva", "eva@example.cz", ""}});
        RecipientModel& model = list.model;
        DbGrid grid;
        grid.setRecipientModel(&model);
        grid.show();
        grid.setCurrentIndex(model.index(0, 1));
        Responder responder;
        responder.answers = {ui::mrCancel};
        QTest::keyClick(&grid, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(responder.messages.size(), 1);
        QCOMPARE(responder.messages[0].title, QStringLiteral("Emailing"));
        // The question names the row on its second line.
        QCOMPARE(responder.messages[0].text,
                 QStringLiteral("Smazat záznam?\nEva <eva@example.cz>"));
        QCOMPARE(responder.messages[0].captions, QStringList({"OK", "Zrušit"}));
        QCOMPARE(testdb::scalar("select count(*) from emladr_ost"), QStringLiteral("1"));
    }

    // The grid keeps its columns' widths, fills its width to the right edge, with or
    // without its last column and its scroll bar, and shows the title "Skupina 2" whole.
    void gridFillsItsWidth() {
        QList<QStringList> rows;
        for (int i = 0; i < 60; ++i) {
            rows.append({QStringLiteral("Host %1").arg(i),
                         QStringLiteral("host%1@example.cz").arg(i), QStringLiteral("A")});
        }
        ListOnServer list(rows);
        RecipientModel& model = list.model;
        model.setTitle(3, QStringLiteral("Skupina 2"));
        QWidget window;
        window.setFont(QFont(QStringLiteral("Tahoma"), 8));
        window.resize(484, 400);
        auto* grid = new DbGrid(&window);
        grid->setGeometry(0, 0, 484, 400);
        grid->setRecipientModel(&model);
        grid->setColumnWidths({138, 191, 85, 43});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const auto filled = [&] {
            int sum = 0;
            for (int c = 0; c < 4; ++c) sum += grid->isColumnHidden(c) ? 0 : grid->columnWidth(c);
            return sum == grid->viewport()->width();
        };
        QVERIFY(grid->verticalScrollBar()->isVisible());
        QVERIFY(filled());
        QCOMPARE(grid->columnWidth(0), 138);
        QCOMPARE(grid->columnWidth(2), 85);
        const QFontMetrics header(grid->horizontalHeader()->font());
        QVERIFY2(header.horizontalAdvance(QStringLiteral("Skupina 2")) + 4 <= grid->columnWidth(3),
                 qPrintable(QString::number(grid->columnWidth(3))));
        grid->setColumnShown(3, false);
        QVERIFY(filled());
        QCOMPARE(grid->columnWidth(1), 191);
        grid->setColumnShown(3, true);
        QVERIFY(filled());
        QVERIFY(grid->columnWidth(3) >= 43);

        // The user drags the right edge of the note's column 100 pixels to the right: it
        // keeps that width, also when the grid changes its size, and the grid scrolls.
        QHeaderView* titles = grid->horizontalHeader();
        const int edge = titles->sectionViewportPosition(2) + titles->sectionSize(2) - 1;
        const int y = titles->height() / 2;
        QTest::mousePress(titles->viewport(), Qt::LeftButton, {}, QPoint(edge, y));
        QTest::mouseMove(titles->viewport(), QPoint(edge + 50, y));
        QTest::mouseMove(titles->viewport(), QPoint(edge + 100, y));
        QTest::mouseRelease(titles->viewport(), Qt::LeftButton, {}, QPoint(edge + 100, y));
        QCOMPARE(grid->columnWidth(2), 185);
        QCOMPARE(grid->columnWidth(0), 138);
        grid->resize(470, 380);
        QCOMPARE(grid->columnWidth(2), 185);
        QVERIFY(grid->horizontalScrollBar()->isVisible());
        QVERIFY(grid->horizontalScrollBar()->maximum() > 0);
        // A list shown anew starts with the given widths again.
        grid->setColumnWidths({138, 191, 85, 43});
        QCOMPARE(grid->columnWidth(2), 85);
        grid->resize(484, 400);
        QVERIFY(filled());

        // A cut-off cell shows its whole text in a tooltip; a cell that fits shows none.
        const auto tooltipAt = [&](int row, int column) {
            const QRect cell = grid->visualRect(model.index(row, column));
            QHelpEvent help(QEvent::ToolTip, cell.center(),
                            grid->viewport()->mapToGlobal(cell.center()));
            QCoreApplication::sendEvent(grid->viewport(), &help);
            return QToolTip::isVisible() ? QToolTip::text() : QString();
        };
        const QString note = QStringLiteral("tel.730904861, volat až po 17. hodině");
        testdb::exec("update emladr_ost set telefon = " + Connection::quote(note) +
                     " where jmeno = 'Host 0'");
        list.reopen();
        int row = 0;
        while (model.value(row, "jmeno") != QStringLiteral("Host 0")) ++row;
        QCOMPARE(tooltipAt(row, 0), QString());
        QCOMPARE(tooltipAt(row, 2), note);
    }

    // The grid's scroll bar is repainted only when what it shows changes (a page down on
    // a long list moves its handle by less than a pixel), and what shows is always what
    // a fresh paint would show. `to` -1: the last position.
    void scrollBarShowsItsPosition_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<bool>("repainted");
        QTest::newRow("page down, long list") << 150000 << 1000 << 1020 << false;
        QTest::newRow("far, long list") << 150000 << 1000 << 75000 << true;
        QTest::newRow("to the last position") << 150000 << 149000 << -1 << true;
        QTest::newRow("back to the first row") << 150000 << 1 << 0 << true;
        QTest::newRow("page down, short list") << 100 << 10 << 30 << true;
    }
    void scrollBarShowsItsPosition() {
        QFETCH(int, rows);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(bool, repainted);
        NumberedRows model(rows);
        QWidget window;
        window.resize(300, 400);
        auto* grid = new DbGrid(&window);
        grid->setGeometry(0, 0, 300, 400);
        grid->setModel(&model);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QScrollBar* bar = grid->verticalScrollBar();
        QVERIFY(bar->isVisible());
        if (to < 0) to = bar->maximum();
        // The last step is one row: the handle stays, only the end is reached.
        if (to == bar->maximum()) from = to - 1;
        bar->setValue(from);
        QCoreApplication::processEvents();

        struct PaintCounter : QObject {
            int paints = 0;
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::Paint) ++paints;
                return false;
            }
        } counter;
        bar->installEventFilter(&counter);
        bar->setValue(to);
        QCoreApplication::processEvents();
        bar->removeEventFilter(&counter);
        QCOMPARE(counter.paints > 0, repainted);

        const QPoint at = bar->mapTo(&window, QPoint(0, 0));
        const QImage shown =
            window.screen()
                ->grabWindow(window.winId(), at.x(), at.y(), bar->width(), bar->height())
                .toImage()
                .convertToFormat(QImage::Format_RGB32);
        const QImage fresh = bar->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(shown.size(), fresh.size());
        QVERIFY(shown == fresh);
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
