#pragma once
// The program's look: the fonts, the toolkit's Czech texts and the graphite style and
// palette, set once on the application before any window is created.

// Registers the fonts, loads the toolkit's Czech texts and selects the graphite style.
void SetupLookAndFeel();
