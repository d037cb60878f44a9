#include "datepickeredit.h"

#include <QCalendarWidget>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>

#include "messages.h"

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

QString DatePickerEdit::NoSuchDateText(const QString& typed, int day, int month, int year) {
    QString why;
    if (month < 1 || month > 12) {
        why = QStringLiteral("měsíc může být 1 až 12");
    } else if (day < 1) {
        why = QStringLiteral("den může být nejméně 1");
    } else {
        why = QStringLiteral("měsíc %1/%2 má jen %3 dní")
                  .arg(month)
                  .arg(year)
                  .arg(QDate(year, month, 1).daysInMonth());
    }
    return QStringLiteral(
               "Datum „%1“ neexistuje: %2. Pole datum nezměnilo; zadejte "
               "platné datum.")
        .arg(typed, why);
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
    const QString typed = e->text();
    const bool digit = typed.size() == 1 && typed.at(0).isDigit();
    const bool separator = typed.size() == 1 && QStringView(u"./-, ").contains(typed.at(0));
    // The toolkit moves on to the next part of the date once a part is full ("01"); the
    // separator the user types after it would move on once more and skip a part.
    if (separator && skipSeparator_) {
        skipSeparator_ = false;
        if (typedOver_) *typedOver_ += typed;
        e->accept();
        return;
    }
    skipSeparator_ = false;
    // A date typed over the whole text (all of it selected) is typed part by part from the
    // day on, as when the day alone is selected: the toolkit takes a digit typed over all
    // the parts as no date at all, and "01.06.2025" typed so kept the old day.
    const bool wholeSelected = lineEdit() && lineEdit()->hasSelectedText() &&
                               lineEdit()->selectedText() == lineEdit()->text();
    if (digit && !value()) {
        // An empty field takes a date typed into it as a date typed over today's.
        typedFrom_ = std::nullopt;
        setValue(QDate::currentDate());
        setSelectedSection(QDateTimeEdit::DaySection);
        typedOver_ = QString();
    } else if (digit && wholeSelected) {
        typedFrom_ = value();
        setSelectedSection(QDateTimeEdit::DaySection);
        typedOver_ = QString();
    } else if (!typedOver_ || !(digit || separator)) {
        typedOver_.reset();
    }
    const Section before = currentSection();
    QDateEdit::keyPressEvent(e);
    if (digit && currentSection() != before) skipSeparator_ = true;
    if (typedOver_) {
        // The toolkit fits each part into the date as it stands ("31" in November gives
        // 30): once the whole date is typed, it is the date typed.
        *typedOver_ += typed;
        static const QRegularExpression whole(
            QStringLiteral("^(\\d{1,2})[./\\-, ](\\d{1,2})[./\\-, ](\\d{4})$"));
        const QRegularExpressionMatch m = whole.match(*typedOver_);
        if (m.hasMatch()) {
            const int day = m.captured(1).toInt();
            const int month = m.captured(2).toInt();
            const int year = m.captured(3).toInt();
            const QDate d(year, month, day);
            if (!d.isValid()) {
                // A day the month does not have ("31.02.2025"): the toolkit made it the
                // month's last day. The field keeps the date it had, and the user hears why.
                const QString typedText = *typedOver_;
                typedOver_.reset();
                setValue(typedFrom_);
                setSelectedSection(QDateTimeEdit::DaySection);
                ShowError(NoSuchDateText(typedText, day, month, year), QStringLiteral("Emailing"));
                e->accept();
                return;
            }
            if (d > noDate() && d != date()) setDate(d);
        }
    }
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) finishChange();
}

#include "moc_datepickeredit.cpp"
