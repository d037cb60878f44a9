#include "failure.h"

#include <QCoreApplication>
#include <QFileInfo>

Failure::Failure(const QString& message)
    : std::runtime_error(message.toStdString()), message_(message) {}

WriteError::WriteError(const QString& path) : Failure(QStringLiteral("Unable to write to %1").arg(path)) {}

namespace {

QString messageOf(const std::exception& e) {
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
    if (!text.isEmpty() && text.back().unicode() > u'.') text += u'.';
    return text;
}

QString ApplicationTitle() {
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot > 0) name.truncate(dot);
    return name;
}
