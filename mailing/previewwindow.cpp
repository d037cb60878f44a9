#include "previewwindow.h"

#include <QApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "failurereport.h"
#include "mailercontract.h"
#include "profile.h"
#include "templatedocument.h"

namespace {
// Wider pictures are shown scaled down, as a mail program fits them to its window.
constexpr int kPictureWidth = 600;
}  // namespace

MessageView::MessageView(QWidget* parent) : QTextBrowser(parent) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
    QPalette p = palette();
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Text, QColor(0x22, 0x22, 0x22));
    setPalette(p);
}

void MessageView::showMessage(const mailing::MimeMessage& message) {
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
    layout->addWidget(tabs, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    closeButton = new QPushButton(QStringLiteral("Zavřít"), this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    // Enter in "Najít adresu" finds the address; no button takes it to close the window.
    closeButton->setAutoDefault(false);
    bottom->addWidget(closeButton);
    layout->addLayout(bottom);

    connect(rowSpin, &QSpinBox::valueChanged, this,
            [this](int value) { Guarded([&] { showRow(value - 1); }); });
    connect(findEdit, &QLineEdit::returnPressed, this, [this] { Guarded([&] { find(); }); });
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
}

void PreviewWindow::showPreview(const Source& source) {
    source_ = source;
    rows_ = 0;
    try {
        rows_ = mailing::PreviewRowCount(well_, source.rows);
    } catch (const std::exception&) {
        rows_ = 0;  // no list to pick from: the example row below
    }
    const QSignalBlocker block(rowSpin);
    rowSpin->setRange(1, int(qBound(qlonglong(1), rows_, qlonglong(INT_MAX))));
    rowSpin->setValue(1);
    rowSpin->setEnabled(rows_ > 1);
    findEdit->setEnabled(rows_ > 1);
    showRow(0);
}

void PreviewWindow::showRow(qlonglong index) {
    std::optional<mailing::PreviewRow> row;
    if (rows_ > 0) row = mailing::PreviewRowAt(well_, source_.rows, index);
    mailing::PreviewInput in = source_.input;
    if (row) {
        in.address = row->email;
        in.name = row->jmeno;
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
    QApplication::setOverrideCursor(Qt::BusyCursor);
    result_ = mailing::MakePreview(in);
    QApplication::restoreOverrideCursor();

    // The HTML template the message was made from, for the warnings.
    std::optional<QString> html;
    if (in.htmlTemplate) {
        html = mailing::DecodeTemplate(*in.htmlTemplate);
    } else {
        const QString ini = QFileInfo(in.mailingDir + '/' + contract::file::settings).filePath();
        if (!profile::readString(ini, contract::settings::email, contract::settings::htmlTemplate,
                                 QString())
                 .trimmed()
                 .isEmpty()) {
            const mailing::TemplateFiles files = mailing::TemplatePaths(in.mailingDir);
            if (const auto bytes = mailing::ReadTemplateFile(files.htmlPath))
                html = mailing::DecodeTemplate(*bytes);
        }
    }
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
    warnings_ = mailing::PreviewWarnings(m, html, clickUrl);
    // In the window's face throughout, the captions told by their colour: its bold face
    // (Tahoma Bold of Wine's fonts) came out as wide as a typewriter's.
    headerLabel->setText(
        QStringLiteral(
            "<table cellspacing=2><tr><td style=\"color:#5a6778\">Od:</td><td>%1</td></tr>"
            "<tr><td style=\"color:#5a6778\">Komu:</td><td>%2</td></tr>"
            "<tr><td style=\"color:#5a6778\">Předmět:</td><td>%3</td></tr></table>")
            .arg(m.header(QStringLiteral("From")).toHtmlEscaped(),
                 m.header(QStringLiteral("To")).toHtmlEscaped(),
                 m.header(QStringLiteral("Subject")).toHtmlEscaped()));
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

void PreviewWindow::find() {
    const QString address = findEdit->text().trimmed();
    if (address.isEmpty() || rows_ == 0) return;
    const qlonglong index =
        qMin(mailing::PreviewRowIndexOf(well_, source_.rows, address), rows_ - 1);
    rowSpin->setValue(int(index + 1));
}

#include "moc_previewwindow.cpp"
