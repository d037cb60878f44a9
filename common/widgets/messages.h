#pragma once
// The program's message boxes, shown through the dialog seam.
#include <QString>
#include <QStringList>

#include "uiseam.h"

// Modal message dialog with caller-given captions; gives the modal result.
int AskWithButtons(const QString& title, const QString& message, ui::DialogKind kind,
                   const QStringList& captions, unsigned buttons);
void ShowInfo(const QString& message, const QString& title);
void ShowError(const QString& message, const QString& title);
