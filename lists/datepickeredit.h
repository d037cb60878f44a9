#pragma once
// A date field with a drop-down calendar that may also hold no date (shown empty).
// It tells apart the user's changes (typing, calendar, clearing) from the program's,
// and reports the user's changes once they are finished: every keystroke that forms a
// date (and every step through the calendar) would otherwise re-run whatever the date
// drives.
#include <QDate>
#include <QDateEdit>
#include <QTimer>
#include <optional>

class DatePickerEdit : public QDateEdit {
    Q_OBJECT
public:
    // The pause in typing after which a typed date counts as finished.
    static constexpr int kTypingPause = 400;

    explicit DatePickerEdit(QWidget* parent = nullptr);

    // Nothing when the field holds no date.
    std::optional<QDate> value() const;
    // Sets the date (nothing: no date) without raising userChanged; a change of the
    // user's that was not reported yet is dropped.
    void setValue(const std::optional<QDate>& date);

    // A change of the user's waits to be reported.
    bool changePending() const { return pause_.isActive(); }
    // Reports a waiting change now (nothing when none waits).
    void finishChange();
    // The refusal of a date typed whole that does not exist ("31.02.2025"): the field keeps
    // the date it had instead of the month's last day that the toolkit would make of it.
    static QString NoSuchDateText(const QString& typed, int day, int month, int year);

    // Forgets that a change waits, without reporting it (the caller takes the date now).
    void dropPendingChange() { pause_.stop(); }

signals:
    // The user changed the date: by typing (after a pause), with the calendar (when it
    // closes), or by clearing the field. Also when Enter is pressed or the field loses
    // the focus while a change waits.
    void userChanged();

protected:
    void focusOutEvent(QFocusEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    // The date that stands for "no date"; the field shows it as an empty text.
    static QDate noDate();
    bool calendarOpen() const;
    bool programmatic_ = false;
    // A part of the date was filled and the field moved on to the next one by itself.
    bool skipSeparator_ = false;
    // What was typed since a digit was typed over the whole text (nothing: not typing so).
    std::optional<QString> typedOver_;
    // The date the field held before the date was typed over it (nothing: no date).
    std::optional<QDate> typedFrom_;
    QTimer pause_;
    QWidget* popup_ = nullptr;  // the calendar's pop-up window (owned by the field)
};
