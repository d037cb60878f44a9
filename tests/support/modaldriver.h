#pragma once
// Drives modal windows in the tests (the one way they do): an action registered for a window runs
// once the window is the active modal window (inside its own event loop); actions
// for one window run in the order given, one per showing. A window that an action
// leaves open is closed afterwards, so that a failed check cannot hang the test; an
// exception thrown by an action fails the test instead of unwinding through Qt.
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <deque>
#include <functional>
#include <map>
#include <memory>

class ModalDriver {
public:
    ModalDriver() = default;
    ModalDriver(const ModalDriver&) = delete;
    ModalDriver& operator=(const ModalDriver&) = delete;

    void whenShown(QDialog* dialog, std::function<void()> action) {
        Slot& slot = slots_[dialog];
        if (!slot.timer) {
            slot.timer = std::make_unique<QTimer>();
            slot.timer->setInterval(5);
            QPointer<QDialog> guard(dialog);
            QTimer* timer = slot.timer.get();
            QObject::connect(timer, &QTimer::timeout, [this, guard] {
                if (!guard) return;
                Slot& s = slots_[guard.data()];
                if (s.actions.empty() || QApplication::activeModalWidget() != guard.data()) return;
                auto action = std::move(s.actions.front());
                s.actions.pop_front();
                ++ran_;
                // A failure must not unwind through Qt's event loop.
                try {
                    action();
                } catch (const std::exception& e) {
                    QTest::qFail(e.what(), __FILE__, __LINE__);
                } catch (...) {
                    QTest::qFail("exception in a modal action", __FILE__, __LINE__);
                }
                if (guard && guard->isVisible()) guard->done(2);
            });
            timer->start();
        }
        slot.last = action;
        slot.actions.push_back(std::move(action));
    }
    // Runs the action last given for the dialog once more, at its next showing.
    void rearm(QDialog* dialog) {
        Slot& slot = slots_[dialog];
        if (slot.last) slot.actions.push_back(slot.last);
    }
    // Actions that have not run (their window never came up).
    int pending() const {
        int n = 0;
        for (const auto& [w, s] : slots_) n += int(s.actions.size());
        return n;
    }
    int ran() const { return ran_; }

private:
    struct Slot {
        std::unique_ptr<QTimer> timer;
        std::deque<std::function<void()>> actions;
        std::function<void()> last;
    };
    std::map<QDialog*, Slot> slots_;
    int ran_ = 0;
};
