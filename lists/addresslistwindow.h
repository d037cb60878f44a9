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
#include <mutex>
#include <optional>
#include <set>

#include "activityindicator.h"
#include "database.h"
#include "datepickeredit.h"
#include "dbgrid.h"
#include "formstorage.h"
#include "importcheck.h"
#include "importreportwindow.h"
#include "listtypes.h"
#include "recipientmodel.h"

// The window is given the connection it works on; the main window sets the list type
// (and, for an imported list, the lines of the address file) before each show and
// hears from the window when the list is built and when a recipient table changes.
class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(Connection& connection, QWidget* parent = nullptr);
    ~TForm2() override;

    QString typ_emailing;  // ListType of the current show
    // Lines of the address file to import into an imported list; absent or empty: none.
    std::optional<QStringList> sezn;
    // Whether a show of an imported list empties the working table emladr as well; the
    // main window says no while another program works on a list in it.
    bool resetWorkingTable = true;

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
    // The row under the panel: the search by name or domain, the hotel list's end date
    // ("Do data", kept in the settings file as [Resort] DoData), and a hint when the hotel
    // list shows nobody because of its dates.
    QWidget* Panel2;
    QLabel* Label3;
    QLineEdit* NameFindEdit;  // name or "@domain" search
    QLabel* Label4;
    DatePickerEdit* DoDataEdit;  // empty: the list ends before today
    QLabel* HintLabel;
    // An imported list's own upkeep, beside the name search: its rows replaced by the lines
    // of another address file, or all of them deleted (each after a question naming the
    // list).
    QPushButton* ReplaceButton;  // "Nahradit…" (by an address file)
    QPushButton* EmptyButton;    // "Vyprázdnit…"

    // Restores the remembered values, runs FormShow, then shows the window modally.
    // Gives the modal result (ui::mrOk or ui::mrCancel).
    int showModal();

    void FormShow();
    void Button1Click();  // "storno"
    void Button2Click();  // "potvrdit"
    void JvDatePickerEdit1Change();
    // "Do data" changed: the settings file keeps it, and the hotel list is built anew.
    void DoDataEditChange();
    void ubytovanvhotelu1Click();
    void ubytovanvapartmnech1Click();
    void ostatn1Click();
    void ReplaceButtonClick();
    void EmptyButtonClick();
    // The window that lists the doubled and invalid lines of the last import, once shown.
    ImportReportWindow* reportWindow() const { return reportWindow_; }

    // While "potvrdit" writes to the database: a turning indicator and what is being done
    // (shown after a moment), over the search and date fields.
    QWidget* BusyStrip;
    ActivityIndicator* BusyIndicator;
    QLabel* BusyLabel;
    // The database work of a show tells what it does on the main window after this long,
    // that of "potvrdit" in the window after this long (milliseconds).
    static constexpr int kProgressShownAfter = 1000;
    static constexpr int kBusyShownAfter = 300;

    // The date condition of line 3 of ZQuery1 for a date of the picker.
    static QString DateCondition(const std::optional<QDate>& date);
    // The hotel mailing's recipient condition as the hotel view now selects.
    QString HotelCondition() const;
    // The group of an imported list the user chose (0: all groups), and as it reads.
    int group() const;
    QString groupText() const;
    // The search delays: after the first change of an empty field, after further changes.
    static constexpr int kFirstSearchDelay = 400;
    static constexpr int kNextSearchDelay = 100;

public slots:
    void done(int result) override;

signals:
    // The list of a show was built and is about to be shown (true), or could not be
    // built and is not shown (false).
    void listBuilt(bool built);
    // A recipient table was built anew, received the rows of an address file, or had rows
    // changed in the grid.
    void recipientTableChanged(const QString& table, TableChange change);
    // A long build: what it does now and how long it has taken ("výběr hostů 4 s").
    void buildProgress(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    struct ImportedList;

    Connection& well() const;
    // The show's first database work, before the builder's own: emladr made anew.
    using PrepareWork = std::function<void()>;
    void BuildHotel(const PrepareWork& prepare);
    void BuildWellness(const PrepareWork& prepare);
    void BuildImported(const PrepareWork& prepare, const ImportedList& list);
    // Runs the database work of a show or of "potvrdit" on a thread of its own (see
    // RunBeside): the main window's indicator keeps turning and the windows repaint, and a
    // long work says what it does (on the main window during a show, in the window during
    // "potvrdit"). Nothing else uses the connection or the views meanwhile. Rethrows.
    enum class WorkShown { OnMainWindow, InWindow };
    void runDatabaseWork(const std::function<void()>& work, WorkShown shown);
    // What the database work does now (set by the work's thread).
    void setStep(const QString& step);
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
    void finishIndicator();
    // Posts the row being changed in the grid; with newRows also a row typed in as new.
    void postPendingEdit(bool newRows);
    // The date the picker holds in the hotel view before anything reads the view: a
    // date still being typed re-runs the view now. Throws when the re-run fails.
    void finishDateChange();
    void closeWith(int result, const std::function<void()>& work);
    void searchTextChanged(const QString& text);
    // Says in the window why the hotel list shows nobody when its dates leave everyone out
    // (hidden otherwise).
    void showHint();
    // The view and the count caption of the imported list shown now.
    Query* importedView() const;
    QString importedCaption() const;
    // The rows of its table, whatever the searches show.
    int importedRows() const;
    // Changes the imported list shown on the database's thread and shows it anew.
    void changeImportedList(const std::function<void()>& change, TableChange how);
    // After an import: the lines without an address, then the doubled and invalid lines
    // (the box offers "Zobrazit", which lists them).
    void tellImported(const QStringList& lines, const importcheck::Report& report);
    // Reads the hotel list's end date from the settings file into doData_ and the field.
    void readDoData();

    Connection& well_;
    std::optional<QDate> viewDate_;  // the date of line 3 of the hotel view
    QString searchText_;
    QTimer searchTimer_;
    QTimer nameSearchTimer_;
    QString doData_;  // [Resort] DoData as the hotel list was built with it
    bool column3Visible_ = true;
    struct {
        std::mutex mutex;
        QString text;
    } step_;
    bool busy_ = false;  // database work runs on its own thread
    // The tables whose missing key the user was told of in this run of the program.
    std::set<QString> keyNoticeShown_;
    ImportReportWindow* reportWindow_ = nullptr;
};
