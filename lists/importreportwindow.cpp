/*
 * Builds a resizable dialog of one multi-select list over a close button. Each showLines call
 * titles the window with the list's name, replaces the listed lines and runs the dialog modally,
 * giving exec's result. The close button accepts it.
 */
#include "importreportwindow.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

ImportReportWindow::ImportReportWindow(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ImportReportWindow"));
    resize(620, 360);
    auto* layout = new QVBoxLayout(this);
    Lines = new QListWidget(this);
    Lines->setObjectName(QStringLiteral("Lines"));
    Lines->setSelectionMode(QAbstractItemView::ExtendedSelection);
    layout->addWidget(Lines, 1);
    auto* buttons = new QHBoxLayout;
    CloseButton = new QPushButton(QStringLiteral("Zavřít"), this);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    buttons->addStretch(1);
    buttons->addWidget(CloseButton);
    layout->addLayout(buttons);
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::accept);
}

int ImportReportWindow::showLines(const QString& listName, const QStringList& lines) {
    setWindowTitle(
        QStringLiteral("Import do seznamu „%1“: zdvojené a neplatné adresy").arg(listName));
    // Clearing first keeps an earlier import's lines out when the same window is shown again.
    Lines->clear();
    Lines->addItems(lines);
    return exec();
}

#include "moc_importreportwindow.cpp"
