#pragma once
// The address list window: review, narrow and correct one recipient list. Each show
// builds the list of its ListType (hotel, wellness, ostatni, ostatni2) and binds the
// grid to the view of that list.
#include <QAction>
#include <QDate>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "database.h"
#include "datepickeredit.h"
#include "dbgrid.h"
#include "formstorage.h"
#include "recipientmodel.h"

class ActivityIndicator;

class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);
    ~TForm2() override;

    QString typ_emailing;  // ListType of the current show

    std::unique_ptr<Query> ZQuery1;  // hotel filter view (thirteen lines)
    RecipientModel* DataSource1;     // the grid's view of the current show
    DbGrid* DBGrid1;
    QMenu* PopupMenu1;
    QAction* ubytovanvhotelu1;
    QAction* ubytovanvapartmnech1;
    QAction* ostatn1;
    std::unique_ptr<Query> ZQuery2;  // wellness view
    QWidget* Panel1;
    QPushButton* Button1;      // "storno"
    QPushButton* Button2;      // "potvrdit"
    QLineEdit* JvDBFindEdit1;  // e-mail search
    QLabel* Label1;
    QLabel* Label2;
    DatePickerEdit* JvDatePickerEdit1;
    std::unique_ptr<FormStorage> FormStorage1;
    std::unique_ptr<Query> ZQuery3;  // first imported list
    QSpinBox* JvSpinEdit1;           // group field of the imported lists, 0 to 5
    std::unique_ptr<Query> ZQuery4;  // second imported list

    // Restores the remembered values, runs FormShow, then shows the window modally.
    // Gives the modal result (ui::mrOk or ui::mrCancel).
    int showModal();

    void FormShow();
    void Button1Click();  // "storno"
    void Button2Click();  // "potvrdit"
    void JvDatePickerEdit1Change();
    void ubytovanvhotelu1Click();
    void ubytovanvapartmnech1Click();
    void ostatn1Click();

    // One write-back of "potvrdit": the resort's rows that carry `from` get `to`.
    struct WriteBack {
        QString from;
        QString to;
    };
    // The write-backs in the order found, except that a correction whose new address is
    // the old address of another one waits for that one, so that no statement meets an
    // address that an earlier statement wrote; corrections that exchange addresses go
    // through a temporary address.
    static std::vector<WriteBack> PlanWriteBacks(const std::vector<WriteBack>& corrections);
    // Writes the plan to the resort's table of the list and mirrors each step in emladr's
    // kemail. Throws on a failure, after taking back what can be taken back exactly.
    void WriteBackToResort(const std::vector<WriteBack>& plan);
    // The resort's table can undo its changes (a storage engine with transactions).
    bool ResortTableUndoes(const QString& table);

    // The date condition of line 3 of ZQuery1 for a date of the picker.
    static QString DateCondition(const std::optional<QDate>& date);
    // The search delays: after the first change of an empty field, after further changes.
    static constexpr int kFirstSearchDelay = 400;
    static constexpr int kNextSearchDelay = 100;

public slots:
    void done(int result) override;

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    struct ImportedList;
    struct MainWindowColumn {
        QWidget* panel;
        ActivityIndicator* indicator;
        QPushButton* button;
    };

    Connection& well() const;
    void BuildHotel(Query& work);
    void BuildWellness(Query& work);
    void BuildImported(Query& work, const ImportedList& list);
    void run(Query& work, const QString& sql);
    void openView(Query& view);
    void closeView(Query& view);
    void requeryHotel(int line, const QString& text);
    // Re-runs the hotel view with the line of a menu item as its check mark now says; a
    // re-run that fails before the line is rewritten gives the item its mark back.
    void requeryMenuItem(QAction* item, int line, const QString& ticked);
    void setCountCaption(const QString& prefix);
    void setColumns(const QString& title2, const QString& title3, bool column3Visible,
                    bool readOnly);
    void applyColumnWidths();
    void finishIndicator(const MainWindowColumn& column);
    // Posts the row being changed in the grid; with newRows also a row typed in as new.
    void postPendingEdit(bool newRows);
    // The date the picker holds in the hotel view before anything reads the view: a
    // date still being typed re-runs the view now. Throws when the re-run fails.
    void finishDateChange();
    // The main window's column of a ListType; nothing for an unknown one.
    std::optional<MainWindowColumn> columnOf(const QString& listType) const;
    void closeWith(int result, const std::function<void()>& work);
    void searchTextChanged(const QString& text);

    std::optional<QDate> viewDate_;  // the date of line 3 of the hotel view
    QString searchText_;
    QTimer searchTimer_;
    bool column3Visible_ = true;
};
