/*
 * Implements the campaign label dialog: a grid of one mailing type's campaigns read by a query
 * made on first use, a line edit for the label, and "pokračovat" and "storno" buttons. pick clears
 * the edit and calls showModal. showModal centres the dialog, runs FormShow to filter the query by
 * typ, open it, fill the grid and select the last row, then runs exec and closes the query in
 * FormClose. Picking a row by click, arrow keys or double-click copies its nazev into Edit1 and
 * its time stamp into vlozeno. selectingItself_ keeps the rows the dialog selects itself from
 * counting as picks, and a context menu opens the row's campaign overview.
 */
#include "campaignlabeldialog.h"

#include <QDateTime>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QScopedValueRollback>

#include "campaignoverviewwindow.h"
#include "failure.h"
#include "failurereport.h"
#include "sendsequence.h"
#include "uiseam.h"

namespace {
// Grid columns: query column, width.
struct GridColumn {
    // Serves both as the header text and as the result column name that fillGrid looks up.
    const char16_t* name;
    int width;
};
// Widths in pixels, applied by setColumnWidth in the constructor.
constexpr GridColumn kColumns[] = {{u"označení", 150}, {u"typ", 100}, {u"vloženo", 108}};

}  // namespace

TForm3::TForm3(Connection& well, QWidget* parent) : QDialog(parent), well_(well) {
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("Označení kampaně"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(402, 326);
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(8);
    setFont(f);

    DBGrid1 = new QTableWidget(this);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->setGeometry(0, 0, 402, 233);
    DBGrid1->setColumnCount(int(std::size(kColumns)));
    QStringList titles;
    for (const auto& c : kColumns) titles << QString::fromUtf16(c.name);
    DBGrid1->setHorizontalHeaderLabels(titles);
    for (int i = 0; i < int(std::size(kColumns)); ++i)
        DBGrid1->setColumnWidth(i, kColumns[i].width);
    DBGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    DBGrid1->horizontalHeader()->setStretchLastSection(false);
    // The row indicator: a narrow column without numbers.
    DBGrid1->verticalHeader()->setVisible(true);
    // The labels are set empty in fillGrid, so this column only marks the current row.
    DBGrid1->verticalHeader()->setFixedWidth(12);
    DBGrid1->setTextElideMode(Qt::ElideNone);
    DBGrid1->setWordWrap(false);
    DBGrid1->verticalHeader()->setDefaultSectionSize(18);
    DBGrid1->setShowGrid(true);
    DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    {
        // The selected row stays visible when the grid has no focus.
        QPalette p = DBGrid1->palette();
        p.setColor(QPalette::Inactive, QPalette::Highlight,
                   p.color(QPalette::Active, QPalette::Highlight));
        p.setColor(QPalette::Inactive, QPalette::HighlightedText,
                   p.color(QPalette::Active, QPalette::HighlightedText));
        DBGrid1->setPalette(p);
    }
    connect(DBGrid1, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex&) { Guarded([&] { DBGrid1DblClick(); }); });
    // A row the user picks by a click or with the arrow keys is taken at once, as a
    // double-click takes it: "pokračovat" then resumes that campaign instead of finding an
    // empty label. The row the dialog selects itself when it opens is not a pick.
    connect(DBGrid1, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        // A click on the empty area below the rows gives an invalid index and picks nothing.
        if (index.isValid()) Guarded([&] { DBGrid1DblClick(); });
    });
    connect(DBGrid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current, const QModelIndex&) {
                // Arrow-key moves reach here while the grid has focus. selectRow in FormShow and
                // in the context menu runs with selectingItself_ set, so it is skipped.
                if (selectingItself_ || !current.isValid() || !DBGrid1->hasFocus()) return;
                Guarded([&] { DBGrid1DblClick(); });
            });

    overviewAction = new QAction(QStringLiteral("Přehled kampaně…"), this);
    connect(overviewAction, &QAction::triggered, this,
            [this] { Guarded([&] { showOverview(); }); });
    DBGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(DBGrid1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const int row = DBGrid1->rowAt(pos.y());
        // rowAt gives -1 below the last row, and rows past the query's records have no campaign
        // behind them.
        if (row < 0 || row >= query().recordCount()) return;
        {
            // The overview's row is shown, not picked.
            const QScopedValueRollback<bool> itself(selectingItself_, true);
            // Makes the row under the mouse current, since showOverview reads currentRow. The flag
            // keeps Edit1 and vlozeno unchanged.
            DBGrid1->selectRow(row);
        }
        auto* menu = new QMenu(this);
        // popup does not block, so the menu deletes itself when it closes. The action belongs to
        // the dialog and outlives each menu.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addAction(overviewAction);
        menu->popup(DBGrid1->viewport()->mapToGlobal(pos));
    });

    Label1 = new QLabel(QStringLiteral("Název kampaně"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(8, 252, 90, 16);

    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(104, 249, 290, 21);

    Button1 = new QPushButton(QStringLiteral("pokračovat"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(232, 288, 75, 25);
    Button2 = new QPushButton(QStringLiteral("storno"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(319, 288, 75, 25);
    // Neither button is the default or the cancel button: Enter and Esc do nothing.
    for (QPushButton* b : {Button1, Button2}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    // Since reject is overridden to give mrCancel too, showModal only ever yields ui::mrOk or
    // ui::mrCancel.
    connect(Button1, &QPushButton::clicked, this, [this] { done(ui::mrOk); });
    connect(Button2, &QPushButton::clicked, this, [this] { done(ui::mrCancel); });

    setTabOrder(DBGrid1, Edit1);
    setTabOrder(Edit1, Button1);
    setTabOrder(Button1, Button2);
}

TForm3::~TForm3() = default;

std::optional<TForm3::Picked> TForm3::pick(const QString& mailingType) {
    // Must be set before showModal, because FormShow builds its filter from typ.
    typ = mailingType;
    Edit1->clear();
    if (showModal() == ui::mrCancel) return std::nullopt;
    // vlozeno stays empty unless a row was picked, because FormShow clears it; Edit1 holds either
    // the typed or the picked label.
    return Picked{Edit1->text(), vlozeno};
}

Query& TForm3::query() {
    if (!ZQuery1) {
        ZQuery1 = std::make_unique<Query>(well_);
        ZQuery1->setSql(mailing::CampaignListStatement());
    }
    return *ZQuery1;
}

int TForm3::showModal() {
    // Centred on the main window, its parent.
    if (QWidget* main = parentWidget(); main && main->isVisible()) {
        // Example: a main window frame centred at (500, 400) and this 402×326 dialog give a
        // top-left of (299, 237).
        move(main->frameGeometry().center() - QPoint(width() / 2, height() / 2));
    }
    Guarded([&] { FormShow(); });
    const int result = exec();
    Guarded([&] { FormClose(); });
    return result;
}

void TForm3::FormShow() {
    vlozeno.clear();
    // The flag stays set for the whole of FormShow, so the fills and the final selectRow pick
    // nothing; the rollback restores it on return.
    const QScopedValueRollback<bool> itself(selectingItself_, true);
    Query& q = query();
    q.close();
    // The type goes in through Connection::quote rather than raw into the statement text.
    q.setLine(2, QStringLiteral("where typ = ") + Connection::quote(typ));
    fillGrid();  // empty while the list is not open
    q.open();
    fillGrid();
    // Selects the last record's row without picking it, thanks to the flag set above.
    if (q.recordCount() > 0) DBGrid1->selectRow(q.recordCount() - 1);
}

void TForm3::fillGrid() {
    DBGrid1->clearContents();
    const Query& q = query();
    // Columns are found by name only when there are rows. A name the result lacks gives -1, and
    // that grid column is left blank.
    const int rows = q.recordCount();
    DBGrid1->setRowCount(rows);
    DBGrid1->setVerticalHeaderLabels(QStringList(rows, QString()));
    for (int c = 0; c < int(std::size(kColumns)); ++c) {
        const int column =
            rows > 0 ? q.result().columnIndex(QString::fromUtf16(kColumns[c].name)) : -1;
        for (int r = 0; r < rows; ++r) {
            const QString text = column >= 0 ? q.result().value(r, column) : QString();
            DBGrid1->setItem(r, c, new QTableWidgetItem(text));
        }
    }
}

void TForm3::DBGrid1DblClick() {
    const Query& q = query();
    if (q.recordCount() == 0) return;
    // Without a current row the first record is taken.
    const int row = DBGrid1->currentRow() >= 0 ? DBGrid1->currentRow() : 0;
    Edit1->setText(q.fieldByName(row, QStringLiteral("nazev")));
    // The time stamp is kept in the form mailing::StoredTimestamp returns; pick passes it on as
    // Picked::vlozeno.
    vlozeno = mailing::StoredTimestamp(q.fieldByName(row, QStringLiteral("vlozeno")));
}

CampaignOverviewWindow* TForm3::overviewWindow() {
    // Created once with this dialog as parent and reused on each later use.
    if (!overview_) overview_ = new CampaignOverviewWindow(well_, this);
    return overview_;
}

void TForm3::showOverview() {
    const Query& q = query();
    const int row = DBGrid1->currentRow();
    // Does nothing when no row is current or the row lies past the records.
    if (row < 0 || row >= q.recordCount()) return;
    CampaignOverviewWindow* w = overviewWindow();
    w->showCampaign(typ, q.fieldByName(row, QStringLiteral("nazev")));
    w->exec();
}

void TForm3::FormClose() {
    // Does nothing if the query was never made.
    if (ZQuery1) ZQuery1->close();
}

void TForm3::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
        case Qt::Key_Escape:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Accepting the event keeps QDialog from rejecting on Esc or pressing a default button
            // on Enter.
            e->accept();
            return;
        default:
            QDialog::keyPressEvent(e);
    }
}

// Only the close box gets here (Esc is taken above): it gives Cancel.
void TForm3::reject() {
    // Gives mrCancel, so pick returns std::nullopt just as it does for "storno".
    done(ui::mrCancel);
}

#include "moc_campaignlabeldialog.cpp"
