#pragma once
// The campaign label dialog: lists the campaigns recorded for one mailing type in the
// sent log, so that the user can pick one (to resume it under the same label and
// time stamp) or type a new label.
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <memory>
#include <optional>

#include "database.h"

class CampaignOverviewWindow;
class QAction;

class TForm3 : public QDialog {
    Q_OBJECT
public:
    // The dialog lists the campaigns recorded in the given connection's database.
    explicit TForm3(Connection& well, QWidget* parent = nullptr);
    ~TForm3() override;

    QString typ;            // MailingType whose campaigns are listed
    QString vlozeno;        // time stamp of the campaign picked (click, keys, double-click)
    QTableWidget* DBGrid1;  // the rows of ZQuery1: "označení", "typ", "vloženo"
    QLabel* Label1;
    QLineEdit* Edit1;
    QPushButton* Button1;            // "pokračovat"
    QPushButton* Button2;            // "storno"
    std::unique_ptr<Query> ZQuery1;  // the campaign list
    // The grid's context menu: "Přehled kampaně…" of the row under the mouse (the
    // double-click stays the pick of a campaign).
    QAction* overviewAction;
    // "Přehled kampaně", made at its first use.
    CampaignOverviewWindow* overviewWindow();
    // Shows the overview of the current row's campaign.
    void showOverview();

    // Runs the show handling, then shows the dialog modally; closes the list when the
    // dialog closes. Gives ui::mrOk or ui::mrCancel.
    int showModal();

    void FormShow();
    void DBGrid1DblClick();
    void FormClose();

    // The label dialog for a mailing type, empty: the label typed or picked and the
    // picked campaign's time stamp (empty when none was picked); nothing on "storno".
    struct Picked {
        QString nazev;
        QString vlozeno;
    };
    std::optional<Picked> pick(const QString& mailingType);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void reject() override;

private:
    Connection& well_;
    CampaignOverviewWindow* overview_ = nullptr;
    bool selectingItself_ = false;  // the dialog moves the current row, not the user
    Query& query();
    void fillGrid();
};
