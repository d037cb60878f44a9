/*
 * Ties four address lists to four columns. A list button builds or imports its list through the
 * address list dialog (Form2), and a mailing button opens the mailing dialog (Form12) only while
 * the list is confirmed and its recipient table is still this program's. Each list press claims
 * the table through listLocks_, shows a busy indicator, runs the dialog modally, records the
 * outcome in confirmations and releases the table again. showConfirmations repaints each mailing
 * button's mark and tooltip from confirmations after every change. A timer and window activation
 * run watchConfirmedLists, which drops confirmations whose table another program took, but waits
 * while working_ counts a press in progress.
 */
#include "mainwindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include "addressfile.h"
#include "addresslistwindow.h"
#include "failure.h"
#include "failurereport.h"
#include "forms.h"
#include "helpers.h"
#include "installation.h"
#include "listtypes.h"
#include "lookandfeel.h"
#include "mailingdialog.h"
#include "mailingsettings.h"
#include "messages.h"
#include "schema.h"
#include "settings.h"
#include "settingswindow.h"
#include "uiseam.h"
#include "unsubscribewindow.h"
#include "workclaim.h"
#include "worklock.h"

namespace {
// The caption of the message boxes this window shows.
const QString kEmailing = QStringLiteral("Emailing");

// The lists built into a recipient table, by their names: "Hotel nebo pro Wellness".
QString ListsOfTable(const QString& table) {
    // Several list types can read one table, so their names are joined with " nebo pro "; a table
    // that no list type reads shows its own name.
    QStringList names;
    for (const QString& list : listtype::ListsIn(table)) names << listtype::NameOf(list);
    return names.isEmpty() ? table : names.join(QStringLiteral(" nebo pro "));
}
}  // namespace

// Lays out every widget at fixed pixel positions, runs each button press inside Guarded, and
// starts the confirmation watch; the connection settings are read later, by FormShow.
TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Emailing Hotel a wellness a ostatní"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // The columns are 157 px wide at x 8, 176, 344 and 512, so the last ends at 669; the bottom
    // row ends at y 152 + 26 = 178, inside the fixed 680 × 186.
    setFixedSize(680, 186);
    setAutoFillBackground(true);
    // Filled with the palette's button colour rather than its window colour.
    setBackgroundRole(QPalette::Button);
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    setFont(font);
    // Its message boxes in a face that reads easily (the window's own is small and tight).
    setProperty("messageFont", MessageBoxFont());
    QFont buttonFont(QStringLiteral("Tahoma"));
    buttonFont.setPointSize(10);

    auto makeButton = [&](const char* name, const QString& caption, QRect r) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(r);
        b->setFont(buttonFont);
        b->setAutoDefault(false);
        return b;
    };
    const QString list = QStringLiteral("Seznam adres");
    Button1 = makeButton("Button1", QStringLiteral("Pro Hotel"), {8, 8, 157, 88});
    Button2 = makeButton("Button2", QStringLiteral("Pro Wellness"), {176, 8, 157, 88});
    Button3 = makeButton("Button3", list, {8, 102, 157, 43});
    Button4 = makeButton("Button4", list, {176, 102, 157, 43});
    Button5 = makeButton("Button5", QStringLiteral("Pro Ostatní"), {344, 8, 157, 88});
    Button6 = makeButton("Button6", list, {344, 102, 157, 43});
    Button7 = makeButton("Button7", QStringLiteral("Pro Ostatní 2"), {512, 8, 157, 88});
    Button8 = makeButton("Button8", list, {512, 102, 157, 43});
    Button9 = makeButton("Button9", QStringLiteral("Odhlášené adresy…"), {512, 152, 157, 26});
    // Button9 and Button10 are only 26 px tall, so they take the window's 8 pt face instead of the
    // 10 pt button face.
    Button9->setFont(font);
    Button10 = makeButton("Button10", QStringLiteral("Nastavení…"), {344, 152, 157, 26});
    Button10->setFont(font);
    Button10->setToolTip(
        QStringLiteral("Databáze, server pro odesílání, schránka odhlášení a DKIM: nastavení "
                       "programu a všech čtyř rozesílání v jednom okně."));
    Button9->setToolTip(
        QStringLiteral("Adresy, na které se e-mail z žádného seznamu neposílá: odhlášení "
                       "hosté, trvale nedoručitelné adresy a adresy zapsané ručně."));

    // Each panel stays hidden until startIndicator shows it and is raised over the list button it
    // overlaps: JvPanel1 spans x 118–159, y 105–145, inside Button3's x 8–165, y 102–145.
    auto makePanel = [&](const char* name, const char* indicatorName, QRect r,
                         ActivityIndicator*& indicator) {
        auto* panel = new QWidget(this);
        panel->setObjectName(QString::fromLatin1(name));
        panel->setGeometry(r);
        panel->setAttribute(Qt::WA_TranslucentBackground);
        indicator = new ActivityIndicator(panel);
        indicator->setObjectName(QString::fromLatin1(indicatorName));
        indicator->move(6, 1);
        panel->hide();
        panel->raise();
        return panel;
    };
    JvPanel1 = makePanel("JvPanel1", "ActivityIndicator1", {118, 105, 41, 40}, ActivityIndicator1);
    JvPanel2 = makePanel("JvPanel2", "ActivityIndicator2", {287, 106, 41, 40}, ActivityIndicator2);
    JvPanel3 = makePanel("JvPanel3", "ActivityIndicator3", {454, 106, 41, 40}, ActivityIndicator3);
    JvPanel4 = makePanel("JvPanel4", "ActivityIndicator4", {621, 105, 41, 40}, ActivityIndicator4);

    // Keyboard order: Pro Hotel, Pro Wellness, the two database lists, Pro Ostatní, its
    // list, the panels, Pro Ostatní 2 and its list, the unsubscribed addresses.
    QWidget* order[] = {Button1,  Button2, Button4, Button5,  Button6,  JvPanel1, JvPanel2,
                        JvPanel3, Button7, Button8, JvPanel4, Button10, Button9};
    // Button1, Button2 and Button3 are chained first; the loop skips those two entries of order
    // and links each further entry after the previous one, starting from Button3.
    QWidget::setTabOrder(Button1, Button2);
    QWidget::setTabOrder(Button2, Button3);
    QWidget* prev = Button3;
    for (QWidget* w : order) {
        if (w == Button1 || w == Button2) continue;
        QWidget::setTabOrder(prev, w);
        prev = w;
    }

    OpenDialog1.Title = QStringLiteral("Soubor importu adres");
    OpenDialog1.Filter = QStringLiteral("Soubor CSV (*.csv)");
    OpenDialog1.DefaultExt = QStringLiteral("csv");
    OpenDialog2.Title = QStringLiteral("Soubor importu adres 2");
    OpenDialog2.Filter = QStringLiteral("Soubor CSV (*.csv)");
    OpenDialog2.DefaultExt = QStringLiteral("csv");

    FormStorage1 = std::make_unique<FormStorage>(this, QStringLiteral("TForm1"), true);
    // Only OpenDialog1's last file name is kept in the settings; OpenDialog2 has no stored value.
    FormStorage1->addText(
        QStringLiteral("OpenDialog1_FileName"), [this] { return OpenDialog1.FileName; },
        [this](const QString& v) { OpenDialog1.FileName = v; });

    well.setMonitor(&ZSQLMonitor1);
    // A server that went away and came back is used again at the next list build.
    well.setReopenAfterLoss(true);
    // listLocks_ is built over well, so the destructor and Button10Click reset it before well is
    // closed and rebuild it over the reconnected one.
    listLocks_ = std::make_unique<ListLocks>(well);

    // The dialogs are created after the window's first paint; a press before that
    // creates them first.
    auto on = [this](QPushButton* b, void (TForm1::*handler)()) {
        // CreateDialogs returns at once when Form2 already exists, so only the first press of any
        // of these buttons pays for creating the dialogs.
        connect(b, &QPushButton::clicked, this, [this, handler] {
            Guarded([&] {
                CreateDialogs();
                (this->*handler)();
            });
        });
    };
    on(Button1, &TForm1::Button1Click);
    on(Button2, &TForm1::Button2Click);
    on(Button3, &TForm1::Button3Click);
    on(Button4, &TForm1::Button4Click);
    on(Button5, &TForm1::Button5Click);
    on(Button6, &TForm1::Button6Click);
    on(Button7, &TForm1::Button7Click);
    on(Button8, &TForm1::Button8Click);
    // Button9Click and Button10Click use neither Form2 nor Form12, so these two skip
    // CreateDialogs.
    connect(Button9, &QPushButton::clicked, this, [this] { Guarded([&] { Button9Click(); }); });
    connect(Button10, &QPushButton::clicked, this, [this] { Guarded([&] { Button10Click(); }); });

    // A line at the foot of each mailing button: is its list confirmed now?
    QFont markFont(QStringLiteral("Tahoma"));
    markFont.setPointSize(8);
    // marks_ keeps this order (0 Button1, 1 Button2, 2 Button5, 3 Button7), which confirmationMark
    // repeats to find a button's mark.
    QPushButton* mailing[] = {Button1, Button2, Button5, Button7};
    for (int i = 0; i < 4; ++i) {
        auto* mark = new QLabel(mailing[i]);
        mark->setObjectName(mailing[i]->objectName() + QStringLiteral("Mark"));
        mark->setFont(markFont);
        mark->setAlignment(Qt::AlignCenter);
        // On a 157 × 88 button the mark spans x 4–153 and y 64–82, the strip beneath the caption.
        mark->setGeometry(4, 64, mailing[i]->width() - 8, 18);
        // Clicks on the mark fall through to the button underneath.
        mark->setAttribute(Qt::WA_TransparentForMouseEvents);
        marks_[i] = mark;
    }
    // Paints the marks before FormShow has read anything, from whatever confirmations holds after
    // construction.
    showConfirmations();

    connect(&listWatch_, &QTimer::timeout, this, [this] { watchConfirmedLists(); });
    // Polls every kListWatchInterval (3000 ms); watchConfirmedLists itself skips a poll while the
    // program is busy.
    listWatch_.start(kListWatchInterval);
}

TForm1::~TForm1() {
    // The lists are given up, then the connection closes with the main window, while
    // its trace still stands.
    listLocks_.reset();
    well.close();
    // ZSQLMonitor1 is declared after well and so is destroyed before it; unhooking it here keeps
    // well from pointing at an already destroyed member.
    well.setMonitor(nullptr);
    // closeEvent already saves with false; this saves with true only when the placement was
    // restored but saved() still reports it unsaved.
    if (FormStorage1 && FormStorage1->restored() && !FormStorage1->saved()) {
        Guarded([&] { FormStorage1->save(true); });
    }
}

void TForm1::showMainWindow() {
    FormStorage1->restore();
    // Without a remembered position the frame is centred on the primary screen's available area;
    // with no primary screen the window stays where Qt placed it.
    if (!FormStorage1->positionApplied()) {
        if (QScreen* s = QGuiApplication::primaryScreen()) {
            QRect r = frameGeometry();
            r.moveCenter(s->availableGeometry().center());
            move(r.topLeft());
        }
    }
    if (!isVisible()) show();
    // Focus starts on Pro Hotel, the head of the tab chain.
    Button1->setFocus();
    // FormShow runs after show, so the window is already on screen while the connection settings
    // are read.
    Guarded([&] { FormShow(); });
}

void TForm1::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
}

void TForm1::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    // Returning to the window checks the held lists at once instead of waiting up to 3000 ms for
    // the timer.
    if (e->type() == QEvent::ActivationChange && isActiveWindow()) watchConfirmedLists();
}

namespace {

// Counts a piece of the main window's work while it runs.
class Working {
public:
    // Increments the counter for its lifetime; copying is deleted so each increment is undone
    // exactly once.
    explicit Working(int& count) : count_(count) { ++count_; }
    ~Working() { --count_; }
    Working(const Working&) = delete;
    Working& operator=(const Working&) = delete;

private:
    int& count_;
};

}  // namespace

// Runs from the timer and on window activation; each confirmed list whose table no longer looks
// Ours is marked replaced, naming the current holder.
void TForm1::watchConfirmedLists() {
    // Not in the middle of the program's own work on a list, nor under a window of it.
    if (working_ > 0 || QApplication::activeModalWidget() || !well.isOpen()) return;
    bool lost = false;
    for (const QString& listType :
         {listtype::hotel, listtype::wellness, listtype::ostatni, listtype::ostatni2}) {
        // Only confirmed lists can be lost, so unconfirmed ones are not queried.
        if (!confirmations.confirmed(listType)) continue;
        const QString table = listtype::TableOf(listType);
        try {
            // Any state other than Ours costs the confirmation below, with the holder named in its
            // reason.
            if (listLocks_->look(table) == ListLocks::State::Ours) continue;
        } catch (const SqlError&) {
            // The server does not answer now: the mailing button asks again when pressed.
            return;
        }
        confirmations.replacedElsewhere(listType, table, listLocks_->holder().describe());
        lost = true;
    }
    // Repaints only when at least one confirmation was dropped.
    if (lost) showConfirmations();
}

void TForm1::closeEvent(QCloseEvent* e) {
    // Saves the placement on every close; the close itself is never refused.
    Guarded([&] { FormStorage1->save(false); });
    e->accept();
}

void TForm1::FormShow() {
    // The connection settings come from the section "MySql" of the settings file.
    namespace db = contract::database;
    // Every read below goes to the database section until the section is cleared at the end.
    FormStorage1->setSection(db::section);
    if (const QString unprepared = mailing::PrepareDataDir(); !unprepared.isEmpty())
        qWarning("%s", qPrintable(unprepared));
    // The monitor log goes to the monitor folder under DataDir, which is created first when
    // missing.
    QDir().mkpath(DataDir() + QStringLiteral("monitor"));
    ZSQLMonitor1.setFileName(DataDir() + QStringLiteral("monitor") + QDir::separator() +
                             QStringLiteral("monitoremailing.log"));
    ZSQLMonitor1.setActive(true);
    well.setHost(FormStorage1->readString(db::ip, QStringLiteral("localhost")));
    well.setUser(FormStorage1->readString(db::user, db::defaultUser));
    well.setPort(FormStorage1->readInteger(db::port, db::defaultPort));
    // The password is looked up by settings file, user, host and port, so those three are applied
    // to well first.
    well.setPassword(installation::databasePassword(FormStorage1->fileName(), well.user(),
                                                    well.host(), well.port()));
    well.setTls(FormStorage1->readInteger(db::tls, 0) != 0,
                installation::databaseCaFile(FormStorage1->fileName()));
    // Any list confirmed before is dropped each time FormShow runs, including after Button10Click
    // switches the connection.
    confirmations.reset();
    FormStorage1->setSection(QString());
    showConfirmations();
}

QString TForm1::NotConfirmedReason(const QString& listType) const {
    return confirmations.reason(listType);
}

void TForm1::recipientTableChanged(const QString& table, TableChange change,
                                   const QString& shownList) {
    confirmations.tableChanged(table, change, shownList);
    // Repaints at once, so the buttons show the change before the user presses one.
    showConfirmations();
}

// Searches the four mailing buttons in marks_ order; any other button gets nullptr.
QLabel* TForm1::confirmationMark(QPushButton* mailingButton) const {
    QPushButton* const mailing[] = {Button1, Button2, Button5, Button7};
    for (int i = 0; i < 4; ++i) {
        if (mailing[i] == mailingButton) return marks_[i];
    }
    return nullptr;
}

// Rebuilds each mark's text and colour and its button's tooltip from confirmations; it only reads
// state, so repeated calls change nothing more.
void TForm1::showConfirmations() {
    const struct {
        QPushButton* button;
        const QString& listType;
    } columns[] = {{Button1, listtype::hotel},
                   {Button2, listtype::wellness},
                   {Button5, listtype::ostatni},
                   {Button7, listtype::ostatni2}};
    for (const auto& c : columns) {
        QLabel* mark = confirmationMark(c.button);
        // Skipped only for a button without a mark, which the constructor's four marks rule out
        // for these buttons.
        if (!mark) continue;
        const bool confirmed = confirmations.confirmed(c.listType);
        mark->setText(confirmed ? QStringLiteral("✓ seznam potvrzen")
                                : QStringLiteral("seznam nepotvrzen"));
        QPalette p = mark->palette();
        p.setColor(QPalette::WindowText,
                   confirmed ? QColor(0x1f, 0x6f, 0x33) : QColor(0x6a, 0x70, 0x78));
        mark->setPalette(p);
        // The tooltip says either that mailing may start or, through NotConfirmedReason, why it
        // may not.
        c.button->setToolTip(
            confirmed ? QStringLiteral("Seznam adres je potvrzen, rozesílání lze spustit.")
                      : NotConfirmedReason(c.listType));
    }
}

void TForm1::mailingButton(const QString& listType, const QString& titul) {
    // Counts this press so watchConfirmedLists stays out until the mailing dialog closes.
    const Working atWork(working_);
    if (!confirmations.confirmed(listType)) {
        // The refusal names the list and why it is not confirmed.
        ShowError(QStringLiteral("Zkontrolujte výběr adres!\n") + NotConfirmedReason(listType),
                  kEmailing);
        return;
    }
    // listType always comes from one of the four mailing handlers, so Find is dereferenced without
    // a check.
    const listtype::List& list = *listtype::Find(listType);
    // Confirmed is not enough: the table must still be this program's, or else listStillOurs has
    // already told the user why.
    if (!listStillOurs(listType, list.table)) return;
    Form12->typ_emailing = list.mailingType;
    Form12->typ_titul = titul;
    Form12->showModal();
    // Mailed (or left for later): the table is free for other programs; the list stays
    // marked as this program's, which the next press checks.
    listLocks_->release(list.table);
}

bool TForm1::claimList(const QString& table) {
    well.reopenIfDropped();
    // Loops until take succeeds; each refused take asks the user, and any answer other than OK
    // leaves with false.
    while (!listLocks_->take(table)) {
        const ClaimHolder silent = listLocks_->silentHolder();
        // A holder whose heartbeat stopped is offered for takeover; a live holder only gets the
        // offer to try again.
        if (silent.present) {
            // On a cluster: the holder's heartbeat stopped (its computer went off, or the
            // program froze). Taken over only when the user says so.
            const QString since =
                silent.heartbeat.isValid()
                    ? silent.heartbeat.toLocalTime().toString(QStringLiteral("d.M.yyyy HH:mm:ss"))
                    : QStringLiteral("neznámo kdy");
            const int answer = AskWithButtons(
                kEmailing,
                QStringLiteral("Seznam adres pro ") + ListsOfTable(table) +
                    QStringLiteral(" má rozpracovaný program na počítači ") +
                    (silent.computer.isEmpty() ? QStringLiteral("(neznámém)") : silent.computer) +
                    (silent.user.isEmpty() ? QString()
                                           : QStringLiteral(" (uživatel ") + silent.user + ')') +
                    QStringLiteral(", který se neozval od ") + since + QStringLiteral(" (") +
                    QString::number(silent.silentSeconds) +
                    QStringLiteral(" s). Počítač byl nejspíš vypnut nebo program zamrzl.\n"
                                   "Převzít seznam? Ten program pak se seznamem už "
                                   "pracovat nebude."),
                ui::DialogKind::Warning, {QStringLiteral("převzít"), QStringLiteral("zpět")},
                ui::OK | ui::Cancel);
            if (answer != ui::mrOk) return false;
            // A failed takeover goes back to take, so a holder whose heartbeat resumed meets the
            // live-holder question on the next pass.
            if (listLocks_->takeOver(table)) return true;
            continue;
        }
        const QString holder = listLocks_->holder().describe();
        const int answer = AskWithButtons(
            kEmailing,
            QStringLiteral("Seznam adres pro ") + ListsOfTable(table) +
                QStringLiteral(" teď sestavuje nebo rozesílá jiný program (") +
                (holder.isEmpty() ? QStringLiteral("neznámo kde") : holder) +
                QStringLiteral(").\nDokud s ním pracuje, nový seznam by jeho práci přepsal. "
                               "Počkejte, až skončí, a zkuste to znovu."),
            ui::DialogKind::Warning, {QStringLiteral("zkusit znovu"), QStringLiteral("zpět")},
            ui::OK | ui::Cancel);
        // OK means try again: the loop calls take once more.
        if (answer != ui::mrOk) return false;
    }
    return true;
}

bool TForm1::listStillOurs(const QString& listType, const QString& table) {
    well.reopenIfDropped();
    const ListLocks::State state = listLocks_->check(table);
    // Only Ours keeps the confirmation; both other outcomes withdraw it and repaint before the
    // error is shown.
    if (state == ListLocks::State::Ours) return true;
    const QString holder = listLocks_->holder().describe();
    if (state == ListLocks::State::Replaced) {
        const QString reason = confirmations.replacedElsewhere(listType, table, holder);
        showConfirmations();
        // For a replaced list the reason returned by replacedElsewhere is itself the message.
        ShowError(QStringLiteral("Zkontrolujte výběr adres!\n") + reason, kEmailing);
    } else {
        // Another program builds or mails a list in the table now: the list confirmed here
        // is not there any more.
        confirmations.replacedElsewhere(listType, table, holder);
        showConfirmations();
        // Here the returned reason is not used; the message says the table is in use and asks the
        // user to wait.
        ShowError(QStringLiteral("Zkontrolujte výběr adres!\nSeznam adres pro ") +
                      ListsOfTable(table) + QStringLiteral(" teď používá jiný program (") + holder +
                      QStringLiteral("). Počkejte, až skončí, a zkuste to znovu."),
                  kEmailing);
    }
    return false;
}

void TForm1::Button1Click() {
    mailingButton(listtype::hotel, QStringLiteral("Rozesílá info email pro Hotel"));
}

void TForm1::Button2Click() {
    mailingButton(listtype::wellness, QStringLiteral("Rozesílá info email pro Wellness"));
}

void TForm1::checkConfirmedGroups() {
    if (Form2) confirmations.groupShown(Form2->group());
}

// Imported lists depend on Form2's group field, so a group changed since confirmation withdraws
// the confirmation before mailingButton judges the press.
void TForm1::Button5Click() {
    checkConfirmedGroups();
    showConfirmations();
    mailingButton(listtype::ostatni, QStringLiteral("Rozesílá info email pro adresy"));
}

void TForm1::Button7Click() {
    checkConfirmedGroups();
    showConfirmations();
    mailingButton(listtype::ostatni2, QStringLiteral("Rozesílá info email pro adresy 2"));
}

// A type outside the four gives nullopt, and every caller then leaves the widgets alone.
std::optional<TForm1::ListColumn> TForm1::columnOf(const QString& listType) const {
    if (listType == listtype::hotel) return ListColumn{JvPanel1, ActivityIndicator1, Button3};
    if (listType == listtype::wellness) return ListColumn{JvPanel2, ActivityIndicator2, Button4};
    if (listType == listtype::ostatni) return ListColumn{JvPanel3, ActivityIndicator3, Button6};
    if (listType == listtype::ostatni2) return ListColumn{JvPanel4, ActivityIndicator4, Button8};
    return std::nullopt;
}

void TForm1::startIndicator(const QString& listType) {
    const auto column = columnOf(listType);
    if (!column) return;
    column->panel->setAttribute(Qt::WA_TranslucentBackground);
    column->indicator->setAnimate(true);
    column->panel->show();
    column->panel->raise();
    // Padding appended to the centred caption pushes its text left, clear of the indicator over
    // the button's right end; listBuilt trims it off again.
    column->button->setText(column->button->text() + PadLeft(QString(), u' ', 10));
    // Paints the caption and the indicator; input waits, so a second click on the
    // button cannot start the list again in the middle of this one.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TForm1::listBuilt(const QString& listType, bool built) {
    // buildFailed_ holds each type at most once: it is removed, then added back only on a failed
    // build.
    buildFailed_.removeAll(listType);
    if (!built) buildFailed_ << listType;
    const auto column = columnOf(listType);
    if (!column) return;
    column->panel->hide();
    column->indicator->setAnimate(false);
    // Keeps only the caption's first line and trims the padding, so "Seznam adres" plus padding
    // plus a progress line becomes "Seznam adres" again.
    column->button->setText(TrimBlanks(column->button->text().section(u'\n', 0, 0)));
}

void TForm1::listProgress(const QString& listType, const QString& text) {
    const auto column = columnOf(listType);
    // Progress counts only between startIndicator and listBuilt, while the indicator animates;
    // later reports are dropped.
    if (!column || !column->indicator->animate()) return;
    // Both lines padded as the caption is, so that they stand clear of the indicator.
    const QString padding = PadLeft(QString(), u' ', 10);
    // Each report replaces the second line after the unchanged first one.
    column->button->setText(column->button->text().section(u'\n', 0, 0) + u'\n' + text + padding);
}

// Used by Button3 and Button4 for the hotel and wellness lists built from the database.
void TForm1::databaseListButton(const QString& listType) {
    const Working atWork(working_);
    const QString table = listtype::TableOf(listType);
    if (!claimList(table)) return;
    Form2->typ_emailing = listType;
    // The old confirmation is withdrawn before the dialog opens, so the list being rebuilt is not
    // shown as confirmed meanwhile.
    confirmations.withdraw(listType);
    showConfirmations();
    startIndicator(listType);
    // OK confirms the list and marks the table built; any other result records it as unconfirmed,
    // noting whether listBuilt reported a failed build.
    if (Form2->showModal() == ui::mrOk) {
        confirmations.confirm(listType);
        listLocks_->markBuilt(table);
    } else {
        confirmations.closedUnconfirmed(listType, buildFailed_.contains(listType));
    }
    // Confirmed or not, the table is free for other programs until this one builds or
    // mails a list in it again; the mark tells whether another one replaced the list.
    listLocks_->release(table);
    // Runs after the release and may withdraw imported lists whose stored group no longer matches
    // Form2's group field.
    checkConfirmedGroups();
    showConfirmations();
}

void TForm1::Button3Click() {
    databaseListButton(listtype::hotel);
}

void TForm1::Button4Click() {
    databaseListButton(listtype::wellness);
}

// Used by Button6 and Button8; unlike the database lists, the working table is also taken for the
// show when it is free.
void TForm1::importListButton(const QString& listType, OpenDialog& dialog) {
    const Working atWork(working_);
    // sezn is reset to an empty list, not nullopt: a cancelled file dialog still opens the address
    // list window, with no lines.
    sezn = QStringList();
    if (dialog.Execute(this)) {
        QStringList lines = addressfile::Load(dialog.FileName);
        // An empty file, or a first line not split into exactly two ';' fields as in
        // "name;address", ends the press before any table is claimed.
        if (lines.isEmpty()) {
            ShowError(QStringLiteral("Prázdný soubor adres!"), kEmailing);
            return;
        }
        if (FieldCount(lines.constFirst(), u';') != 2) {
            ShowError(WrongFormatText(lines.constFirst()), kEmailing);
            return;
        }
        sezn = std::move(lines);
    }
    const QString table = listtype::TableOf(listType);
    if (!claimList(table)) return;
    // The show empties the working table too, unless another program works on a list
    // in it; this program's own hotel or wellness list there is given up with it.
    const QString working = schema::recipient::emladr;
    // resetWorkingTable is true only when this program could take the working table as well.
    Form2->resetWorkingTable = listLocks_->take(working);
    Form2->typ_emailing = listType;
    Form2->sezn = sezn;
    startIndicator(listType);
    const int result = Form2->showModal();
    // Read again after the show: only while it is still true is the working table marked built and
    // released.
    if (Form2->resetWorkingTable) {
        // The working table was emptied: a list another program confirmed in it is gone.
        listLocks_->markBuilt(working);
        listLocks_->release(working);
    }
    // Set back to true for the next show; databaseListButton never sets the flag, so its shows see
    // true.
    Form2->resetWorkingTable = true;
    if (result == ui::mrOk) {
        // The group is stored with the confirmation so that checkConfirmedGroups can notice when
        // Form2's group changes later.
        confirmations.confirm(listType, Form2->group());
        listLocks_->markBuilt(table);
    }
    listLocks_->release(table);
    checkConfirmedGroups();
    showConfirmations();
}

QString TForm1::WrongFormatText(const QString& firstLine) {
    return addressfile::WrongFormatText(firstLine);
}

void TForm1::Button6Click() {
    importListButton(listtype::ostatni, OpenDialog1);
}

void TForm1::Button8Click() {
    importListButton(listtype::ostatni2, OpenDialog2);
}

void TForm1::Button9Click() {
    const Working atWork(working_);
    // Created at the first press and reused afterwards; as a child of this window it is deleted
    // with it.
    if (!unsubscribeWindow_)
        unsubscribeWindow_ = new UnsubscribeWindow(well, WorkLock::currentUser(), this);
    unsubscribeWindow_->showModal();
}

SettingsWindow* TForm1::settingsWindow() {
    if (!settingsWindow_)
        settingsWindow_ =
            new SettingsWindow(installation::Files{FormStorage1->fileName(), DataDir()}, this);
    return settingsWindow_;
}

void TForm1::Button10Click() {
    const Working atWork(working_);
    // Only an accepted settings window can change the connection; a rejected one leaves everything
    // as it was.
    if (settingsWindow()->showModal() != QDialog::Accepted) return;
    // The connection follows the saved settings at its next statement.
    namespace db = contract::database;
    FormStorage1->setSection(db::section);
    const QString host = FormStorage1->readString(db::ip, QStringLiteral("localhost"));
    const QString user = FormStorage1->readString(db::user, db::defaultUser);
    const int port = FormStorage1->readInteger(db::port, db::defaultPort);
    const bool tls = FormStorage1->readInteger(db::tls, 0) != 0;
    FormStorage1->setSection(QString());
    // Every connection parameter is compared, with the password and CA file read anew; an
    // unchanged set keeps the connection and its held tables.
    if (host != well.host() || user != well.user() || port != well.port() || tls != well.tls() ||
        installation::databasePassword(FormStorage1->fileName(), user, host, port) !=
            well.password() ||
        installation::databaseCaFile(FormStorage1->fileName()) != well.caFile()) {
        // The order matters: the locks go over the old connection, well closes, new locks are
        // built over it, FormShow applies the new settings and resets the confirmations, and
        // checkServer reports on the new server.
        listLocks_.reset();
        well.close();
        listLocks_ = std::make_unique<ListLocks>(well);
        FormShow();
        checkServer();
    }
}

void TForm1::checkServer() {
    // Any SqlError leaves listLocks_ without a server and shows nothing; only a successful look
    // sets it.
    ClaimServer server;
    QString notice;
    try {
        well.ensureOpen();
        server = ClaimServer::of(well);
        notice = ServerNotice(well, server);
    } catch (const SqlError&) {
        // No server now: the first work on a list tells why.
        return;
    }
    listLocks_->setServer(server);
    // The notice box appears only when ServerNotice returned text.
    if (!notice.isEmpty()) AskWithButtons(kEmailing, notice, ui::DialogKind::Warning, {}, ui::OK);
}

bool TForm1::setUpWhenNew() {
    if (!installation::needsSetup(FormStorage1->fileName())) {
        // Where the program runs (a replica, a cluster) is told once, after the window
        // is on the screen.
        QTimer::singleShot(0, this, [this] { Guarded([&] { checkServer(); }); });
        return false;
    }
    ShowInfo(QStringLiteral("Program ještě není nastavený: chybí spojení s databází. V okně "
                            "Nastavení zadejte databázi a server pro odesílání e-mailů."),
             kEmailing);
    // Opens the settings window directly; true is returned whether or not the user saved.
    Button10Click();
    return true;
}

#include "moc_mainwindow.cpp"
