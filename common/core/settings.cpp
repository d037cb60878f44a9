/*
 * Names the settings file after the running executable, e.g. "mailer.exe" gives DataDir() +
 * "mailer.INI".
 */
#include "settings.h"

#include <QCoreApplication>
#include <QFileInfo>

#include "helpers.h"

QString SettingsFile() {
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const qsizetype dot = name.lastIndexOf('.');
    // Only the last dot is cut: "a.b.exe" gives "a.b"; a name without a dot stays whole.
    if (dot >= 0) name.truncate(dot);
    return DataDir() + name + QStringLiteral(".INI");
}
