#pragma once
// A window's settings storage in the settings file: restores the window's remembered
// values each time it is shown and saves them each time it closes; other code also
// reads single keys through it.
#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

class QWidget;

class FormStorage {
public:
    // section: the window class name ("TForm1"); placement: remember position/state.
    FormStorage(QWidget* form, QString defaultSection, bool placement);

    // The settings file it works on; SettingsFile() unless set (tests).
    void setFileName(const QString& path) { fileName_ = path; }
    QString fileName() const;

    // Points at another section for single reads; the empty text: the default one.
    void setSection(const QString& section);
    QString section() const { return section_; }
    QString readString(const QString& key, const QString& def) const;
    int readInteger(const QString& key, int def) const;

    // Remembered control values. The getter gives the current value in the stored
    // format; the setter takes the stored text and returns false when it cannot be
    // converted (the control then keeps its value).
    void addValue(const QString& key, std::function<QString()> get,
                  std::function<bool(const QString&)> set);
    // A text property (file name): written trimmed, wrapped in one more pair of
    // double quotes when it begins and ends with the same quote character.
    void addText(const QString& key, std::function<QString()> get,
                 std::function<void(const QString&)> set);
    // A date property, written as a day number since 30 December 1899; the getter
    // gives nothing for "no date", which is written as 0. A stored 0 reaches the
    // setter as a null QDateTime; a text that is not a day number is ignored.
    void addDate(const QString& key, std::function<std::optional<QDateTime>()> get,
                 std::function<void(const QDateTime&)> set);

    // Before the window's own show handling. Failures are reported, not thrown.
    void restore();
    // When the window closes (Visible=0) or is destroyed without a save since the
    // last restore (Visible=1). Only after at least one restore. Throws WriteError.
    void save(bool destroying = false);
    bool restored() const { return restored_; }
    bool saved() const { return saved_; }
    // Whether the last restore moved the window to a remembered position (a window
    // that is centred by default is centred only when this is false).
    bool positionApplied() const { return positionApplied_; }

    // Value formats.
    static QString formatDayNumber(const QDateTime& dt);
    static std::optional<QDateTime> parseDayNumber(const QString& text);
    static QString formatText(const QString& value);

private:
    struct Item {
        QString key;
        std::function<QString()> get;
        std::function<bool(const QString&)> set;
    };
    void restorePlacement();
    // The keys of the window's placement, added to `keys`.
    void placementKeys(bool destroying, QList<std::pair<QString, QString>>& keys) const;

    QWidget* form_;
    QString defaultSection_;
    QString section_;
    QString fileName_;
    bool placement_;
    bool restored_ = false;
    bool saved_ = false;
    bool positionApplied_ = false;
    std::vector<Item> items_;
};
