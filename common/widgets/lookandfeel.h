#pragma once
// The program's look: the fonts, the toolkit's Czech texts and the graphite style and
// palette, set once on the application before any window is created.

#include <QFont>

// Registers the fonts, loads the toolkit's Czech texts and selects the graphite style.
void SetupLookAndFeel();

// The face of the message boxes over the main window and the mailing dialog (a window's
// property "messageFont"): the windows' Tahoma of 8 points set the boxes' sentences small
// and tight.
QFont MessageBoxFont();
