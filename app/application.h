#pragma once
// The application object: the one place where a failure escaping an event handler is caught and
// shown by the failure report.
#include <QApplication>

class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
