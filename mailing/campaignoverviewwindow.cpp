/*
 * Builds the campaign overview dialog: a campaign chooser, address counts by status with a total,
 * a rich-text block of rates, a chart of sent messages over time, and a table of unsent addresses
 * with the server's replies. showCampaign fills the chooser with one type's campaigns and loads
 * the named one. load reads overview_ and remaining_, and showOverview redraws every part from
 * those two. The unsent table's model points into overview_.notSent instead of holding rows of its
 * own. Saving CSV and opening the comparison both work from the campaign loaded last.
 */
#include "campaignoverviewwindow.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTimeAxis>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <QValueAxis>

#include "campaigncomparisonwindow.h"
#include "csvencodingbox.h"
#include "failurereport.h"
#include "messages.h"
#include "uiseam.h"

namespace {

const QString kOverviewBoxTitle = QStringLiteral("Emailing");

// Czech locale with one decimal and a comma: 12.345 becomes "12,3 %".
QString Percent(double value) {
    return QLocale(QLocale::Czech).toString(value, 'f', 1) + QStringLiteral(" %");
}

// Whole counts with the Czech locale's digit grouping.
QString Number(qlonglong value) {
    return QLocale(QLocale::Czech).toString(value);
}

// How long one stretch of the chart is, in words.
QString StretchText(int seconds) {
    // Uses the largest unit that divides evenly: 7200 gives "2 h", 120 gives "2 min", 90 gives "90
    // s"; 0 divides by every unit and gives "0 d".
    if (seconds % 86400 == 0) return QString::number(seconds / 86400) + QStringLiteral(" d");
    if (seconds % 3600 == 0) return QString::number(seconds / 3600) + QStringLiteral(" h");
    if (seconds % 60 == 0) return QString::number(seconds / 60) + QStringLiteral(" min");
    return QString::number(seconds) + QStringLiteral(" s");
}

// What the chart shows for each stretch. A run of a minute or more: messages a minute,
// counted over the minute up to the stretch's end (the stretch itself where it is longer),
// so that a steady pace draws as a level line (30 a minute sent every 2 s fell into stretches
// of 5 s as 2, 3, 2, 3: a zigzag). A shorter run: the messages of each stretch.
struct ChartValues {
    bool perMinute = false;
    QList<double> values;
};
ChartValues ChartValuesOf(const mailing::CampaignOverview& o) {
    ChartValues c;
    const int b = o.bucketSeconds;
    const qsizetype n = o.buckets.size();
    // Per-minute values need the whole run, stretches times stretch length, to be at least 60 s.
    // Ten stretches of 5 s (50 s) show raw counts, and twelve (60 s) switch to per minute.
    c.perMinute = n > 0 && b > 0 && qint64(n) * b >= 60;
    for (qsizetype i = 0; i < n; ++i) {
        if (!c.perMinute) {
            c.values.append(double(o.buckets[i].sent));
            continue;
        }
        // With b = 5, i = 0 covers 5 s, so bucket 0 times 12. From i = 11 on it covers 60 s, so
        // the last 12 buckets are summed and times 1. With b = 120 each value is that bucket's
        // count times 0.5.
        const qint64 window = qMax(60, b);
        const qint64 covered = qMin<qint64>(window, qint64(i + 1) * b);
        qlonglong sum = 0;
        for (qsizetype j = i; j >= 0 && qint64(i - j + 1) * b <= covered; --j)
            sum += o.buckets[j].sent;
        c.values.append(double(sum) * 60.0 / double(covered));
    }
    return c;
}

// Which of a Czech noun's three forms goes with a count: 0 for one ("1 adresa"), 1 for
// two to four ("3 adresy"), 2 for the others ("5 adres", "12 adres").
int CountForm(qlonglong n) {
    // Examples: 1 gives 0, 3 and 22 give 1, and 0, 5, 11, 12, 21 and 112 give 2, because 12 to 14
    // end in 2 to 4 but take the third form.
    if (n == 1) return 0;
    const qlonglong last = n % 10;
    const qlonglong lastTwo = n % 100;
    return last >= 2 && last <= 4 && !(lastTwo >= 12 && lastTwo <= 14) ? 1 : 2;
}

}  // namespace

// The addresses not sent, as the table shows them.
class CampaignOverviewWindow::NotSentModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;
    // Keeps only the list's address, so the list must outlive the model's use of it. The reset
    // makes the view reread every row.
    void setRows(const QList<mailing::NotSentRow>* rows) {
        beginResetModel();
        rows_ = rows;
        endResetModel();
    }
    int rowCount(const QModelIndex& parent = {}) const override {
        // A flat table: a valid parent has no children, and without a list there are no rows.
        return parent.isValid() || !rows_ ? 0 : int(rows_->size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : 3;
    }
    QVariant data(const QModelIndex& index, int role) const override {
        // The tooltip gives the same text as the cell, so a long server reply cut off by the
        // column can still be read.
        if (!index.isValid() || !rows_ || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
            return {};
        const mailing::NotSentRow& r = rows_->at(index.row());
        switch (index.column()) {
            case 0:
                return r.email;
            case 1:
                return mailing::StatusCaption(r.stav);
            default:
                return r.poznamka;
        }
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override {
        if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
        static const QStringList titles{QStringLiteral("e-mail"), QStringLiteral("stav"),
                                        QStringLiteral("odpověď serveru")};
        // value() gives an empty string for a section past the three titles.
        return titles.value(section);
    }

private:
    const QList<mailing::NotSentRow>* rows_ = nullptr;
};

CampaignOverviewWindow::CampaignOverviewWindow(Connection& well, QWidget* parent)
    : QDialog(parent), well_(well) {
    setObjectName(QStringLiteral("CampaignOverview"));
    setWindowTitle(QStringLiteral("Přehled kampaně"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMaximizeButtonHint);
    resize(860, 720);
    // The program's own type face and size, wherever the window is opened from (a window
    // takes its parent's font otherwise: the label dialog's small Tahoma, the mailing
    // dialog's larger one).
    QFont own = QApplication::font();
    // Setting the family and size again marks them as set on this font. When setFont resolves it
    // against the parent's font, those values are kept instead of being taken from the parent.
    own.setFamilies(own.families().isEmpty() ? QStringList{own.family()} : own.families());
    if (own.pixelSize() > 0) {
        own.setPixelSize(own.pixelSize());
    } else {
        own.setPointSizeF(own.pointSizeF());
    }
    setFont(own);

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Kampaň:"), this));
    campaignBox = new QComboBox(this);
    campaignBox->setObjectName(QStringLiteral("campaignBox"));
    campaignBox->setMinimumWidth(360);
    top->addWidget(campaignBox, 1);
    layout->addLayout(top);

    auto* figures = new QHBoxLayout;
    statusTable = new QTableWidget(0, 3, this);
    statusTable->setObjectName(QStringLiteral("statusTable"));
    statusTable->setHorizontalHeaderLabels(
        {QStringLiteral("stav"), QStringLiteral("adres"), QStringLiteral("podíl")});
    statusTable->verticalHeader()->hide();
    statusTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    statusTable->setSelectionMode(QAbstractItemView::NoSelection);
    statusTable->setFocusPolicy(Qt::NoFocus);
    statusTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    statusTable->setFixedWidth(400);
    figures->addWidget(statusTable);
    ratesLabel = new QLabel(this);
    ratesLabel->setObjectName(QStringLiteral("ratesLabel"));
    ratesLabel->setTextFormat(Qt::RichText);
    ratesLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ratesLabel->setWordWrap(true);
    figures->addWidget(ratesLabel, 1);
    layout->addLayout(figures);

    // One series with one time axis and one value axis. showOverview finds the axes again by
    // orientation, taking the first of each.
    auto* chart = new QChart;
    chart->legend()->hide();
    chart->setMargins(QMargins(4, 4, 4, 4));
    sentSeries = new QLineSeries;
    sentSeries->setPointsVisible(true);
    chart->addSeries(sentSeries);
    auto* timeAxis = new QDateTimeAxis;
    chart->addAxis(timeAxis, Qt::AlignBottom);
    sentSeries->attachAxis(timeAxis);
    auto* countAxis = new QValueAxis;
    countAxis->setLabelFormat(QStringLiteral("%d"));
    chart->addAxis(countAxis, Qt::AlignLeft);
    sentSeries->attachAxis(countAxis);
    chartView = new QChartView(chart, this);
    chartView->setObjectName(QStringLiteral("chartView"));
    chartView->setRenderHint(QPainter::Antialiasing);
    chartView->setMinimumHeight(220);
    layout->addWidget(chartView, 2);
    chartNote = new QLabel(this);
    chartNote->setObjectName(QStringLiteral("chartNote"));
    chartNote->setWordWrap(true);
    chartNote->hide();
    layout->addWidget(chartNote);

    notSentLabel = new QLabel(this);
    notSentLabel->setObjectName(QStringLiteral("notSentLabel"));
    layout->addWidget(notSentLabel);
    notSentView = new QTableView(this);
    notSentView->setObjectName(QStringLiteral("notSentView"));
    // The model is a child of the dialog, and the view uses it for the dialog's whole life.
    model_ = new NotSentModel(this);
    notSentView->setModel(model_);
    notSentView->verticalHeader()->hide();
    notSentView->verticalHeader()->setDefaultSectionSize(20);
    notSentView->setSelectionBehavior(QAbstractItemView::SelectRows);
    notSentView->horizontalHeader()->setStretchLastSection(true);
    notSentView->setColumnWidth(0, 260);
    notSentView->setColumnWidth(1, 190);
    layout->addWidget(notSentView, 2);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(new QLabel(QStringLiteral("Kódování CSV:"), this));
    csvEncoding = NewCsvEncodingBox(this);
    bottom->addWidget(csvEncoding);
    saveCsvButton = new QPushButton(QStringLiteral("Uložit CSV…"), this);
    saveCsvButton->setObjectName(QStringLiteral("saveCsvButton"));
    bottom->addWidget(saveCsvButton);
    bottom->addStretch(1);
    compareButton = new QPushButton(QStringLiteral("Porovnat kampaně…"), this);
    compareButton->setObjectName(QStringLiteral("compareButton"));
    bottom->addWidget(compareButton);
    closeButton = new QPushButton(QStringLiteral("Zavřít"), this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    bottom->addWidget(closeButton);
    layout->addLayout(bottom);

    // activated fires only on a user's choice, not on setCurrentIndex, so showCampaign loads its
    // campaign once itself.
    connect(campaignBox, &QComboBox::activated, this,
            [this](int index) { Guarded([&] { load(campaignBox->itemData(index).toString()); }); });
    connect(saveCsvButton, &QPushButton::clicked, this, [this] { Guarded([&] { saveCsv(); }); });
    connect(compareButton, &QPushButton::clicked, this,
            [this] { Guarded([&] { showComparison(); }); });
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
}

CampaignOverviewWindow::~CampaignOverviewWindow() = default;

void CampaignOverviewWindow::showCampaign(const QString& typ, const QString& kampan) {
    typ_ = typ;
    campaignBox->clear();
    // Clearing and redrawing before the list is read leaves an empty overview, not the previous
    // campaign's, when the type has no campaigns.
    overview_ = {};
    remaining_.reset();
    showOverview();
    const QList<mailing::CampaignRef> campaigns = mailing::CampaignsOfType(well_, typ);
    // Falls back to the first campaign when the named one is not among them; -1 means there is
    // none to load.
    int current = campaigns.isEmpty() ? -1 : 0;
    for (int i = 0; i < campaigns.size(); ++i) {
        campaignBox->addItem(
            campaigns[i].kampan + QStringLiteral("   (vloženo ") + campaigns[i].vlozeno + ')',
            campaigns[i].kampan);
        if (campaigns[i].kampan == kampan) current = i;
    }
    // A comparison needs at least two campaigns of the type.
    compareButton->setEnabled(campaigns.size() > 1);
    if (current < 0) return;
    campaignBox->setCurrentIndex(current);
    load(campaigns[current].kampan);
}

void CampaignOverviewWindow::load(const QString& kampan) {
    overview_ = mailing::LoadCampaignOverview(well_, typ_, kampan);
    remaining_ = mailing::RemainingOfCampaign(well_, typ_, kampan);
    showOverview();
}

// An unfinished campaign: how many addresses of its list it has not reached.
QString CampaignOverviewWindow::RemainingText() const {
    // Nothing is shown when no count was read or nothing is left.
    if (!remaining_ || *remaining_ <= 0) return {};
    const qlonglong n = *remaining_;
    // Example: 3 left gives "zbývá odeslat 3 adresy seznamu", and 5 gives "5 adres".
    const int form = CountForm(n);
    return QStringLiteral("<p><b>Kampaň není dokončená: zbývá odeslat ") + Number(n) +
           QStringList{QStringLiteral(" adresu"), QStringLiteral(" adresy"),
                       QStringLiteral(" adres")}[form] +
           QStringLiteral(" seznamu.</b> Rozeslání ji dokončí, když zvolíte stejné označení "
                          "kampaně.</p>");
}

void CampaignOverviewWindow::showOverview() {
    const mailing::CampaignOverview& o = overview_;
    const QStringList statuses = mailing::OverviewStatuses();
    // One row per status from OverviewStatuses, plus the "celkem" row at the end.
    statusTable->setRowCount(int(statuses.size()) + 1);
    const qlonglong total = o.total();
    const auto setRow = [this](int row, const QString& caption, qlonglong n, const QString& share) {
        statusTable->setItem(row, 0, new QTableWidgetItem(caption));
        auto* count = new QTableWidgetItem(Number(n));
        count->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        statusTable->setItem(row, 1, count);
        auto* percent = new QTableWidgetItem(share);
        percent->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        statusTable->setItem(row, 2, percent);
    };
    for (int i = 0; i < statuses.size(); ++i) {
        const qlonglong n = o.count(statuses[i]);
        setRow(i, mailing::StatusCaption(statuses[i]), n,
               Percent(mailing::CampaignOverview::percent(n, total)));
    }
    setRow(int(statuses.size()), QStringLiteral("celkem"), total, QString());
    statusTable->resizeRowsToContents();
    // The fixed height is the header, both frame edges and every row, so all statuses show without
    // a scroll bar.
    int height = statusTable->horizontalHeader()->height() + 2 * statusTable->frameWidth();
    for (int r = 0; r < statusTable->rowCount(); ++r) height += statusTable->rowHeight(r);
    statusTable->setFixedHeight(height);

    // The multi-argument arg fills %1 to %6 in one pass, so text inside an argument, such as
    // RemainingText's HTML, is not scanned for placeholders.
    ratesLabel->setText(
        QStringLiteral(
            "<table cellspacing=4>"
            "<tr><td>Míra nedoručení (odmítnuté a vrácené z odeslaných):</td>"
            "<td align=right><b>%1</b></td></tr>"
            "<tr><td>Odmítnuto serverem příjemce:</td><td align=right><b>%2</b></td></tr>"
            "<tr><td>Odhlásili se po kampani:</td><td align=right><b>%3</b></td></tr>"
            "<tr><td>Trvale nedoručitelné po kampani:</td>"
            "<td align=right><b>%4</b></td></tr>"
            "</table><p>Kampaň vložena %5; odeslané zprávy se počítají s vrácenými, "
            "odhlášení z doručených.</p>%6")
            .arg(Percent(o.bounceRate()), Percent(o.refusalRate()),
                 Number(o.unsubscribedAfter) + QStringLiteral(" (") + Percent(o.unsubscribeRate()) +
                     ')',
                 Number(o.hardBouncesAfter),
                 o.vlozeno.isEmpty() ? QStringLiteral("–") : o.vlozeno, RemainingText()));

    // The chart: the stretches' starts as the local times they are.
    const ChartValues values = ChartValuesOf(o);
    QList<QPointF> points;
    double most = 0;
    for (int i = 0; i < o.buckets.size(); ++i) {
        const QDateTime local(o.buckets[i].start.date(), o.buckets[i].start.time());
        points.append(QPointF(double(local.toMSecsSinceEpoch()), values.values[i]));
        most = qMax(most, values.values[i]);
    }
    sentSeries->replace(points);
    QChart* chart = chartView->chart();
    // Both axes exist from the constructor. showOverview only changes them and never replaces
    // them.
    auto* timeAxis = qobject_cast<QDateTimeAxis*>(chart->axes(Qt::Horizontal).value(0));
    auto* countAxis = qobject_cast<QValueAxis*>(chart->axes(Qt::Vertical).value(0));
    // A campaign without times shows no axes, not those of the campaign shown before.
    timeAxis->setVisible(!points.isEmpty());
    countAxis->setVisible(!points.isEmpty());
    if (!points.isEmpty()) {
        const qint64 span = o.buckets.first().start.secsTo(o.buckets.last().start);
        // Buckets spanning a day or more show the date. Stretches under a minute show seconds, and
        // the others show hours and minutes.
        timeAxis->setFormat(span >= 86400          ? QStringLiteral("d.M. HH:mm")
                            : o.bucketSeconds < 60 ? QStringLiteral("HH:mm:ss")
                                                   : QStringLiteral("HH:mm"));
        // Half a stretch on each side, at least 0.5 s, keeps the first and last points off the
        // plot's edges. Stretches of 5 s give 2500 ms.
        const double pad = qMax<double>(1000.0 * o.bucketSeconds / 2, 500.0);
        timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(qint64(points.first().x() - pad)),
                           QDateTime::fromMSecsSinceEpoch(qint64(points.last().x() + pad)));
        // One tick per point, but never fewer than 2 or more than 7.
        timeAxis->setTickCount(qBound(2, int(points.size()), 7));
        // Whole numbers on the axis, each once: a step of 1, 2, 5, 10, 20, 50…
        const double top = qMax(1.0, std::ceil(most));
        double step = 1;
        for (double unit = 1;; unit *= 10) {
            const double steps[] = {unit, 2 * unit, 5 * unit};
            const auto fits = std::find_if(std::begin(steps), std::end(steps),
                                           [top](double s) { return top / s <= 6; });
            if (fits != std::end(steps)) {
                step = *fits;
                break;
            }
        }
        countAxis->setTickType(QValueAxis::TicksDynamic);
        countAxis->setTickAnchor(0);
        countAxis->setTickInterval(step);
        countAxis->setRange(0, std::ceil(top * 1.1 / step) * step);
        countAxis->setTitleText(values.perMinute ? QStringLiteral("zpráv za minutu")
                                                 : QStringLiteral("odesláno za ") +
                                                       StretchText(o.bucketSeconds));
    }
    chart->setTitle(points.isEmpty() ? QString()
                                     : QStringLiteral("Odeslané zprávy v průběhu kampaně"));
    // The note appears only for a loaded campaign that has no points. Its text depends on whether
    // any message was accepted.
    const bool noTimes = !o.kampan.isEmpty() && points.isEmpty();
    chartNote->setText(
        o.accepted() > 0
            ? QStringLiteral("Kampaň byla rozeslána dřív, než program zapisoval čas odeslání "
                             "každé zprávy: průběh v čase nelze ukázat.")
            : QStringLiteral("Kampaň nemá žádnou odeslanou zprávu."));
    chartNote->setVisible(noTimes);

    // The address of overview_.notSent stays the same when load reassigns overview_, so this reset
    // is what makes the view show the new rows.
    model_->setRows(&overview_.notSent);
    notSentLabel->setText(QStringLiteral("Neodeslané adresy (") + Number(o.notSent.size()) +
                          QStringLiteral("), s odpovědí serveru:"));
    // Saving is offered only when there are unsent addresses.
    saveCsvButton->setEnabled(!o.notSent.isEmpty());
}

void CampaignOverviewWindow::saveCsv() {
    ui::FileRequest request;
    request.title = QStringLiteral("Uložit neodeslané adresy");
    request.filter = QStringLiteral("Soubor CSV (*.csv)");
    request.defaultSuffix = QStringLiteral("csv");
    QString name = overview_.kampan;
    // Characters Windows forbids in file names become "_": a label "jaro/B" suggests "neodeslane -
    // jaro_B.csv".
    name.replace(QRegularExpression(QStringLiteral("[\\\\/:*?\"<>|]")), QStringLiteral("_"));
    request.initialFile =
        QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
            .filePath(QStringLiteral("neodeslane - ") + name + QStringLiteral(".csv"));
    request.parent = this;
    const std::optional<QString> path = ui::getSaveFileName(request);
    if (!path) return;
    mailing::SaveNotSentCsv(*path, overview_.notSent,
                            ChosenCsvEncoding(csvEncoding));
    const qlonglong n = overview_.notSent.size();
    const int form = CountForm(n);
    // The verb and noun agree with the count: 1 gives "Uložena 1 adresa", 3 gives "Uloženy 3
    // adresy", and 5 gives "Uloženo 5 adres".
    const QString saved = QStringList{QStringLiteral("Uložena "), QStringLiteral("Uloženy "),
                                      QStringLiteral("Uloženo ")}[form] +
                          Number(n) +
                          QStringList{QStringLiteral(" adresa"), QStringLiteral(" adresy"),
                                      QStringLiteral(" adres")}[form];
    ShowInfo(saved + QStringLiteral(" do souboru ") +
                 QDir::toNativeSeparators(*path) + '.',
             kOverviewBoxTitle);
}

CampaignComparisonWindow* CampaignOverviewWindow::comparisonWindow() {
    // Created once with this dialog as parent and reused, so its cache of read figures survives
    // between openings.
    if (!comparison_) comparison_ = new CampaignComparisonWindow(well_, this);
    return comparison_;
}

void CampaignOverviewWindow::showComparison() {
    // Names the loaded campaign and the next one in the chooser. For the last entry only the
    // loaded one is named, and if no name matches, showType falls back to the first two.
    QStringList ticked{overview_.kampan};
    const int next = campaignBox->currentIndex() + 1;
    if (next < campaignBox->count()) ticked << campaignBox->itemData(next).toString();
    CampaignComparisonWindow* w = comparisonWindow();
    w->showType(typ_, ticked);
    // Runs modally on top of the overview until it is closed.
    w->exec();
}

#include "moc_campaignoverviewwindow.cpp"
