#pragma once
// The program's one error type: failures that end an event handler and reach the
// application's failure report (or, in the mailer, its exit code).
#include <QString>
#include <exception>
#include <stdexcept>

class Failure : public std::runtime_error {
public:
    explicit Failure(const QString& message);
    const QString& message() const { return message_; }

private:
    QString message_;
};

// A settings file (or any other file) that cannot be written.
class WriteError : public Failure {
public:
    explicit WriteError(const QString& path);
    const QString& path() const { return path_; }

private:
    QString path_;
};

// A file that cannot be read. The message is the technical one (with the system's own
// words); why it cannot be read is looked up when the failure is made.
class ReadError : public Failure {
public:
    enum class Cause { Missing, Directory, NoAccess, Unreadable };
    ReadError(const QString& path, const QString& message);
    const QString& path() const { return path_; }
    Cause cause() const { return cause_; }

private:
    QString path_;
    Cause cause_;
};

// Text shown by the failure report: the innermost message of a chain of nested
// failures, with a full stop appended when its last character sorts after '.'.
QString FailureText(const std::exception& e);
