#pragma once
// The mailing dialog: subject, picture, control and click-through addresses; on
// "pokračovat" it checks them and runs the send sequence through the mailer of the
// mailing directory (control run, campaign label, counts, campaign run).
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "filenameedit.h"
#include "formstorage.h"
#include "mailerresult.h"
#include "mailingsettings.h"
#include "sendsequence.h"

class CampaignOverviewWindow;
class Connection;
class PreviewWindow;
class QToolButton;
class TemplateEditorWindow;

class TForm12 : public QDialog, private mailing::SequenceWindow {
    Q_OBJECT
public:
    // The dialog works on the given connection; the main window gives it the campaign
    // label dialog and the address list window's selection before it is shown.
    explicit TForm12(Connection& well, QWidget* parent = nullptr);
    ~TForm12() override;

    QString typ_emailing;  // MailingType
    QString typ_titul;     // heading
    // The campaign label dialog for a mailing type: the label and the picked campaign's
    // time stamp, nothing on "storno".
    std::function<std::optional<mailing::SequenceWindow::Label>(const QString& typ)> labelDialog;
    // The selection of the address list window as the user left it (empty: none).
    std::function<mailing::ListFilter()> listFilter;

    QWidget* suiImagePanel2;        // heading and the four input rows
    QLabel* Label4;                 // heading
    QLabel* message;                // "Předmět v emailu"
    QLineEdit* suiEdit1;            // subject
    QLabel* Label1;                 // "JPG pro vložení do emailu"
    FilenameEdit* JvFilenameEdit1;  // picture
    QLabel* Label2;                 // "Adresa kontrolní email"
    QLineEdit* suiEdit2;            // control address
    QLabel* Label3;                 // "HTTP adresa prokliku"
    QLineEdit* suiEdit3;            // click-through address
    QWidget* suiImagePanel1;        // bottom strip
    QLabel* Label5;                 // status line
    // Where the status line stands while the mailer runs: the files attached to every
    // message of the type (names, sizes and the total; hidden without any), set in the
    // "Text e-mailu" window.
    QLabel* AttachmentsLabel;
    QProgressBar* ProgressBar1;     // campaign progress while the mailer runs
    QPushButton* suiButton1;        // "pokračovat"
    QPushButton* suiButton2;        // "zrušit"; "zastavit" while the mailer runs
    std::unique_ptr<FormStorage> FormStorage1;
    // Beside the subject, outside the specified rows: the e-mail's text, its preview and
    // how the type's campaigns went (a menu of three actions).
    QToolButton* TextButton;
    QAction* EditorAction;    // "Text e-mailu…"
    QAction* PreviewAction;   // "Náhled e-mailu…"
    QAction* OverviewAction;  // "Přehled kampaní…"
    // Between the control address's caption and its field, as TextButton: "Jazyk
    // kontrolního e-mailu", a menu of "podle hosta" and the languages, one checked; the
    // button shows the chosen language's code ("Aa": each guest's own).
    QToolButton* ControlLanguageButton;
    QList<QAction*> ControlLanguageActions;  // "podle hosta", then cs, sk, de, pl, en
    // The chosen control e-mail language's code; empty: each guest's.
    QString controlLanguage() const;
    void setControlLanguage(const QString& code);
    // The windows of the three actions, made at their first use.
    TemplateEditorWindow* editorWindow();
    PreviewWindow* previewWindow();
    CampaignOverviewWindow* overviewWindow();

    // Restores the remembered values, runs FormShow, then shows the dialog modally.
    // Gives ui::mrOk or ui::mrCancel.
    int showModal();

    void FormShow();
    void suitempsuiButton1Click();
    void odesli_kemail();

    // " /TEST" when the program's first argument is /TEST in any letter case.
    static QString TestSuffix();
    // Tests stand in for the program's first argument; nothing: the real one.
    static void SetFirstArgumentForTesting(std::optional<QString> argument);

    // The mailer of the current mailing directory and its two command lines.
    QString MailerPath() const;
    QString ControlCommandLine(const QString& testSuffix) const;
    QString CampaignCommandLine(const QString& testSuffix) const;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void reject() override;

private:
    Connection& well_;
    TemplateEditorWindow* editor_ = nullptr;
    PreviewWindow* preview_ = nullptr;
    CampaignOverviewWindow* overview_ = nullptr;
    void showEditor();
    void showPreview();
    void showOverview();
    // Shows the type's attachments in AttachmentsLabel.
    void showAttachments();
    bool sending_ = false;        // the send sequence is running
    bool running_ = false;        // the mailer runs
    bool stopRequested_ = false;  // "zastavit" was pressed during the run
    // Runs the mailer in the mailing directory with user input blocked but for the
    // stop button, showing what the mailer reports it is doing (beh: "kontrola" or
    // "kampan"); gives what the run left behind.
    mailing::MailerResult runMailer(const QString& commandLine, const QString& beh);
    // Shows the mailer's progress file of the run, when it has one.
    void showProgress(const QString& beh, qint64 pid);
    // The status line's text, cut to its width (the whole text in its tooltip).
    void setStatus(const QString& text);
    // The first invalid addresses that the campaign run recorded after the sent log's row
    // `after`, and the statement that lists them all.
    // The send sequence asks through these (see sendsequence.h).
    bool confirm(const QString& text) override;
    LookAlikeChoice askLookAlike(const QString& text) override;
    std::optional<Label> pickLabel(const QString& typ) override;
    QList<mailing::Campaign> campaigns(const QString& typ) override;
    void inform(const QString& text) override;
    void error(const QString& text) override;
    mailing::MailerResult runMailer(const QString& commandLine, bool control) override;
    void campaignStarting() override;
    void closeDialog() override;
    // The running state of the campaign run, from its start to its end.
    std::shared_ptr<void> campaignRunning_;
    // Puts the buttons in their state for a run of the mailer ("zastavit", "pokračovat"
    // disabled) until the returned guard ends; nothing when they are in it already.
    std::shared_ptr<void> enterRunning();
    // "zastavit": asks the running mailer to stop.
    void zastavit();
    // The first input check that the field's text fails because Windows-1250 cannot
    // carry one of its characters: shows the message naming it.
    bool refusesCharacters(const QString& text, const QString& caption);
};
