#pragma once
// The main window: eight buttons in four columns, one per address list, and below them
// the list of unsubscribed addresses.
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <optional>

#include "activityindicator.h"
#include "database.h"
#include "formstorage.h"
#include "listconfirmation.h"
#include "listlocks.h"
#include "listtypes.h"
#include "monitor.h"
#include "opendialog.h"

class SettingsWindow;
class UnsubscribeWindow;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    QPushButton* Button1;  // "Pro Hotel"
    QPushButton* Button2;  // "Pro Wellness"
    QPushButton* Button3;  // "Seznam adres" hotel
    QPushButton* Button4;  // "Seznam adres" wellness
    Connection well;
    std::unique_ptr<FormStorage> FormStorage1;
    SqlMonitor ZSQLMonitor1;
    QPushButton* Button5;  // "Pro Ostatní"
    QPushButton* Button6;  // "Seznam adres" ostatni
    OpenDialog OpenDialog1;
    QWidget* JvPanel1;
    ActivityIndicator* ActivityIndicator1;
    QWidget* JvPanel2;
    ActivityIndicator* ActivityIndicator2;
    QWidget* JvPanel3;
    ActivityIndicator* ActivityIndicator3;
    QPushButton* Button7;  // "Pro Ostatní 2"
    QPushButton* Button8;  // "Seznam adres" ostatni2
    QWidget* JvPanel4;
    ActivityIndicator* ActivityIndicator4;
    OpenDialog OpenDialog2;
    QPushButton* Button9;   // "Odhlášené adresy…"
    QPushButton* Button10;  // "Nastavení…"

    // Lines of the address file chosen last; absent until an import button is pressed.
    std::optional<QStringList> sezn;
    // Whether each list is confirmed now, and why not; the mailing buttons show it.
    ListConfirmation confirmations;

    // Restores the remembered placement (centred without one), shows the window, runs FormShow.
    void showMainWindow();
    void FormShow();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button6Click();
    void Button7Click();
    void Button8Click();
    // Opens the list of unsubscribed addresses.
    void Button9Click();
    // The window of the unsubscribed addresses, once it was opened (a child of this one).
    UnsubscribeWindow* unsubscribeWindow() const { return unsubscribeWindow_; }
    // Opens "Nastavení"; once saved, the connection follows the new database settings.
    void Button10Click();
    // The window "Nastavení" (created at its first use, a child of this one).
    SettingsWindow* settingsWindow();
    // A program installed anew (its settings file names no database server) opens
    // "Nastavení" by itself, after saying why; false when the settings are there (the
    // server is then looked at once the window is shown: checkServer()).
    bool setUpWhenNew();
    // Connects and learns what the server is: a Galera node (the lists are then claimed
    // across the cluster), a replica, a cluster whose tables of the program do not
    // replicate; says the last two in one box. Nothing on a plain server or without one.
    void checkServer();
    // The recipient tables this program holds, and the server they are held on.
    ListLocks* listLocks() const { return listLocks_.get(); }

    // A recipient table was built anew or its rows were changed while the address list
    // window showed the list shownList: the lists that read it are no longer the lists
    // the user confirmed (ListConfirmation::tableChanged); the buttons show it.
    void recipientTableChanged(const QString& table, TableChange change, const QString& shownList);
    // The address list window built the list of a list type, or could not build it: the
    // busy indicator of its column stops and its button reads as before.
    void listBuilt(const QString& listType, bool built = true);

    // Each mailing button says whether its list is confirmed now (a line on the button,
    // and why not in its tooltip); called whenever a confirmation changes.
    void showConfirmations();
    // The mark on a mailing button ("Button1", ...).
    QLabel* confirmationMark(QPushButton* mailingButton) const;
    // Why the list is not confirmed now, as the refused mailing button says it.
    QString NotConfirmedReason(const QString& listType) const;
    // The refusal of an address file whose first line is not "name;address".
    static QString WrongFormatText(const QString& firstLine);
    // A confirmed list is not held: every few seconds (and when the window is activated)
    // the program looks whether another program took its table or built another list in
    // it meanwhile, and shows the confirmation lost at once.
    static constexpr int kListWatchInterval = 3000;
    void watchConfirmedLists();

    // A long build of a list type says what it does: a second line on its list button,
    // beside the turning indicator, until the list is built.
    void listProgress(const QString& listType, const QString& text);

protected:
    void showEvent(QShowEvent* e) override;
    void changeEvent(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    // Opens the mailing dialog for the list's mailing type when the list is confirmed.
    void mailingButton(const QString& listType, const QString& titul);
    // The column of a list type: its busy indicator on its panel, and its list button.
    struct ListColumn {
        QWidget* panel;
        ActivityIndicator* indicator;
        QPushButton* button;
    };
    std::optional<ListColumn> columnOf(const QString& listType) const;
    void databaseListButton(const QString& listType);
    void importListButton(const QString& listType, OpenDialog& dialog);
    // An imported list confirmed with another group than the group field holds now is
    // confirmed no longer: its campaign would mail another selection.
    void checkConfirmedGroups();
    void startIndicator(const QString& listType);
    // Takes the recipient table for this program before a list is built in it; while
    // another program works on it, says who and offers to try again. False when the user
    // gave up.
    bool claimList(const QString& table);
    // The list confirmed in the table is still this program's (the table is held again);
    // else says why not (and, when another program replaced it, the list is confirmed no
    // longer).
    bool listStillOurs(const QString& listType, const QString& table);
    // The recipient tables this program works on (on `well`).
    std::unique_ptr<ListLocks> listLocks_;
    // The lists whose build failed at their last show.
    QStringList buildFailed_;
    QLabel* marks_[4] = {};
    QTimer listWatch_;
    // A list button or a mailing button is at work (the watch waits meanwhile).
    int working_ = 0;
    UnsubscribeWindow* unsubscribeWindow_ = nullptr;
    SettingsWindow* settingsWindow_ = nullptr;
};
