#include "addresslistwindow.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "addressfile.h"
#include "background.h"
#include "failure.h"
#include "failurereport.h"
#include "helpers.h"
#include "hotelfilter.h"
#include "importcheck.h"
#include "listbuild.h"
#include "listtypes.h"
#include "messages.h"
#include "profile.h"
#include "schema.h"
#include "statement.h"
#include "writeback.h"

namespace {

const QString kCountCaption = QStringLiteral("Seznam adres vybráno: ");

// Paints and timers (the main window's indicator keeps turning) while the list is
// built; input waits until the window is shown modally, so no click on the main window
// can start other work in the middle of the build.
void ProcessPendingMessages() {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

QStringList ViewLines(const QString& table) {
    return {QStringLiteral("select id, jmeno, email, telefon, oznpokoje from %1").arg(table),
            QStringLiteral("order by jmeno")};
}

}  // namespace

struct TForm2::ImportedList {
    QString label;
    QString table;
    Query* view;
    QString title3;
    QString caption;
};

TForm2::TForm2(Connection& connection, QWidget* parent) : QDialog(parent), well_(connection) {
    setWindowTitle(QStringLiteral("Seznam adres"));
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    // Client area 484 x 461; the width is fixed, the window may grow taller.
    resize(484, 461);
    setMinimumSize(484, 461);
    setMaximumWidth(484);

    ZQuery1 = std::make_unique<Query>(well());
    ZQuery1->setSql(HotelFilter::InitialLines());

    DataSource1 = new RecipientModel(this);
    DataSource1->setTitle(3, QStringLiteral("ubytov."));
    DataSource1->setReadOnly(0, true);
    DataSource1->setReadOnly(2, true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Rows changed in the grid: the table is no longer the one confirmed ("potvrdit"
    // confirms it again).
    connect(DataSource1, &RecipientModel::tableChanged, this,
            [this] { emit recipientTableChanged(DataSource1->table(), TableChange::Edited); });

    // A row typed into the hotel list has no stay date: the view, which selects by the
    // date, drops it, and so does the campaign.
    connect(DataSource1, &RecipientModel::rowAdded, this, [this] {
        if (typ_emailing == listtype::hotel) {
            ShowInfo(QStringLiteral("Adresa přidaná do seznamu hotelu ručně nemá datum pobytu: "
                                    "výběr ji nezobrazí a email na ni odeslán nebude."),
                     QStringLiteral("Emailing"));
        }
    });

    // A row typed into an imported list is mailed like an imported one: it starts with
    // "A" under "Odesílat" and the group the group field shows (1 while it shows all).
    DataSource1->setNewRowValues([this] {
        QMap<QString, QString> values;
        if (listtype::IsImported(typ_emailing)) {
            const int group = JvSpinEdit1->value();
            values.insert(schema::recipient::telefon, QStringLiteral("A"));
            values.insert(schema::recipient::oznpokoje,
                          QString::number(group >= 1 && group <= 5 ? group : 1));
        }
        return values;
    });

    DBGrid1 = new DbGrid(this);
    DBGrid1->setRecipientModel(DataSource1);
    DataSource1->setView(ZQuery1.get(), listtype::TableOf(listtype::hotel));
    applyColumnWidths();
    layout->addWidget(DBGrid1, 1);

    PopupMenu1 = new QMenu(this);
    ubytovanvhotelu1 = PopupMenu1->addAction(QStringLiteral("ubytované v hotelu"));
    ubytovanvapartmnech1 = PopupMenu1->addAction(QStringLiteral("ubytované v apartmánech"));
    ostatn1 = PopupMenu1->addAction(QStringLiteral("obytované v chatkách"));
    for (QAction* item : {ubytovanvhotelu1, ubytovanvapartmnech1, ostatn1}) {
        item->setCheckable(true);
    }
    ubytovanvhotelu1->setChecked(true);
    connect(ubytovanvhotelu1, &QAction::triggered, this,
            [this] { Guarded([&] { ubytovanvhotelu1Click(); }); });
    connect(ubytovanvapartmnech1, &QAction::triggered, this,
            [this] { Guarded([&] { ubytovanvapartmnech1Click(); }); });
    connect(ostatn1, &QAction::triggered, this, [this] { Guarded([&] { ostatn1Click(); }); });

    ZQuery2 = std::make_unique<Query>(well());
    ZQuery2->setSql(ViewLines(listtype::TableOf(listtype::wellness)));

    Panel1 = new QWidget(this);
    Panel1->setFixedHeight(57);
    layout->addWidget(Panel1);

    Button1 = new QPushButton(QStringLiteral("storno"), Panel1);
    Button1->setGeometry(378, 12, 97, 35);
    Button2 = new QPushButton(QStringLiteral("potvrdit"), Panel1);
    Button2->setGeometry(274, 12, 98, 35);
    for (QPushButton* b : {Button1, Button2}) {
        // Enter in the grid or the search field must not press a button.
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    connect(Button1, &QPushButton::clicked, this,
            [this] { closeWith(ui::mrCancel, [this] { Button1Click(); }); });
    connect(Button2, &QPushButton::clicked, this,
            [this] { closeWith(ui::mrOk, [this] { Button2Click(); }); });

    JvDBFindEdit1 = new QLineEdit(Panel1);
    JvDBFindEdit1->setGeometry(8, 25, 146, 21);
    searchTimer_.setSingleShot(true);
    connect(JvDBFindEdit1, &QLineEdit::textChanged, this,
            [this](const QString& text) { searchTextChanged(text); });
    connect(&searchTimer_, &QTimer::timeout, this, [this] {
        // Not while database work runs: the search may post the row being changed.
        if (busy_) {
            searchTimer_.start(kNextSearchDelay);
            return;
        }
        Guarded([&] { DataSource1->setEmailFilter(JvDBFindEdit1->text()); });
    });

    Label1 = new QLabel(QStringLiteral("Hledat email"), Panel1);
    Label1->move(8, 8);
    Label1->adjustSize();
    Label2 = new QLabel(QStringLiteral("Od data"), Panel1);
    Label2->move(163, 8);
    Label2->adjustSize();

    JvDatePickerEdit1 = new DatePickerEdit(Panel1);
    JvDatePickerEdit1->setGeometry(160, 25, 102, 21);
    connect(JvDatePickerEdit1, &DatePickerEdit::userChanged, this, [this] {
        // Input waits while database work runs; a change finished meanwhile (the field
        // losing the focus) counts when the view is next read.
        if (busy_) return;
        Guarded([&] { JvDatePickerEdit1Change(); });
    });

    FormStorage1 = std::make_unique<FormStorage>(this, QStringLiteral("TForm2"), false);
    FormStorage1->addDate(
        QStringLiteral("JvDatePickerEdit1_Date"),
        [this]() -> std::optional<QDateTime> {
            const auto d = JvDatePickerEdit1->value();
            if (!d) return std::nullopt;
            return QDateTime(*d, QTime(0, 0));
        },
        [this](const QDateTime& dt) {
            if (dt.isValid()) {
                JvDatePickerEdit1->setValue(dt.date());
            } else {
                JvDatePickerEdit1->setValue(std::nullopt);
            }
        });

    ZQuery3 = std::make_unique<Query>(well());
    ZQuery3->setSql(ViewLines(listtype::TableOf(listtype::ostatni)));

    JvSpinEdit1 = new QSpinBox(Panel1);
    JvSpinEdit1->setGeometry(224, 6, 54, 21);
    JvSpinEdit1->setRange(0, 5);
    JvSpinEdit1->setValue(0);
    if (auto* edit = JvSpinEdit1->findChild<QLineEdit*>()) edit->setMaxLength(1);
    JvSpinEdit1->hide();

    ZQuery4 = std::make_unique<Query>(well());
    ZQuery4->setSql(ViewLines(listtype::TableOf(listtype::ostatni2)));

    BusyStrip = new QWidget(Panel1);
    BusyStrip->setGeometry(0, 0, 270, 57);
    BusyStrip->setAutoFillBackground(true);
    BusyIndicator = new ActivityIndicator(BusyStrip);
    BusyIndicator->setColor(palette().color(QPalette::WindowText));
    BusyIndicator->move(8, 12);
    BusyLabel = new QLabel(BusyStrip);
    BusyLabel->setGeometry(48, 12, 214, 32);
    BusyLabel->setWordWrap(true);
    BusyStrip->hide();

    Panel2 = new QWidget(this);
    Panel2->setFixedHeight(48);
    layout->addWidget(Panel2);
    Label3 = new QLabel(QStringLiteral("Hledat jméno nebo @doménu"), Panel2);
    Label3->move(8, 2);
    Label3->adjustSize();
    NameFindEdit = new QLineEdit(Panel2);
    NameFindEdit->setGeometry(8, 19, 146, 21);
    NameFindEdit->setPlaceholderText(QStringLiteral("Novák, @seznam.cz"));
    nameSearchTimer_.setSingleShot(true);
    connect(NameFindEdit, &QLineEdit::textChanged, this,
            [this] { nameSearchTimer_.start(kNextSearchDelay); });
    connect(&nameSearchTimer_, &QTimer::timeout, this, [this] {
        // Not while database work runs: the search may post the row being changed.
        if (busy_) {
            nameSearchTimer_.start(kNextSearchDelay);
            return;
        }
        Guarded([&] { DataSource1->setNameFilter(NameFindEdit->text()); });
    });
    // Under "potvrdit" and "storno".
    ReplaceButton = new QPushButton(QStringLiteral("Nahradit…"), Panel2);
    ReplaceButton->setObjectName(QStringLiteral("ReplaceButton"));
    ReplaceButton->setGeometry(274, 12, 98, 28);
    ReplaceButton->setToolTip(
        QStringLiteral("Adresy seznamu nahradí adresami z jiného souboru adres."));
    EmptyButton = new QPushButton(QStringLiteral("Vyprázdnit…"), Panel2);
    EmptyButton->setObjectName(QStringLiteral("EmptyButton"));
    EmptyButton->setGeometry(378, 12, 97, 28);
    EmptyButton->setToolTip(QStringLiteral("Smaže ze seznamu všechny adresy."));
    for (QPushButton* b : {ReplaceButton, EmptyButton}) {
        b->setAutoDefault(false);
        b->setDefault(false);
        b->hide();
    }
    connect(ReplaceButton, &QPushButton::clicked, this,
            [this] { Guarded([&] { ReplaceButtonClick(); }); });
    connect(EmptyButton, &QPushButton::clicked, this,
            [this] { Guarded([&] { EmptyButtonClick(); }); });

    Label4 = new QLabel(QStringLiteral("Do data"), Panel2);
    Label4->move(163, 2);
    Label4->adjustSize();
    DoDataEdit = new DatePickerEdit(Panel2);
    DoDataEdit->setGeometry(160, 19, 102, 21);
    DoDataEdit->setToolTip(
        QStringLiteral("Seznam hotelu bere pobyty začaté před tímto dnem; prázdné: před dneškem."));
    connect(DoDataEdit, &DatePickerEdit::userChanged, this, [this] {
        if (busy_) return;
        Guarded([&] { DoDataEditChange(); });
    });

    HintLabel = new QLabel(this);
    HintLabel->setObjectName(QStringLiteral("HintLabel"));
    HintLabel->setWordWrap(true);
    HintLabel->setContentsMargins(8, 0, 8, 6);
    {
        QPalette p = HintLabel->palette();
        p.setColor(QPalette::WindowText, QColor(0xa0, 0x30, 0x10));
        HintLabel->setPalette(p);
    }
    HintLabel->hide();
    layout->addWidget(HintLabel);

    // The grid first, then the panel: storno, potvrdit, search, date, group, then the row
    // under it: name search, end date.
    setTabOrder(DBGrid1, Button1);
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, JvDBFindEdit1);
    setTabOrder(JvDBFindEdit1, JvDatePickerEdit1);
    setTabOrder(JvDatePickerEdit1, JvSpinEdit1);
    setTabOrder(JvSpinEdit1, NameFindEdit);
    setTabOrder(NameFindEdit, DoDataEdit);
}

TForm2::~TForm2() {
    // The grid's model reads the views; it goes before them.
    DBGrid1->setModel(nullptr);
}

Connection& TForm2::well() const {
    return well_;
}

QString TForm2::DateCondition(const std::optional<QDate>& date) {
    return HotelFilter::DateCondition(date);
}

int TForm2::group() const {
    return JvSpinEdit1->value();
}

QString TForm2::groupText() const {
    return JvSpinEdit1->text();
}

QString TForm2::HotelCondition() const {
    return HotelFilter::Condition(ZQuery1->sql());
}

int TForm2::showModal() {
    FormStorage1->restore();
    bool built = false;
    Guarded([&] {
        FormShow();
        built = true;
    });
    if (!built) {
        // A list that could not be built is not shown half-built: the failure has been
        // reported, the main window's indicator stops and its button reads as before.
        emit listBuilt(false);
        return ui::mrCancel;
    }
    if (QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen()) {
        const QRect area = s->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    const int result = exec();
    return result == ui::mrOk ? ui::mrOk : ui::mrCancel;
}

void TForm2::done(int result) {
    searchTimer_.stop();
    nameSearchTimer_.stop();
    // A name search still waiting counts no more; the field keeps its text for the next look.
    DoDataEdit->dropPendingChange();
    // The hotel view, and with it the mailing's condition, takes a date still being typed.
    Guarded([&] { finishDateChange(); });
    Guarded([&] { FormStorage1->save(); });
    QDialog::done(result);
}

void TForm2::keyPressEvent(QKeyEvent* e) {
    // Esc does not close the window: only the buttons and the close box do.
    if (e->key() == Qt::Key_Escape) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

void TForm2::closeWith(int result, const std::function<void()>& work) {
    bool finished = false;
    Guarded([&] {
        work();
        finished = true;
    });
    // A "potvrdit" that failed confirms nothing: the window stays open with the list as it
    // is, for another try or "storno".
    if (!finished && result == ui::mrOk) return;
    done(result);
}

// ---------------------------------------------------------------------------------------
// Show handling

void TForm2::FormShow() {
    ProcessPendingMessages();
    Label2->setText(QStringLiteral("Od data"));
    Label2->adjustSize();
    JvSpinEdit1->hide();
    JvSpinEdit1->move(JvDatePickerEdit1->pos());
    JvDatePickerEdit1->hide();
    Label4->hide();
    DoDataEdit->hide();
    HintLabel->hide();
    ReplaceButton->hide();
    EmptyButton->hide();
    closeView(*ZQuery2);
    closeView(*ZQuery3);
    closeView(*ZQuery4);
    ProcessPendingMessages();

    // The lists built in the working table build it anew at every show.
    const bool newWorkingTable =
        resetWorkingTable || listtype::TableOf(typ_emailing) == schema::recipient::emladr;
    // emladr is built anew: a confirmed hotel or wellness list is confirmed no longer.
    if (newWorkingTable)
        emit recipientTableChanged(schema::recipient::emladr, TableChange::Rebuilt);
    const auto prepareWorkingTable = [this, newWorkingTable] {
        // A server restarted while the program sat idle is met here, not by a failing build.
        well().reopenIfDropped();
        if (newWorkingTable)
            listbuild::NewWorkingTable(well(), [this](const QString& step) { setStep(step); });
    };

    if (typ_emailing == listtype::ostatni) {
        BuildImported(prepareWorkingTable,
                      {QStringLiteral("Pro skupinu"), listtype::TableOf(typ_emailing),
                       ZQuery3.get(), QStringLiteral("Skupina"), kCountCaption});
    } else if (typ_emailing == listtype::ostatni2) {
        BuildImported(
            prepareWorkingTable,
            {QStringLiteral("Pro skupinu 2"), listtype::TableOf(typ_emailing), ZQuery4.get(),
             QStringLiteral("Skupina 2"), QStringLiteral("Seznam adres 2 vybráno: ")});
    } else if (typ_emailing == listtype::hotel) {
        BuildHotel(prepareWorkingTable);
    } else if (typ_emailing == listtype::wellness) {
        BuildWellness(prepareWorkingTable);
    } else {
        // Nothing to build: the window opens as the previous show left it.
        prepareWorkingTable();
    }
}

void TForm2::setStep(const QString& step) {
    const std::lock_guard lock(step_.mutex);
    step_.text = step;
}

void TForm2::runDatabaseWork(const std::function<void()>& work, WorkShown shown) {
    const bool show = shown == WorkShown::OnMainWindow;
    // A show's work reads a view anew: the grid lets go of the views meanwhile (the
    // window is not on the screen yet; the set-up binds the view read).
    Query* view = DataSource1->view();
    const QString table = DataSource1->table();
    if (show) DataSource1->setView(nullptr, table);
    setStep(QString());
    busy_ = true;
    QElapsedTimer elapsed;
    elapsed.start();
    const auto progress = [&] {
        // A short wait shows nothing; a long one what is being done, and for how long.
        if (elapsed.elapsed() < (show ? kProgressShownAfter : kBusyShownAfter)) return;
        QString step;
        {
            const std::lock_guard lock(step_.mutex);
            step = step_.text;
        }
        // The seconds from the first on.
        const qint64 s = elapsed.elapsed() / 1000;
        const QString seconds = s > 0 ? QStringLiteral(" %1 s").arg(s) : QString();
        const QString text =
            (step.isEmpty() ? QStringLiteral("…") : step + QStringLiteral("…")) + seconds;
        if (show) {
            emit buildProgress(text);
            return;
        }
        BusyLabel->setText(text);
        if (!BusyStrip->isVisible()) {
            BusyStrip->show();
            BusyStrip->raise();
            BusyIndicator->setAnimate(true);
        }
    };
    const auto finish = [&] {
        busy_ = false;
        BusyIndicator->setAnimate(false);
        BusyStrip->hide();
    };
    try {
        RunBeside(work, progress, 100);
    } catch (...) {
        finish();
        if (show) DataSource1->setView(view, table);
        throw;
    }
    finish();
}

void TForm2::openView(Query& view) {
    view.open();
    if (DataSource1->view() == &view) DataSource1->refresh();
    applyColumnWidths();
}

void TForm2::closeView(Query& view) {
    view.close();
    if (DataSource1->view() == &view) DataSource1->refresh();
}

void TForm2::setCountCaption(const QString& prefix) {
    setWindowTitle(prefix +
                   QString::number(DataSource1->view() ? DataSource1->view()->recordCount() : 0));
}

void TForm2::setColumns(const QString& title2, const QString& title3, bool column3Visible,
                        bool readOnly) {
    DataSource1->setTitle(2, title2);
    DataSource1->setTitle(3, title3);
    for (int c : {0, 2, 3}) DataSource1->setReadOnly(c, readOnly);
    DataSource1->setReadOnly(1, false);
    column3Visible_ = column3Visible;
    applyColumnWidths();
}

void TForm2::applyColumnWidths() {
    DBGrid1->setColumnShown(3, column3Visible_);
    DBGrid1->setColumnWidths({138, 191, 85, 43});
}

void TForm2::finishIndicator() {
    emit listBuilt(true);
}

// ---------------------------------------------------------------------------------------
// Hotel list

void TForm2::readDoData() {
    FormStorage1->setSection(QStringLiteral("Resort"));
    doData_ = FormStorage1->readString(QStringLiteral("DoData"), QString());
    FormStorage1->setSection(QString());
    // A text that is no date of the calendar shows as an empty field and stays as it is
    // until the user picks a date.
    const QDate date = QDate::fromString(doData_, QStringLiteral("yyyy-MM-dd"));
    DoDataEdit->setValue(date.isValid() ? std::optional<QDate>(date) : std::nullopt);
}

void TForm2::BuildHotel(const PrepareWork& prepare) {
    readDoData();
    const QString doData = doData_;
    ProcessPendingMessages();
    Label2->show();
    JvDatePickerEdit1->show();
    Label4->show();
    DoDataEdit->show();
    const std::optional<QDate> date = JvDatePickerEdit1->value();

    runDatabaseWork(
        [&] {
            prepare();
            listbuild::FillHotel(well(), doData, [this](const QString& step) { setStep(step); });
            setStep(QStringLiteral("načítání"));
            ZQuery1->setLine(HotelFilter::kDateLine, DateCondition(date));
            ZQuery1->setLine(HotelFilter::kRoomLine, HotelFilter::RoomCondition());
            ZQuery1->setLine(HotelFilter::kApartmentLine, HotelFilter::Off());
            ZQuery1->setLine(HotelFilter::kCabinLine, HotelFilter::Off());
            ZQuery1->open();
        },
        WorkShown::OnMainWindow);

    DataSource1->setView(ZQuery1.get(), listtype::TableOf(listtype::hotel));
    DBGrid1->setPopupMenu(PopupMenu1);
    ubytovanvhotelu1->setChecked(true);
    ubytovanvapartmnech1->setChecked(false);
    ostatn1->setChecked(false);
    viewDate_ = date;
    setColumns(QStringLiteral("telefon"), QStringLiteral("ubytov."), true, true);
    setCountCaption(kCountCaption);
    showHint();
    finishIndicator();
}

void TForm2::DoDataEditChange() {
    if (typ_emailing != listtype::hotel) return;
    const std::optional<QDate> date = DoDataEdit->value();
    const QString text = date ? date->toString(QStringLiteral("yyyy-MM-dd")) : QString();
    if (text == doData_) return;
    // The list is built anew with the new end date: a row being changed is saved first, and
    // the date picker's date still being typed counts.
    postPendingEdit(true);
    JvDatePickerEdit1->dropPendingChange();
    profile::writeString(FormStorage1->fileName(), QStringLiteral("Resort"),
                         QStringLiteral("DoData"), text);
    doData_ = text;
    const std::optional<QDate> from = JvDatePickerEdit1->value();
    // The grid lets go of the view while it is read anew.
    DataSource1->setView(nullptr, listtype::TableOf(listtype::hotel));
    emit recipientTableChanged(schema::recipient::emladr, TableChange::Rebuilt);
    try {
        runDatabaseWork(
            [&] {
                ZQuery1->close();
                listbuild::NewWorkingTable(well(), [this](const QString& step) { setStep(step); });
                listbuild::FillHotel(well(), text, [this](const QString& step) { setStep(step); });
                setStep(QStringLiteral("načítání"));
                ZQuery1->setLine(HotelFilter::kDateLine, DateCondition(from));
                ZQuery1->open();
            },
            WorkShown::InWindow);
    } catch (...) {
        DataSource1->setView(ZQuery1.get(), listtype::TableOf(listtype::hotel));
        setCountCaption(kCountCaption);
        throw;
    }
    viewDate_ = from;
    DataSource1->setView(ZQuery1.get(), listtype::TableOf(listtype::hotel));
    applyColumnWidths();
    setCountCaption(kCountCaption);
    showHint();
}

void TForm2::showHint() {
    QString hint;
    if (typ_emailing == listtype::hotel && ZQuery1->isOpen() && ZQuery1->recordCount() == 0) {
        const QString format = QStringLiteral("d.M.yyyy");
        const std::optional<QDate> from = JvDatePickerEdit1->value();
        const QDate doDate = QDate::fromString(doData_, QStringLiteral("yyyy-MM-dd"));
        const QString before = doData_.isEmpty()  ? QStringLiteral("dneškem")
                               : doDate.isValid() ? doDate.toString(format)
                                                  : doData_;
        // How many guests the list holds, and how many of them arrived from "Od data" on.
        const ResultSet rs =
            well().select(QStringLiteral("select count(*), count(if(%1true, 1, null)) from emladr")
                              .arg(DateCondition(from)));
        const int all = rs.value(0, 0).toInt();
        const int fromDate = rs.value(0, 1).toInt();
        if (all == 0) {
            hint = QStringLiteral(
                       "Žádný host nepřijel před %1 (seznam hotelu bere pobyty "
                       "posledních tří let). Zvolte pozdější „Do data“.")
                       .arg(before);
        } else if (fromDate == 0) {
            hint = QStringLiteral(
                       "Žádný host nepřijel od %1 (seznam končí před %2). Zvolte "
                       "dřívější „Od data“.")
                       .arg(from ? from->toString(format) : QStringLiteral("počátku"), before);
        } else {
            hint = QStringLiteral(
                       "Od %1 přijeli jen hosté jiného ubytování, než je zaškrtnuto "
                       "v nabídce pravého tlačítka myši.")
                       .arg(from ? from->toString(format) : QStringLiteral("počátku"));
        }
    }
    HintLabel->setText(hint);
    HintLabel->setVisible(!hint.isEmpty());
}

void TForm2::requeryHotel(int line, const QString& text) {
    // Re-reading the view would drop a row still being changed in the grid.
    postPendingEdit(true);
    closeView(*ZQuery1);
    ZQuery1->setLine(line, text);
    openView(*ZQuery1);
    setCountCaption(kCountCaption);
    showHint();
}

void TForm2::JvDatePickerEdit1Change() {
    if (typ_emailing == listtype::wellness) return;
    // The view runs with the date it shows: only a date other than the one its line 3
    // holds re-runs it, however the date was changed and however often.
    const std::optional<QDate> date = JvDatePickerEdit1->value();
    const QString condition = DateCondition(date);
    if (ZQuery1->line(HotelFilter::kDateLine) == condition) return;
    try {
        requeryHotel(HotelFilter::kDateLine, condition);
    } catch (...) {
        // The picker shows the date of line 3, which the mailing takes: a re-run that
        // failed before it rewrote the line (the row being changed could not be saved)
        // gives the picker the line's date back.
        if (ZQuery1->line(HotelFilter::kDateLine) == condition) {
            viewDate_ = date;
        } else {
            JvDatePickerEdit1->setValue(viewDate_);
        }
        throw;
    }
    viewDate_ = date;
}

void TForm2::finishDateChange() {
    // A date still being typed counts now; a failing re-run fails the caller.
    JvDatePickerEdit1->dropPendingChange();
    if (typ_emailing == listtype::hotel) JvDatePickerEdit1Change();
}

void TForm2::requeryMenuItem(QAction* item, int line, const QString& ticked) {
    const QString text = item->isChecked() ? ticked : HotelFilter::Off();
    try {
        requeryHotel(line, text);
    } catch (...) {
        // The check mark shows the line that the view and the mailing run with.
        if (ZQuery1->line(line) != text) item->setChecked(!item->isChecked());
        throw;
    }
}

void TForm2::ubytovanvhotelu1Click() {
    requeryMenuItem(ubytovanvhotelu1, HotelFilter::kRoomLine, HotelFilter::RoomCondition());
}

void TForm2::ubytovanvapartmnech1Click() {
    requeryMenuItem(ubytovanvapartmnech1, HotelFilter::kApartmentLine,
                    HotelFilter::ApartmentCondition());
}

void TForm2::ostatn1Click() {
    requeryMenuItem(ostatn1, HotelFilter::kCabinLine, HotelFilter::CabinCondition());
}

// ---------------------------------------------------------------------------------------
// Wellness list

void TForm2::BuildWellness(const PrepareWork& prepare) {
    Label2->hide();
    JvDatePickerEdit1->hide();
    runDatabaseWork(
        [&] {
            prepare();
            listbuild::FillWellness(well(), [this](const QString& step) { setStep(step); });
            setStep(QStringLiteral("načítání"));
            ZQuery2->open();
        },
        WorkShown::OnMainWindow);

    DBGrid1->setPopupMenu(nullptr);
    DataSource1->setView(ZQuery2.get(), listtype::TableOf(listtype::wellness));
    setColumns(QStringLiteral("telefon"), QStringLiteral("ubytov."), false, true);
    setCountCaption(kCountCaption);
    finishIndicator();
}

// ---------------------------------------------------------------------------------------
// Imported lists

void TForm2::BuildImported(const PrepareWork& prepare, const ImportedList& list) {
    Label2->setText(list.label);
    Label2->adjustSize();
    Label2->show();
    JvSpinEdit1->show();
    const bool importing = sezn && !sezn->isEmpty();
    bool importStarted = false;
    QString notice;
    // The addresses the list held before the import, to tell the doubled ones.
    QSet<QString> before;
    // New rows: the list confirmed before is not the list the table now holds. Taken back
    // once the import started, also when it stopped in the middle of the file with the lines
    // before the failure in a table that cannot undo them.
    const auto tableChanged = [&] {
        if (importStarted) emit recipientTableChanged(list.table, TableChange::Imported);
    };
    try {
        runDatabaseWork(
            [&] {
                prepare();
                if (importing) before = importcheck::AddressesIn(well(), list.table);
                notice = listbuild::FillImported(
                    well(), list.table, importing ? &*sezn : nullptr, [&] { importStarted = true; },
                    [this](const QString& step) { setStep(step); });
                setStep(QStringLiteral("načítání"));
                list.view->open();
            },
            WorkShown::OnMainWindow);
    } catch (...) {
        tableChanged();
        throw;
    }
    tableChanged();
    if (!notice.isEmpty() && keyNoticeShown_.insert(list.table).second) {
        ShowInfo(notice, QStringLiteral("Emailing"));
    }
    // Lines that hold no address, or an address the list held already, were imported as
    // they are: the user hears of them.
    if (importing) tellImported(*sezn, importcheck::Check(*sezn, before));

    ReplaceButton->show();
    EmptyButton->show();
    DBGrid1->setPopupMenu(nullptr);
    DataSource1->setView(list.view, list.table);
    setColumns(QStringLiteral("Odesílat"), list.title3, true, false);
    setCountCaption(list.caption);
    finishIndicator();
}

// ---------------------------------------------------------------------------------------
// Search, storno, potvrdit

void TForm2::searchTextChanged(const QString& text) {
    // A pause in typing before the grid is narrowed: longer after the first letter.
    searchTimer_.start(searchText_.isEmpty() ? kFirstSearchDelay : kNextSearchDelay);
    searchText_ = text;
}

void TForm2::postPendingEdit(bool newRows) {
    DBGrid1->finishEditing();
    if (DataSource1->editing() && (newRows || !DataSource1->inserting())) DataSource1->post();
}

void TForm2::Button1Click() {
    postPendingEdit(false);
    listbuild::Restore(well(), typ_emailing);
}

void TForm2::Button2Click() {
    // What is confirmed is what the window shows: a row typed in and not yet left, and a
    // date still being typed.
    postPendingEdit(true);
    finishDateChange();
    if (typ_emailing == listtype::hotel && !ZQuery1->isOpen()) {
        // A re-run that failed left the view closed: the list confirmed is one shown.
        openView(*ZQuery1);
        setCountCaption(kCountCaption);
    }
    runDatabaseWork(
        [&] {
            listbuild::Confirm(well(), typ_emailing,
                               [this](const QString& step) { setStep(step); });
        },
        WorkShown::InWindow);
}

void TForm2::tellImported(const QStringList& lines, const importcheck::Report& report) {
    if (const QString text = addressfile::LinesWithoutAddressText(lines); !text.isEmpty())
        ShowInfo(text, QStringLiteral("Emailing"));
    if (report.clean()) return;
    const QString name = listtype::NameOf(typ_emailing);
    const int answer =
        AskWithButtons(QStringLiteral("Emailing"), importcheck::ReportText(report, name),
                       ui::DialogKind::Information,
                       {QStringLiteral("OK"), QStringLiteral("Zobrazit")}, ui::OK | ui::Retry);
    if (answer != ui::mrRetry) return;
    if (!reportWindow_) reportWindow_ = new ImportReportWindow(this);
    reportWindow_->showLines(name, importcheck::ReportLines(report));
}

Query* TForm2::importedView() const {
    if (typ_emailing == listtype::ostatni) return ZQuery3.get();
    if (typ_emailing == listtype::ostatni2) return ZQuery4.get();
    return nullptr;
}

QString TForm2::importedCaption() const {
    return typ_emailing == listtype::ostatni2 ? QStringLiteral("Seznam adres 2 vybráno: ")
                                              : kCountCaption;
}

void TForm2::changeImportedList(const std::function<void()>& change, TableChange how) {
    Query* view = importedView();
    if (!view) return;
    postPendingEdit(true);
    const QString table = listtype::TableOf(typ_emailing);
    // The grid lets go of the view while it is read anew.
    DataSource1->setView(nullptr, table);
    bool changed = false;
    try {
        runDatabaseWork(
            [&] {
                view->close();
                change();
                changed = true;
                setStep(QStringLiteral("načítání"));
                view->open();
            },
            WorkShown::InWindow);
    } catch (...) {
        if (changed) emit recipientTableChanged(table, how);
        // The list as it is now, also after a failed change (which changed nothing).
        try {
            if (!view->isOpen()) view->open();
        } catch (...) {
            // The server is out of reach: the grid stays empty; the failure is told.
        }
        DataSource1->setView(view, table);
        setCountCaption(importedCaption());
        throw;
    }
    emit recipientTableChanged(table, how);
    DataSource1->setView(view, table);
    applyColumnWidths();
    setCountCaption(importedCaption());
}

int TForm2::importedRows() const {
    return well()
        .select(QStringLiteral("select count(*) from %1")
                    .arg(QuoteIdentifier(listtype::TableOf(typ_emailing))))
        .value(0, 0)
        .toInt();
}

void TForm2::ReplaceButtonClick() {
    if (!importedView()) return;
    const QString name = listtype::NameOf(typ_emailing);
    ui::FileRequest request;
    request.title = QStringLiteral("Soubor adres, který nahradí seznam „%1“").arg(name);
    request.filter = QStringLiteral("Soubor CSV (*.csv)");
    request.defaultSuffix = QStringLiteral("csv");
    request.parent = this;
    const std::optional<QString> path = ui::getOpenFileName(request);
    if (!path) return;
    const QStringList lines = addressfile::Load(*path);
    if (lines.isEmpty()) {
        ShowError(QStringLiteral("Prázdný soubor adres!"), QStringLiteral("Emailing"));
        return;
    }
    if (FieldCount(lines.constFirst(), u';') != 2) {
        ShowError(addressfile::WrongFormatText(lines.constFirst()), QStringLiteral("Emailing"));
        return;
    }
    const int answer = AskWithButtons(
        QStringLiteral("Emailing"),
        QStringLiteral("Nahradit adresy seznamu „%1“ (%2) řádky souboru (%3)?\nAdresy, které "
                       "seznam teď obsahuje, se smažou.")
            .arg(name)
            .arg(importedRows())
            .arg(lines.size()),
        ui::DialogKind::Confirmation, {QStringLiteral("nahradit"), QStringLiteral("zpět")},
        ui::OK | ui::Cancel);
    if (answer != ui::mrOk) return;
    const QString table = listtype::TableOf(typ_emailing);
    changeImportedList(
        [&] {
            listbuild::ReplaceImported(well(), table, lines,
                                       [this](const QString& step) { setStep(step); });
        },
        TableChange::Imported);
    tellImported(lines, importcheck::Check(lines, {}));
}

void TForm2::EmptyButtonClick() {
    if (!importedView()) return;
    const QString name = listtype::NameOf(typ_emailing);
    const int answer = AskWithButtons(
        QStringLiteral("Emailing"),
        QStringLiteral("Vyprázdnit seznam „%1“?\nVšechny jeho adresy (%2) se smažou; seznam "
                       "naplníte znovu importem souboru adres.")
            .arg(name)
            .arg(importedRows()),
        ui::DialogKind::Warning, {QStringLiteral("vyprázdnit"), QStringLiteral("zpět")},
        ui::OK | ui::Cancel);
    if (answer != ui::mrOk) return;
    const QString table = listtype::TableOf(typ_emailing);
    changeImportedList(
        [&] {
            listbuild::EmptyImported(well(), table, [this](const QString& step) { setStep(step); });
        },
        TableChange::Edited);
}

#include "moc_addresslistwindow.cpp"
