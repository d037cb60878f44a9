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

// The folder where the program keeps its files (its settings file, the mailing folders,
// the SQL trace), ending in the separator: AppDir when the program keeps its files in
// its own folder (KeepsFilesInOwnFolder), as a program built or copied into a folder of
// its user does; else the user's data folder UserDataDir, as a program installed from
// the package into /usr/bin does.
QString DataDir();
// The user's data folder of the program, ending in the separator: "emailing" in the
// user's data location ($XDG_DATA_HOME, by default ~/.local/share/emailing/).
QString UserDataDir();
// Whether the program keeps its files in its own folder dir: the user (the account,
// as platform::accountName gives it) may write there by the folder's owner and mode,
// not by the rights of root, which may write everywhere; and the folder is not under
// /usr, where packages install programs and a user never keeps files.
bool KeepsFilesInOwnFolder(const QString& dir, const QString& account);
// The mailer installed with the program: beside it (a build's folder), else in the
// package's folder for it, /usr/lib/emailing/ beside /usr/bin/. Empty when neither is there.
QString InstalledMailer();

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
