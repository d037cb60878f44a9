#pragma once
// Small routines shared by the program, its windows and the mailer (Qt Core only).
#include <QChar>
#include <QString>
#include <QStringList>
#include <functional>

// The text preceded by as many fill characters as it lacks to reach minLength.
QString PadLeft(const QString& text, QChar fill, int minLength);
// The text without the blanks and control characters at either end.
QString TrimBlanks(const QString& text);
// Gives the text before the first separator and leaves the rest in text.
QString SplitFirst(QString& text, QChar separator);
int FieldCount(const QString& text, QChar separator);
// Field n (from 0); empty when there is no such field.
QString NthField(const QString& text, QChar separator, int n);

// Folder of the running executable, ending in the platform's directory separator.
QString AppDir();
// Tests place the program's folder elsewhere; an empty text restores the real one.
void SetAppDirForTesting(const QString& dir);

// Splits a command line by the Windows rules (quotes, backslashes before quotes).
QStringList SplitCommandLine(const QString& commandLine);

// Starts the command line (first item: the program) with this program's
// environment and current directory. Returns false at once when it cannot be
// started. With wait, returns only after the program has ended; whileWaiting,
// when given, is called about every 50 ms meanwhile, and exitCode, when given,
// receives the program's exit code (128 + the signal's number when a signal ended
// it, as a shell reports it; -1 when the program was not waited for or not started).
// With details (and wait), it also receives the program's process id as soon as it
// runs (so whileWaiting can use it) and the last lines (at most errorLines) that the
// program wrote to its standard error, which is caught for that (and passed on to
// this program's standard error once the program has ended).
struct RunDetails {
    qint64 pid = -1;
    QStringList errorTail;
    int errorLines = 5;
};
bool RunAndWait(const QString& commandLine, bool hidden, bool wait,
                const std::function<void()>& whileWaiting = {}, int* exitCode = nullptr,
                RunDetails* details = nullptr);

bool IsValidEmail(const QString& address);
