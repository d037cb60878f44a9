#include "datepickeredit.h"

#include <QKeyEvent>
#include <QLineEdit>

DatePickerEdit::DatePickerEdit(QWidget* parent) : QDateEdit(parent) {
    setCalendarPopup(true);
    setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    setMinimumDate(noDate());
    setMaximumDate(QDate(9999, 12, 31));
    // The lowest date is shown as an empty field.
    setSpecialValueText(QStringLiteral(" "));
    setValue(QDate::currentDate());
    connect(this, &QDateEdit::dateChanged, this, [this](QDate) {
        if (!programmatic_) emit userChanged();
    });
}

QDate DatePickerEdit::noDate() {
    return QDate(1752, 9, 14);
}

std::optional<QDate> DatePickerEdit::value() const {
    const QDate d = date();
    if (d == noDate()) return std::nullopt;
    return d;
}

void DatePickerEdit::setValue(const std::optional<QDate>& d) {
    programmatic_ = true;
    setDate(d && d->isValid() && *d > noDate() ? *d : noDate());
    programmatic_ = false;
}

void DatePickerEdit::focusInEvent(QFocusEvent* e) {
    QDateEdit::focusInEvent(e);
    emit entered();
}

void DatePickerEdit::keyPressEvent(QKeyEvent* e) {
    // Deleting the whole text clears the date.
    if ((e->key() == Qt::Key_Delete || e->key() == Qt::Key_Backspace) && lineEdit() &&
        lineEdit()->selectedText() == lineEdit()->text() && value()) {
        setDate(noDate());
        e->accept();
        return;
    }
    QDateEdit::keyPressEvent(e);
}
