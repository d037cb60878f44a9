#pragma once
// The lines of an address file that an import reported as doubled or invalid, each with
// its line number and why, so that the user can correct them in the list or the file.
#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <QStringList>

class ImportReportWindow : public QDialog {
    Q_OBJECT
public:
    explicit ImportReportWindow(QWidget* parent = nullptr);

    // Shows the lines (ReportLines) of an import into the named list, modally.
    int showLines(const QString& listName, const QStringList& lines);

    QListWidget* Lines;
    QPushButton* CloseButton;
};
