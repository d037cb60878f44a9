#include "datepickeredit.h"

#include <QCalendarWidget>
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
    pause_.setSingleShot(true);
    pause_.setInterval(kTypingPause);
    connect(&pause_, &QTimer::timeout, this, &DatePickerEdit::userChanged);
    connect(this, &QDateEdit::dateChanged, this, [this](QDate) {
        if (!programmatic_) pause_.start();
    });
    // A date picked from the calendar is finished when the calendar closes.
    if (QCalendarWidget* calendar = calendarWidget()) {
        popup_ = calendar->window();
        if (popup_ && popup_ != window()) popup_->installEventFilter(this);
    }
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
    pause_.stop();
    setDate(d && d->isValid() && *d > noDate() ? *d : noDate());
    programmatic_ = false;
}

void DatePickerEdit::finishChange() {
    if (!pause_.isActive()) return;
    pause_.stop();
    emit userChanged();
}

bool DatePickerEdit::calendarOpen() const {
    return popup_ && popup_->isVisible();
}

bool DatePickerEdit::eventFilter(QObject* watched, QEvent* e) {
    if (watched == popup_ && e->type() == QEvent::Hide) finishChange();
    return QDateEdit::eventFilter(watched, e);
}

void DatePickerEdit::focusOutEvent(QFocusEvent* e) {
    QDateEdit::focusOutEvent(e);
    // Opening the calendar takes the focus; the pick is finished when it closes.
    if (!calendarOpen()) finishChange();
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
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) finishChange();
}
