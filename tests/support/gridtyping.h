#pragma once
// Typing into a grid cell as the user does: the cell's editor opened, its text replaced
// and, unless told otherwise, Enter pressed. The row stays current (not yet posted).
#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QTest>

#include "dbgrid.h"

inline bool TypeIntoGrid(DbGrid& grid, int row, int column, const QString& text,
                         bool pressEnter = true) {
    const QModelIndex index = grid.model()->index(row, column);
    grid.setCurrentIndex(index);
    grid.edit(index);
    QLineEdit* editor = nullptr;
    for (auto* e : grid.viewport()->findChildren<QLineEdit*>()) {
        if (e->isVisible()) editor = e;
    }
    if (!editor) return false;
    editor->selectAll();
    bool ascii = true;
    for (QChar c : text) ascii = ascii && c.unicode() < 128;
    if (ascii) {
        QTest::keyClicks(editor, text);
    } else {
        editor->insert(text);  // the test library types ASCII only
    }
    if (pressEnter) {
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();  // the grid takes the text and closes the editor
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}
