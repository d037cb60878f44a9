/*
 * Keeps a window's control values and placement as keys in one section of the settings file, and
 * reads single keys for other code. Each registered item pairs a key with a getter that yields the
 * stored text and a setter that applies it. restore() applies placement, then each item; save()
 * gathers the placement keys and each item's text and writes them in one call. save() does nothing
 * before the first restore, and a save at destruction is skipped when a close already saved. Dates
 * are stored as fractional day numbers, and texts are trimmed, with one more quote pair when they
 * are already quoted.
 */
#include "formstorage.h"

#include <QGuiApplication>
#include <QLocale>
#include <QPointer>
#include <QScreen>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <utility>

#include "failure.h"
#include "failurereport.h"
#include "helpers.h"
#include "profile.h"
#include "settings.h"

namespace {

// Day number 0; negative numbers count days before it.
const QDate kDayZero(1899, 12, 30);
constexpr qint64 kMsecsPerDay = 86400000;
// The dates a day number may stand for: 1 January 0001 to 31 December 9999.
constexpr double kFirstDay = -693593.0;
constexpr double kPastLastDay = 2958466.0;

QSize screenSize() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().size() : QSize();
}

int pixelsPerInch() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Falls back to 96 without a screen, so the stored and current values can still be compared.
    return screen ? int(std::lround(screen->logicalDotsPerInch())) : 96;
}

// Appends the primary screen's size, so "NormPos" on a 1920x1080 screen becomes
// "NormPos(1920x1080)" and each resolution keeps its own placement.
QString screenKey(const QString& key) {
    const QSize size = screenSize();
    return key + QStringLiteral("(%1x%2)").arg(size.width()).arg(size.height());
}

// The window's frame rectangle in its normal state: left, top, right, bottom
// (right and bottom just outside, as the placement keys hold them).
std::array<int, 4> normalFrame(const QWidget& form) {
    const QRect inner = form.geometry();
    const QRect frame = form.frameGeometry();
    QRect normal = inner;
    if (form.isMaximized() || form.isFullScreen()) {
        const QRect remembered = form.normalGeometry();
        if (remembered.isValid()) normal = remembered;
    }
    // The frame margins are the offsets from frame to inner area: inner at 108,131 sized 800x600
    // inside a frame at 100,100 sized 816x639 gives 100,100,916,739.
    const int left = normal.x() - (inner.x() - frame.x());
    const int top = normal.y() - (inner.y() - frame.y());
    const int width = normal.width() + (frame.width() - inner.width());
    const int height = normal.height() + (frame.height() - inner.height());
    return {left, top, left + width, top + height};
}

// Four comma-separated integers; a missing or invalid one keeps its default.
std::array<int, 4> parseFour(const QString& text, std::array<int, 4> defaults) {
    const QStringList parts = text.split(',');
    for (int i = 0; i < 4 && i < parts.size(); ++i) {
        // Blanks around each number are trimmed; parts after the fourth are ignored.
        if (const auto v = profile::parseInteger(TrimBlanks(parts[i]))) defaults[i] = *v;
    }
    return defaults;
}

QString formatFour(const std::array<int, 4>& v) {
    return QStringLiteral("%1,%2,%3,%4").arg(v[0]).arg(v[1]).arg(v[2]).arg(v[3]);
}

}  // namespace

FormStorage::FormStorage(QWidget* form, QString defaultSection, bool placement)
    : form_(form),
      defaultSection_(std::move(defaultSection)),
      section_(defaultSection_),
      placement_(placement) {}

QString FormStorage::fileName() const {
    return fileName_.isEmpty() ? SettingsFile() : fileName_;
}

void FormStorage::setSection(const QString& section) {
    section_ = section.isEmpty() ? defaultSection_ : section;
}

QString FormStorage::readString(const QString& key, const QString& def) const {
    // Single reads follow section_, while restore() and save() always use defaultSection_.
    return profile::readString(fileName(), section_, key, def);
}

int FormStorage::readInteger(const QString& key, int def) const {
    return profile::readInteger(fileName(), section_, key, def);
}

void FormStorage::addValue(const QString& key, std::function<QString()> get,
                           std::function<bool(const QString&)> set) {
    // Items keep their registration order for restore and save; duplicate keys are not merged, so
    // both read the same stored value and both are written.
    items_.push_back(Item{key, std::move(get), std::move(set)});
}

void FormStorage::addText(const QString& key, std::function<QString()> get,
                          std::function<void(const QString&)> set) {
    addValue(
        key, [get = std::move(get)] { return formatText(get()); },
        [set = std::move(set)](const QString& text) {
            set(text);
            // Plain text cannot fail to convert, so every stored text is accepted.
            return true;
        });
}

void FormStorage::addDate(const QString& key, std::function<std::optional<QDateTime>()> get,
                          std::function<void(const QDateTime&)> set) {
    addValue(
        key,
        [get = std::move(get)] {
            const auto value = get();
            // A missing or invalid date is written as "0".
            return value && value->isValid() ? formatDayNumber(*value) : QStringLiteral("0");
        },
        [set = std::move(set)](const QString& text) {
            const auto value = parseDayNumber(text);
            // Text that is not a day number leaves the control unchanged.
            if (!value) return false;
            // Day 0 stands for "no date".
            const bool none = value->date() == kDayZero && value->time() == QTime(0, 0);
            set(none ? QDateTime() : *value);
            return true;
        });
}

void FormStorage::restore() {
    // The flags are reset first, so they describe this restore even when it returns early or
    // fails.
    restored_ = true;
    saved_ = false;
    positionApplied_ = false;
    try {
        const QString file = fileName();
        // A negative FormVersion skips the whole restore, placement included; restored_ stays
        // true, so a later save writes FormVersion 0 back.
        if (profile::readInteger(file, defaultSection_, QStringLiteral("FormVersion"), 0) < 0)
            return;
        if (placement_ && form_) restorePlacement();
        for (const Item& item : items_) {
            // A missing key leaves the control as it is.
            const auto value = profile::readValue(file, defaultSection_, item.key);
            // Values are trimmed before the setter sees them; a setter's false result is not acted
            // on here.
            if (value) item.set(TrimBlanks(*value));
        }
    } catch (const std::exception& e) {
        // A failure while reading or in a setter is reported in an error box and skips the
        // remaining items.
        ReportFailure(e);
    } catch (...) {
        ReportCurrentException();
    }
}

void FormStorage::restorePlacement() {
    const QString file = fileName();
    const QString& section = defaultSection_;
    // Tries the key with the current screen size first, then the plain key, which save() also
    // writes.
    auto readPair = [&](const QString& key) {
        QString text = profile::readString(file, section, screenKey(key), QString());
        if (text.isEmpty()) text = profile::readString(file, section, key, QString());
        return text;
    };

    // Flags: 2 means the window goes back to the maximized state when restored from
    // the minimized state. Qt has no other placement flags.
    const int flags = profile::readInteger(file, section, QStringLiteral("Flags"), 0);
    const QString minMaxText = readPair(QStringLiteral("MinMaxPos"));
    const QString normText = readPair(QStringLiteral("NormPos"));
    // A missing PixelsPerInch defaults to the current value, so it passes the comparison below.
    const int ppi =
        profile::readInteger(file, section, QStringLiteral("PixelsPerInch"), pixelsPerInch());
    // Qt places minimized and maximized windows itself; the numbers are read only.
    (void)parseFour(minMaxText, {0, 0, 0, 0});
    // The defaults are the current frame, so a missing part keeps the window's present coordinate.
    const auto norm = parseFour(normText, normalFrame(*form_));

    // Geometry is applied only when some position was stored, the screen density matches and the
    // stored frame has positive width.
    if ((!minMaxText.isEmpty() || !normText.isEmpty()) && ppi == pixelsPerInch() &&
        norm[0] < norm[2]) {
        // Equal minimum and maximum sizes mark a fixed-size window, which is moved but not
        // resized.
        const bool resizable = form_->minimumSize() != form_->maximumSize();
        const QRect frame = form_->frameGeometry();
        const QRect inner = form_->geometry();
        // move() takes the frame's top-left corner while resize() takes the inner size, so the
        // margins measured beforehand are subtracted: 100,100,916,739 with 16 and 39 pixels of
        // frame gives 800 by 600.
        form_->move(norm[0], norm[1]);
        if (resizable)
            form_->resize(norm[2] - norm[0] - (frame.width() - inner.width()),
                          norm[3] - norm[1] - (frame.height() - inner.height()));
        positionApplied_ = true;
    }

    const int showCmd = profile::readInteger(file, section, QStringLiteral("ShowCmd"), 0);
    // The minimized and maximized bits are cleared so that ShowCmd alone decides them; other bits,
    // such as full screen, are kept.
    Qt::WindowStates state = form_->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized);
    // ShowCmd 2, 6 and 7 end minimized, 3 ends maximized, and any other value ends in the normal
    // state.
    switch (showCmd) {
        case 2:
        case 6:
        case 7: {
            // Shown normally (or maximized, when it was maximized before), then minimized
            // once the show is done.
            if (flags & 2) state |= Qt::WindowMaximized;
            form_->setWindowState(state);
            QPointer<QWidget> form(form_);
            // Deferred to the event loop so the minimizing follows the show; the QPointer skips it
            // if the window is gone by then.
            QTimer::singleShot(0, form_, [form] {
                if (form) form->setWindowState(form->windowState() | Qt::WindowMinimized);
            });
            return;
        }
        case 3:
            state |= Qt::WindowMaximized;
            break;
        default:
            break;
    }
    form_->setWindowState(state);
}

void FormStorage::save(bool destroying) {
    // Nothing is written before a restore, and a save at destruction runs only when no save has
    // happened since the last restore.
    if (!restored_ || (destroying && saved_)) return;
    // Marked first: a save that fails is not tried again when the window is destroyed.
    saved_ = true;
    // All keys in one write of the file: a failure leaves the settings as they were.
    QList<std::pair<QString, QString>> keys = {
        {QStringLiteral("FormVersion"), QStringLiteral("0")}};
    if (placement_ && form_) placementKeys(destroying, keys);
    // Keys go in order: FormVersion, then placement, then the items in registration order.
    for (const Item& item : items_) keys.append({item.key, item.get()});
    profile::writeStrings(fileName(), defaultSection_, keys);
}

void FormStorage::placementKeys(bool destroying, QList<std::pair<QString, QString>>& keys) const {
    auto write = [&keys](const QString& key, const QString& value) { keys.append({key, value}); };
    const Qt::WindowStates state = form_->windowState();
    const bool minimized = state & Qt::WindowMinimized;
    const bool maximized = state & Qt::WindowMaximized;
    // ShowCmd is 2 when minimized, 3 when maximized and 1 otherwise; Flags 2 records a minimized
    // window that is also maximized, so restorePlacement brings it back maximized.
    const int showCmd = minimized ? 2 : maximized ? 3 : 1;
    const int flags = minimized && maximized ? 2 : 0;
    // Qt keeps no minimized or maximized positions; -1 stands for "none".
    const QString minMax = formatFour({-1, -1, -1, -1});
    // The normal frame is saved even for a maximized window, so a restored window un-maximizes to
    // the remembered size.
    const QString norm = formatFour(normalFrame(*form_));

    write(QStringLiteral("Flags"), QString::number(flags));
    write(QStringLiteral("ShowCmd"), QString::number(showCmd));
    write(QStringLiteral("PixelsPerInch"), QString::number(pixelsPerInch()));
    // Both the screen-specific and the plain key are written, so a resolution with no key of its
    // own falls back to the last saved placement.
    write(screenKey(QStringLiteral("MinMaxPos")), minMax);
    write(QStringLiteral("MinMaxPos"), minMax);
    write(screenKey(QStringLiteral("NormPos")), norm);
    write(QStringLiteral("NormPos"), norm);
    write(QStringLiteral("Visible"), destroying ? QStringLiteral("1") : QStringLiteral("0"));
}

QString FormStorage::formatDayNumber(const QDateTime& dt) {
    // 30 December 1899 at 00:00 is 0, 31 December at 12:00 is 1.5, and 29 December at 06:00 is
    // -1.25, because the time adds to the magnitude.
    const qint64 days = kDayZero.daysTo(dt.date());
    const double fraction = double(dt.time().msecsSinceStartOfDay()) / double(kMsecsPerDay);
    // Before day 0 the whole part counts backwards and the time still forwards.
    const double value = days >= 0 ? double(days) + fraction : double(days) - fraction;
    // Zero returns here because the log10 below needs a nonzero value.
    if (value == 0) return QStringLiteral("0");
    // Shortest plain form with at most 15 significant digits.
    const int magnitude = int(std::floor(std::log10(std::fabs(value))));
    // Fewer decimals as the whole part grows: 45000.25 has magnitude 4, so 10 decimals give
    // "45000.2500000000", trimmed to "45000.25".
    const int decimals = std::max(0, 14 - magnitude);
    QString text = QString::number(value, 'f', decimals);
    if (text.contains('.')) {
        while (text.endsWith('0')) text.chop(1);
        if (text.endsWith('.')) text.chop(1);
    }
    if (text == QLatin1String("-0")) text = QStringLiteral("0");
    return text;
}

std::optional<QDateTime> FormStorage::parseDayNumber(const QString& text) {
    QString t = TrimBlanks(text);
    t.replace(',', '.');
    // Comma and dot both serve as the decimal separator; a second separator rejects the text.
    if (t.isEmpty() || t.count('.') > 1) return std::nullopt;
    bool ok = false;
    // The C locale parses the number regardless of the program's default locale.
    const double value = QLocale::c().toDouble(t, &ok);
    // Values outside the representable date range, NaN and infinities are rejected.
    if (!ok || !std::isfinite(value) || value < kFirstDay || value >= kPastLastDay)
        return std::nullopt;
    qint64 days = qint64(std::trunc(value));
    // The fraction is taken without its sign, mirroring formatDayNumber: -1.25 gives day -1, 29
    // December 1899, at 06:00.
    qint64 msecs = std::llround(std::fabs(value - double(days)) * double(kMsecsPerDay));
    // Rounding can reach a whole day, for example 1.9999999999 gives 86400000 ms; that carries
    // into the next day at midnight, since QTime cannot hold 24:00.
    if (msecs >= kMsecsPerDay) {
        msecs -= kMsecsPerDay;
        ++days;
    }
    return QDateTime(kDayZero.addDays(days), QTime::fromMSecsSinceStartOfDay(int(msecs)));
}

QString FormStorage::formatText(const QString& value) {
    const QString text = TrimBlanks(value);
    // A text already wrapped in matching quotes gains one more pair of double quotes, so 'a.txt'
    // is written as "'a.txt'" and "a.txt" as ""a.txt"".
    if (!text.isEmpty() && (text.front() == '"' || text.front() == '\'') &&
        text.back() == text.front())
        return '"' + text + '"';
    return text;
}
