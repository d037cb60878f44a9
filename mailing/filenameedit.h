#pragma once
// A one-line edit with a flat browse button that picks a file through the dialog
// seam. A picked path is shown in double quotes when it contains a blank; the text
// can also be typed.
#include <QLineEdit>
#include <QToolButton>
#include <QWidget>

class FilenameEdit : public QWidget {
    Q_OBJECT
public:
    explicit FilenameEdit(QWidget* parent = nullptr);

    QString DialogTitle;
    QString Filter;  // Qt filter text

    QString text() const { return edit_->text(); }
    void setText(const QString& text) { edit_->setText(text); }
    void clear() { edit_->clear(); }
    QLineEdit* lineEdit() const { return edit_; }
    QToolButton* button() const { return button_; }

    // Shows the browse dialog; the picked file's full path replaces the text.
    void browse();

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    QLineEdit* edit_;
    QToolButton* button_;
};
