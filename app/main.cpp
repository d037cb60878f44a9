/*
 * Starts the windows, runs the event loop, then destroys them before returning.
 */
#include "application.h"
#include "forms.h"
#include "lookandfeel.h"
#include "mainwindow.h"

int main(int argc, char** argv) {
    Application app(argc, argv);
    SetupLookAndFeel();
    StartForms();
    const int rc = Application::exec();
    DestroyForms();
    return rc;
}
