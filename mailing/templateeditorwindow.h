#pragma once
// "Text e-mailu": the body of the e-mail written as in a word processor (paragraphs,
// bold, italic, links, a bulleted list) with the recipient's fields as tokens that
// cannot be typed into ("Vložit pole"). "Uložit" writes both templates of the mailing
// directory (mailing/core/templatedocument.h); "Náhled…" shows the message the mailer
// makes of what is written, saved or not.
#include <QDialog>
#include <optional>

#include "mailingsettings.h"
#include "templatedocument.h"

class Connection;
class PreviewWindow;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTextEdit;
class QToolButton;

class TemplateEditorWindow : public QDialog {
    Q_OBJECT
public:
    explicit TemplateEditorWindow(Connection& well, QWidget* parent = nullptr);

    // The mailing type, what the mailing dialog holds now (for the preview) and the
    // confirmed list's selection.
    struct Context {
        QString typ;
        QString subject;
        QString picture;
        QString clickUrl;
        mailing::ListFilter filter;
    };
    // Reads the type's templates into the editor.
    void open(const Context& context);
    // Writes the templates when anything changed; false when the user must see a failure
    // (shown) first.
    bool save();
    void showPreview();
    PreviewWindow* previewWindow();

    // The HTML is of kinds the editor cannot write: shown only, saved unchanged.
    bool showsOnly() const { return showsOnly_; }
    // What a save or the preview takes: the templates as written in the editor, or the
    // files' own bytes while nothing was changed.
    QByteArray htmlBytes() const;
    QByteArray textBytes() const;

    QToolButton* boldButton;    // "B"
    QToolButton* italicButton;  // "I"
    QToolButton* listButton;    // "• Odrážky"
    QLineEdit* linkEdit;        // the address of a link
    QToolButton* linkButton;    // "Odkaz": the selection becomes a link to linkEdit
    QToolButton* fieldsButton;  // "Vložit pole"
    QMenu* fieldsMenu;          // one action per field
    QTextEdit* editor;
    QLabel* noteLabel;              // what the user should know about the text
    QPushButton* editAnywayButton;  // "Upravit v editoru" of HTML it cannot represent
    QLabel* statusLabel;            // what the last save did
    QPushButton* previewButton;     // "Náhled…"
    QPushButton* saveButton;        // "Uložit"
    QPushButton* closeButton;       // "Zavřít"

    void insertField(const QString& name);
    // Shows every part of the text in the document's font (see mailing::UseDocumentFont).
    void useDocumentFont();
    void leaveLinkAtItsEnd();
    void applyLink();

protected:
    void reject() override;

private:
    void updateNote();
    void editAnyway();
    Connection& well_;
    Context context_;
    QString mailingDir_;
    mailing::TemplateFiles files_;
    std::optional<QByteArray> html_;  // the files as read (nothing: no file)
    std::optional<QByteArray> text_;
    QStringList unsupported_;
    bool showsOnly_ = false;
    PreviewWindow* preview_ = nullptr;
};
