#pragma once
// One seam for every modal message box, file dialog and print dialog of the program, so
// that tests can answer them. Without a handler the real Qt dialogs are shown.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QFileDialog;
class QTextDocument;
class QWidget;

namespace ui {

enum class DialogKind { Warning, Error, Information, Confirmation, Custom };

// Buttons of a message dialog, in their fixed left-to-right order.
enum Button : unsigned {
    Yes = 1u << 0,
    No = 1u << 1,
    OK = 1u << 2,
    Cancel = 1u << 3,
    Abort = 1u << 4,
    Retry = 1u << 5,
    Ignore = 1u << 6,
    All = 1u << 7,
    NoToAll = 1u << 8,
    YesToAll = 1u << 9,
    Help = 1u << 10,
    Close = 1u << 11,
};

// Modal results.
enum ModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrClose = 8,
    mrHelp = 9,
    mrAll = 12,
    mrNoToAll = 13,
    mrYesToAll = 14
};

struct MessageRequest {
    enum class Source { Info, Error, Ask, Failure };
    Source source = Source::Info;
    DialogKind kind = DialogKind::Information;
    QString title;
    QString text;
    // Buttons in their left-to-right order with the captions they show and the
    // modal result each gives; the default (Enter) and cancel (Esc) results.
    struct ButtonInfo {
        unsigned button;
        QString caption;
        int result;
    };
    QList<ButtonInfo> buttons;
    int defaultResult = mrOk;
    int escapeResult = mrOk;
};

// Answers a message with the modal result the user would have given.
using MessageHandler = std::function<int(const MessageRequest&)>;
void setMessageHandler(MessageHandler handler);  // empty handler: real dialogs
int showMessage(const MessageRequest& request);
// A message box with a single OK button.
void showOkBox(MessageRequest::Source source, DialogKind kind, const QString& title,
               const QString& text);

struct FileRequest {
    QString title;
    QString filter;         // Qt filter text, e.g. "Soubor CSV (*.csv)"
    QString defaultSuffix;  // without dot
    QString initialFile;    // the file name the dialog holds from its last use
    bool mustExist = true;
    bool save = false;  // a file to write (the dialog asks before replacing one)
    QWidget* parent = nullptr;
};
// Gives the chosen file's full path, or nothing when the user cancels.
using FileHandler = std::function<std::optional<QString>(const FileRequest&)>;
void setFileHandler(FileHandler handler);
std::optional<QString> getOpenFileName(const FileRequest& request);
// A file to write: the same dialog (and handler) with `save` set.
inline std::optional<QString> getSaveFileName(FileRequest request) {
    request.save = true;
    request.mustExist = false;
    return getOpenFileName(request);
}
// The file dialog that getOpenFileName shows when no handler answers it.
std::unique_ptr<QFileDialog> createFileDialog(const FileRequest& request);

// A document to print: the print dialog (printer, pages, copies) and then the printing.
struct PrintRequest {
    QString title;  // the dialog's caption and the print job's name
    const QTextDocument* document = nullptr;
    QWidget* parent = nullptr;
};
// Prints the document, or answers in its place (a test reads the document, or prints it
// to a PDF file); true when it was printed, false when the user cancelled.
using PrintHandler = std::function<bool(const PrintRequest&)>;
void setPrintHandler(PrintHandler handler);  // empty handler: the real print dialog
bool printDocument(const PrintRequest& request);

}  // namespace ui
