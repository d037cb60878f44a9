#pragma once
// A file-open dialog component: remembers the file name of its last use.
#include <QString>

class QWidget;

class OpenDialog {
public:
    QString Title;
    QString Filter;      // Qt filter text
    QString DefaultExt;  // without dot
    QString FileName;    // the file chosen last
    // Shows the dialog (through the dialog seam); true when a file was picked.
    bool Execute(QWidget* parent = nullptr);
};
