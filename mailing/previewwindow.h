#pragma once
// "Náhled e-mailu": the message as the mailer makes it for one row of the confirmed list
// (the first unless the user picks another), shown as a mail program shows it: the
// sender, recipient and subject above, the HTML part with its picture, a tab with the
// plain text part, and the warnings the program can check itself. The message comes
// from mailing::MakePreview (the real mailer); the window only shows it. A tab lists the
// rows whose greeting {osloveni} the name does not tell for sure, or only guessed: the
// greeting the message will use is corrected there, kept per address in emladr_osloveni.
#include <QDialog>
#include <QHash>
#include <QMap>
#include <QTextBrowser>

#include "previewmessage.h"

class Connection;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;

// The HTML part with its pictures by Content-ID; links are shown, not followed.
class MessageView : public QTextBrowser {
    Q_OBJECT
public:
    explicit MessageView(QWidget* parent = nullptr);
    void showMessage(const mailing::MimeMessage& message);

protected:
    QVariant loadResource(int type, const QUrl& name) override;

private:
    QMap<QString, QImage> images_;
};

class PreviewWindow : public QDialog {
    Q_OBJECT
public:
    explicit PreviewWindow(Connection& well, QWidget* parent = nullptr);

    // What the preview is made of: the mailing directory, what the user typed and the
    // unsaved templates (PreviewInput without address and name), and the rows to pick from.
    // `language`: the language to show first (a code; empty: each row's own).
    struct Source {
        mailing::PreviewInput input;
        mailing::RecipientSource rows;
        QString language;
    };
    // Counts the rows and shows the message for the first.
    void showPreview(const Source& source);
    // Shows the message for the row at `index` (from 0).
    void showRow(qlonglong index);

    const mailing::PreviewResult& result() const { return result_; }
    const QStringList& warnings() const { return warnings_; }

    QSpinBox* rowSpin;    // the row of the list, from 1
    QLabel* rowLabel;     // "z N: name <address>"
    QLineEdit* findEdit;  // an address (or its beginning) to jump to
    // "Jazyk:": "podle hosta" (the row's language, emladr_jazyk), then each language
    // (data: its code).
    QComboBox* languageBox;
    QLabel* languageLabel;     // the language shown, and when it fell back to Czech
    QLabel* headerLabel;       // Od, Komu, Předmět
    QLabel* warningsLabel;     // the warnings, or that there are none
    QTabWidget* tabs;          // "Zpráva", "Prostý text"
    MessageView* htmlView;     // the HTML part with its picture
    QPlainTextEdit* textView;  // the plain text part
    QPushButton* closeButton;  // "Zavřít"
    // "Nejistá oslovení (N)": address, name, the greeting (editable), the reason.
    QWidget* greetingsPage;
    QLabel* greetingsNote;  // what the list is, or that no template uses the field
    QTableWidget* greetingsTable;
    QPushButton* saveGreetingsButton;  // "Uložit oslovení": the changed greetings

private:
    void find();
    // The unsure greetings of the list, with the corrections kept so far.
    void fillGreetings();
    // The greetings changed in the table written as corrections, who and when with them.
    void saveGreetings();
    QString correctionFor(const QString& address) const;
    Connection& well_;
    Source source_;
    qlonglong rows_ = 0;
    mailing::PreviewResult result_;
    QStringList warnings_;
    QHash<QString, QString> corrections_;  // by contract::greeting::key()
    // Whether the unsure greetings of the list shown are read: only once their tab is
    // opened, as the whole list is read for them (a resort's 150,000 rows would hold up
    // every preview).
    bool greetingsRead_ = false;
};
