#pragma once
// A date field with a drop-down calendar that may also hold no date (shown empty).
// It tells apart the user's changes (typing, calendar, clearing) from the program's.
#include <QDate>
#include <QDateEdit>
#include <optional>

class DatePickerEdit : public QDateEdit {
    Q_OBJECT
public:
    explicit DatePickerEdit(QWidget* parent = nullptr);

    // Nothing when the field holds no date.
    std::optional<QDate> value() const;
    // Sets the date (nothing: no date) without raising userChanged.
    void setValue(const std::optional<QDate>& date);

signals:
    // The user changed the date: by typing, with the calendar, or by clearing the field.
    void userChanged();
    // The field received the keyboard focus.
    void entered();

protected:
    void focusInEvent(QFocusEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    // The date that stands for "no date"; the field shows it as an empty text.
    static QDate noDate();
    bool programmatic_ = false;
};
