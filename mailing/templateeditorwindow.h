#pragma once
// "Text e-mailu": the body of the e-mail written as in a word processor (paragraphs,
// bold, italic, links, a bulleted list) with the recipient's fields as tokens that
// cannot be typed into ("Vložit pole"). "Uložit" writes both templates of the mailing
// directory (mailing/core/templatedocument.h); "Náhled…" shows the message the mailer
// makes of what is written, saved or not. "Z kampaně:" brings back the text an earlier
// campaign of the type was sent with (mailing/core/campaigntexts.h). "Přílohy…" adds a
// file (PDF, JPG, PNG) attached to every message of the type, "Odebrat" takes the chosen
// one off; both are written to the mailing directory's settings at once
// (mailing/core/attachments.h).
#include <QDialog>
#include <optional>

#include "campaigntexts.h"
#include "mailingsettings.h"
#include "templatedocument.h"

class Connection;
class PreviewWindow;
class QLabel;
class QLineEdit;
class QComboBox;
class QMenu;
class QPushButton;
class QTextEdit;
class QToolButton;
class QTreeWidget;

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
    // Reads the type's templates into the editor (the last campaign's texts where the
    // mailing directory has none) and lists the campaigns kept for the type.
    void open(const Context& context);
    // Shows the texts of the kept campaign (campaigns(), index 0 the latest; -1: the
    // templates as saved) in the editor, asking first when they would replace changes not
    // saved; "Uložit" makes them the e-mail's templates. False when the user kept the
    // editor's text.
    bool chooseCampaign(int index);
    const QList<mailing::KeptCampaign>& campaigns() const { return kept_; }
    // Shows the texts of the language (its code): its subject and its template files (the
    // Czech ones' names with .<code>; empty where it has none), asking first about changes
    // not saved. False when the user stayed with the language shown.
    bool chooseLanguage(const QString& code);
    QString language() const { return language_; }
    // The kept campaign whose texts were saved as the templates since open(), once.
    std::optional<mailing::KeptCampaign> takeAdoptedCampaign();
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

    // "Jazyk:": the language whose texts the editor shows and saves (data: its code),
    // Czech first; a language with texts of its own is marked "✓".
    QComboBox* languageBox;
    // "Předmět:" of a language other than Czech (Email/Predmet_<code>); Czech's subject is
    // the mailing dialog's. Hidden for Czech.
    QLabel* subjectLabel;
    QLineEdit* subjectEdit;
    QComboBox* campaignBox;     // "Z kampaně:": a campaign's kept texts to start from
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
    QTreeWidget* attachmentList;    // the attachments: name and size
    QPushButton* attachButton;      // "Přílohy…": a file to attach, through the file dialog
    QPushButton* removeAttachmentButton;  // "Odebrat" the chosen attachment
    QLabel* attachmentTotalLabel;         // the total size, and the warning above 5 MB

    // Attaches the file (after the checks "Přílohy…" makes); false, with the reason shown,
    // when it cannot go with the e-mail.
    bool addAttachment(const QString& path);
    void removeAttachment();

    void insertField(const QString& name);
    // Shows every part of the text in the document's font (see mailing::UseDocumentFont).
    void useDocumentFont();
    void leaveLinkAtItsEnd();
    void applyLink();

protected:
    void reject() override;

private:
    void updateNote();
    // Shows the type's attachments as its settings name them.
    void showAttachments();
    void chooseAttachment();
    void editAnyway();
    // Shows html_ and text_ in the editor.
    void showTemplates();
    // Shows the kept campaign's texts (kept_ at index), to be saved as the templates.
    void showCampaign(int index);
    // What the editor shows differs from the files: changes, or a kept campaign's texts.
    bool unsaved() const;
    // The template files of the language shown.
    mailing::TemplateFiles languageFiles() const;
    // Reads the language's files and subject into the editor.
    void loadLanguage(const QString& code);
    // The languages with their marks, the one shown chosen.
    void fillLanguageBox();
    // Writes the texts of a language other than Czech, and its subject.
    void saveLanguage(const QByteArray& text, const QByteArray& html);
    Connection& well_;
    Context context_;
    QString mailingDir_;
    QString language_;  // the code of the language shown
    mailing::TemplateFiles files_;
    std::optional<QByteArray> html_;  // the files as read (nothing: no file)
    std::optional<QByteArray> text_;
    QStringList unsupported_;
    bool showsOnly_ = false;
    // html_ and text_ are a kept campaign's (chosen_), not the files' yet.
    bool pending_ = false;
    QList<mailing::KeptCampaign> kept_;
    std::optional<mailing::KeptCampaign> chosen_;
    std::optional<mailing::KeptCampaign> adopted_;
    PreviewWindow* preview_ = nullptr;
};
