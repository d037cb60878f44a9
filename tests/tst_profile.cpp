// The profile-file layer: reading rules, integers, byte-exact writes, write failures.
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <optional>

#include "failure.h"
#include "helpers.h"
#include "profile.h"
#include "settings.h"
#include "textcodec.h"

// Registers std::optional<int> with the meta-type system so it can serve as a QTest data column
// and as a QFETCH target in parseInteger.
Q_DECLARE_METATYPE(std::optional<int>)

namespace {

// Builds UTF-16 little-endian bytes by hand, low byte then high byte of each code unit, so the
// fixtures do not depend on a codec; `bom` puts the FF FE byte-order mark in front. For example
// "A" (0x0041) gives 41 00. A character outside the basic plane is already two surrogate units in
// QString, and each unit is written on its own.
QByteArray utf16le(const QString& text, bool bom = true) {
    QByteArray out = bom ? QByteArray("\xff\xfe", 2) : QByteArray();
    for (QChar c : text) {
        out.append(char(c.unicode() & 0xff));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

// Gives an empty array when the file cannot be opened, so a missing file compares equal to an
// empty one.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncates first so that nothing of a longer earlier content stays behind the new bytes, and
// checks that every byte was written.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Keeps only the permission, set-id and sticky bits (mask 07777), so a regular file with mode
// 0100640 compares as 0640.
mode_t modeOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

}  // namespace

class TestProfile : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test function and every data row; emplace destroys the previous temporary
    // directory with its files, so no row sees another row's files.
    void init() {
        dir_.emplace();
        QVERIFY(dir_->isValid());
    }

    void parseInteger_data();
    void parseInteger();
    void readIntegerPort_data();
    void readIntegerPort();
    void readString_data();
    void readString();
    void readMissingFile();
    void readRawValueAsWritten();
    void readCutsLongValues();
    void readEncodings_data();
    void readEncodings();
    void writeKeepsOtherBytes_data();
    void writeKeepsOtherBytes();
    // Reuses the rows of writeKeepsOtherBytes so that both tests cover the same files; the "after"
    // column is fetched by neither here.
    void writeStringsAsWrittenOneByOne_data() { writeKeepsOtherBytes_data(); }
    void writeStringsAsWrittenOneByOne();
    void writeCreatesAnsiFile();
    void writeKeepsPermissionsAndLeavesNoTemporaryFile();
    void writeFailures_data();
    void writeFailures();
    void settingsFileName();

private:
    // The default name "test.ini" is also the only entry that
    // writeKeepsPermissionsAndLeavesNoTemporaryFile allows in the directory.
    QString path(const QString& name = QStringLiteral("test.ini")) const {
        return dir_->filePath(name);
    }
    // Optional so that init can replace the directory for each row.
    std::optional<QTemporaryDir> dir_;
};

// Hex is taken after 0x, 0X or $, decimal with an optional sign; the whole text must be the
// number, with no blanks inside. Up to eight hex digits are read as a 32-bit pattern, and decimal
// text outside the int range gives no value.
void TestProfile::parseInteger_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<int>>("expected");
    // 0x0CEA = 12·256 + 14·16 + 10 = 3306.
    QTest::newRow("0x prefix") << "0x0CEA" << std::optional<int>(3306);
    QTest::newRow("0X prefix, lower digits") << "0X0cea" << std::optional<int>(3306);
    QTest::newRow("dollar prefix") << "$CEA" << std::optional<int>(3306);
    QTest::newRow("decimal") << "3307" << std::optional<int>(3307);
    QTest::newRow("zero") << "0" << std::optional<int>(0);
    QTest::newRow("signed") << "-12" << std::optional<int>(-12);
    QTest::newRow("plus sign") << "+7" << std::optional<int>(7);
    QTest::newRow("letters") << "abc" << std::optional<int>();
    QTest::newRow("empty") << "" << std::optional<int>();
    QTest::newRow("0x alone") << "0x" << std::optional<int>();
    QTest::newRow("dollar alone") << "$" << std::optional<int>();
    QTest::newRow("trailing garbage") << "12a" << std::optional<int>();
    QTest::newRow("bad hex digit") << "0x1G" << std::optional<int>();
    QTest::newRow("inner blank") << "33 07" << std::optional<int>();
    // The 32-bit pattern FFFFFFFF is read as the int -1 instead of being refused as too large.
    QTest::newRow("full 32-bit hex") << "0xFFFFFFFF" << std::optional<int>(-1);
    // Nine hex digits no longer fit in 32 bits, so the text gives no value.
    QTest::newRow("hex too long") << "$100000000" << std::optional<int>();
    QTest::newRow("int max") << "2147483647" << std::optional<int>(2147483647);
    // Written as -2147483647 - 1 because the literal 2147483648 does not fit in an int.
    QTest::newRow("int min") << "-2147483648" << std::optional<int>(-2147483647 - 1);
    // One above the int maximum gives no value; decimal text does not wrap the way full hex does.
    QTest::newRow("overflow") << "2147483648" << std::optional<int>();
}

void TestProfile::parseInteger() {
    QFETCH(QString, text);
    QFETCH(std::optional<int>, expected);
    QCOMPARE(profile::parseInteger(text), expected);
}

// readInteger falls back to its default (3306 here) when the value is not a number, is empty, or
// is missing; "0" gives 0, so a zero is not mistaken for a missing value.
void TestProfile::readIntegerPort_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("expected");
    QTest::newRow("0x0CEA") << QByteArray("Port=0x0CEA") << 3306;
    QTest::newRow("$CEA") << QByteArray("Port=$CEA") << 3306;
    QTest::newRow("3307") << QByteArray("Port=3307") << 3307;
    QTest::newRow("abc") << QByteArray("Port=abc") << 3306;
    QTest::newRow("empty") << QByteArray("Port=") << 3306;
    QTest::newRow("0") << QByteArray("Port=0") << 0;
    // Quotes are stripped and the names and value trimmed before parsing, and the key matches
    // regardless of case ("port").
    QTest::newRow("quoted") << QByteArray("Port=\"3307\"") << 3307;
    QTest::newRow("blanks around") << QByteArray("  port  =  3307  ") << 3307;
    QTest::newRow("missing") << QByteArray("Other=1") << 3306;
}

void TestProfile::readIntegerPort() {
    QFETCH(QByteArray, line);
    QFETCH(int, expected);
    // The key line follows another key, so the lookup has to step past IP=db inside the same
    // section.
    writeAll(path(), "[MySql]\r\nIP=db\r\n" + line + "\r\n");
    QCOMPARE(profile::readInteger(path(), "MySql", "Port", 3306), expected);
}

// Each row is a whole file, a lookup, and the text expected; "<def>" is the default that the test
// passes, so it marks a value that was not found.
void TestProfile::readString_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    const QByteArray mysql = "[MySql]\r\nIP=10.0.0.5\r\nUser=hotel\r\n";
    QTest::newRow("plain") << mysql << "MySql"
                           << "IP"
                           << "10.0.0.5";
    // A key that is present with an empty value gives "", not the default.
    QTest::newRow("present but empty gives empty text")
        << QByteArray("[MySql]\r\nIP=\r\n") << "MySql"
        << "IP"
        << "";
    QTest::newRow("missing key") << mysql << "MySql"
                                 << "Port"
                                 << "<def>";
    QTest::newRow("missing section") << mysql << "Resort"
                                     << "IP"
                                     << "<def>";
    QTest::newRow("section in other case") << QByteArray("[mysql]\r\nip=h\r\n") << "MySql"
                                           << "IP"
                                           << "h";
    QTest::newRow("caller in other case") << mysql << "MYSQL"
                                          << "user"
                                          << "hotel";
    // Spaces and tabs around the section name, the key and the value are dropped; blanks inside
    // the value are kept ("h o").
    QTest::newRow("blanks around names and value")
        << QByteArray("  [ MySql ]  \r\n\t IP \t=  h o  \r\n") << "MySql"
        << "IP"
        << "h o";
    // Quotes are stripped after trimming, so blanks inside the quotes survive.
    QTest::newRow("double quotes stripped") << QByteArray("[A]\r\nK=\"  x  \"\r\n") << "A"
                                            << "K"
                                            << "  x  ";
    QTest::newRow("single quotes stripped") << QByteArray("[A]\r\nK='x'\r\n") << "A"
                                            << "K"
                                            << "x";
    // Only the outermost pair goes: ""x"" reads as "x".
    QTest::newRow("one pair only") << QByteArray("[A]\r\nK=\"\"x\"\"\r\n") << "A"
                                   << "K"
                                   << "\"x\"";
    QTest::newRow("mismatched quotes kept") << QByteArray("[A]\r\nK=\"x'\r\n") << "A"
                                            << "K"
                                            << "\"x'";
    QTest::newRow("lone quote kept") << QByteArray("[A]\r\nK=\"\r\n") << "A"
                                     << "K"
                                     << "\"";
    QTest::newRow("equals sign in value") << QByteArray("[A]\r\nK=a=b\r\n") << "A"
                                          << "K"
                                          << "a=b";
    // A line that starts with ';' is a comment, so ";K=c" defines no key.
    QTest::newRow("comment is no key") << QByteArray("[A]\r\n;K=c\r\n") << "A"
                                       << "K"
                                       << "<def>";
    // Only the first section whose name matches counts; the later [a] matches case-insensitively,
    // yet its K is never seen.
    QTest::newRow("first section wins")
        << QByteArray("[A]\r\nX=1\r\n[B]\r\nK=b\r\n[a]\r\nK=2\r\n") << "A"
        << "K"
        << "<def>";
    QTest::newRow("first key wins") << QByteArray("[A]\r\nK=1\r\nk=2\r\n") << "A"
                                    << "K"
                                    << "1";
    QTest::newRow("key of another section") << QByteArray("[A]\r\n[B]\r\nK=b\r\n") << "A"
                                            << "K"
                                            << "<def>";
    // Keys before the first header belong to no section.
    QTest::newRow("lines before any section") << QByteArray("K=0\r\n[A]\r\n") << "A"
                                              << "K"
                                              << "<def>";
    QTest::newRow("LF line ends") << QByteArray("[A]\nK=lf\nL=2") << "A"
                                  << "K"
                                  << "lf";
    QTest::newRow("last line without break") << QByteArray("[A]\r\nK=end") << "A"
                                             << "K"
                                             << "end";
    // A line without '=' is skipped rather than read as a key with an empty value, so the next
    // line's K=v is found.
    QTest::newRow("line without equals sign") << QByteArray("[A]\r\nK\r\nK=v\r\n") << "A"
                                              << "K"
                                              << "v";
}

void TestProfile::readString() {
    QFETCH(QByteArray, content);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    writeAll(path(), content);
    QCOMPARE(profile::readString(path(), section, key, "<def>"), expected);
}

// Reading a file that does not exist gives each function's fallback and does not create the file.
void TestProfile::readMissingFile() {
    QCOMPARE(profile::readString(path("none.ini"), "MySql", "IP", "localhost"), "localhost");
    QCOMPARE(profile::readInteger(path("none.ini"), "MySql", "Port", 3306), 3306);
    // readValue reports a missing file as nullopt where readString gives the default.
    QCOMPARE(profile::readValue(path("none.ini"), "MySql", "IP"), std::nullopt);
    QVERIFY(!QFile::exists(path("none.ini")));
}

// readRawValue returns the value untrimmed and with its quotes, and matches names regardless of
// case. readString trims " "Jaro" = léto " to ""Jaro" = léto"; that text then starts with a quote
// but ends with 'o', so no quotes are stripped.
void TestProfile::readRawValueAsWritten() {
    // A label written untrimmed reads back exactly, blanks and quotes included.
    const QString label = QStringLiteral(" \"Jaro\" = léto ");
    profile::writeString(path(), "Kampan", "Nazev", label);
    QCOMPARE(profile::readRawValue(path(), "kampan", "NAZEV"), std::optional<QString>(label));
    QCOMPARE(profile::readString(path(), "Kampan", "Nazev", ""), QStringLiteral("\"Jaro\" = léto"));
    // A key that is not present gives nullopt.
    QCOMPARE(profile::readRawValue(path(), "Kampan", "Typ"), std::nullopt);
}

// A 3000-character value comes back cut to kMaxValueLength, and the key on the next line is still
// read correctly.
void TestProfile::readCutsLongValues() {
    const QByteArray longValue(3000, 'x');
    writeAll(path(), "[Data]\r\nPodminka=" + longValue + "\r\nNext=1\r\n");
    const QString value = profile::readString(path(), "Data", "Podminka", "");
    QCOMPARE(value.size(), profile::kMaxValueLength);
    QCOMPARE(profile::readString(path(), "Data", "Next", ""), "1");
}

// The same text in three encodings. The first two carry a byte-order mark; the third has none, and
// the test expects bytes without a mark to decode as Windows-1250.
void TestProfile::readEncodings_data() {
    QTest::addColumn<QByteArray>("content");
    const QString text = QString::fromUtf8("[Email]\r\nPředmět=Žluťoučký kůň\r\n");
    QTest::newRow("UTF-16 LE with BOM") << utf16le(text);
    QTest::newRow("UTF-8 with BOM") << QByteArray("\xef\xbb\xbf") + text.toUtf8();
    QTest::newRow("Windows-1250") << cp1250::encode(text);
}

void TestProfile::readEncodings() {
    QFETCH(QByteArray, content);
    writeAll(path(), content);
    // The section is given in lower case and the key in upper case with Czech letters, so
    // case-insensitive matching has to reach beyond ASCII.
    QCOMPARE(profile::readString(path(), "email", QString::fromUtf8("PŘEDMĚT"), ""),
             QString::fromUtf8("Žluťoučký kůň"));
}

// A write may change only the target line or add text; every other byte, comments, blanks and line
// ends included, must come back identical.
void TestProfile::writeKeepsOtherBytes_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");

    const QByteArray mailer =
        "; mailer settings\r\n"
        "[Smtp]\r\n"
        "Server = smtp.example.cz \r\n"
        "\r\n"
        "[Email]\r\n"
        "Predmet=old\r\n"
        "  Kontrolni = a@b.cz\r\n"
        "\r\n"
        "[Data]\r\n"
        "Tabulka=emladr\r\n";
    // The file has no byte-order mark, so the replaced line is expected in Windows-1250.
    QTest::newRow("CR LF, replaced where it stands")
        << mailer << "Email"
        << "Predmet"
        << "Nový" << QByteArray(mailer).replace("Predmet=old", cp1250::encode("Predmet=Nový"));
    // The replaced line loses its leading blanks and the blanks around '=', but keeps the file's
    // own spelling of the key ("Kontrolni", not "kontrolni").
    QTest::newRow("key keeps the file's spelling")
        << mailer << "EMAIL"
        << "kontrolni"
        << "x@y.cz" << QByteArray(mailer).replace("  Kontrolni = a@b.cz", "Kontrolni=x@y.cz");
    // A new key goes right after the section's last key line, before the blank line that separates
    // it from [Data].
    QTest::newRow("key added after the section's last line")
        << mailer << "Email"
        << "Proklik"
        << "http://h" << QByteArray(mailer).replace("a@b.cz\r\n", "a@b.cz\r\nProklik=http://h\r\n");
    // A missing section is added at the end of the file, and the value is written as given, blanks
    // included.
    QTest::newRow("section added at the end")
        << mailer << "Kampan"
        << "Nazev"
        << " jaro " << mailer + "[Kampan]\r\nNazev= jaro \r\n";

    QByteArray lf = mailer;
    lf.replace("\r\n", "\n");
    QTest::newRow("LF, replaced") << lf << "Data"
                                  << "Tabulka"
                                  << "emladr_ost"
                                  << QByteArray(lf).replace("=emladr\n", "=emladr_ost\n");
    // New lines follow the file's own line breaks, here LF.
    QTest::newRow("LF, section added") << lf << "Kampan"
                                       << "Typ"
                                       << "t" << lf + "[Kampan]\nTyp=t\n";
    // A key added to the last section of a file that ends without a break gets a break before it
    // and none after. A new section, in the next row, does end with a break.
    QTest::newRow("last line without break, key added") << QByteArray("[A]\r\nK=1") << "A"
                                                        << "L"
                                                        << "2" << QByteArray("[A]\r\nK=1\r\nL=2");
    QTest::newRow("last line without break, section added")
        << QByteArray("[A]\nK=1") << "B"
        << "L"
        << "2" << QByteArray("[A]\nK=1\n[B]\nL=2\n");
    // In an empty section the key goes directly after its header, ahead of the next section.
    QTest::newRow("empty section") << QByteArray("[A]\r\n[B]\r\n") << "A"
                                   << "K"
                                   << "v" << QByteArray("[A]\r\nK=v\r\n[B]\r\n");
    // Each CR and each LF in the value becomes a space, so a value cannot start a new line or a
    // section. "x\r\n[Data]\nTabulka=y" becomes "x  [Data] Tabulka=y", with two spaces for the CR
    // LF pair.
    QTest::newRow("line breaks in the value stay on its line")
        << QByteArray("[Data]\r\nPodminka=a\r\n") << "Data"
        << "Podminka"
        << "x\r\n[Data]\nTabulka=y" << QByteArray("[Data]\r\nPodminka=x  [Data] Tabulka=y\r\n");
    // An empty file gives no line-break style to follow, and CR LF is used.
    QTest::newRow("empty file") << QByteArray() << "A"
                                << "K"
                                << "v" << QByteArray("[A]\r\nK=v\r\n");

    // Windows-1250 bytes elsewhere, among them one that the code page leaves undefined.
    const QByteArray ansi = "[X]\r\nA=\x8a\x9e\x98\r\n[Email]\r\nPredmet=a\r\n";
    // Only the changed line is re-encoded; the other bytes, the undefined one included, must come
    // back unchanged.
    QTest::newRow("cp1250 file keeps cp1250 bytes")
        << ansi << "Email"
        << "Predmet" << QString::fromUtf8("Žluťoučký")
        << QByteArray(ansi).replace("Predmet=a",
                                    cp1250::encode(QString::fromUtf8("Predmet=Žluťoučký")));

    const QString wide = QString::fromUtf8("[X]\r\nA=€ ✓\r\n[Email]\r\nPredmet=a\r\n");
    // A value written into a UTF-16 file keeps the file in UTF-16, mark included.
    QTest::newRow("UTF-16 LE keeps its encoding")
        << utf16le(wide) << "Email"
        << "Predmet" << QString::fromUtf8("Žluťoučký ✓")
        << utf16le(QString(wide).replace("Predmet=a", QString::fromUtf8("Predmet=Žluťoučký ✓")));
    QTest::newRow("UTF-16 LE, section added")
        << utf16le(wide) << "Kampan"
        << "Nazev" << QString::fromUtf8("č")
        << utf16le(wide + QString::fromUtf8("[Kampan]\r\nNazev=č\r\n"));
    // A stray last byte stays last, after the added text, which keeps to whole units.
    QTest::newRow("UTF-16 LE with a stray last byte, section added")
        << utf16le(wide) + "\x01"
        << "Kampan"
        << "Nazev" << QString::fromUtf8("č")
        << utf16le(wide + QString::fromUtf8("[Kampan]\r\nNazev=č\r\n")) + "\x01";
    // A UTF-8 file with a byte-order mark stays UTF-8 and keeps the mark.
    QTest::newRow("UTF-8 with BOM keeps its encoding")
        << QByteArray("\xef\xbb\xbf") + wide.toUtf8() << "Email"
        << "Predmet"
        << "✓"
        << QByteArray("\xef\xbb\xbf") +
               QString(wide).replace("Predmet=a", QString::fromUtf8("Predmet=✓")).toUtf8();
}

// Checks the exact bytes, then reads the value back. readString trims, and the write turns CR and
// LF into spaces, so " jaro " reads back as "jaro".
void TestProfile::writeKeepsOtherBytes() {
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);
    writeAll(path(), before);
    profile::writeString(path(), section, key, value);
    QCOMPARE(readAll(path()), after);
    // For example, "x\r\n[Data]\nTabulka=y" becomes "x  [Data] Tabulka=y", which is already
    // trimmed.
    const QString oneLine = QString(value).replace('\r', ' ').replace('\n', ' ');
    QCOMPARE(profile::readString(path(), section, key, "<def>"), oneLine.trimmed());
}

// Several keys in one write of the file: the bytes that writing them one by one leaves,
// in every encoding and line-break style, a key set twice included.
void TestProfile::writeStringsAsWrittenOneByOne() {
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    // The key and "Dalsi" each appear twice. writeStrings must leave the same bytes as four
    // writeString calls in this order, so the later value of each key wins and new keys land where
    // the single writes put them.
    const QList<std::pair<QString, QString>> keys = {
        {key, value}, {"Dalsi", QString::fromUtf8("ř")}, {key, value + "2"}, {"Dalsi", "3"}};
    writeAll(path(), before);
    for (const auto& [k, v] : keys) profile::writeString(path(), section, k, v);
    const QByteArray oneByOne = readAll(path());
    // Restores the starting bytes so that both ways of writing begin from the same file.
    writeAll(path(), before);
    profile::writeStrings(path(), section, keys);
    QCOMPARE(readAll(path()), oneByOne);
}

// A file that does not exist is created in Windows-1250 with CR LF line ends, and its first line
// is the section header. The backslashes of the path value are kept literally, and both
// writeString and writeStrings must give these bytes.
void TestProfile::writeCreatesAnsiFile() {
    const QString file = QString::fromUtf8("C:\\Adresy\\účet.csv");
    const QByteArray expected =
        cp1250::encode("[TForm2]\r\nFormVersion=0\r\nSoubor=" + file + "\r\n");
    profile::writeString(path(), "TForm2", "FormVersion", "0");
    profile::writeString(path(), "TForm2", "Soubor", file);
    QCOMPARE(readAll(path()), expected);
    // Removes the file so that writeStrings also starts without a file.
    QVERIFY(QFile::remove(path()));
    profile::writeStrings(path(), "TForm2", {{"FormVersion", "0"}, {"Soubor", file}});
    QCOMPARE(readAll(path()), expected);
}

// Rewriting must keep the file's mode. The listing, hidden files included, must show only
// test.ini, so no temporary file of the write is left behind.
void TestProfile::writeKeepsPermissionsAndLeavesNoTemporaryFile() {
    writeAll(path(), "[A]\r\nK=1\r\n");
    QVERIFY(::chmod(QFile::encodeName(path()).constData(), 0640) == 0);
    profile::writeString(path(), "A", "K", "2");
    QCOMPARE(modeOf(path()), mode_t(0640));
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"test.ini"});
}

// Three ways a write can fail: a read-only file, a parent directory that does not exist, and a
// directory standing where the file should be ("sub", made by writeFailures).
void TestProfile::writeFailures_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("read-only file") << "test.ini" << true;
    QTest::newRow("missing directory") << "missing/emailing.ini" << false;
    QTest::newRow("directory in the file's place") << "sub" << false;
}

void TestProfile::writeFailures() {
    QFETCH(QString, name);
    QFETCH(bool, readOnly);
    const QByteArray content = "[Email]\r\nPredmet=a\r\n";
    // Made for every row, because init gives each row a fresh directory. QDir::Files leaves the
    // directory out of the final count.
    QDir(dir_->path()).mkdir("sub");
    if (readOnly) {
        writeAll(path(name), content);
        // No owner write permission; the check must not rely on access(), tests run as root.
        QVERIFY(::chmod(QFile::encodeName(path(name)).constData(), 0444) == 0);
    }
    // writeString has to throw WriteError whose message names the path; returning normally fails
    // the row.
    try {
        profile::writeString(path(name), "Email", "Predmet", "b");
        QFAIL("no failure");
    } catch (const WriteError& e) {
        QCOMPARE(e.message(), "Unable to write to " + path(name));
    }
    // After a failure the read-only file must keep both its content and its mode 0444.
    if (readOnly) {
        QCOMPARE(readAll(path(name)), content);
        QCOMPARE(modeOf(path(name)), mode_t(0444));
    }
    // The only file allowed is the read-only file itself, so the count is 1 in that row and 0 in
    // the others; no partial or temporary file may stay.
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden).size(), readOnly ? 1 : 0);
}

// The expected name is the application directory, then the executable's name without its last
// extension, then ".INI"; "a.b.exe" would give "a.b.INI", and a name without a dot is used whole.
void TestProfile::settingsFileName() {
    // The directory is given with a trailing '/', and the expected path is joined with '/' in the
    // same way.
    SetAppDirForTesting(dir_->path() + '/');
    const QString exe = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const qsizetype dot = exe.lastIndexOf('.');
    const QString base = dot >= 0 ? exe.left(dot) : exe;
    QCOMPARE(SettingsFile(), dir_->path() + '/' + base + ".INI");
    // Clears the override once the comparison is done.
    SetAppDirForTesting(QString());
}

// Runs the tests under QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestProfile)
#include "tst_profile.moc"
