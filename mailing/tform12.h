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
#include <memory>
#include <optional>

#include "filenameedit.h"
#include "formstorage.h"
#include "mailerresult.h"

class TForm12 : public QDialog {
    Q_OBJECT
public:
    explicit TForm12(QWidget* parent = nullptr);
    ~TForm12() override;

    QString typ_emailing;  // MailingType
    QString typ_titul;     // heading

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
    QProgressBar* ProgressBar1;     // campaign progress while the mailer runs
    QPushButton* suiButton1;        // "pokračovat"
    QPushButton* suiButton2;        // "zrušit"; "zastavit" while the mailer runs
    std::unique_ptr<FormStorage> FormStorage1;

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
    bool sending_ = false;  // the send sequence is running
    bool running_ = false;  // the mailer runs
    // Runs the mailer in the mailing directory with user input blocked but for the
    // stop button; gives what the run left behind.
    mailing::MailerResult runMailer(const QString& commandLine,
                                    const std::function<void()>& whileWaiting);
    // Puts the buttons in their state for a run of the mailer ("zastavit", "pokračovat"
    // disabled) until the returned guard ends; nothing when they are in it already.
    std::shared_ptr<void> enterRunning();
    // "zastavit": asks the running mailer to stop.
    void zastavit();
    // The first input check that the field's text fails because Windows-1250 cannot
    // carry one of its characters: shows the message naming it.
    bool refusesCharacters(const QString& text, const QString& caption);
};
