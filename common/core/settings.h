#pragma once
#include <QString>

// The program's settings file: DataDir, the executable's name, ".INI".
QString SettingsFile();
