#pragma once
// The command line of emailing-odhlaseni, and the database it takes from the program's
// settings file (section [MySql] of hotelemailing.INI, as the window program and the mailer
// read it).
#include <QString>
#include <QStringList>
#include <optional>

#include "service.h"

namespace unsubscribe {

// The usage text (Czech).
QString usage();

// The settings of the command line (without the program's name). Nothing, with the reason
// in `error`, for a wrong one; `help` set for --help.
std::optional<ServiceSettings> parseArguments(const QStringList& arguments, QString* error,
                                              bool* help);

}  // namespace unsubscribe
