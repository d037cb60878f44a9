// The mailer: sends the campaign e-mail of the mailing directory it lives in.
#include <QStringList>
#include <cstdio>

#include "mailer.h"
#include "mailersettings.h"

int main(int argc, char** argv) {
    mailer::installSignalHandlers();
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    return mailer::run(mailer::mailingDirectory(argv[0]), arguments, stdout);
}
