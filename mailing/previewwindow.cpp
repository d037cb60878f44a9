/*
 * Shows, for one recipient of a mailing list at a time, the message that the mailing's templates
 * produce, together with its headers, attachments and warnings. showPreview takes a Source, counts
 * its rows, loads the saved greeting corrections and shows the first row. showRow builds the
 * preview input from that row, or from an example guest when there is no row, picks the language,
 * makes the message and fills the header, warnings, HTML view and plain-text tab. MessageView
 * renders the HTML with pictures taken only from the message's own cid parts. The unsure-greetings
 * tab is filled only when opened, and the greetings corrected there are stored in the database and
 * in corrections_, which later rows use.
 */
#include "previewwindow.h"

#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "database.h"
#include "failurereport.h"
#include "greetingcorrections.h"
#include "language.h"
#include "mailercontract.h"
#include "profile.h"
#include "templatedocument.h"
#include "worklock.h"

namespace {
// Wider pictures are shown scaled down, as a mail program fits them to its window.
constexpr int kPictureWidth = 600;
// The columns of the unsure greetings.
enum GreetingColumn { kAddress, kName, kGreeting, kReason, kGreetingColumns };
}  // namespace

// Links are not followed, and the fixed white base with dark text keeps the preview looking the
// same under any application palette.
MessageView::MessageView(QWidget* parent) : QTextBrowser(parent) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
    QPalette p = palette();
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Text, QColor(0x22, 0x22, 0x22));
    setPalette(p);
}

void MessageView::showMessage(const mailing::MimeMessage& message) {
    // The pictures are rebuilt for each message; a part that fails to decode is skipped, so its
    // cid reference gets no image.
    images_.clear();
    for (auto it = message.images.begin(); it != message.images.end(); ++it) {
        QImage image;
        if (!image.loadFromData(it.value())) continue;
        if (image.width() > kPictureWidth)
            image = image.scaledToWidth(kPictureWidth, Qt::SmoothTransformation);
        images_.insert(it.key(), image);
    }
    setHtml(message.html);
}

QVariant MessageView::loadResource(int type, const QUrl& name) {
    // Only cid: image references are resolved, by the URL's path: "cid:logo" looks up the key
    // "logo" among the message's images.
    if (type == QTextDocument::ImageResource && name.scheme() == QLatin1String("cid"))
        return images_.value(name.path());
    return {};  // nothing from the network or the disk
}

PreviewWindow::PreviewWindow(Connection& well, QWidget* parent) : QDialog(parent), well_(well) {
    setObjectName(QStringLiteral("PreviewWindow"));
    setWindowTitle(QStringLiteral("Náhled e-mailu"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMaximizeButtonHint);
    resize(820, 760);
    auto* layout = new QVBoxLayout(this);

    auto* pick = new QHBoxLayout;
    pick->addWidget(new QLabel(QStringLiteral("Příjemce č."), this));
    rowSpin = new QSpinBox(this);
    rowSpin->setObjectName(QStringLiteral("rowSpin"));
    // The range stays 1..1 until showPreview knows the row count. Keyboard tracking is off, so
    // typing a number does not run a query and build a message for each digit.
    rowSpin->setRange(1, 1);
    rowSpin->setKeyboardTracking(false);
    pick->addWidget(rowSpin);
    rowLabel = new QLabel(this);
    rowLabel->setObjectName(QStringLiteral("rowLabel"));
    pick->addWidget(rowLabel, 1);
    pick->addWidget(new QLabel(QStringLiteral("Najít adresu:"), this));
    findEdit = new QLineEdit(this);
    findEdit->setObjectName(QStringLiteral("findEdit"));
    findEdit->setPlaceholderText(QStringLiteral("začátek adresy, Enter"));
    pick->addWidget(findEdit);
    layout->addLayout(pick);

    auto* languageRow = new QHBoxLayout;
    auto* languageCaption = new QLabel(QStringLiteral("Jazyk:"), this);
    languageRow->addWidget(languageCaption);
    languageBox = new QComboBox(this);
    languageBox->setObjectName(QStringLiteral("languageBox"));
    // Empty data means "by guest"; showRow tests for that emptiness to decide whether to look up
    // the row's own language.
    languageBox->addItem(QStringLiteral("podle hosta"), QString());
    for (const mailer::Language language : mailer::kLanguages)
        languageBox->addItem(mailer::languageName(language), mailer::languageCode(language));
    languageCaption->setBuddy(languageBox);
    languageRow->addWidget(languageBox);
    languageLabel = new QLabel(this);
    languageLabel->setObjectName(QStringLiteral("languageLabel"));
    languageRow->addWidget(languageLabel, 1);
    layout->addLayout(languageRow);

    headerLabel = new QLabel(this);
    headerLabel->setObjectName(QStringLiteral("headerLabel"));
    headerLabel->setTextFormat(Qt::RichText);
    headerLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(headerLabel);
    warningsLabel = new QLabel(this);
    warningsLabel->setObjectName(QStringLiteral("warningsLabel"));
    warningsLabel->setTextFormat(Qt::RichText);
    warningsLabel->setWordWrap(true);
    layout->addWidget(warningsLabel);

    tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("tabs"));
    htmlView = new MessageView(tabs);
    htmlView->setObjectName(QStringLiteral("htmlView"));
    tabs->addTab(htmlView, QStringLiteral("Zpráva"));
    textView = new QPlainTextEdit(tabs);
    textView->setObjectName(QStringLiteral("textView"));
    textView->setReadOnly(true);
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setStyleHint(QFont::Monospace);
    textView->setFont(mono);
    tabs->addTab(textView, QStringLiteral("Prostý text"));
    greetingsPage = new QWidget(tabs);
    greetingsPage->setObjectName(QStringLiteral("greetingsPage"));
    auto* greetingsLayout = new QVBoxLayout(greetingsPage);
    greetingsNote = new QLabel(greetingsPage);
    greetingsNote->setObjectName(QStringLiteral("greetingsNote"));
    greetingsNote->setWordWrap(true);
    greetingsLayout->addWidget(greetingsNote);
    greetingsTable = new QTableWidget(0, kGreetingColumns, greetingsPage);
    greetingsTable->setObjectName(QStringLiteral("greetingsTable"));
    greetingsTable->setHorizontalHeaderLabels({QStringLiteral("Adresa"), QStringLiteral("Jméno"),
                                               QStringLiteral("Oslovení v e-mailu"),
                                               QStringLiteral("Proč")});
    greetingsTable->horizontalHeader()->setStretchLastSection(true);
    greetingsTable->verticalHeader()->hide();
    greetingsTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Any key starts editing, but fillGreetings clears the editable flag on every column except
    // the greeting.
    greetingsTable->setEditTriggers(QAbstractItemView::DoubleClicked |
                                    QAbstractItemView::EditKeyPressed |
                                    QAbstractItemView::AnyKeyPressed);
    greetingsLayout->addWidget(greetingsTable, 1);
    auto* greetingsButtons = new QHBoxLayout;
    greetingsButtons->addStretch(1);
    saveGreetingsButton = new QPushButton(QStringLiteral("Uložit oslovení"), greetingsPage);
    saveGreetingsButton->setObjectName(QStringLiteral("saveGreetingsButton"));
    saveGreetingsButton->setAutoDefault(false);
    saveGreetingsButton->setEnabled(false);
    greetingsButtons->addWidget(saveGreetingsButton);
    greetingsLayout->addLayout(greetingsButtons);
    tabs->addTab(greetingsPage, QStringLiteral("Nejistá oslovení"));
    layout->addWidget(tabs, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    closeButton = new QPushButton(QStringLiteral("Zavřít"), this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    // Enter in "Najít adresu" finds the address; no button takes it to close the window.
    closeButton->setAutoDefault(false);
    bottom->addWidget(closeButton);
    layout->addLayout(bottom);

    // The spin box counts from 1 while rows are indexed from 0.
    connect(rowSpin, &QSpinBox::valueChanged, this,
            [this](int value) { Guarded([&] { showRow(value - 1); }); });
    connect(languageBox, &QComboBox::activated, this,
            [this] { Guarded([&] { showRow(rowSpin->value() - 1); }); });
    connect(findEdit, &QLineEdit::returnPressed, this, [this] { Guarded([&] { find(); }); });
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
    // fillGreetings blocks the table's signals while it fills, so only the user's edits of a
    // greeting enable saving.
    connect(greetingsTable, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (item->column() == kGreeting) saveGreetingsButton->setEnabled(true);
    });
    connect(saveGreetingsButton, &QPushButton::clicked, this,
            [this] { Guarded([&] { saveGreetings(); }); });
    // The greeting checks run only when the tab is first opened for the current source;
    // greetingsRead_ is reset by showPreview.
    connect(tabs, &QTabWidget::currentChanged, this, [this] {
        if (tabs->currentWidget() == greetingsPage && !greetingsRead_)
            Guarded([&] { fillGreetings(); });
    });
}

// Resets the window for a new source. A failing row count or corrections read degrades to the
// example guest or to uncorrected greetings instead of throwing.
void PreviewWindow::showPreview(const Source& source) {
    source_ = source;
    rows_ = 0;
    try {
        rows_ = mailing::PreviewRowCount(well_, source.rows);
    } catch (const std::exception&) {
        rows_ = 0;  // no list to pick from: the example row below
    }
    {
        const QSignalBlocker blockLanguage(languageBox);
        // A language code not among the items gives findData −1, which qMax turns into index 0,
        // "podle hosta".
        languageBox->setCurrentIndex(qMax(0, languageBox->findData(source.language)));
    }
    // Blocked so that setRange and setValue do not run showRow before the state is set; showRow(0)
    // is called explicitly at the end.
    const QSignalBlocker block(rowSpin);
    // The row count is clamped to the spin box's int range, with at least one entry: with 0 rows
    // the range is 1..1 and the spin box is disabled.
    rowSpin->setRange(1, int(qBound(qlonglong(1), rows_, qlonglong(INT_MAX))));
    rowSpin->setValue(1);
    rowSpin->setEnabled(rows_ > 1);
    findEdit->setEnabled(rows_ > 1);
    try {
        corrections_ = mailer::loadGreetingCorrections(well_);
    } catch (const std::exception&) {
        corrections_.clear();  // no corrections to read: the greetings by the names
    }
    greetingsRead_ = false;
    {
        const QSignalBlocker block(greetingsTable);
        greetingsTable->setRowCount(0);
    }
    tabs->setTabText(tabs->indexOf(greetingsPage), QStringLiteral("Nejistá oslovení"));
    // When the tab is already open, currentChanged will not fire, so it is filled here.
    if (tabs->currentWidget() == greetingsPage) fillGreetings();
    showRow(0);
}

QString PreviewWindow::correctionFor(const QString& address) const {
    return corrections_.value(contract::greeting::key(address));
}

void PreviewWindow::fillGreetings() {
    // Signals are blocked for the whole fill, so setting items does not enable the save button,
    // and the button starts disabled.
    greetingsRead_ = true;
    const QSignalBlocker block(greetingsTable);
    greetingsTable->setRowCount(0);
    saveGreetingsButton->setEnabled(false);
    const int tab = tabs->indexOf(greetingsPage);
    // When no template uses {osloveni}, the table is left empty and disabled, because the greeting
    // does not reach the message.
    if (!mailing::TemplatesUseGreeting(source_.input)) {
        tabs->setTabText(tab, QStringLiteral("Nejistá oslovení"));
        greetingsNote->setText(QStringLiteral(
            "Šablony e-mailu pole {osloveni} nepoužívají; oslovení se nekontroluje."));
        greetingsTable->setEnabled(false);
        return;
    }
    greetingsTable->setEnabled(true);
    std::vector<mailing::GreetingCheck> checks;
    // Without rows no checks run, so the tab shows (0) and the note says all greetings are sure.
    if (rows_ > 0)
        checks = mailing::GreetingChecks(
            well_, source_.rows, mailing::MailingGreeting(source_.input.mailingDir), corrections_);
    tabs->setTabText(tab, QStringLiteral("Nejistá oslovení (%1)").arg(checks.size()));
    greetingsNote->setText(
        checks.empty()
            ? QStringLiteral("Všechna oslovení seznamu jsou podle jmen jistá.")
            : QStringLiteral("U těchto adres nelze oslovení ze jména určit jistě (nebo je jen "
                             "odhadnuté). Oslovení lze přepsat a uložit tlačítkem Uložit "
                             "oslovení; uložené platí pro adresu ve všech dalších e-mailech."));
    greetingsTable->setRowCount(int(checks.size()));
    for (int i = 0; i < int(checks.size()); ++i) {
        const mailing::GreetingCheck& c = checks[size_t(i)];
        const auto cell = [&](int column, const QString& text, bool editable) {
            auto* item = new QTableWidgetItem(text);
            if (!editable) item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            greetingsTable->setItem(i, column, item);
            return item;
        };
        cell(kAddress, c.email, false);
        cell(kName, c.jmeno.isEmpty() ? QStringLiteral("(bez jména)") : c.jmeno, false);
        // The greeting as it stands, to tell a change from it.
        cell(kGreeting, c.greeting, true)->setData(Qt::UserRole, c.greeting);
        cell(kReason, c.corrected ? QStringLiteral("opraveno ručně (") + c.reason + ')' : c.reason,
             false);
    }
    greetingsTable->resizeColumnsToContents();
}

// Saves only edited, non-empty greetings, whitespace collapsed: "  Vážený  pane " is stored as
// "Vážený pane". Clearing a cell skips the row rather than removing a correction. An exception
// from saveGreetingCorrection ends the loop with the earlier rows already saved and the table not
// refilled.
void PreviewWindow::saveGreetings() {
    const QString user = WorkLock::currentUser();
    for (int i = 0; i < greetingsTable->rowCount(); ++i) {
        const QTableWidgetItem* item = greetingsTable->item(i, kGreeting);
        const QString text = item->text().simplified();
        if (text.isEmpty() || text == item->data(Qt::UserRole).toString()) continue;
        const QString address = greetingsTable->item(i, kAddress)->text();
        mailer::saveGreetingCorrection(well_, address, text, user);
        corrections_.insert(contract::greeting::key(address), text);
    }
    // Refilling shows the stored corrections and disables the button again; the current row is
    // then redrawn so a corrected greeting appears in the message.
    fillGreetings();
    showRow(rowSpin->value() - 1);
}

// Builds the preview for the 0-based row index, or for the example guest when the list has no
// rows.
void PreviewWindow::showRow(qlonglong index) {
    std::optional<mailing::PreviewRow> row;
    if (rows_ > 0) row = mailing::PreviewRowAt(well_, source_.rows, index);
    mailing::PreviewInput in = source_.input;
    if (row) {
        in.address = row->email;
        in.name = row->jmeno;
        // A saved correction replaces the greeting; without one the greeting is empty.
        in.greeting = correctionFor(row->email);
        rowLabel->setText(QStringLiteral("z ") + QString::number(rows_) + QStringLiteral(": ") +
                          (row->jmeno.isEmpty() ? QStringLiteral("(bez jména)") : row->jmeno) +
                          QStringLiteral(" <") + row->email + '>');
    } else {
        // No confirmed list to take a row from: the message as an example guest gets it.
        in.address = QStringLiteral("jan.novak@example.com");
        in.name = QStringLiteral("Jan Novák");
        rowLabel->setText(
            QStringLiteral("Seznam adres nemá žádnou adresu; náhled pro ukázkového "
                           "hosta Jan Novák <jan.novak@example.com>"));
    }
    // The row's language (one query for the row shown), unless one is chosen.
    const bool byGuest = languageBox->currentData().toString().isEmpty();
    if (!byGuest) {
        in.language = languageBox->currentData().toString();
    } else if (row) {
        try {
            in.language = mailing::AddressLanguage(well_, row->email);
        } catch (const std::exception&) {
            in.language.clear();  // no table to read: Czech, as the mailer takes it
        }
    }
    QApplication::setOverrideCursor(Qt::BusyCursor);
    result_ = mailing::MakePreview(in);
    QApplication::restoreOverrideCursor();
    {
        const std::optional<mailer::Language> asked =
            mailer::languageOfCode(in.language.isEmpty() ? contract::language::czech : in.language);
        const QString name = asked ? mailer::languageName(*asked) : in.language;
        const QString which = name + (byGuest ? QStringLiteral(" (jazyk hosta)") : QString());
        // fellBack means the chosen language has no texts of its own, so the message was made in
        // Czech, and the label turns orange.
        languageLabel->setText(result_.fellBack ? QStringLiteral("E-mail je česky: ") + which +
                                                      QStringLiteral(" nemá vlastní texty.")
                                                : QStringLiteral("E-mail je v jazyce: ") + which);
        languageLabel->setStyleSheet(result_.fellBack ? QStringLiteral("color: #a35200;")
                                                      : QString());
    }

    // The HTML template the message was made from, for the warnings.
    std::optional<QString> html;
    // The template text passed in is used when there is one. Otherwise the file is read only when
    // the settings name an HTML template, taking the variant for the language the message was
    // actually made in.
    if (in.htmlTemplate) {
        html = mailing::DecodeTemplate(*in.htmlTemplate);
    } else {
        const QString ini = QFileInfo(in.mailingDir + '/' + contract::file::settings).filePath();
        if (!profile::readString(ini, contract::settings::email, contract::settings::htmlTemplate,
                                 QString())
                 .trimmed()
                 .isEmpty()) {
            const mailing::TemplateFiles files = mailing::TemplatePaths(in.mailingDir);
            if (const auto bytes = mailing::ReadTemplateFile(
                    contract::language::templateFile(files.htmlPath, result_.language)))
                html = mailing::DecodeTemplate(*bytes);
        }
    }
    // On a failed preview all views are cleared and only the error is shown, in red; warnings_
    // stays empty.
    if (!result_.error.isEmpty()) {
        warnings_.clear();
        headerLabel->clear();
        warningsLabel->setText(QStringLiteral("<span style=\"color:#b00020\">") +
                               result_.error.toHtmlEscaped() + QStringLiteral("</span>"));
        htmlView->clear();
        textView->clear();
        return;
    }
    const mailing::MimeMessage& m = result_.message;
    // The click-through address the message was made with: the dialog's, else the file's.
    const QString clickUrl =
        !in.clickUrl.isEmpty()
            ? in.clickUrl
            : profile::readString(
                  QFileInfo(in.mailingDir + '/' + contract::file::settings).filePath(),
                  contract::settings::email, contract::settings::proklik, QString());
    // The warnings check the made message against its HTML template, when known, and the
    // click-through address.
    warnings_ = mailing::PreviewWarnings(m, html, clickUrl);
    // In the window's face throughout, the captions told by their colour: its bold face
    // (Tahoma Bold of Wine's fonts) came out as wide as a typewriter's.
    // The files the message carries, as the mailer attached them.
    QStringList attachments;
    // Each attachment is listed by name and size text; without attachments the header gets no
    // "Přílohy" row.
    for (const mailing::MimeMessage::Attachment& a : m.attachments)
        attachments << a.name + QStringLiteral(" (") + contract::attachment::sizeText(a.size) + ')';
    const QString attachmentRow =
        attachments.isEmpty()
            ? QString()
            : QStringLiteral("<tr><td style=\"color:#5a6778\">Přílohy:</td><td>%1</td></tr>")
                  .arg(attachments.join(QStringLiteral(", ")).toHtmlEscaped());
    // All header values are HTML-escaped, since the label renders rich text.
    headerLabel->setText(
        QStringLiteral(
            "<table cellspacing=2><tr><td style=\"color:#5a6778\">Od:</td><td>%1</td></tr>"
            "<tr><td style=\"color:#5a6778\">Komu:</td><td>%2</td></tr>"
            "<tr><td style=\"color:#5a6778\">Předmět:</td><td>%3</td></tr>%4</table>")
            .arg(m.header(QStringLiteral("From")).toHtmlEscaped(),
                 m.header(QStringLiteral("To")).toHtmlEscaped(),
                 m.header(QStringLiteral("Subject")).toHtmlEscaped(), attachmentRow));
    // With no warnings a green all-clear line is shown; otherwise each warning gets its own line.
    if (warnings_.isEmpty()) {
        warningsLabel->setText(QStringLiteral(
            "<span style=\"color:#2e7d32\">Bez varování: předmět, text i odhlášení jsou v pořádku."
            "</span>"));
    } else {
        QString text = QStringLiteral("<span style=\"color:#a35200\">");
        for (const QString& w : warnings_)
            text += QStringLiteral("⚠ ") + w.toHtmlEscaped() + "<br>";
        warningsLabel->setText(text + QStringLiteral("</span>"));
    }
    htmlView->showMessage(m);
    textView->setPlainText(m.text);
}

// Does nothing on an empty search or an empty list. The found index is capped at the last row, and
// setting the spin box triggers showRow through valueChanged, unless the value is already the
// current one.
void PreviewWindow::find() {
    const QString address = findEdit->text().trimmed();
    if (address.isEmpty() || rows_ == 0) return;
    const qlonglong index =
        qMin(mailing::PreviewRowIndexOf(well_, source_.rows, address), rows_ - 1);
    rowSpin->setValue(int(index + 1));
}

#include "moc_previewwindow.cpp"
