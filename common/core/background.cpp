#include "background.h"

#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <exception>
#include <thread>

void RunBeside(const std::function<void()>& work, const std::function<void()>& every,
               int intervalMs) {
    std::exception_ptr failure;
    std::atomic<bool> ended{false};
    QEventLoop loop;
    QTimer ticker;
    if (every) {
        QObject::connect(&ticker, &QTimer::timeout, &loop, [&] { every(); });
        ticker.start(intervalMs);
    }
    std::thread thread([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        ended = true;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // The loop also ends when the application quits; the work is then waited for as it is.
    if (!ended) loop.exec(QEventLoop::ExcludeUserInputEvents);
    thread.join();
    ticker.stop();
    if (failure) std::rethrow_exception(failure);
}
