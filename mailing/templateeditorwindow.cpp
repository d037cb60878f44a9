/*
 * Edits the e-mail templates of one mailing directory, one language at a time, and starts the
 * preview of the message made from them. open() must run first: it sets context_, mailingDir_ and
 * files_, which every other step reads. html_ and text_ hold the template bytes as last read or
 * saved, and the QTextEdit shows them. pending_ marks texts taken from a kept campaign that are
 * not yet saved. showsOnly_ marks HTML the editor cannot edit: it is shown read-only and saved
 * unchanged. unsaved() joins these flags with the document's and the subject's modified flags.
 * Every question about losing changes and every save decision goes through unsaved().
 */
#include "templateeditorwindow.h"

#include <QAbstractTextDocumentLayout>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextList>
#include <QTextObjectInterface>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <utility>

#include "attachments.h"
#include "failure.h"
#include "failurereport.h"
#include "language.h"
#include "mailercontract.h"
#include "messages.h"
#include "previewmessage.h"
#include "previewwindow.h"
#include "profile.h"
#include "textcodec.h"
#include "uiseam.h"

namespace {

// The title of every message box this window opens.
const QString kEditorBoxTitle = QStringLiteral("Emailing");

// A field drawn as a small rounded label with its caption, one character of the text.
class FieldObject : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    using QObject::QObject;
    // Width is the caption's advance plus 12 for the rounded frame's margins, and height is the
    // line height plus 2. For a caption 50 wide in a 17-high font, this gives 62 × 19.
    QSizeF intrinsicSize(QTextDocument* document, int, const QTextFormat& format) override {
        const QFontMetricsF m(font(document, format));
        return {m.horizontalAdvance(caption(format)) + 12, m.height() + 2};
    }
    void drawObject(QPainter* p, const QRectF& rect, QTextDocument* document, int,
                    const QTextFormat& format) override {
        // The painter is shared with the rest of the document's text, so its pen, brush and font
        // are restored after the label is drawn.
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        p->setPen(QColor(0x1a, 0x5f, 0xb4));
        p->setBrush(QColor(0xe3, 0xed, 0xfa));
        p->drawRoundedRect(rect.adjusted(1, 1, -1, -1), 5, 5);
        p->setFont(font(document, format));
        p->drawText(rect, Qt::AlignCenter, caption(format));
        p->restore();
    }

private:
    // The field's name is stored as a property of the object character's format, and the caption
    // shown is looked up from that name.
    static QString caption(const QTextFormat& f) {
        return mailing::FieldCaption(f.property(mailing::kFieldName).toString());
    }
    // The text's font where the format sets one, else the document's (a format without a
    // face or size gave the application's small font: squeezed tokens).
    static QFont font(QTextDocument* document, const QTextFormat& f) {
        // resolve() fills in whatever the format leaves unset from the document's default font.
        // The label is then drawn at 90 % of that size, in pixels or points, whichever the font
        // uses. For example, a 15 px font gives qRound(13.5) = 14 px, while an 8 px font gives 7,
        // which is raised to the floor of 9.
        QFont font = f.toCharFormat().font().resolve(document->defaultFont());
        if (font.pixelSize() > 0) {
            font.setPixelSize(qMax(9, qRound(font.pixelSize() * 0.9)));
        } else {
            font.setPointSizeF(qMax(7.0, font.pointSizeF() * 0.9));
        }
        return font;
    }
};

}  // namespace

// Builds the whole window: language and campaign choice, the subject row, the formatting tools,
// the note, the editor, the attachments and the bottom buttons. All of this is wired to the slots
// below. Nothing is read from disk here; that happens in open().
TemplateEditorWindow::TemplateEditorWindow(Connection& well, QWidget* parent)
    : QDialog(parent), well_(well) {
    setObjectName(QStringLiteral("TemplateEditor"));
    setWindowTitle(QStringLiteral("Text e-mailu"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMaximizeButtonHint);
    resize(820, 640);
    auto* layout = new QVBoxLayout(this);

    // The language box and the box of kept campaigns share one row.
    auto* campaignRow = new QHBoxLayout;
    auto* languageCaption = new QLabel(QStringLiteral("Jazyk:"), this);
    campaignRow->addWidget(languageCaption);
    languageBox = new QComboBox(this);
    languageBox->setObjectName(QStringLiteral("languageBox"));
    languageBox->setToolTip(
        QStringLiteral("Text e-mailu v jazyce hostů; ✓ má vlastní texty, jazyk bez nich "
                       "dostane český e-mail"));
    languageCaption->setBuddy(languageBox);
    campaignRow->addWidget(languageBox);
    campaignRow->addSpacing(12);
    auto* campaignLabel = new QLabel(QStringLiteral("Z kampaně:"), this);
    campaignRow->addWidget(campaignLabel);
    campaignBox = new QComboBox(this);
    campaignBox->setObjectName(QStringLiteral("campaignBox"));
    campaignBox->setToolTip(
        QStringLiteral("Text, se kterým byla rozeslána dřívější kampaň; uložením se z něj stane "
                       "text e-mailu (i s předmětem a obrázkem kampaně)"));
    campaignBox->setMinimumWidth(360);
    campaignLabel->setBuddy(campaignBox);
    campaignRow->addWidget(campaignBox);
    campaignRow->addStretch(1);
    layout->addLayout(campaignRow);

    // The subject row stays hidden for Czech. loadLanguage shows it only for another language,
    // whose subject is kept in the settings file.
    auto* subjectRow = new QHBoxLayout;
    subjectLabel = new QLabel(QStringLiteral("Předmět:"), this);
    subjectRow->addWidget(subjectLabel);
    subjectEdit = new QLineEdit(this);
    subjectEdit->setObjectName(QStringLiteral("subjectEdit"));
    subjectEdit->setToolTip(
        QStringLiteral("Předmět e-mailu v tomto jazyce; bez něj dostanou hosté tohoto jazyka "
                       "český e-mail"));
    subjectLabel->setBuddy(subjectEdit);
    subjectRow->addWidget(subjectEdit, 1);
    layout->addLayout(subjectRow);
    subjectLabel->hide();
    subjectEdit->hide();

    auto* tools = new QHBoxLayout;
    // Tool buttons take no focus, so clicking one leaves the cursor and selection in the editor
    // for the action to apply to.
    const auto tool = [this, tools](const QString& name, const QString& text, const QString& tip) {
        auto* b = new QToolButton(this);
        b->setObjectName(name);
        b->setText(text);
        b->setToolTip(tip);
        b->setFocusPolicy(Qt::NoFocus);
        tools->addWidget(b);
        return b;
    };
    boldButton = tool(QStringLiteral("boldButton"), QStringLiteral("B"), QStringLiteral("Tučně"));
    QFont bold = boldButton->font();
    bold.setBold(true);
    boldButton->setFont(bold);
    boldButton->setCheckable(true);
    italicButton =
        tool(QStringLiteral("italicButton"), QStringLiteral("I"), QStringLiteral("Kurzíva"));
    QFont italic = italicButton->font();
    italic.setItalic(true);
    italicButton->setFont(italic);
    italicButton->setCheckable(true);
    // Ctrl+B and Ctrl+I act at once (a button's own shortcut clicks it a moment later, after
    // the letters typed meanwhile).
    new QShortcut(QKeySequence::Bold, this, [this] { boldButton->click(); });
    new QShortcut(QKeySequence::Italic, this, [this] { italicButton->click(); });
    boldButton->setToolTip(QStringLiteral("Tučně (Ctrl+B)"));
    italicButton->setToolTip(QStringLiteral("Kurzíva (Ctrl+I)"));
    // One button toggles the current paragraph into or out of a bulleted list; see its slot below.
    listButton = tool(QStringLiteral("listButton"), QStringLiteral("• Odrážky"),
                      QStringLiteral("Odstavec jako odrážka seznamu, nebo zpět"));
    tools->addSpacing(12);
    linkEdit = new QLineEdit(this);
    linkEdit->setObjectName(QStringLiteral("linkEdit"));
    linkEdit->setPlaceholderText(QStringLiteral("https://…"));
    linkEdit->setMinimumWidth(220);
    tools->addWidget(linkEdit);
    linkButton = tool(QStringLiteral("linkButton"), QStringLiteral("Odkaz"),
                      QStringLiteral("Označený text se stane odkazem na zadanou adresu (prázdná "
                                     "adresa odkaz zruší)"));
    tools->addSpacing(12);
    fieldsButton = tool(QStringLiteral("fieldsButton"), QStringLiteral("Vložit pole"),
                        QStringLiteral("Pole, které program doplní za každého hosta"));
    // Each menu item shows the caption and the {name} form, and inserts the field as one object
    // character at the cursor.
    fieldsMenu = new QMenu(this);
    for (const mailing::TemplateField& f : mailing::TemplateFields()) {
        QAction* a = fieldsMenu->addAction(f.caption + QStringLiteral("  {") + f.name + '}');
        a->setData(f.name);
        // The name is captured by value because f only lives for this loop iteration.
        connect(a, &QAction::triggered, this, [this, name = f.name] { insertField(name); });
    }
    fieldsButton->setMenu(fieldsMenu);
    // InstantPopup makes a click open the menu at once, since the button has no action of its own.
    fieldsButton->setPopupMode(QToolButton::InstantPopup);
    tools->addStretch(1);
    layout->addLayout(tools);

    // The note is shown as plain text, so file names and the list of unsupported HTML parts are
    // never taken as markup.
    noteLabel = new QLabel(this);
    noteLabel->setObjectName(QStringLiteral("noteLabel"));
    noteLabel->setWordWrap(true);
    noteLabel->setTextFormat(Qt::PlainText);
    noteLabel->setStyleSheet(
        QStringLiteral("QLabel { background: #fff4d6; border: 1px solid #e0c080; padding: 6px; }"));
    layout->addWidget(noteLabel);
    // This button is visible only while the template is shown read-only; updateNote switches its
    // visibility.
    editAnywayButton = new QPushButton(QStringLiteral("Upravit v editoru"), this);
    editAnywayButton->setObjectName(QStringLiteral("editAnywayButton"));
    auto* anyway = new QHBoxLayout;
    anyway->addWidget(editAnywayButton);
    anyway->addStretch(1);
    layout->addLayout(anyway);

    editor = new QTextEdit(this);
    editor->setObjectName(QStringLiteral("editor"));
    editor->setAcceptRichText(true);
    editor->document()->setDefaultStyleSheet(QStringLiteral("p { margin-bottom: 8px; }"));
    // The e-mail's face and size (as its HTML names them). Set on the widget, whose font
    // becomes the document's: the window's own font, given to the editor when it is
    // shown, replaced a face set on the document alone.
    QFont face(QStringLiteral("Arial"));
    face.setPixelSize(15);
    editor->setFont(face);
    editor->document()->setDefaultFont(face);
    // Every character whose object type is kFieldObject is drawn by FieldObject. The handler is
    // parented to the window, so it lives as long as the editor does.
    editor->document()->documentLayout()->registerHandler(mailing::kFieldObject,
                                                          new FieldObject(this));
    layout->addWidget(editor, 1);

    // The files that go with every message of the type.
    auto* attachments = new QHBoxLayout;
    auto* attachmentsCaption = new QLabel(QStringLiteral("Přílohy:"), this);
    attachmentsCaption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    attachments->addWidget(attachmentsCaption);
    auto* attachmentColumn = new QVBoxLayout;
    // The list has two columns, name and size. Each item keeps its settings entry in Qt::UserRole
    // so that removeAttachment can find it.
    attachmentList = new QTreeWidget(this);
    attachmentList->setObjectName(QStringLiteral("attachmentList"));
    attachmentList->setColumnCount(2);
    attachmentList->setHeaderLabels({QStringLiteral("Soubor"), QStringLiteral("Velikost")});
    attachmentList->setRootIsDecorated(false);
    attachmentList->setMaximumHeight(96);
    attachmentList->header()->setStretchLastSection(false);
    attachmentList->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    attachmentList->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    attachmentsCaption->setBuddy(attachmentList);
    attachmentColumn->addWidget(attachmentList);
    attachmentTotalLabel = new QLabel(this);
    attachmentTotalLabel->setObjectName(QStringLiteral("attachmentTotalLabel"));
    attachmentTotalLabel->setWordWrap(true);
    attachmentColumn->addWidget(attachmentTotalLabel);
    attachments->addLayout(attachmentColumn, 1);
    auto* attachmentButtons = new QVBoxLayout;
    attachButton = new QPushButton(QStringLiteral("Přílohy…"), this);
    attachButton->setObjectName(QStringLiteral("attachButton"));
    // The tooltip states the total size limit, formatted by the same helper the attachment list
    // uses.
    attachButton->setToolTip(
        QStringLiteral("Přiložit ke každému e-mailu soubor PDF, JPG nebo PNG (nejvýš %1 "
                       "všechny dohromady); uloží se hned")
            .arg(contract::attachment::sizeText(contract::attachment::limitBytes)));
    removeAttachmentButton = new QPushButton(QStringLiteral("Odebrat"), this);
    removeAttachmentButton->setObjectName(QStringLiteral("removeAttachmentButton"));
    attachmentButtons->addWidget(attachButton);
    attachmentButtons->addWidget(removeAttachmentButton);
    attachmentButtons->addStretch(1);
    attachments->addLayout(attachmentButtons);
    layout->addLayout(attachments);

    auto* bottom = new QHBoxLayout;
    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    bottom->addWidget(statusLabel, 1);
    previewButton = new QPushButton(QStringLiteral("Náhled…"), this);
    previewButton->setObjectName(QStringLiteral("previewButton"));
    bottom->addWidget(previewButton);
    saveButton = new QPushButton(QStringLiteral("Uložit"), this);
    saveButton->setObjectName(QStringLiteral("saveButton"));
    bottom->addWidget(saveButton);
    closeButton = new QPushButton(QStringLiteral("Zavřít"), this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    bottom->addWidget(closeButton);
    layout->addLayout(bottom);
    // None of the push buttons is auto-default, so Enter pressed in the link or subject field does
    // not click Save, Preview or Close.
    for (QPushButton* b :
         {previewButton, saveButton, closeButton, attachButton, removeAttachmentButton})
        b->setAutoDefault(false);
    // The actions that read or write files run inside Guarded; save can throw a Failure from
    // saveLanguage.
    connect(attachButton, &QPushButton::clicked, this,
            [this] { Guarded([&] { chooseAttachment(); }); });
    connect(removeAttachmentButton, &QPushButton::clicked, this,
            [this] { Guarded([&] { removeAttachment(); }); });
    // Remove is enabled only while an attachment row is current; showAttachments disables it again
    // after each reload.
    connect(attachmentList, &QTreeWidget::currentItemChanged, this, [this] {
        removeAttachmentButton->setEnabled(attachmentList->currentItem() != nullptr);
    });

    // Merging into the current format applies bold to the selection. With no selection, it applies
    // to the text typed next.
    connect(boldButton, &QToolButton::clicked, this, [this](bool on) {
        QTextCharFormat f;
        f.setFontWeight(on ? QFont::Bold : QFont::Normal);
        editor->mergeCurrentCharFormat(f);
    });
    connect(italicButton, &QToolButton::clicked, this, [this](bool on) {
        QTextCharFormat f;
        f.setFontItalic(on);
        editor->mergeCurrentCharFormat(f);
    });
    // Inside a list, the paragraph is taken out of it and its indent reset to 0, so it returns
    // flush with the other paragraphs. Outside a list, a disc list is created from the paragraph.
    connect(listButton, &QToolButton::clicked, this, [this] {
        QTextCursor c = editor->textCursor();
        if (QTextList* list = c.currentList()) {
            list->remove(c.block());
            QTextBlockFormat plain = c.blockFormat();
            plain.setIndent(0);
            c.setBlockFormat(plain);
        } else {
            c.createList(QTextListFormat::ListDisc);
        }
    });
    connect(linkButton, &QToolButton::clicked, this, [this] { applyLink(); });
    // Keeps the bold and italic buttons in step with the text at the cursor. The link field is
    // filled only when the cursor enters a link, so an address being typed is not wiped when the
    // cursor leaves one.
    connect(editor, &QTextEdit::currentCharFormatChanged, this, [this](const QTextCharFormat& f) {
        boldButton->setChecked(f.fontWeight() >= QFont::Bold);
        italicButton->setChecked(f.fontItalic());
        if (f.isAnchor()) linkEdit->setText(f.anchorHref());
    });
    // The note follows every edit, so the empty-text note appears and disappears as the user
    // types.
    connect(editor, &QTextEdit::textChanged, this, [this] { updateNote(); });
    // Each cursor move may end the link format at a link's end; see leaveLinkAtItsEnd.
    connect(editor, &QTextEdit::cursorPositionChanged, this, [this] { leaveLinkAtItsEnd(); });
    connect(editAnywayButton, &QPushButton::clicked, this,
            [this] { Guarded([&] { editAnyway(); }); });
    connect(previewButton, &QPushButton::clicked, this,
            [this] { Guarded([&] { showPreview(); }); });
    connect(saveButton, &QPushButton::clicked, this, [this] { Guarded([&] { save(); }); });
    // When chooseCampaign refuses, the box is put back on what the editor shows, with signals
    // blocked. For example, with chosen_ equal to the second kept campaign, indexOf gives 1 and
    // the box returns to item 2. With no campaign chosen, it returns to item 0.
    connect(campaignBox, &QComboBox::activated, this, [this](int item) {
        Guarded([&] {
            // The first item is the text as saved; the others the kept campaigns.
            const bool shown = item > 0 ? chooseCampaign(item - 1) : chooseCampaign(-1);
            if (shown) return;
            const QSignalBlocker block(campaignBox);
            campaignBox->setCurrentIndex(chosen_ ? int(kept_.indexOf(*chosen_)) + 1 : 0);
        });
    });
    // When the switch is refused, fillLanguageBox puts the current item back on language_.
    connect(languageBox, &QComboBox::activated, this, [this](int item) {
        Guarded([&] {
            if (chooseLanguage(languageBox->itemData(item).toString())) return;
            fillLanguageBox();
        });
    });
    connect(closeButton, &QPushButton::clicked, this, &TemplateEditorWindow::reject);
}

// Resets all per-directory state for a new context and always starts with Czech. fillLanguageBox
// runs after files_ is set because its ✓ marks check those paths.
void TemplateEditorWindow::open(const Context& context) {
    context_ = context;
    mailingDir_ = mailing::MailingDir(context.typ);
    files_ = mailing::TemplatePaths(mailingDir_);
    language_ = contract::language::czech;
    subjectEdit->clear();
    subjectLabel->hide();
    subjectEdit->hide();
    fillLanguageBox();
    html_ = mailing::ReadTemplateFile(files_.htmlPath);
    text_ = mailing::ReadTemplateFile(files_.textPath);
    pending_ = false;
    chosen_.reset();
    adopted_.reset();
    statusLabel->clear();
    showAttachments();
    kept_ = mailing::KeptCampaigns(mailingDir_);
    {
        const QSignalBlocker block(campaignBox);
        campaignBox->clear();
        campaignBox->addItem(QStringLiteral("uložený text e-mailu"));
        for (const mailing::KeptCampaign& k : kept_) {
            // The first 10 characters of ulozeno are read as yyyy-MM-dd. When they do not parse,
            // the campaign is listed by its name alone.
            const QDate day = QDate::fromString(k.ulozeno.left(10), QStringLiteral("yyyy-MM-dd"));
            campaignBox->addItem(
                k.nazev + (day.isValid() ? QStringLiteral("  (") +
                                               day.toString(QStringLiteral("d. M. yyyy")) + ')'
                                         : QString()));
        }
        // The kept campaigns hold the Czech texts.
        campaignBox->setEnabled(!kept_.isEmpty());
    }
    // No templates in the mailing directory (removed, or a new directory): the last
    // campaign's texts, to be saved as them.
    if (!html_ && !text_ && !kept_.isEmpty()) {
        // showCampaign sets pending_, so Save writes the campaign's texts as the directory's
        // templates.
        showCampaign(0);
        return;
    }
    showTemplates();
}

// index is a position in kept_, or negative for the saved text. An index past the end refuses.
// Returning false makes the caller restore the box.
bool TemplateEditorWindow::chooseCampaign(int index) {
    if (index >= kept_.size()) return false;
    // Going back to the saved text when nothing is unsaved changes nothing.
    if (index < 0 && !unsaved()) return true;  // the saved text is shown
    // Only what was typed would be lost: a campaign's texts stay kept.
    if (!showsOnly_ && editor->document()->isModified()) {
        const QString what = index < 0 ? QStringLiteral("uloženým textem e-mailu")
                                       : QStringLiteral("textem kampaně ") + kept_.at(index).nazev;
        if (AskWithButtons(kEditorBoxTitle,
                           QStringLiteral("Nahradit text v editoru ") + what +
                               QStringLiteral("? Neuložené změny se ztratí."),
                           ui::DialogKind::Confirmation,
                           {QStringLiteral("nahradit"), QStringLiteral("zpět")},
                           ui::OK | ui::Cancel) != ui::mrOk)
            return false;
    }
    // Re-reads the saved files and drops the campaign choice, so pending_ and chosen_ no longer
    // point to a campaign.
    if (index < 0) {
        const mailing::TemplateFiles files = languageFiles();
        html_ = mailing::ReadTemplateFile(files.htmlPath);
        text_ = mailing::ReadTemplateFile(files.textPath);
        pending_ = false;
        chosen_.reset();
        statusLabel->clear();
        showTemplates();
        return true;
    }
    showCampaign(index);
    return true;
}

// Loads a kept campaign's texts without writing anything. chosen_ remembers the campaign so that
// save() can copy its attachments and other languages.
void TemplateEditorWindow::showCampaign(int index) {
    const mailing::KeptCampaign& k = kept_.at(index);
    const mailing::KeptTemplates t = mailing::ReadKeptTemplates(k);
    html_ = t.html;
    text_ = t.text;
    pending_ = true;
    chosen_ = k;
    {
        // Selects the campaign's item, which open() needs when it shows the last campaign on its
        // own.
        const QSignalBlocker block(campaignBox);
        campaignBox->setCurrentIndex(index + 1);
    }
    showTemplates();
    statusLabel->setText(QStringLiteral("Text kampaně ") + k.nazev +
                         QStringLiteral(": „Uložit“ z něj udělá text e-mailu") +
                         (k.prilohy.isEmpty()
                              ? QStringLiteral(" (bez příloh).")
                              : QStringLiteral(" i s přílohami kampaně (") +
                                    k.prilohy.join(QStringLiteral(", ")) + QStringLiteral(")).")));
}

// Hands out the campaign the last save adopted, then clears it, so each adoption is reported once.
std::optional<mailing::KeptCampaign> TemplateEditorWindow::takeAdoptedCampaign() {
    return std::exchange(adopted_, std::nullopt);
}

// The subject counts only for a language other than Czech, because the Czech subject field stays
// hidden and is never filled.
bool TemplateEditorWindow::unsaved() const {
    return pending_ || (!showsOnly_ && editor->document()->isModified()) ||
           (language_ != contract::language::czech && subjectEdit->isModified());
}

// Czech uses the directory's own template paths. Another language's paths are derived from the
// Czech ones by templateFile(), with the third member set to true.
mailing::TemplateFiles TemplateEditorWindow::languageFiles() const {
    namespace l = contract::language;
    if (language_ == l::czech) return files_;
    return {l::templateFile(files_.textPath, language_),
            l::templateFile(files_.htmlPath, language_), true};
}

// Signals are blocked so that setting the current item does not look like a user's choice.
void TemplateEditorWindow::fillLanguageBox() {
    const QSignalBlocker block(languageBox);
    // The items stay (this may run while the box tells of a choice); their marks change.
    if (languageBox->count() == 0)
        for (const mailer::Language language : mailer::kLanguages)
            languageBox->addItem(mailer::languageName(language), mailer::languageCode(language));
    // Czech is marked when either template file exists. Any other language is marked when
    // LanguageHasTexts reports texts for it.
    for (int i = 0; i < languageBox->count(); ++i) {
        const QString code = languageBox->itemData(i).toString();
        const std::optional<mailer::Language> language = mailer::languageOfCode(code);
        // Czech has its texts in the templates, another language by its subject.
        const bool texts =
            code == contract::language::czech
                ? QFileInfo::exists(files_.htmlPath) || QFileInfo::exists(files_.textPath)
                : mailing::LanguageHasTexts(mailingDir_, code);
        languageBox->setItemText(i, (language ? mailer::languageName(*language) : code) +
                                        (texts ? QStringLiteral(" ✓") : QString()));
    }
    // findData gives -1 for an unknown code, and qMax turns that into the first item.
    languageBox->setCurrentIndex(qMax(0, languageBox->findData(language_)));
}

// Choosing the current language succeeds with nothing to do, and a code mailer does not know is
// refused. Unsaved work is first saved, dropped or kept, as the user answers. Cancel, or a save
// after which something is still unsaved, keeps the current language.
bool TemplateEditorWindow::chooseLanguage(const QString& code) {
    if (code == language_) return true;
    if (!mailer::languageOfCode(code)) return false;
    if (unsaved()) {
        const int answer = AskWithButtons(
            kEditorBoxTitle, QStringLiteral("Text e-mailu se změnil. Uložit změny?"),
            ui::DialogKind::Confirmation,
            {QStringLiteral("uložit"), QStringLiteral("zahodit"), QStringLiteral("zpět")},
            ui::Yes | ui::No | ui::Cancel);
        if (answer == ui::mrCancel) return false;
        if (answer == ui::mrYes && (!save() || unsaved())) return false;
    }
    loadLanguage(code);
    return true;
}

// Reads the language's templates and, for a language other than Czech, its subject from the
// settings file. setModified(false) keeps the subject just read from counting as a change.
void TemplateEditorWindow::loadLanguage(const QString& code) {
    namespace l = contract::language;
    language_ = code;
    const mailing::TemplateFiles files = languageFiles();
    html_ = mailing::ReadTemplateFile(files.htmlPath);
    text_ = mailing::ReadTemplateFile(files.textPath);
    pending_ = false;
    chosen_.reset();
    const bool czech = language_ == l::czech;
    subjectEdit->setText(
        czech ? QString()
              : profile::readString(QDir(mailingDir_).filePath(contract::file::settings),
                                    contract::settings::email,
                                    l::key(contract::settings::predmet, language_), QString()));
    subjectEdit->setModified(false);
    subjectLabel->setVisible(!czech);
    subjectEdit->setVisible(!czech);
    {
        const QSignalBlocker block(campaignBox);
        campaignBox->setCurrentIndex(0);
        campaignBox->setEnabled(czech && !kept_.isEmpty());
    }
    statusLabel->clear();
    fillLanguageBox();
    showTemplates();
}

// HTML is preferred, and the text template is shown only when there is no HTML. HTML that does not
// decode, or that holds constructs the editor cannot keep, makes the editor read-only. Text that
// does not decode is shown as an empty document.
void TemplateEditorWindow::showTemplates() {
    unsupported_.clear();
    showsOnly_ = false;
    // Editor signals are blocked while loading, so the textChanged and cursor slots do not run on
    // a half-loaded document. updateNote is called explicitly at the end.
    const QSignalBlocker block(editor);
    editor->clear();
    if (html_) {
        if (const std::optional<QString> html = mailing::DecodeTemplate(*html_)) {
            unsupported_ = mailing::UnsupportedHtml(*html);
            mailing::LoadHtml(*editor->document(), *html);
        } else {
            unsupported_ << QStringLiteral("text není v kódování UTF-8");
        }
    } else if (text_) {
        mailing::LoadText(*editor->document(), mailing::DecodeTemplate(*text_).value_or(QString()));
    }
    showsOnly_ = !unsupported_.isEmpty();
    if (!showsOnly_) useDocumentFont();
    editor->setReadOnly(showsOnly_);
    // The modified flag is cleared after loading and after the font is applied, so a freshly shown
    // template does not count as unsaved.
    editor->document()->setModified(false);
    editor->moveCursor(QTextCursor::Start);
    updateNote();
}

// Only one note is shown, checked in this order: HTML the editor cannot edit, then a language with
// no texts of its own, then an empty text. Formatting tools are disabled while the template is
// read-only.
void TemplateEditorWindow::updateNote() {
    QString note;
    if (showsOnly_) {
        note = QStringLiteral("Šablona ") + QFileInfo(files_.htmlPath).fileName() +
               QStringLiteral(" obsahuje HTML, které editor neumí upravit (") +
               unsupported_.join(QStringLiteral(", ")) +
               QStringLiteral(
                   "). Editor ji ukazuje jen jako náhled a při uložení ji ponechá "
                   "beze změny. „Upravit v editoru“ ji převede na text editoru; to, "
                   "co editor neumí, se při uložení ztratí.");
    } else if (language_ != contract::language::czech &&
               !mailing::LanguageHasTexts(mailingDir_, language_)) {
        note = QStringLiteral(
            "Tento jazyk zatím nemá vlastní texty: jeho hosté dostanou český e-mail. Napište "
            "předmět a text a uložte je.");
    } else if (mailing::DocumentIsEmpty(*editor->document())) {
        note = QStringLiteral(
            "Text e-mailu je prázdný: e-mail bude jen obrázek s odkazem na "
            "adresu prokliku a patička s odhlášením, jako bez šablony.");
    }
    noteLabel->setText(note);
    noteLabel->setVisible(!note.isEmpty());
    editAnywayButton->setVisible(showsOnly_);
    for (QWidget* w : std::initializer_list<QWidget*>{boldButton, italicButton, listButton,
                                                      linkEdit, linkButton, fieldsButton})
        w->setEnabled(!showsOnly_);
}

// After the user confirms, the read-only template becomes editable. The document is marked
// modified, so htmlBytes and textBytes write the converted document instead of returning the saved
// bytes unchanged.
void TemplateEditorWindow::editAnyway() {
    if (AskWithButtons(kEditorBoxTitle,
                       QStringLiteral("Převést šablonu na text editoru? Při uložení se z ní "
                                      "ztratí: ") +
                           unsupported_.join(QStringLiteral(", ")) + '.',
                       ui::DialogKind::Confirmation,
                       {QStringLiteral("převést"), QStringLiteral("zpět")},
                       ui::OK | ui::Cancel) != ui::mrOk)
        return;
    showsOnly_ = false;
    useDocumentFont();
    editor->setReadOnly(false);
    editor->document()->setModified(true);
    updateNote();
}

// Applies the document font without making it undoable and without changing the modified flag, so
// loading a template never counts as an edit.
void TemplateEditorWindow::useDocumentFont() {
    const QSignalBlocker block(editor);
    QTextDocument* d = editor->document();
    const bool modified = d->isModified();
    // Not a step the user can undo.
    d->setUndoRedoEnabled(false);
    mailing::UseDocumentFont(*d);
    d->setUndoRedoEnabled(true);
    d->setModified(modified);
}

// Text typed at the end of a link, also after moving there or in the paragraph that
// Enter starts after it, is no part of the link: only text typed inside it is.
void TemplateEditorWindow::leaveLinkAtItsEnd() {
    // A selection is left alone. So is a cursor whose format has neither the anchor flag nor an
    // address.
    const QTextCursor c = editor->textCursor();
    if (c.hasSelection()) return;
    const QTextCharFormat before = c.charFormat();
    if (!before.isAnchor() && before.anchorHref().isEmpty()) return;
    // The cursor is inside the link when it is neither at the block's start nor its end, and the
    // next character carries the same address.
    QTextCursor next = c;
    if (!c.atBlockEnd() && next.movePosition(QTextCursor::NextCharacter) &&
        next.charFormat().isAnchor() && next.charFormat().anchorHref() == before.anchorHref() &&
        !c.atBlockStart())
        return;  // inside the link
    // The next text's format is stripped of every link property, including the link colour and
    // underline.
    QTextCharFormat after = before;
    after.setAnchor(false);
    after.setAnchorHref(QString());
    after.clearProperty(QTextFormat::AnchorName);
    after.setForeground(editor->palette().text());
    after.setFontUnderline(false);
    // Blocked signals keep this format change from re-entering this slot and from moving the bold,
    // italic and link controls.
    const QSignalBlocker block(editor);
    editor->setCurrentCharFormat(after);
}

// Does nothing while the template is read-only. The moved cursor is set back on the editor so
// typing continues after the field, and focus returns to the editor from the menu.
void TemplateEditorWindow::insertField(const QString& name) {
    if (showsOnly_) return;
    QTextCursor c = editor->textCursor();
    mailing::InsertField(c, name);
    editor->setTextCursor(c);
    editor->setFocus();
}

// With no selection, a non-empty address is inserted as its own link text, and an empty one does
// nothing. With a selection, the address turns the selection into a link, while an empty address
// removes the link and its colour and underline.
void TemplateEditorWindow::applyLink() {
    if (showsOnly_) return;
    QTextCursor c = editor->textCursor();
    const QString href = linkEdit->text().trimmed();
    if (!c.hasSelection()) {
        // Nothing selected: the address itself is inserted as the link's text.
        if (href.isEmpty()) return;
        QTextCharFormat f = c.charFormat();
        f.setAnchor(true);
        f.setAnchorHref(href);
        f.setForeground(QColor(0x1a, 0x5f, 0xb4));
        f.setFontUnderline(true);
        c.insertText(href, f);
    } else {
        QTextCharFormat f;
        f.setAnchor(!href.isEmpty());
        f.setAnchorHref(href);
        if (href.isEmpty()) {
            f.setForeground(editor->palette().text());
            f.setFontUnderline(false);
        } else {
            f.setForeground(QColor(0x1a, 0x5f, 0xb4));
            f.setFontUnderline(true);
        }
        c.mergeCharFormat(f);
    }
    // What is typed after the link is no part of it.
    c.clearSelection();
    editor->setTextCursor(c);
    QTextCharFormat after = c.charFormat();
    after.setAnchor(false);
    after.setAnchorHref(QString());
    after.setForeground(editor->palette().text());
    after.setFontUnderline(false);
    editor->setCurrentCharFormat(after);
}

// An empty body is written as empty templates: the mailer then sends the picture and the
// link, as without templates.
QByteArray TemplateEditorWindow::htmlBytes() const {
    // While the template is read-only or unchanged, the bytes as read or last saved are returned,
    // or empty bytes when there were none. So a template the editor cannot show is saved back byte
    // for byte.
    if (showsOnly_ || !editor->document()->isModified()) return html_.value_or(QByteArray());
    if (mailing::DocumentIsEmpty(*editor->document())) return {};
    return mailing::DocumentToHtml(*editor->document()).toUtf8();
}

// Follows the same rules as htmlBytes, for the plain text part written from the same document.
QByteArray TemplateEditorWindow::textBytes() const {
    if (showsOnly_ || !editor->document()->isModified()) return text_.value_or(QByteArray());
    if (mailing::DocumentIsEmpty(*editor->document())) return {};
    return mailing::DocumentToText(*editor->document()).toUtf8();
}

// Returns true when the texts on disk match what is shown. Another language's texts go through
// saveLanguage. For Czech, the templates are written first, then files_ is re-read, because the
// settings may only now name the template files.
bool TemplateEditorWindow::save() {
    if (!unsaved()) {
        statusLabel->setText(QStringLiteral("Beze změny: šablony zůstaly, jak byly."));
        return true;
    }
    const QByteArray html = htmlBytes();
    const QByteArray text = textBytes();
    if (language_ != contract::language::czech) {
        saveLanguage(text, html);
        return true;
    }
    mailing::SaveTemplates(mailingDir_, files_, text, html);
    html_ = html;
    text_ = text;
    files_ = mailing::TemplatePaths(mailingDir_);
    fillLanguageBox();
    editor->document()->setModified(false);
    // Adopting a campaign replaces the attachment entries with the campaign's. It also writes each
    // of the campaign's other languages, as template files and a subject in the settings, next to
    // the Czech templates just saved.
    if (pending_) {
        adopted_ = chosen_;
        // The campaign's attachments come along with its texts, and its other languages'.
        if (chosen_) {
            mailing::WriteAttachmentEntries(mailingDir_, chosen_->prilohy);
            showAttachments();
            for (const auto& [code, subject] : chosen_->languages) {
                namespace l = contract::language;
                const mailing::KeptTemplates t = mailing::ReadKeptTemplates(*chosen_, code);
                mailing::SaveTemplates(mailingDir_,
                                       {l::templateFile(files_.textPath, code),
                                        l::templateFile(files_.htmlPath, code), true},
                                       t.text.value_or(QByteArray()),
                                       t.html.value_or(QByteArray()));
                profile::writeString(QDir(mailingDir_).filePath(contract::file::settings),
                                     contract::settings::email,
                                     l::key(contract::settings::predmet, code), subject);
            }
            fillLanguageBox();
        }
    }
    // Clearing pending_ only now keeps unsaved() true for as long as the campaign's files are
    // still being written.
    pending_ = false;
    statusLabel->setText(QStringLiteral("Uloženo do ") + QFileInfo(files_.htmlPath).fileName() +
                         QStringLiteral(" a ") + QFileInfo(files_.textPath).fileName() + '.');
    return true;
}

// The subject is checked against Windows-1250 before anything is written, so a refused subject
// leaves every file as it was. The flags are cleared afterwards, so unsaved() returns false.
void TemplateEditorWindow::saveLanguage(const QByteArray& text, const QByteArray& html) {
    namespace l = contract::language;
    const QString subject = subjectEdit->text().trimmed();
    if (cp1250::firstUnrepresentable(subject) >= 0)
        throw Failure(
            QStringLiteral("Předmět obsahuje znak, který nastavení programu pro "
                           "rozesílání neunese (mimo kódování Windows-1250)."));
    // The mailer finds a language's templates by the Czech ones' names: the settings name
    // those (as they are; empty ones where there are none yet) before.
    if (!files_.keysSet) {
        // The Czech templates are rewritten as they are, or as empty files where none exist. This
        // makes the settings name them before the language's own files are written.
        mailing::SaveTemplates(mailingDir_, files_,
                               mailing::ReadTemplateFile(files_.textPath).value_or(QByteArray()),
                               mailing::ReadTemplateFile(files_.htmlPath).value_or(QByteArray()));
        files_ = mailing::TemplatePaths(mailingDir_);
    }
    const mailing::TemplateFiles files = languageFiles();
    mailing::SaveTemplates(mailingDir_, files, text, html);
    profile::writeString(QDir(mailingDir_).filePath(contract::file::settings),
                         contract::settings::email, l::key(contract::settings::predmet, language_),
                         subject);
    html_ = html;
    text_ = text;
    subjectEdit->setText(subject);
    subjectEdit->setModified(false);
    editor->document()->setModified(false);
    fillLanguageBox();
    updateNote();
    statusLabel->setText(QStringLiteral("Uloženo do ") + QFileInfo(files.htmlPath).fileName() +
                         QStringLiteral(" a ") + QFileInfo(files.textPath).fileName() +
                         (subject.isEmpty()
                              ? QStringLiteral("; bez předmětu dostanou hosté tohoto jazyka český "
                                               "e-mail.")
                              : QStringLiteral(" s předmětem.")));
}

// Rebuilds the list from the settings' entries. A file that cannot be read shows "chybí" instead
// of a size. A problem takes precedence over a warning, and either one turns the total red.
void TemplateEditorWindow::showAttachments() {
    const QList<mailing::AttachmentFile> files =
        mailing::AttachmentFiles(mailingDir_, mailing::ReadAttachmentEntries(mailingDir_));
    attachmentList->clear();
    for (const mailing::AttachmentFile& f : files) {
        auto* item = new QTreeWidgetItem(attachmentList);
        item->setText(0, f.name);
        item->setToolTip(0, QDir::toNativeSeparators(f.path));
        item->setData(0, Qt::UserRole, f.entry);
        item->setText(
            1, f.readable ? contract::attachment::sizeText(f.size) : QStringLiteral("chybí"));
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    }
    removeAttachmentButton->setEnabled(false);
    QString text;
    QString problem = mailing::AttachmentsProblem(files);
    if (files.isEmpty()) {
        text = QStringLiteral("Bez příloh.");
    } else {
        text = QStringLiteral("Celkem ") +
               contract::attachment::sizeText(mailing::TotalSize(files)) + '.';
        if (problem.isEmpty()) problem = mailing::AttachmentsWarning(files);
        if (!problem.isEmpty()) text += ' ' + problem;
    }
    attachmentTotalLabel->setText(text);
    attachmentTotalLabel->setStyleSheet(problem.isEmpty() ? QString()
                                                          : QStringLiteral("color: #b00020;"));
}

void TemplateEditorWindow::chooseAttachment() {
    ui::FileRequest request;
    request.title = QStringLiteral("Příloha e-mailu");
    request.filter =
        QStringLiteral("PDF, JPG, PNG (*.pdf *.jpg *.jpeg *.png);;Všechny soubory (*)");
    request.mustExist = true;
    request.parent = this;
    // Nothing happens when the file dialog is cancelled.
    if (const std::optional<QString> picked = ui::getOpenFileName(request)) addAttachment(*picked);
}

// Nothing is written unless every check passes. The name must fit the settings file, the file must
// not be listed already, the new file must be acceptable on its own, and the total with it must
// not exceed limitBytes. Each refusal shows an error and returns false.
bool TemplateEditorWindow::addAttachment(const QString& path) {
    const QString entry = mailing::AttachmentEntry(mailingDir_, path);
    QStringList entries = mailing::ReadAttachmentEntries(mailingDir_);
    const auto refuse = [](const QString& text) {
        ShowError(text, kEditorBoxTitle);
        return false;
    };
    // The settings file (Windows-1250) carries the name; a semicolon would split it.
    if (cp1250::firstUnrepresentable(entry) >= 0 || entry.contains(';') || entry.trimmed() != entry)
        return refuse(QStringLiteral("Název souboru %1 obsahuje znak, který nastavení "
                                     "programu pro rozesílání neunese (středník, mezeru na "
                                     "okraji nebo znak mimo kódování Windows-1250). Soubor "
                                     "přejmenujte.")
                          .arg(QDir::toNativeSeparators(path)));
    const QList<mailing::AttachmentFile> old = mailing::AttachmentFiles(mailingDir_, entries);
    // The same file is recognized by QFileInfo comparison, even when it was listed through another
    // path.
    for (const mailing::AttachmentFile& f : old)
        if (QFileInfo(f.path) == QFileInfo(path))
            return refuse(QStringLiteral("Soubor %1 už je mezi přílohami.").arg(f.name));
    entries << entry;
    const QList<mailing::AttachmentFile> files = mailing::AttachmentFiles(mailingDir_, entries);
    // Only the new file's fault, or the total with it, keeps it out.
    const QString problem = mailing::AttachmentsProblem({files.last()});
    if (!problem.isEmpty()) return refuse(problem);
    // When the total goes over the limit, the message is built from the whole list, so it reports
    // the total.
    if (mailing::TotalSize(files) > contract::attachment::limitBytes)
        return refuse(mailing::AttachmentsProblem(files));
    mailing::WriteAttachmentEntries(mailingDir_, entries);
    showAttachments();
    statusLabel->setText(QStringLiteral("Příloha %1 přidána.").arg(files.last().name));
    return true;
}

// Removes the first entry equal to the one stored on the current row.
void TemplateEditorWindow::removeAttachment() {
    const QTreeWidgetItem* item = attachmentList->currentItem();
    if (!item) return;
    QStringList entries = mailing::ReadAttachmentEntries(mailingDir_);
    entries.removeOne(item->data(0, Qt::UserRole).toString());
    // The name is read before showAttachments clears the list, which deletes the item this pointer
    // refers to.
    const QString name = item->text(0);
    mailing::WriteAttachmentEntries(mailingDir_, entries);
    showAttachments();
    statusLabel->setText(QStringLiteral("Příloha %1 odebrána.").arg(name));
}

// One preview window is created on first use as a child of this window, and then reused for every
// later preview.
PreviewWindow* TemplateEditorWindow::previewWindow() {
    if (!preview_) preview_ = new PreviewWindow(well_, this);
    return preview_;
}

// The preview uses the context's subject, picture and click address. The editor's bytes are passed
// only while something is unsaved. For a language other than Czech, the preview also gets the
// language and the subject as typed.
void TemplateEditorWindow::showPreview() {
    PreviewWindow::Source source;
    source.input.mailingDir = mailingDir_;
    source.input.subject = context_.subject;
    source.input.picture = context_.picture;
    source.input.clickUrl = context_.clickUrl;
    if (unsaved()) {
        source.input.htmlTemplate = htmlBytes();
        source.input.textTemplate = textBytes();
    }
    // Another language than Czech: the message in it, with the subject as typed.
    if (language_ != contract::language::czech) {
        source.input.textsLanguage = language_;
        source.input.languageSubject = subjectEdit->text().trimmed();
        source.language = language_;
    }
    source.rows = mailing::PreviewSource(context_.typ, context_.filter);
    PreviewWindow* w = previewWindow();
    w->showPreview(source);
    // The preview runs modally; control returns once it is closed.
    w->exec();
}

// Runs on Close, on Escape and on the window's close button. Cancel keeps the window open, and so
// does a save that throws or leaves something unsaved.
void TemplateEditorWindow::reject() {
    if (unsaved()) {
        const int answer = AskWithButtons(
            kEditorBoxTitle, QStringLiteral("Text e-mailu se změnil. Uložit změny?"),
            ui::DialogKind::Confirmation,
            {QStringLiteral("uložit"), QStringLiteral("zahodit"), QStringLiteral("zpět")},
            ui::Yes | ui::No | ui::Cancel);
        if (answer == ui::mrCancel) return;
        if (answer == ui::mrYes) {
            bool saved = false;
            Guarded([&] { saved = save(); });
            if (!saved || unsaved()) return;
        }
    }
    QDialog::reject();
}

#include "templateeditorwindow.moc"

#include "moc_templateeditorwindow.cpp"
