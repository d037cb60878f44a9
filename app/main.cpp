#include "application.h"
#include "forms.h"
#include "tform1.h"

int main(int argc, char** argv) {
    Application app(argc, argv);
    Application::setupLookAndFeel();
    CreateForms();
    Form1->showMainWindow();
    const int rc = Application::exec();
    DestroyForms();
    return rc;
}
