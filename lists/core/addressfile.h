#pragma once
// The address file of an imported list (jmeno;email per line) as the program reads it.
#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace addressfile {

// Loads an address file (byte-order marks; without one, UTF-8 when the bytes are valid
// UTF-8 holding a non-ASCII character, else Windows-1250; CR LF, CR or LF; NUL ends the
// text). Throws Failure when the file cannot be read.
QStringList Load(const QString& path);
// Bytes without a byte-order mark that are UTF-8: valid UTF-8 up to the first NUL,
// with at least one non-ASCII character there.
bool IsUtf8WithoutMark(QByteArrayView bytes);
// The lines whose address (the text after ";") has no "@": an empty line, a line
// without ";", a name without an address. They are imported as they are; the user is
// told how many there are (the line numbers count from 1).
QList<int> LinesWithoutAddress(const QStringList& lines);
// The sentence that tells of them after an import of the lines; empty when none.
QString LinesWithoutAddressText(const QStringList& lines);

// The refusal of an address file whose first line is not "name;address".
QString WrongFormatText(const QString& firstLine);

}  // namespace addressfile
