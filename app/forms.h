#pragma once
// The program's four windows, each created once at start and reused.
class TForm1;
class TForm2;
class TForm3;
class TForm12;

extern TForm1* Form1;
extern TForm12* Form12;
extern TForm2* Form2;
extern TForm3* Form3;

#include "mailingsettings.h"

// Creates the windows in the order Form1, Form12, Form2, Form3 (Form1 is the main window)
// and wires them together.
void CreateForms();
// The program's start: creates the main window and shows it. The dialogs are created
// (by CreateDialogs) once the main window has been painted and the program waits for the
// user, so that the window appears without waiting for them; a button of the main
// window pressed before then creates them first.
void StartForms();
// Creates the dialogs Form12, Form2, Form3 and wires them together, unless they exist.
void CreateDialogs();
// The selection of the address list window as the user left it, as the mailing writes it.
mailing::ListFilter CurrentListFilter();
void DestroyForms();
