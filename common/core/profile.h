#pragma once
// Windows profile (INI) files: sections and keys found without regard to letter
// case, values read as one line of at most 2047 characters with one pair of
// enclosing quotes removed, writes that replace a value where it stands and leave
// every other byte of the file as it was. An existing file keeps its encoding
// (UTF-16 LE or UTF-8 with byte-order mark, otherwise Windows-1250); a new file is
// written in Windows-1250 with CR LF line ends. A write goes to a file beside the
// target, which then replaces it, so no half-written file is ever left behind.
#include <QList>
#include <QString>
#include <optional>
#include <utility>

namespace profile {

constexpr int kMaxValueLength = 2047;

// The value of the key, or def when the file, section or key is missing.
QString readString(const QString& path, const QString& section, const QString& key,
                   const QString& def);
// The value of the key, or nothing when the file, section or key is missing.
std::optional<QString> readValue(const QString& path, const QString& section, const QString& key);
// The value exactly as it stands after the key's "=": nothing trimmed, no quotes
// removed (for values whose blanks matter, such as a campaign label); cut to 2047.
std::optional<QString> readRawValue(const QString& path, const QString& section,
                                    const QString& key);
// The value as readValue gives it, but not cut (to tell a value that is too long).
std::optional<QString> readUncutValue(const QString& path, const QString& section,
                                      const QString& key);
// Every key of the section with its value (as readValue gives it), in the file's order;
// nothing when the file or the section is missing.
std::optional<QList<std::pair<QString, QString>>> readSection(const QString& path,
                                                            const QString& section);
// Line breaks in the value are written as blanks, so that the value stays one line.
// Throws WriteError("Unable to write to <path>") when the file cannot be written
// (also when it is marked read-only, i.e. has no owner write permission).
void writeString(const QString& path, const QString& section, const QString& key,
                 const QString& value);
// The keys of one section set as writeString sets each, in one write of the file.
void writeStrings(const QString& path, const QString& section,
                  const QList<std::pair<QString, QString>>& values);
// Removes the key's line from the section (every other byte stays); nothing happens
// when the file, section or key is missing. Throws WriteError as writeString does.
void removeKey(const QString& path, const QString& section, const QString& key);
// "0x"/"0X" prefix (text longer than two characters) or "$" prefix: hexadecimal;
// otherwise decimal; anything else, the empty text included: nothing.
std::optional<int> parseInteger(const QString& text);
int readInteger(const QString& path, const QString& section, const QString& key, int def);

}  // namespace profile
