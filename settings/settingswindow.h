#pragma once
// "Nastavení": the installation's settings in one window: the database, the SMTP relay,
// the mailbox of unsubscribes and bounces, DKIM, and what each mailing type sends apart
// from the others. Reads the program's settings file and the four mailing folders'
// emailing.ini and writes back the keys it owns; the passwords go to the user's keyring.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>

#include "installation.h"
#include "mailerprobe.h"

class SettingsWindow : public QDialog {
    Q_OBJECT
public:
    explicit SettingsWindow(installation::Files files, QWidget* parent = nullptr);

    // Reads the files into the fields and shows the window modally; gives QDialog's result
    // (Accepted once saved).
    int showModal();
    // Reads the files into the fields.
    void load();
    // The fields as settings.
    installation::Settings settings() const;
    // Checks the fields and writes the files; false (after saying why) when they are wrong.
    bool save();
    // "Vyzkoušet" of the database: the verdict's box.
    void tryDatabase();
    // "Vyzkoušet" of the SMTP relay, the mailbox or the DKIM key: the mailer run on the
    // fields as they stand, beside the window; the verdict's box.
    void tryWithMailer(installation::ProbeKind kind);
    // "Nový klíč…": a new DKIM key where the user picks, the key file field set, the
    // DNS record to publish shown.
    void newDkimKey();

    QTabWidget* tabs;
    // Database
    QLineEdit* dbHost;
    QLineEdit* dbPort;
    QLineEdit* dbUser;
    QLineEdit* dbPassword;
    QCheckBox* dbTls;
    QLineEdit* dbCaFile;
    QPushButton* dbTry;
    // SMTP
    QLineEdit* smtpServer;
    QLineEdit* smtpPort;
    QComboBox* smtpSecurity;
    QLineEdit* smtpCaFile;
    QLineEdit* smtpUser;
    QLineEdit* smtpPassword;
    // [Smtp] HesloBezSifrovani: enabled for the security "none" only; ticked, a warning.
    QCheckBox* smtpClearPassword;
    QLabel* smtpClearWarning;
    QLineEdit* smtpSender;
    QLineEdit* smtpSenderName;
    QLineEdit* smtpReplyTo;
    QLineEdit* smtpUnsubscribe;
    QLineEdit* smtpUnsubscribeMail;
    QLineEdit* smtpPerMinute;
    QLineEdit* smtpConnections;
    QPushButton* smtpTry;
    // Mailbox
    QLineEdit* imapServer;
    QLineEdit* imapPort;
    QComboBox* imapSecurity;
    QLineEdit* imapUser;
    QLineEdit* imapPassword;
    QCheckBox* imapClearPassword;
    QLabel* imapClearWarning;
    QLineEdit* imapFolder;
    QPushButton* imapTry;
    // DKIM
    QLineEdit* dkimDomain;
    QLineEdit* dkimSelector;
    QLineEdit* dkimKeyFile;
    QPushButton* dkimNew;
    // The DNS record of a key made here, to copy (shown once a key is made).
    QWidget* dkimRecordBox;
    QLineEdit* dkimRecord;
    QPushButton* dkimCopy;
    QPushButton* dkimTry;
    // The mailing types: a row each; columns sender, its name, unsubscribe address.
    QTableWidget* overrides;
    // Shown when a settings file holds a password in clear text.
    QLabel* passwordNotice;
    QCheckBox* movePasswords;
    QPushButton* saveButton;
    QPushButton* closeButton;

private:
    // The field beside a "…" button that picks the file.
    QWidget* withBrowse(QLineEdit* edit, const QString& title, const QString& filter);
    installation::Files files_;
    bool passwordsInFiles_ = false;
};
