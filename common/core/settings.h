#pragma once
#include <QString>

// The program's settings file: AppDir, the executable's name, ".INI".
QString SettingsFile();
