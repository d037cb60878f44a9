/*
 * Lays out a line edit with a square browse button at its right, and fills the edit from the file
 * dialog, quoting a path that contains a blank.
 */
#include "filenameedit.h"

#include <QDir>
#include <QFileInfo>

#include "failure.h"
#include "failurereport.h"
#include "uiseam.h"

FilenameEdit::FilenameEdit(QWidget* parent) : QWidget(parent) {
    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("edit"));
    button_ = new QToolButton(this);
    button_->setObjectName(QStringLiteral("browse"));
    button_->setText(QStringLiteral("…"));
    button_->setAutoRaise(true);
    button_->setFocusPolicy(Qt::NoFocus);
    setFocusProxy(edit_);
    connect(button_, &QToolButton::clicked, this, [this] { Guarded([&] { browse(); }); });
}

void FilenameEdit::resizeEvent(QResizeEvent*) {
    // The button is a square as wide as the widget is high. The edit takes the rest of the width,
    // clamped to zero for a very narrow widget.
    const int b = height();
    edit_->setGeometry(0, 0, qMax(0, width() - b), height());
    button_->setGeometry(width() - b, 0, b, height());
}

void FilenameEdit::browse() {
    ui::FileRequest request;
    request.title = DialogTitle;
    request.filter = Filter;
    QString current = text();
    // The quotes shown around a path with blanks are removed before the dialog gets the path as
    // its starting file.
    if (current.size() >= 2 && current.startsWith('"') && current.endsWith('"')) {
        current = current.mid(1, current.size() - 2);
    }
    request.initialFile = current;
    request.mustExist = true;
    request.parent = this;
    const auto picked = ui::getOpenFileName(request);
    if (!picked) return;
    QString path = QDir::toNativeSeparators(QFileInfo(*picked).absoluteFilePath());
    // For example C:\My Files\a.jpg becomes "C:\My Files\a.jpg", while a path without blanks stays
    // bare.
    if (path.contains(' ')) path = '"' + path + '"';
    edit_->setText(path);
}

#include "moc_filenameedit.cpp"
