#pragma once
// Acting on a modal window from a test: the action runs once such a window is shown
// (checked every 10 ms from the event loop that the modal window runs).
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

namespace modal {

class Watcher {
public:
    // Runs action on the next visible modal window (of the class, when given).
    explicit Watcher(std::function<void(QWidget*)> action, const char* className = nullptr)
        : timer_(std::make_unique<QTimer>()) {
        timer_->setInterval(10);
        QObject::connect(timer_.get(), &QTimer::timeout, [this, action, className] {
            QWidget* w = QApplication::activeModalWidget();
            if (w && w->isVisible() && (!className || w->inherits(className))) {
                timer_->stop();
                ++fired_;
                action(w);
            }
        });
        timer_->start();
    }
    int fired() const { return fired_; }
    // Watch for one more window.
    void rearm() { timer_->start(); }

private:
    std::unique_ptr<QTimer> timer_;
    int fired_ = 0;
};

}  // namespace modal
