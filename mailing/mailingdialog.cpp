/*
 * A fixed-size dialog that gathers a mailing's subject, picture, control address and click-through
 * address, checks them, and hands them to the send sequence. The sequence calls back into the
 * dialog for questions, messages and each run of the external mailer. FormShow fills the fields
 * from the list type's last campaign and its saved defaults; the ✎ menu opens the editor, preview
 * and overview windows, each created once and then reused. While the mailer runs, the cancel
 * button turns into a stop button that writes a stop file, all other input is dropped, and the
 * progress file is polled for the status line and bar. sending_ keeps a second sequence from
 * starting inside the first.
 */
#include "mailingdialog.h"

#include <QActionGroup>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QToolButton>

#include "attachments.h"
#include "campaignlabeldialog.h"
#include "campaignoverviewwindow.h"
#include "campaignstatements.h"
#include "campaigntexts.h"
#include "database.h"
#include "failure.h"
#include "failurereport.h"
#include "helpers.h"
#include "language.h"
#include "listtypes.h"
#include "lookandfeel.h"
#include "mailercontract.h"
#include "mailerprogress.h"
#include "mailingsettings.h"
#include "messages.h"
#include "previewwindow.h"
#include "sendsequence.h"
#include "templateeditorwindow.h"
#include "textcodec.h"
#include "uiseam.h"

namespace {

// The window's caption, whatever the list; the list's name follows it while shown.
const QString kCaption = QStringLiteral("Wellness - rozeslání info emailů");

const QString kTitle = QStringLiteral("Emailing");
// These are the run names passed as beh to runMailer. showProgress compares with kControlRun to
// choose the prefixed status and to leave out the bar.
const QString& kControlRun = contract::result::control;
const QString& kCampaignRun = contract::result::campaign;
const QString kControlStatus = QStringLiteral("Kontrolní email: ");
// How often the mailer's progress file is read while it runs (ms).
constexpr int kProgressInterval = 200;

// A function-local static, so tests can set the first argument before TestSuffix reads it; nullopt
// means the real command line is used.
std::optional<QString>& FirstArgumentOverride() {
    static std::optional<QString> argument;
    return argument;
}

// While the mailer runs the windows keep painting, but every user input is dropped
// (not merely postponed) and the close box does nothing; only a mouse click on the
// stop button gets through.
class InputBlocker : public QObject {
public:
    // The application-wide filter and the busy cursor last exactly as long as the object, so a
    // blocker on the stack ends both however its scope is left, a throw included.
    explicit InputBlocker(QObject* allowed) : allowed_(allowed) {
        QCoreApplication::instance()->installEventFilter(this);
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    }
    ~InputBlocker() override {
        QGuiApplication::restoreOverrideCursor();
        QCoreApplication::instance()->removeEventFilter(this);
    }
    InputBlocker(const InputBlocker&) = delete;
    InputBlocker& operator=(const InputBlocker&) = delete;

    // Returning true drops the event outright.
    bool eventFilter(QObject* o, QEvent* e) override {
        switch (e->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::MouseMove:
                // The window passes a click on to the widget under the mouse, which is
                // filtered in turn: only the stop button takes it.
                return !o->isWindowType() && o != allowed_;
            case QEvent::NonClientAreaMouseButtonPress:
            case QEvent::NonClientAreaMouseButtonRelease:
            case QEvent::NonClientAreaMouseButtonDblClick:
            case QEvent::Wheel:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride:
            case QEvent::Shortcut:
            case QEvent::ContextMenu:
            case QEvent::TouchBegin:
            case QEvent::TouchUpdate:
            case QEvent::TouchEnd:
            case QEvent::TabletPress:
            case QEvent::TabletRelease:
                return true;
            // Ignored and consumed, so no window can be closed from its close box or system menu
            // while the mailer runs.
            case QEvent::Close:
                e->ignore();
                return true;
            default:
                return false;
        }
    }

private:
    QObject* allowed_;
};

// Sets the current directory back to AppDir however the run ends.
class CurrentDirRestorer {
public:
    CurrentDirRestorer() = default;
    // Running in the destructor means a throw out of the run also puts the directory back.
    ~CurrentDirRestorer() { QDir::setCurrent(AppDir()); }
    CurrentDirRestorer(const CurrentDirRestorer&) = delete;
    CurrentDirRestorer& operator=(const CurrentDirRestorer&) = delete;
};

// The first character of the text that Windows-1250 cannot carry (with its low
// surrogate when it has one); empty when every character can be carried.
QString FirstUncarried(const QString& text) {
    // A negative index means every character fits. For an emoji, both UTF-16 units are returned
    // together, so the message shows the whole character.
    const qsizetype at = cp1250::firstUnrepresentable(text);
    if (at < 0) return {};
    const bool pair =
        text.at(at).isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate();
    return text.mid(at, pair ? 2 : 1);
}

QFont PixelFont(const QStringList& families, int pixels) {
    QFont f;
    f.setFamilies(families);
    // Pixel sizes, to match the dialog's fixed pixel geometry.
    f.setPixelSize(pixels);
    return f;
}

}  // namespace

TForm12::TForm12(Connection& well, QWidget* parent) : QDialog(parent), well_(well) {
    setObjectName(QStringLiteral("Form12"));
    setWindowTitle(kCaption);
    // Only a title and a close box: no minimize, maximize or help button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    // Every child is placed at absolute coordinates inside this fixed size.
    setFixedSize(692, 234);

    const QFont tahoma = PixelFont({QStringLiteral("Tahoma")}, 13);
    const QFont captionFont = PixelFont({QStringLiteral("Roboto Light")}, 16);
    const QFont fieldFont =
        PixelFont({QStringLiteral("Roboto Lt"), QStringLiteral("Roboto Light")}, 16);
    setFont(tahoma);
    // The dialog's message boxes speak in the face of its fields, as the main window's do.
    setProperty("messageFont", MessageBoxFont());

    // The upper panel, 174 px high, holds the fields. The lower panel, 60 px high, holds the
    // status line, attachments, progress bar and buttons.
    suiImagePanel2 = new QWidget(this);
    suiImagePanel2->setObjectName(QStringLiteral("suiImagePanel2"));
    suiImagePanel2->setGeometry(0, 0, 692, 174);
    suiImagePanel1 = new QWidget(this);
    suiImagePanel1->setObjectName(QStringLiteral("suiImagePanel1"));
    suiImagePanel1->setGeometry(0, 174, 692, 60);

    Label4 = new QLabel(suiImagePanel2);
    Label4->setObjectName(QStringLiteral("Label4"));
    Label4->setFont(tahoma);
    Label4->setGeometry(8, 6, 676, 18);

    // Caption and field share a top: the caption sits at x 16 and 2 px lower, the field at x 224.
    // For example, top 32 puts the caption at 34.
    auto row = [&](const QString& name, const QString& caption, int top) {
        auto* label = new QLabel(caption, suiImagePanel2);
        label->setObjectName(name);
        label->setFont(captionFont);
        label->setGeometry(16, top + 2, 200, 22);
        return label;
    };
    auto edit = [&](const QString& name, int top) {
        auto* e = new QLineEdit(suiImagePanel2);
        e->setObjectName(name);
        e->setFont(fieldFont);
        e->setGeometry(224, top, 452, 26);
        return e;
    };
    message = row(QStringLiteral("message"), QStringLiteral("Předmět v emailu"), 32);
    suiEdit1 = edit(QStringLiteral("suiEdit1"), 32);
    // Between the subject's caption and its field, where the rows leave room.
    TextButton = new QToolButton(suiImagePanel2);
    TextButton->setObjectName(QStringLiteral("TextButton"));
    TextButton->setText(QStringLiteral("✎"));
    TextButton->setToolTip(QStringLiteral("Text e-mailu, náhled a přehled kampaní"));
    TextButton->setFocusPolicy(Qt::NoFocus);
    TextButton->setPopupMode(QToolButton::InstantPopup);
    TextButton->setGeometry(190, 32, 28, 26);
    auto* textMenu = new QMenu(TextButton);
    EditorAction = textMenu->addAction(QStringLiteral("Text e-mailu…"));
    PreviewAction = textMenu->addAction(QStringLiteral("Náhled e-mailu…"));
    OverviewAction = textMenu->addAction(QStringLiteral("Přehled kampaní…"));
    TextButton->setMenu(textMenu);
    connect(EditorAction, &QAction::triggered, this, [this] { Guarded([&] { showEditor(); }); });
    connect(PreviewAction, &QAction::triggered, this, [this] { Guarded([&] { showPreview(); }); });
    connect(OverviewAction, &QAction::triggered, this,
            [this] { Guarded([&] { showOverview(); }); });
    Label1 = row(QStringLiteral("Label1"), QStringLiteral("JPG pro vložení do emailu"), 66);
    JvFilenameEdit1 = new FilenameEdit(suiImagePanel2);
    JvFilenameEdit1->setObjectName(QStringLiteral("JvFilenameEdit1"));
    JvFilenameEdit1->setFont(fieldFont);
    JvFilenameEdit1->setGeometry(224, 66, 452, 26);
    JvFilenameEdit1->DialogTitle = QStringLiteral("JPG informace");
    JvFilenameEdit1->Filter = QStringLiteral("JPG (*.jpg)");
    Label2 = row(QStringLiteral("Label2"), QStringLiteral("Adresa kontrolní email"), 100);
    suiEdit2 = edit(QStringLiteral("suiEdit2"), 100);
    suiEdit2->setToolTip(
        QStringLiteral("Jedna adresa, nebo několik oddělených čárkou či středníkem: každá dostane "
                       "kontrolní email s oslovením jiného hosta ze seznamu."));
    ControlLanguageButton = new QToolButton(suiImagePanel2);
    ControlLanguageButton->setObjectName(QStringLiteral("ControlLanguageButton"));
    ControlLanguageButton->setFocusPolicy(Qt::NoFocus);
    ControlLanguageButton->setPopupMode(QToolButton::InstantPopup);
    ControlLanguageButton->setGeometry(190, 100, 28, 26);
    auto* languageMenu = new QMenu(ControlLanguageButton);
    auto* languageGroup = new QActionGroup(languageMenu);
    // Each action carries its language code as data. "podle hosta" carries an empty code, which
    // controlLanguage returns while that action is checked.
    const auto languageAction = [&](const QString& text, const QString& code) {
        QAction* a = languageMenu->addAction(text);
        a->setCheckable(true);
        a->setData(code);
        languageGroup->addAction(a);
        ControlLanguageActions << a;
        // The code is captured by value. setControlLanguage re-checks the actions and updates the
        // button's text and tooltip.
        connect(a, &QAction::triggered, this, [this, code] { setControlLanguage(code); });
    };
    languageAction(QStringLiteral("podle hosta"), QString());
    languageMenu->addSeparator();
    for (const mailer::Language language : mailer::kLanguages)
        languageAction(mailer::languageName(language), mailer::languageCode(language));
    ControlLanguageButton->setMenu(languageMenu);
    // The dialog starts at "podle hosta".
    setControlLanguage(QString());
    Label3 = row(QStringLiteral("Label3"), QStringLiteral("HTTP adresa prokliku"), 134);
    suiEdit3 = edit(QStringLiteral("suiEdit3"), 134);

    Label5 = new QLabel(suiImagePanel1);
    Label5->setObjectName(QStringLiteral("Label5"));
    Label5->setFont(tahoma);
    Label5->setGeometry(8, 8, 420, 18);
    Label5->hide();
    // Overlaps Label5's area. showAttachments hides this label during a run, so the status line
    // stands in its place.
    AttachmentsLabel = new QLabel(suiImagePanel1);
    AttachmentsLabel->setObjectName(QStringLiteral("AttachmentsLabel"));
    AttachmentsLabel->setFont(tahoma);
    AttachmentsLabel->setGeometry(8, 6, 420, 48);
    AttachmentsLabel->setWordWrap(true);
    AttachmentsLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    AttachmentsLabel->hide();
    ProgressBar1 = new QProgressBar(suiImagePanel1);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setFont(tahoma);
    ProgressBar1->setGeometry(8, 32, 420, 20);
    // %v and %m are QProgressBar's value and maximum; showProgress rebuilds this text with more
    // counts.
    ProgressBar1->setFormat(QStringLiteral("zpracováno %v z %m"));
    ProgressBar1->hide();

    suiButton1 = new QPushButton(QStringLiteral("pokračovat"), suiImagePanel1);
    suiButton1->setObjectName(QStringLiteral("suiButton1"));
    suiButton1->setFont(captionFont);
    suiButton1->setGeometry(446, 14, 112, 32);
    suiButton2 = new QPushButton(QStringLiteral("zrušit"), suiImagePanel1);
    suiButton2->setObjectName(QStringLiteral("suiButton2"));
    suiButton2->setFont(captionFont);
    suiButton2->setGeometry(568, 14, 112, 32);
    // Enter in a field therefore presses "zrušit" rather than starting a mailing.
    suiButton2->setDefault(true);
    connect(suiButton1, &QPushButton::clicked, this,
            [this] { Guarded([&] { suitempsuiButton1Click(); }); });
    // Not wrapped in Guarded. The same button stops a run or closes the dialog, depending on
    // running_, and it is the only widget InputBlocker lets clicks through to.
    connect(suiButton2, &QPushButton::clicked, this, [this] {
        if (running_) {
            zastavit();
        } else {
            done(ui::mrCancel);
        }
    });

    // The tab order runs through the line edit inside FilenameEdit. The tool buttons have NoFocus
    // and are skipped.
    setTabOrder(suiEdit1, JvFilenameEdit1->lineEdit());
    setTabOrder(JvFilenameEdit1->lineEdit(), suiEdit2);
    setTabOrder(suiEdit2, suiEdit3);
    setTabOrder(suiEdit3, suiButton1);
    setTabOrder(suiButton1, suiButton2);

    FormStorage1 = std::make_unique<FormStorage>(this, QStringLiteral("TForm12"), false);
}

TForm12::~TForm12() = default;

int TForm12::showModal() {
    // Centred on the main window, its parent.
    if (QWidget* main = parentWidget(); main && main->isVisible()) {
        move(main->frameGeometry().center() - QPoint(width() / 2, height() / 2));
    }
    // Restored before FormShow fills the fields, and saved after exec returns, whatever the
    // result.
    FormStorage1->restore();
    Guarded([&] { FormShow(); });
    suiEdit1->setFocus();
    const int result = exec();
    Guarded([&] { FormStorage1->save(); });
    return result;
}

TemplateEditorWindow* TForm12::editorWindow() {
    // Created on first use and parented to the dialog; later calls reuse the same window.
    if (!editor_) editor_ = new TemplateEditorWindow(well_, this);
    return editor_;
}

PreviewWindow* TForm12::previewWindow() {
    if (!preview_) preview_ = new PreviewWindow(well_, this);
    return preview_;
}

CampaignOverviewWindow* TForm12::overviewWindow() {
    if (!overview_) overview_ = new CampaignOverviewWindow(well_, this);
    return overview_;
}

void TForm12::showEditor() {
    TemplateEditorWindow* w = editorWindow();
    // When no listFilter is set, a default ListFilter is passed; showPreview and odesli_kemail
    // follow the same rule.
    w->open({typ_emailing, suiEdit1->text(), JvFilenameEdit1->text(), suiEdit3->text(),
             listFilter ? listFilter() : mailing::ListFilter{}});
    w->exec();
    // An earlier campaign's texts saved in the editor bring its subject and picture along.
    if (const std::optional<mailing::KeptCampaign> adopted = w->takeAdoptedCampaign()) {
        suiEdit1->setText(adopted->predmet);
        JvFilenameEdit1->setText(adopted->picture);
    }
    // The attachment line is rebuilt from the directory's files as they are after the editor
    // closes.
    showAttachments();
}

void TForm12::showAttachments() {
    const QList<mailing::AttachmentFile> files =
        mailing::AttachmentFiles(mailing::MailingDir(typ_emailing),
                                 mailing::ReadAttachmentEntries(mailing::MailingDir(typ_emailing)));
    // Hidden when nothing is attached and throughout a run, when the status line takes its place.
    if (files.isEmpty() || running_) {
        AttachmentsLabel->clear();
        AttachmentsLabel->setToolTip(QString());
        AttachmentsLabel->hide();
        return;
    }
    QString problem = mailing::AttachmentsProblem(files);
    // A problem takes precedence over a warning. Either one is added to the tooltip and turns the
    // text red.
    if (problem.isEmpty()) problem = mailing::AttachmentsWarning(files);
    const QString text = QStringLiteral("Přílohy: ") + mailing::AttachmentsText(files) +
                         QStringLiteral("; celkem ") +
                         contract::attachment::sizeText(mailing::TotalSize(files));
    // Two lines at most; the whole text, and what is wrong, in its tooltip.
    const QString shown = AttachmentsLabel->fontMetrics().elidedText(
        text, Qt::ElideMiddle, AttachmentsLabel->width() * 2 - 40);
    AttachmentsLabel->setText(shown);
    AttachmentsLabel->setToolTip(problem.isEmpty() ? text : text + QStringLiteral("\n") + problem);
    AttachmentsLabel->setStyleSheet(problem.isEmpty() ? QString()
                                                      : QStringLiteral("color: #b00020;"));
    AttachmentsLabel->show();
}

void TForm12::showPreview() {
    PreviewWindow::Source source;
    source.input.mailingDir = mailing::MailingDir(typ_emailing);
    source.input.subject = suiEdit1->text();
    source.input.picture = JvFilenameEdit1->text();
    source.input.clickUrl = suiEdit3->text();
    // The preview uses the fields as they are now, not as last saved.
    source.rows =
        mailing::PreviewSource(typ_emailing, listFilter ? listFilter() : mailing::ListFilter{});
    PreviewWindow* w = previewWindow();
    w->showPreview(source);
    w->exec();
}

void TForm12::showOverview() {
    CampaignOverviewWindow* w = overviewWindow();
    w->showCampaign(typ_emailing);
    w->exec();
}

void TForm12::FormShow() {
    // Which list this dialog mails, after the window's own caption.
    const listtype::List* list = listtype::Find(typ_emailing);
    // A list type that is not found leaves the bare caption.
    setWindowTitle(kCaption + (list ? QStringLiteral(" – seznam ") + list->name : QString()));
    // The subject and picture of the type's last campaign, to start from; empty before
    // its first.
    const std::optional<mailing::KeptCampaign> last =
        mailing::LastKeptCampaign(mailing::MailingDir(typ_emailing));
    // The last campaign's values replace whatever the fields held before; with no campaign, the
    // fields are emptied.
    suiEdit1->setText(last ? last->predmet : QString());
    JvFilenameEdit1->setText(last ? last->picture : QString());
    Label4->setText(typ_titul);
    const mailing::DialogDefaults d = mailing::ReadDialogDefaults(typ_emailing);
    // The control address and click-through address come from the type's saved defaults instead.
    suiEdit2->setText(d.kontrolni);
    suiEdit3->setText(d.proklik);
    showAttachments();
}

void TForm12::suitempsuiButton1Click() {
    // A click that arrives while the sequence processes pending messages (before a
    // run) would start a second sequence inside the first: it is ignored.
    if (sending_) return;
    // Each field is checked for emptiness, then for a character that the settings
    // file (Windows-1250) cannot carry and that would reach the guests as "?".
    if (suiEdit1->text().isEmpty()) {
        ShowError(QStringLiteral("Předmět pro emailu není vyplněn"), kTitle);
        return;
    }
    if (refusesCharacters(suiEdit1->text(), message->text())) return;
    if (JvFilenameEdit1->text().isEmpty()) {
        ShowError(QStringLiteral("Vyberte JPG pro vložení do emailu"), kTitle);
        return;
    }
    if (refusesCharacters(JvFilenameEdit1->text(), Label1->text())) return;
    // An empty control address skips only the character check. ControlAddressError still judges
    // it, empty included.
    if (!suiEdit2->text().isEmpty() && refusesCharacters(suiEdit2->text(), Label2->text())) {
        return;
    }
    if (const QString error = mailing::ControlAddressError(suiEdit2->text()); !error.isEmpty()) {
        ShowError(error, kTitle);
        return;
    }
    if (suiEdit3->text().isEmpty()) {
        ShowError(QStringLiteral("HTTP adresa prokliku není vyplněna"), kTitle);
        return;
    }
    if (refusesCharacters(suiEdit3->text(), Label3->text())) return;
    // The unique_ptr with a custom deleter clears sending_ when odesli_kemail returns or throws,
    // so a failure never leaves the button locked.
    sending_ = true;
    const std::unique_ptr<bool, void (*)(bool*)> reset(&sending_, [](bool* b) { *b = false; });
    odesli_kemail();
}

QString TForm12::TestSuffix() {
    // The override wins; otherwise arguments().value(1) is empty when there is no argument. The
    // argument is uppercased before comparing, and the suffix is a blank followed by the
    // contract's value.
    const QString first =
        FirstArgumentOverride() ? *FirstArgumentOverride() : QCoreApplication::arguments().value(1);
    return first.toUpper() == contract::argument::test ? QLatin1Char(' ') + contract::argument::test
                                                       : QString();
}

void TForm12::SetFirstArgumentForTesting(std::optional<QString> argument) {
    FirstArgumentOverride() = std::move(argument);
}

QString TForm12::MailerPath() const {
    return mailing::MailerPath(typ_emailing);
}

QString TForm12::CampaignCommandLine(const QString& testSuffix) const {
    return mailing::CampaignCommandLine(typ_emailing, testSuffix);
}

QString TForm12::ControlCommandLine(const QString& testSuffix) const {
    return mailing::ControlCommandLine(typ_emailing, suiEdit2->text(), testSuffix,
                                       controlLanguage());
}

QString TForm12::controlLanguage() const {
    // The group is exclusive, so at most one action is checked. None checked gives the empty code,
    // the same as "podle hosta".
    for (const QAction* a : ControlLanguageActions)
        if (a->isChecked()) return a->data().toString();
    return {};
}

void TForm12::setControlLanguage(const QString& code) {
    for (QAction* a : ControlLanguageActions) a->setChecked(a->data().toString() == code);
    // When languageOfCode finds no language, the button shows "Aa" and the tooltip says "podle
    // hosta".
    const std::optional<mailer::Language> language = mailer::languageOfCode(code);
    ControlLanguageButton->setText(language ? mailer::languageCode(*language).toUpper()
                                            : QStringLiteral("Aa"));
    ControlLanguageButton->setToolTip(
        QStringLiteral("Jazyk kontrolního e-mailu: ") +
        (language ? mailer::languageName(*language) : QStringLiteral("podle hosta")));
}

bool TForm12::refusesCharacters(const QString& text, const QString& caption) {
    const QString c = FirstUncarried(text);
    if (c.isEmpty()) return false;
    // A surrogate pair is combined into one code point, printed in upper-case hex and padded to
    // four digits. For example, Ж gives U+0416 and 😀 gives U+1F600.
    const QString code =
        QString::number(
            c.size() == 2 ? QChar::surrogateToUcs4(c.at(0), c.at(1)) : c.at(0).unicode(), 16)
            .toUpper();
    ShowError(QStringLiteral("Pole „") + caption + QStringLiteral("“ obsahuje znak „") + c +
                  QStringLiteral("“ (U+") + PadLeft(code, u'0', 4) +
                  QStringLiteral("), který nelze použít: kódování Windows-1250 ho nezná. "
                                 "Znak odstraňte nebo nahraďte."),
              kTitle);
    return true;
}

mailing::MailerResult TForm12::runMailer(const QString& commandLine, const QString& beh) {
    // A result, a stop request or a progress file left from an earlier run must not be
    // taken for this run's.
    QFile::remove(mailing::ResultPath(typ_emailing));
    QFile::remove(mailing::StopPath(typ_emailing));
    QFile::remove(mailing::ProgressPath(typ_emailing));
    // Set only by zastavit during this run, and copied into the result at the end.
    stopRequested_ = false;
    bool started = false;
    int exitCode = -1;
    RunDetails details;
    {
        // Destruction runs in reverse order: the blocker goes first, then the running guard, and
        // last the current directory is restored. The mailing directory is therefore current only
        // during the run.
        CurrentDirRestorer restorer;
        QDir::setCurrent(mailing::MailingDir(typ_emailing));
        // Null when campaignStarting already entered the running state. A null shared_ptr runs no
        // deleter, so only the owner of that state leaves it.
        const std::shared_ptr<void> running = enterRunning();
        InputBlocker blocker(suiButton2);
        QElapsedTimer sinceRead;
        sinceRead.start();
        // The callback keeps windows painting and lets the stop click through; the progress file
        // is read at most every kProgressInterval ms.
        started = RunAndWait(
            commandLine, true, true,
            [&] {
                QCoreApplication::processEvents();
                // A few times a second: a small file, no database work.
                if (sinceRead.elapsed() < kProgressInterval) return;
                sinceRead.restart();
                showProgress(beh, details.pid);
            },
            &exitCode, &details);
    }
    // Removed after the run, so a later run never reads this run's last progress.
    QFile::remove(mailing::ProgressPath(typ_emailing));
    // The result file gives the mailer's own report; the facts known here overwrite its run
    // fields.
    mailing::MailerResult result = mailing::ReadResult(typ_emailing);
    result.started = started;
    result.exitCode = exitCode;
    result.errorTail = details.errorTail;
    result.stopRequested = stopRequested_;
    return result;
}

void TForm12::showProgress(const QString& beh, qint64 pid) {
    const std::optional<mailing::Progress> p = mailing::ReadProgress(typ_emailing);
    // An older mailer writes none, and a file of another run is not this run's.
    if (!p || !mailing::BelongsTo(*p, beh, pid)) return;
    const bool control = beh == kControlRun;
    if (!p->krok.isEmpty()) {
        // The mailer's line begins in small letters: after the control run's prefix as it
        // stands, alone with a capital letter.
        setStatus(control ? kControlStatus + p->krok : p->krok.first(1).toUpper() + p->krok.mid(1));
    }
    // The control run never shows the bar. A campaign run needs both counts and a positive total.
    if (control || !p->celkem || !p->zpracovano || *p->celkem <= 0) return;
    // Both values are clamped: the total to int's range, processed to 0..total. For example, 120
    // processed of 100 shows 100.
    const int total = int(qMin<qlonglong>(*p->celkem, INT_MAX));
    ProgressBar1->setRange(0, total);
    ProgressBar1->setValue(int(qBound(qlonglong(0), *p->zpracovano, qlonglong(total))));
    QString format = QStringLiteral("zpracováno %v z %m");
    if (p->odeslano) format += QStringLiteral(", odesláno ") + QString::number(*p->odeslano);
    // The sent count is shown whenever it is reported, zero included. The deferred count is shown
    // only when it is positive.
    if (p->odlozeno && *p->odlozeno > 0) {
        format += QStringLiteral(", čeká na další pokus ") + QString::number(*p->odlozeno);
    }
    ProgressBar1->setFormat(format);
    ProgressBar1->show();
}

void TForm12::setStatus(const QString& text) {
    // The tooltip carries the full text only when the label had to cut it.
    const QString shown = Label5->fontMetrics().elidedText(text, Qt::ElideRight, Label5->width());
    Label5->setText(shown);
    Label5->setToolTip(shown == text ? QString() : text);
}

std::shared_ptr<void> TForm12::enterRunning() {
    // Re-entry returns null and changes nothing; see runMailer.
    if (running_) return nullptr;
    suiButton2->setText(QStringLiteral("zastavit"));
    suiButton1->setEnabled(false);  // shows that only the stop button works now
    running_ = true;
    showAttachments();  // the status line stands there now
    // The deleter runs when the last copy is released. It restores both buttons, removes the stop
    // file and brings back the attachment line. It holds this, so the dialog must outlive every
    // copy.
    return std::shared_ptr<void>(this, [](void* p) {
        auto* f = static_cast<TForm12*>(p);
        f->running_ = false;
        f->suiButton2->setText(QStringLiteral("zrušit"));
        f->suiButton2->setEnabled(true);
        f->suiButton1->setEnabled(true);
        QFile::remove(mailing::StopPath(f->typ_emailing));
        f->showAttachments();
    });
}

void TForm12::zastavit() {
    QFile stop(mailing::StopPath(typ_emailing));
    // When the stop file cannot be written, nothing changes and the button stays enabled for
    // another click.
    if (!stop.open(QIODevice::WriteOnly) || stop.write("stop\r\n") < 0) return;  // try again
    stop.close();
    stopRequested_ = true;
    suiButton2->setText(QStringLiteral("zastavuji…"));
    // Disabled so the stop is requested once; the enterRunning deleter enables it again.
    suiButton2->setEnabled(false);
}

void TForm12::odesli_kemail() {
    // The dialog is the sequence's window: its questions, messages and mailer runs come back
    // through the methods below.
    mailing::SendSequence(well_, *this)
        .run(typ_emailing,
             {suiEdit1->text(), JvFilenameEdit1->text(), suiEdit2->text(), suiEdit3->text(),
              controlLanguage()},
             listFilter ? listFilter() : mailing::ListFilter{}, TestSuffix());
}

// ---------------------------------------------------------------------------------------
// What the send sequence asks of the dialog

bool TForm12::confirm(const QString& text) {
    // Any answer but OK, closing the box included, returns false.
    return AskWithButtons(kTitle, text, ui::DialogKind::Confirmation,
                          {QStringLiteral("pokračovat"), QStringLiteral("zpět")},
                          ui::OK | ui::Cancel) == ui::mrOk;
}

mailing::SequenceWindow::LookAlikeChoice TForm12::askLookAlike(const QString& text) {
    const int answer = AskWithButtons(
        kTitle, text, ui::DialogKind::Confirmation,
        {QStringLiteral("pokračovat v ní"), QStringLiteral("nová kampaň"), QStringLiteral("zpět")},
        ui::Yes | ui::No | ui::Cancel);
    // Yes resumes and No starts a new campaign; anything else, closing included, goes back.
    if (answer == ui::mrYes) return LookAlikeChoice::Resume;
    if (answer == ui::mrNo) return LookAlikeChoice::NewCampaign;
    return LookAlikeChoice::Back;
}

std::optional<mailing::SequenceWindow::Label> TForm12::pickLabel(const QString& typ) {
    // Without a labelDialog set, no label is offered.
    if (!labelDialog) return std::nullopt;
    return labelDialog(typ);
}

QList<mailing::Campaign> TForm12::campaigns(const QString& typ) {
    return mailing::RecordedCampaigns(well_, typ);
}

void TForm12::inform(const QString& text) {
    ShowInfo(text, kTitle);
}

void TForm12::error(const QString& text) {
    ShowError(text, kTitle);
}

mailing::MailerResult TForm12::runMailer(const QString& commandLine, bool control) {
    // The status line is painted before the blocking wait. User input is left unprocessed here.
    if (control) {
        // The status line says what the control run does; painted before the wait, and a
        // click in this moment is not taken.
        setStatus(kControlStatus + QStringLiteral("spouští se program pro rozesílání"));
        Label5->show();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    const mailing::MailerResult result =
        runMailer(commandLine, control ? kControlRun : kCampaignRun);
    // After a campaign run, this releases the guard that campaignStarting took and leaves the
    // running state; when no guard is held it does nothing.
    campaignRunning_.reset();
    ProgressBar1->hide();
    Label5->clear();
    Label5->setToolTip(QString());
    Label5->hide();
    return result;
}

void TForm12::campaignStarting() {
    // From here on the dialog is in its running state (only "zastavit" works).
    campaignRunning_ = enterRunning();
    setStatus(QStringLiteral("... PROBÍHÁ ODESÍLÁNÍ, STRPENÍ ..."));
    Label5->show();
    // The progress bar shows what the mailer reports of its run; nothing until it does.
    ProgressBar1->hide();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TForm12::closeDialog() {
    done(ui::mrCancel);
}

void TForm12::keyPressEvent(QKeyEvent* e) {
    // Swallowed so that Escape does not reach QDialog and close the dialog.
    if (e->key() == Qt::Key_Escape) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

// The close box gives Cancel.
void TForm12::reject() {
    // The close box ends the dialog with ui::mrCancel, the same result as "zrušit".
    done(ui::mrCancel);
}

#include "moc_mailingdialog.cpp"
