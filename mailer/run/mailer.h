#pragma once
// One run of the mailer: a control e-mail, a campaign, or a test run of either.
#include <QString>
#include <QStringList>
#include <cstdio>

#include "stop.h"

namespace mailer {

// Runs the mailer for the mailing directory with the given arguments (without the
// program name); writes the summary to `out` and returns the exit code.
int run(const QString& mailingDir, const QStringList& arguments, std::FILE* out);

}  // namespace mailer
