/*
 * Passes every event to QApplication::notify and turns any exception escaping a handler into a
 * failure report, returning false.
 */
#include "application.h"

#include "failure.h"
#include "failurereport.h"

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ReportCurrentException();
        return false;
    }
}

#include "moc_application.cpp"
