#include "background.h"

#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <exception>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

void RunBeside(const std::function<void()>& work, const std::function<void()>& every,
               int intervalMs) {
#ifdef __GLIBC__
    // The work's memory comes from the heap of the program's other work: what it reads for
    // a window (a list's rows) is freed later by the window's thread, and a heap of the
    // work's own would keep that memory apart from the window's next read.
    static const bool oneHeap = mallopt(M_ARENA_MAX, 1) == 1;
    (void)oneHeap;
#endif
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
