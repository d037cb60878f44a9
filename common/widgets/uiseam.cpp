#include "uiseam.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QListView>
#include <QLocale>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTextDocument>
#include <QTreeView>

namespace ui {
namespace {

MessageHandler& messageHandler() {
    static MessageHandler h;
    return h;
}

FileHandler& fileHandler() {
    static FileHandler h;
    return h;
}

PrintHandler& printHandler() {
    static PrintHandler h;
    return h;
}

QMessageBox::Icon iconFor(DialogKind kind) {
    switch (kind) {
        case DialogKind::Warning:
            return QMessageBox::Warning;
        case DialogKind::Error:
            return QMessageBox::Critical;
        case DialogKind::Information:
            return QMessageBox::Information;
        case DialogKind::Confirmation:
            return QMessageBox::Question;
        case DialogKind::Custom:
            break;
    }
    return QMessageBox::NoIcon;
}

// The file dialog's list with its dates in the program's locale: the toolkit writes them
// in the system's locale, which may not be Czech.
class FileListInProgramLocale : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::DisplayRole && index.column() == 3) {
            if (const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel())) {
                const QDateTime changed = files->lastModified(mapToSource(index));
                if (changed.isValid()) return QLocale().toString(changed, QLocale::ShortFormat);
            }
        }
        return QIdentityProxyModel::data(index, role);
    }
};

// The window a message box belongs to: the modal window the user works in (it is the
// active one only once the system has activated it, which may come after a dialog in
// front of it closed), else the active window.
QWidget* MessageOwner() {
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    return QApplication::activeWindow();
}

// The toolkit's own file dialog cut its Czech words: the places on the left ("Počítač"),
// the titles of the detailed list ("Velikost", "Datum změny") and its types and dates.
// The places are as wide as their names, the columns as wide as their titles and
// contents, and the dialog wide enough for both.
void FitFileDialog(QFileDialog& dialog) {
    // Measured in the face the dialog takes from the window it belongs to.
    dialog.ensurePolished();
    if (auto* places = dialog.findChild<QListView*>(QStringLiteral("sidebar"))) {
        if (auto* splitter = dialog.findChild<QSplitter*>(QStringLiteral("splitter"))) {
            const QFontMetrics fm(places->font());
            int widest = 0;
            for (int row = 0; places->model() && row < places->model()->rowCount(); ++row) {
                widest = qMax(
                    widest, fm.horizontalAdvance(places->model()->index(row, 0).data().toString()));
            }
            const int width = widest + places->iconSize().width() + 44;
            const QList<int> sizes = splitter->sizes();
            if (sizes.size() == 2) splitter->setSizes({width, qMax(sizes[1], 480)});
        }
    }
    if (auto* list = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* titles = list->header();
        const QFontMetrics head(titles->font());
        const QFontMetrics cells(list->font());
        const QLocale locale;
        // The widest text each column shows: its title, or a value as long as its longest.
        const QString samples[] = {
            {},
            locale.formattedDataSize(999999999),
            QStringLiteral("Soubor jpeg"),
            locale.toString(QDateTime(QDate(2026, 12, 28), QTime(23, 59)), QLocale::ShortFormat)};
        // Room for the margins and the sort arrow.
        const int room = 2 * titles->style()->pixelMetric(QStyle::PM_HeaderMargin) + 24;
        for (int column = 1; column < 4 && column < titles->count(); ++column) {
            const QString title =
                dialog.proxyModel()
                    ? dialog.proxyModel()->headerData(column, Qt::Horizontal).toString()
                    : QString();
            titles->resizeSection(column, qMax(head.horizontalAdvance(title),
                                               cells.horizontalAdvance(samples[column])) +
                                              room);
        }
    }
    dialog.resize(qMax(dialog.width(), 760), qMax(dialog.height(), 460));
}

int showRealMessage(const MessageRequest& r) {
    QMessageBox box(iconFor(r.kind), r.title, r.text, QMessageBox::NoButton, MessageOwner());
    QList<QPair<QPushButton*, int>> buttons;
    for (const auto& b : r.buttons) {
        QPushButton* pb = box.addButton(b.caption, QMessageBox::ActionRole);
        buttons.append({pb, b.result});
        if (b.result == r.defaultResult) box.setDefaultButton(pb);
        if (b.result == r.escapeResult) box.setEscapeButton(pb);
    }
    box.exec();
    for (const auto& [pb, result] : buttons) {
        if (box.clickedButton() == pb) return result;
    }
    return r.escapeResult;
}

}  // namespace

void setMessageHandler(MessageHandler handler) {
    messageHandler() = std::move(handler);
}

int showMessage(const MessageRequest& request) {
    if (messageHandler()) return messageHandler()(request);
    return showRealMessage(request);
}

void showOkBox(MessageRequest::Source source, DialogKind kind, const QString& title,
               const QString& text) {
    MessageRequest r;
    r.source = source;
    r.kind = kind;
    r.title = title;
    r.text = text;
    r.buttons = {{OK, QStringLiteral("OK"), mrOk}};
    r.defaultResult = mrOk;
    r.escapeResult = mrOk;
    showMessage(r);
}

void setFileHandler(FileHandler handler) {
    fileHandler() = std::move(handler);
}

std::unique_ptr<QFileDialog> createFileDialog(const FileRequest& request) {
    auto dialog = std::make_unique<QFileDialog>(request.parent, request.title);
    dialog->setProxyModel(new FileListInProgramLocale(dialog.get()));
    dialog->setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog->setFileMode(request.mustExist && !request.save ? QFileDialog::ExistingFile
                                                           : QFileDialog::AnyFile);
    dialog->setOption(QFileDialog::ReadOnly, !request.save);
    dialog->setNameFilter(request.filter);
    dialog->setDefaultSuffix(request.defaultSuffix);
    if (!request.initialFile.isEmpty()) {
        QFileInfo fi(request.initialFile);
        dialog->setDirectory(fi.absolutePath());
        dialog->selectFile(fi.fileName());
    }
    FitFileDialog(*dialog);
    return dialog;
}

std::optional<QString> getOpenFileName(const FileRequest& request) {
    if (fileHandler()) return fileHandler()(request);
    const auto dialog = createFileDialog(request);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog->selectedFiles().constFirst();
}

void setPrintHandler(PrintHandler handler) {
    printHandler() = std::move(handler);
}

bool printDocument(const PrintRequest& request) {
    if (!request.document) return false;
    if (printHandler()) return printHandler()(request);
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(request.title);
    QPrintDialog dialog(&printer, request.parent);
    dialog.setWindowTitle(request.title);
    if (dialog.exec() != QDialog::Accepted) return false;
    request.document->print(&printer);
    return true;
}

}  // namespace ui
