/*
 * Fills a file request from the public fields; FileName changes only when the user picks a file.
 */
#include "opendialog.h"

#include "uiseam.h"

bool OpenDialog::Execute(QWidget* parent) {
    ui::FileRequest r;
    r.title = Title;
    r.filter = Filter;
    r.defaultSuffix = DefaultExt;
    r.initialFile = FileName;
    r.parent = parent;
    auto chosen = ui::getOpenFileName(r);
    if (!chosen) return false;
    FileName = *chosen;
    return true;
}
