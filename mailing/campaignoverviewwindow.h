#pragma once
// "Přehled kampaně": how a campaign of one mailing type went: its rows by status with
// their shares, the figures a sender watches, the unsubscribes and hard bounces that
// came after it, a chart of the messages sent over the run, and the addresses that
// were not sent with the server's reply, which "Uložit CSV…" saves; for an unfinished
// campaign, how many of its list remain. "Porovnat kampaně…" sets it beside others of the
// type. Everything comes from mailing/core; the window only shows it.
#include <QDialog>
#include <memory>
#include <optional>

#include "campaignoverview.h"

class CampaignComparisonWindow;
class Connection;
class QComboBox;
class QLabel;
class QPushButton;
class QTableView;
class QTableWidget;
class QChartView;
class QLineSeries;

class CampaignOverviewWindow : public QDialog {
    Q_OBJECT
public:
    explicit CampaignOverviewWindow(Connection& well, QWidget* parent = nullptr);
    ~CampaignOverviewWindow() override;

    // Lists the campaigns of the type and shows `kampan` (empty: the latest).
    void showCampaign(const QString& typ, const QString& kampan = {});
    const mailing::CampaignOverview& overview() const { return overview_; }

    QComboBox* campaignBox;      // the campaigns of the type, the latest first
    QTableWidget* statusTable;   // status, rows, share of all rows
    QLabel* ratesLabel;          // bounce rate, refusals, unsubscribes and bounces after
    QChartView* chartView;       // the pace of sending over the run
    QLineSeries* sentSeries;     // one point per stretch: messages a minute up to its end
                                 // (a run under a minute: the stretch's messages)
    QLabel* chartNote;           // shown instead of the chart when there are no times
    QLabel* notSentLabel;        // "Neodeslané adresy (N)"
    QTableView* notSentView;     // address, status, the server's reply
    QComboBox* csvEncoding;      // Windows-1250 or UTF-8 with a mark
    QPushButton* saveCsvButton;  // "Uložit CSV…"
    QPushButton* compareButton;  // "Porovnat kampaně…"
    QPushButton* closeButton;    // "Zavřít"

    void saveCsv();
    // The comparison of the type's campaigns, this one and the one before it ticked.
    CampaignComparisonWindow* comparisonWindow();
    void showComparison();

private:
    void load(const QString& kampan);
    void showOverview();
    QString RemainingText() const;
    Connection& well_;
    QString typ_;
    mailing::CampaignOverview overview_;
    std::optional<qlonglong> remaining_;  // of the list, for the campaign last started
    CampaignComparisonWindow* comparison_ = nullptr;
    class NotSentModel;
    NotSentModel* model_;
};
