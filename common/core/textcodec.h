#pragma once
// Windows-1250, the text encoding of the resort's database and of the settings files.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace cp1250 {
QString decode(QByteArrayView bytes);
// Characters that Windows-1250 cannot represent become '?'.
QByteArray encode(const QString& text);
// Writes text.size() bytes to out (unrepresentable characters as '?'); gives the index of
// the first character that Windows-1250 cannot represent, or -1.
qsizetype encodeInto(QStringView text, char* out);
// Index of the first character that Windows-1250 cannot represent, or -1.
qsizetype firstUnrepresentable(const QString& text);
}  // namespace cp1250
