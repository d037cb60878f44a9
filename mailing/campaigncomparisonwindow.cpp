/*
 * Builds the campaign comparison dialog: a checkable list of one mailing type's campaigns beside a
 * read-only table of their figures, with an encoding box and save, print and close buttons below.
 * showType sets the type, fills the list, ticks the starting campaigns and runs compare. compare
 * reads the figures of each ticked campaign through mailing::LoadCampaignOverview, keeps them in
 * read_ by label, and hands them to mailing::CompareCampaigns. The result is kept in comparison_,
 * and the table, saveCsv and print all work from it. Any tick change reruns compare, which reads
 * typ_, so showType has to run before the list has items.
 */
#include "campaigncomparisonwindow.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTextDocument>
#include <QVBoxLayout>

#include "csvencodingbox.h"
#include "failurereport.h"
#include "listtypes.h"
#include "messages.h"
#include "uiseam.h"

namespace {

const QString kComparisonCaption = QStringLiteral("Porovnání kampaní");

}  // namespace

CampaignComparisonWindow::CampaignComparisonWindow(Connection& well, QWidget* parent)
    : QDialog(parent), well_(well) {
    setObjectName(QStringLiteral("CampaignComparison"));
    setWindowTitle(kComparisonCaption);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMaximizeButtonHint);
    resize(940, 520);
    // Copies the parent's font when there is a parent, and otherwise uses the application font.
    setFont(parent ? parent->font() : QApplication::font());

    auto* layout = new QVBoxLayout(this);
    auto* middle = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel(QStringLiteral("Kampaně k porovnání:"), this));
    campaignList = new QListWidget(this);
    campaignList->setObjectName(QStringLiteral("campaignList"));
    campaignList->setFixedWidth(260);
    left->addWidget(campaignList, 1);
    middle->addLayout(left);
    figuresTable = new QTableWidget(this);
    figuresTable->setObjectName(QStringLiteral("figuresTable"));
    figuresTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    figuresTable->setSelectionMode(QAbstractItemView::NoSelection);
    figuresTable->horizontalHeader()->setDefaultSectionSize(150);
    figuresTable->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    middle->addWidget(figuresTable, 1);
    layout->addLayout(middle, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(new QLabel(QStringLiteral("Kódování CSV:"), this));
    csvEncoding = NewCsvEncodingBox(this);
    bottom->addWidget(csvEncoding);
    saveCsvButton = new QPushButton(QStringLiteral("Uložit CSV…"), this);
    saveCsvButton->setObjectName(QStringLiteral("saveCsvButton"));
    bottom->addWidget(saveCsvButton);
    printButton = new QPushButton(QStringLiteral("Tisknout…"), this);
    printButton->setObjectName(QStringLiteral("printButton"));
    bottom->addWidget(printButton);
    bottom->addStretch(1);
    closeButton = new QPushButton(QStringLiteral("Zavřít"), this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    bottom->addWidget(closeButton);
    layout->addLayout(bottom);

    // itemChanged fires for every item change, check states included; showType builds the items
    // under a QSignalBlocker, so filling the list does not run one comparison per item.
    connect(campaignList, &QListWidget::itemChanged, this,
            [this] { Guarded([&] { compare(); }); });
    connect(saveCsvButton, &QPushButton::clicked, this, [this] { Guarded([&] { saveCsv(); }); });
    connect(printButton, &QPushButton::clicked, this, [this] { Guarded([&] { print(); }); });
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
}

void CampaignComparisonWindow::showType(const QString& typ, const QStringList& ticked) {
    typ_ = typ;
    const listtype::List* list = listtype::Find(typ);
    setWindowTitle(kComparisonCaption + (list ? QStringLiteral(" – seznam ") + list->name : QString()));
    // read_ is keyed by label alone but was loaded with the previous typ_, so a label shared by
    // two types would otherwise show the other type's figures.
    read_.clear();
    const QList<mailing::CampaignRef> campaigns = mailing::CampaignsOfType(well_, typ);
    bool anyNamed = false;
    // Only names that are campaigns of this type count. With ticked {"A", "X"}, where only A
    // exists, just A is ticked. With {"X"} or an empty list, the first two rows in the order
    // CampaignsOfType gives are ticked.
    for (const mailing::CampaignRef& c : campaigns) anyNamed |= ticked.contains(c.kampan);
    {
        // Blocks itemChanged while the list is cleared and refilled; the single compare at the end
        // covers the final ticks.
        const QSignalBlocker quiet(campaignList);
        campaignList->clear();
        for (int i = 0; i < campaigns.size(); ++i) {
            auto* item = new QListWidgetItem(campaigns[i].kampan, campaignList);
            item->setToolTip(QStringLiteral("vloženo ") + campaigns[i].vlozeno);
            // compare takes the label from UserRole, not from the shown text.
            item->setData(Qt::UserRole, campaigns[i].kampan);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            const bool on = anyNamed ? ticked.contains(campaigns[i].kampan) : i < 2;
            item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
        }
    }
    // Needed because the blocked signals ran no comparison while the ticks were set.
    compare();
}

void CampaignComparisonWindow::compare() {
    QList<mailing::CampaignOverview> overviews;
    for (int i = 0; i < campaignList->count(); ++i) {
        const QListWidgetItem* item = campaignList->item(i);
        if (item->checkState() != Qt::Checked) continue;
        const QString kampan = item->data(Qt::UserRole).toString();
        // A label already in read_ is not read again. New ones are loaded with
        // OverviewDetail::Figures and kept until the next showType.
        auto it = read_.find(kampan);
        if (it == read_.end())
            it = read_.insert(kampan, mailing::LoadCampaignOverview(
                                          well_, typ_, kampan, mailing::OverviewDetail::Figures));
        // Columns follow the list's order, not the order in which the items were ticked.
        overviews << *it;
    }
    comparison_ = mailing::CompareCampaigns(overviews);
    // clear() drops both the cells and the header labels; the counts and labels are set again
    // below from comparison_.
    figuresTable->clear();
    figuresTable->setColumnCount(int(comparison_.campaigns.size()));
    figuresTable->setRowCount(int(comparison_.rows.size()));
    figuresTable->setHorizontalHeaderLabels(comparison_.campaigns);
    QStringList captions;
    for (const auto& row : comparison_.rows) captions << row.caption;
    figuresTable->setVerticalHeaderLabels(captions);
    for (int r = 0; r < comparison_.rows.size(); ++r) {
        for (int c = 0; c < comparison_.campaigns.size(); ++c) {
            auto* cell = new QTableWidgetItem(comparison_.display(r, c));
            cell->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            figuresTable->setItem(r, c, cell);
        }
    }
    // When the comparison has no campaign column, for example with nothing ticked, there is
    // nothing to save or print.
    const bool any = !comparison_.campaigns.isEmpty();
    saveCsvButton->setEnabled(any);
    printButton->setEnabled(any);
}

void CampaignComparisonWindow::saveCsv() {
    ui::FileRequest request;
    request.title = QStringLiteral("Uložit porovnání kampaní");
    request.filter = QStringLiteral("Soubor CSV (*.csv)");
    request.defaultSuffix = QStringLiteral("csv");
    request.initialFile = QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                              .filePath(QStringLiteral("porovnání kampaní.csv"));
    request.parent = this;
    // An empty result means the user cancelled the file dialog, so nothing is written and no
    // message is shown.
    const std::optional<QString> path = ui::getSaveFileName(request);
    if (!path) return;
    // Writes comparison_ as the table last showed it, in the encoding currently chosen in the box.
    mailing::SaveComparisonCsv(*path, comparison_,
                               ChosenCsvEncoding(csvEncoding));
    ShowInfo(QStringLiteral("Porovnání kampaní uloženo do souboru ") +
                 QDir::toNativeSeparators(*path) + '.',
             QStringLiteral("Emailing"));
}

// The document lives on the stack and the request holds only its address, so it must stay alive
// until printDocument returns. The HTML title is the window title, which showType extends with the
// list's name.
void CampaignComparisonWindow::print() {
    QTextDocument document;
    document.setDefaultFont(font());
    document.setHtml(mailing::ComparisonHtml(comparison_, windowTitle()));
    ui::PrintRequest request;
    request.title = windowTitle();
    request.document = &document;
    request.parent = this;
    ui::printDocument(request);
}

#include "moc_campaigncomparisonwindow.cpp"
