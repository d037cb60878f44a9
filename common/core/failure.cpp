/*
 * Builds the program's failure types and the text the failure report shows. Failure keeps its
 * message both as the std::string behind what() and as a QString. ReadError records why its file
 * cannot be read, and FailureText takes the innermost message of a nested chain.
 */
#include "failure.h"

#include <QFileInfo>

Failure::Failure(const QString& message)
    : std::runtime_error(message.toStdString()), message_(message) {}

WriteError::WriteError(const QString& path)
    : Failure(QStringLiteral("Unable to write to %1").arg(path)), path_(path) {}

namespace {
ReadError::Cause CauseOf(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) return ReadError::Cause::Missing;
    if (info.isDir()) return ReadError::Cause::Directory;
    if (!info.isReadable()) return ReadError::Cause::NoAccess;
    return ReadError::Cause::Unreadable;
}
}  // namespace

ReadError::ReadError(const QString& path, const QString& message)
    : Failure(message), path_(path), cause_(CauseOf(path)) {}

namespace {

QString messageOf(const std::exception& e) {
    // The stored QString is preferred for a Failure; only other exceptions have their what()
    // decoded from the local 8-bit encoding.
    if (auto f = dynamic_cast<const Failure*>(&e)) return f->message();
    return QString::fromLocal8Bit(e.what());
}

QString innermost(const std::exception& e) {
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& inner) {
        return innermost(inner);
    } catch (...) {
    }
    return messageOf(e);
}

}  // namespace

QString FailureText(const std::exception& e) {
    QString text = innermost(e);
    // This compares code units: "Disk full" becomes "Disk full.", while a text ending in '!' or
    // ')' (both sort before '.') is kept as it is.
    if (!text.isEmpty() && text.back().unicode() > u'.') text += u'.';
    return text;
}
