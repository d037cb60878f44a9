/*
 * Builds message box requests and hands them to the dialog seam, which shows them or passes them
 * to an installed handler. AskWithButtons turns a set of button bits into captions and modal
 * results; ShowInfo and ShowError show a single OK button.
 */
#include "messages.h"

#include <QCoreApplication>

namespace {

struct ButtonDef {
    ui::Button button;
    const char* text;  // Qt's own caption, translated by the platform theme's catalogue
    int result;
};

constexpr ButtonDef kButtons[] = {
    {ui::Yes, "&Yes", ui::mrYes},
    {ui::No, "&No", ui::mrNo},
    {ui::OK, "OK", ui::mrOk},
    {ui::Cancel, "Cancel", ui::mrCancel},
    {ui::Abort, "Abort", ui::mrAbort},
    {ui::Retry, "Retry", ui::mrRetry},
    {ui::Ignore, "Ignore", ui::mrIgnore},
    {ui::All, "All", ui::mrAll},
    {ui::NoToAll, "N&o to All", ui::mrNoToAll},
    {ui::YesToAll, "Yes to &All", ui::mrYesToAll},
    {ui::Help, "Help", ui::mrHelp},
    {ui::Close, "&Close", ui::mrClose},
};

}  // namespace

int AskWithButtons(const QString& title, const QString& message, ui::DialogKind kind,
                   const QStringList& captions, unsigned buttons) {
    ui::MessageRequest r;
    r.source = ui::MessageRequest::Source::Ask;
    r.kind = kind;
    r.title = title;
    r.text = message;
    int next = 0;
    // Buttons are added in this table's order, not in the caller's bit order, and captions are
    // taken in that same order: Yes|No with captions {"Ano"} gives "Ano" and the translated "&No".
    for (const ButtonDef& d : kButtons) {
        if (!(buttons & d.button)) continue;
        QString caption = next < captions.size()
                              ? captions[next]
                              : QCoreApplication::translate("QPlatformTheme", d.text);
        ++next;
        r.buttons.append({unsigned(d.button), caption, d.result});
    }
    // The default button prefers OK, then Yes, then Retry; escape prefers Cancel, then No, then
    // OK, and falls back to mrCancel even when no Cancel button was requested.
    r.defaultResult = (buttons & ui::OK)      ? ui::mrOk
                      : (buttons & ui::Yes)   ? ui::mrYes
                      : (buttons & ui::Retry) ? ui::mrRetry
                                              : ui::mrNone;
    r.escapeResult = (buttons & ui::Cancel) ? ui::mrCancel
                     : (buttons & ui::No)   ? ui::mrNo
                     : (buttons & ui::OK)   ? ui::mrOk
                                            : ui::mrCancel;
    return ui::showMessage(r);
}

void ShowInfo(const QString& message, const QString& title) {
    ui::showOkBox(ui::MessageRequest::Source::Info, ui::DialogKind::Information, title, message);
}

void ShowError(const QString& message, const QString& title) {
    ui::showOkBox(ui::MessageRequest::Source::Error, ui::DialogKind::Error, title, message);
}
