#pragma once
// "Porovnání kampaní": the figures of several campaigns of one mailing type side by side
// (the rows by status, the rates, the unsubscribes and bounces that came after each), for
// the campaigns the user ticks; "Uložit CSV…" saves the table and "Tisknout…" prints it.
// Opened from "Přehled kampaně".
#include <QDialog>
#include <QHash>

#include "campaignoverview.h"

class Connection;
class QComboBox;
class QListWidget;
class QPushButton;
class QTableWidget;

class CampaignComparisonWindow : public QDialog {
    Q_OBJECT
public:
    explicit CampaignComparisonWindow(Connection& well, QWidget* parent = nullptr);

    // Lists the campaigns of the type, the latest first, and compares those named in
    // `ticked` (the latest two when none of them is there).
    void showType(const QString& typ, const QStringList& ticked = {});
    const mailing::CampaignComparison& comparison() const { return comparison_; }

    QListWidget* campaignList;    // the campaigns of the type, each with its tick
    QTableWidget* figuresTable;   // a row per figure, a column per ticked campaign
    QComboBox* csvEncoding;       // Windows-1250 or UTF-8 with a mark
    QPushButton* saveCsvButton;   // "Uložit CSV…"
    QPushButton* printButton;     // "Tisknout…"
    QPushButton* closeButton;     // "Zavřít"

    void saveCsv();
    void print();

private:
    void compare();
    Connection& well_;
    QString typ_;
    // The figures of the campaigns read so far, by label: ticking one again reads nothing.
    QHash<QString, mailing::CampaignOverview> read_;
    mailing::CampaignComparison comparison_;
};
