// Window settings storage: value formats, the exact keys written at close, restoring
// position, state and control values at show, and single-key reads.
#include <sys/stat.h>

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>
#include <cmath>
#include <optional>

#include "failure.h"
#include "formstorage.h"
#include "profile.h"
#include "uiseam.h"

// Lets the data table of parseDayNumber hold a std::optional<QDateTime> column, because
// QTest::addColumn accepts only registered metatypes.
Q_DECLARE_METATYPE(std::optional<QDateTime>)

namespace {

// Builds the suffix that screen-specific keys carry, for example "(1920x1080)" for a 1920 by 1080
// primary screen, which gives the key name NormPos(1920x1080).
QString screenSuffix() {
    const QSize s = QGuiApplication::primaryScreen()->geometry().size();
    return QStringLiteral("(%1x%2)").arg(s.width()).arg(s.height());
}

// Rounds the primary screen's logical DPI to a whole number, for example 96.0 to 96, for
// comparison with the PixelsPerInch key.
int currentPpi() {
    return int(std::lround(QGuiApplication::primaryScreen()->logicalDotsPerInch()));
}

// Formats the frame as left,top,right,bottom, where right is x plus width. A 300 by 230 frame at
// 120,80 gives "120,80,420,310".
QString frameText(const QWidget& w) {
    const QRect f = w.frameGeometry();
    return QStringLiteral("%1,%2,%3,%4")
        .arg(f.x())
        .arg(f.y())
        .arg(f.x() + f.width())
        .arg(f.y() + f.height());
}

// Gives an empty array when the file cannot be opened, so a missing file fails the comparison
// instead of stopping the test.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncates so that the file holds exactly the bytes given, with no old content left after them.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

}  // namespace

class TestFormStorage : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test function and every data row. Emplacing a new QTemporaryDir destroys
    // the previous one with its files, so each row starts with no settings file.
    void init() {
        dir_.emplace();
        QVERIFY(dir_->isValid());
        file_ = dir_->filePath("EMAILING.INI");
    }

    void formatDayNumber_data();
    void formatDayNumber();
    void parseDayNumber_data();
    void parseDayNumber();
    void dayNumberRoundTrip();
    void formatText_data();
    void formatText();

    void saveMainWindowExactKeys();
    void saveMaximizedAndMinimized();
    void saveDateExactKeys();
    void textValueRoundTrip_data();
    void textValueRoundTrip();
    void restoreDateValues_data();
    void restoreDateValues();
    void restorePosition_data();
    void restorePosition();
    void restoreShowState_data();
    void restoreShowState();
    void saveOnlyAfterRestore();
    void saveFailureNamesTheFile();
    void restoreFailureIsReported();
    void singleReadsFollowTheSection();

private:
    // Kept in an optional so that init can replace it with a fresh directory each time.
    std::optional<QTemporaryDir> dir_;
    QString file_;
};

void TestFormStorage::formatDayNumber_data() {
    QTest::addColumn<QDateTime>("dt");
    QTest::addColumn<QString>("expected");
    const QDate may1(2024, 5, 1);
    // Day numbers count days from 30 December 1899 as day 0, so 1 May 2024 is 45413. The fraction
    // is the time of day: noon is .5 and 18:00 is .75.
    QTest::newRow("1 May 2024 midnight") << QDateTime(may1, QTime(0, 0)) << "45413";
    QTest::newRow("noon") << QDateTime(may1, QTime(12, 0)) << "45413.5";
    QTest::newRow("18:00") << QDateTime(may1, QTime(18, 0)) << "45413.75";
    // One second is 1/86400 of a day. With 15 significant digits in all, five are taken by the day
    // part, which leaves ten decimals: 45413.0000115741.
    QTest::newRow("one second, 15 digits") << QDateTime(may1, QTime(0, 0, 1)) << "45413.0000115741";
    QTest::newRow("day zero") << QDateTime(QDate(1899, 12, 30), QTime(0, 0)) << "0";
    // With no whole-day part, all 15 significant digits go to the fraction, so the same second
    // shows many more decimals than in the row above.
    QTest::newRow("day zero, small time")
        << QDateTime(QDate(1899, 12, 30), QTime(0, 0, 1)) << "0.0000115740740740741";
    // Before day 0 the whole part is the day (-1) and the fraction is still the time of day under
    // the same minus sign, so 06:00 on 29 December gives -1.25, not -0.75.
    QTest::newRow("before day zero") << QDateTime(QDate(1899, 12, 29), QTime(6, 0)) << "-1.25";
    // Day 0 is 30 December, so 1 January 1900 is two days later.
    QTest::newRow("1 January 1900") << QDateTime(QDate(1900, 1, 1), QTime(0, 0)) << "2";
}

void TestFormStorage::formatDayNumber() {
    QFETCH(QDateTime, dt);
    QFETCH(QString, expected);
    const QLocale saved;
    // The Czech locale writes a decimal comma. The expected strings use points, so the formatter
    // must not follow the default locale.
    QLocale::setDefault(QLocale(QLocale::Czech));  // decimal comma locale
    QCOMPARE(FormStorage::formatDayNumber(dt), expected);
    QLocale::setDefault(saved);
}

void TestFormStorage::parseDayNumber_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<QDateTime>>("expected");
    const QDate may1(2024, 5, 1);
    using O = std::optional<QDateTime>;
    QTest::newRow("whole day") << "45413" << O(QDateTime(may1, QTime(0, 0)));
    QTest::newRow("noon") << "45413.5" << O(QDateTime(may1, QTime(12, 0)));
    // The parser accepts a comma as well as a point, so files written under either separator read
    // back the same.
    QTest::newRow("decimal comma") << "45413,5" << O(QDateTime(may1, QTime(12, 0)));
    QTest::newRow("blanks") << " 45413\t" << O(QDateTime(may1, QTime(0, 0)));
    // 0.999999999 of a day is about 86 microseconds short of midnight. The time is rounded, not
    // cut, so it becomes midnight of the next day.
    QTest::newRow("rounds to the next day")
        << "45413.999999999" << O(QDateTime(may1.addDays(1), QTime(0, 0)));
    QTest::newRow("before day zero") << "-1.25" << O(QDateTime(QDate(1899, 12, 29), QTime(6, 0)));
    QTest::newRow("not a number") << "abc" << O();
    QTest::newRow("empty") << "" << O();
    QTest::newRow("two separators") << "45413.5.1" << O();
    QTest::newRow("infinite") << "inf" << O();
    // 2958465 is 31 December 9999, so this is one day past the last day a QDate here can reach,
    // and it is rejected.
    QTest::newRow("beyond year 9999") << "2958466" << O();
}

void TestFormStorage::parseDayNumber() {
    QFETCH(QString, text);
    QFETCH(std::optional<QDateTime>, expected);
    QCOMPARE(FormStorage::parseDayNumber(text), expected);
}

// Formatting and parsing must give back the exact millisecond, even with a seven-digit day number
// in year 9999 and with a negative number for 1850.
void TestFormStorage::dayNumberRoundTrip() {
    const QList<QDateTime> samples = {
        QDateTime(QDate(2024, 5, 1), QTime(23, 59, 59, 999)),
        QDateTime(QDate(2031, 12, 31), QTime(7, 13, 2, 41)),
        QDateTime(QDate(1850, 3, 4), QTime(17, 45, 0)),
        QDateTime(QDate(9999, 12, 31), QTime(12, 0)),
    };
    // Each sample goes through text and back and must compare equal to the original QDateTime.
    for (const QDateTime& dt : samples) {
        const QString text = FormStorage::formatDayNumber(dt);
        QCOMPARE(FormStorage::parseDayNumber(text), std::optional<QDateTime>(dt));
    }
}

void TestFormStorage::formatText_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    // A value with no surrounding quotes is written as it is, apart from trimming.
    QTest::newRow("plain") << "C:\\Adresy\\a.csv"
                           << "C:\\Adresy\\a.csv";
    // Blanks and control characters such as tab, CR and LF are removed from both ends only. The
    // inner blank stays.
    QTest::newRow("blanks and controls trimmed") << " \t a b \r\n"
                                                 << "a b";
    // A value that starts and ends with the same quote character gets one more pair of double
    // quotes. Reading strips only that outer pair, so the value's own quotes survive.
    QTest::newRow("double quoted") << "\"C:\\a b.csv\""
                                   << "\"\"C:\\a b.csv\"\"";
    QTest::newRow("single quoted") << "'x'"
                                   << "\"'x'\"";
    QTest::newRow("quoted after trimming") << "  \"x\"  "
                                           << "\"\"x\"\"";
    // The wrapping happens only when the first and last characters are the same quote, so mixed
    // quotes and a quote inside are left alone.
    QTest::newRow("mixed quotes") << "\"x'"
                                  << "\"x'";
    QTest::newRow("quote inside") << "a\"b"
                                  << "a\"b";
    QTest::newRow("empty") << ""
                           << "";
}

void TestFormStorage::formatText() {
    QFETCH(QString, value);
    QFETCH(QString, expected);
    QCOMPARE(FormStorage::formatText(value), expected);
}

// Checks the exact bytes, key order and CRLF line ends that a form with window placement writes.
// It then reads them back into a new window.
void TestFormStorage::saveMainWindowExactKeys() {
    QWidget w;
    w.setFixedSize(300, 200);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.move(120, 80);
    QString openFile = QStringLiteral("  C:\\Adresy\\ostatni.csv ");
    // With true, the window's placement keys are written. saveDateExactKeys shows that false
    // writes only FormVersion and the values.
    FormStorage s(&w, "TForm1", true);
    s.setFileName(file_);
    s.addText(
        "OpenDialog1_FileName", [&] { return openFile; }, [&](const QString& v) { openFile = v; });
    // No file exists yet, so the restore counts as done but applies no position. Without a
    // restore, save writes nothing (see saveOnlyAfterRestore).
    s.restore();
    QVERIFY(s.restored());
    QVERIFY(!s.positionApplied());
    s.save();
    QVERIFY(s.saved());

    const QString norm = frameText(w);
    // NormPos is written twice: under the screen-size key and under the plain key. MinMaxPos holds
    // -1s. Visible is 0 here even though the window is shown, and saveOnlyAfterRestore shows
    // save(true) writing 1. The text value is written trimmed.
    const QString expected = QStringLiteral(
                                 "[TForm1]\r\n"
                                 "FormVersion=0\r\n"
                                 "Flags=0\r\n"
                                 "ShowCmd=1\r\n"
                                 "PixelsPerInch=%1\r\n"
                                 "MinMaxPos%2=-1,-1,-1,-1\r\n"
                                 "MinMaxPos=-1,-1,-1,-1\r\n"
                                 "NormPos%2=%3\r\n"
                                 "NormPos=%3\r\n"
                                 "Visible=0\r\n"
                                 "OpenDialog1_FileName=C:\\Adresy\\ostatni.csv\r\n")
                                 .arg(currentPpi())
                                 .arg(screenSuffix(), norm);
    // Compares as Latin-1 text, so the whole file must match byte for byte.
    QCOMPARE(QString::fromLatin1(readAll(file_)), expected);

    // A second run restores the same place into a fresh window.
    QWidget again;
    // The new window is never shown. The restore alone must move it to the saved frame's top-left,
    // and the fixed size must stay.
    again.setFixedSize(300, 200);
    FormStorage s2(&again, "TForm1", true);
    s2.setFileName(file_);
    QString restoredFile;
    s2.addText(
        "OpenDialog1_FileName", [&] { return restoredFile; },
        [&](const QString& v) { restoredFile = v; });
    s2.restore();
    QVERIFY(s2.positionApplied());
    QCOMPARE(again.pos(), w.frameGeometry().topLeft());
    QCOMPARE(again.size(), QSize(300, 200));
    QCOMPARE(restoredFile, "C:\\Adresy\\ostatni.csv");
}

// Checks ShowCmd and Flags for maximized and for minimized-from-maximized. NormPos must keep the
// geometry the window had before it was maximized.
void TestFormStorage::saveMaximizedAndMinimized() {
    QWidget w;
    w.setGeometry(50, 60, 300, 200);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QString normal = frameText(w);
    FormStorage s(&w, "TForm1", true);
    s.setFileName(file_);
    s.restore();

    w.showMaximized();
    // Maximizing may take effect later, so the test waits until the state is reported before
    // saving.
    QTRY_VERIFY(w.isMaximized());
    s.save();
    QCOMPARE(profile::readString(file_, "TForm1", "ShowCmd", ""), "3");
    QCOMPARE(profile::readString(file_, "TForm1", "Flags", ""), "0");
    // The normal frame is still saved while the window is maximized, so restoring later gives the
    // window its unmaximized place.
    QCOMPARE(profile::readString(file_, "TForm1", "NormPos", ""), normal);

    // Minimized from the maximized state: restored to maximized (flag 2).
    w.setWindowState(w.windowState() | Qt::WindowMinimized);
    // Only one save is made after each restore (see saveOnlyAfterRestore). Restoring again allows
    // the next save to write.
    s.restore();
    // Both flags are set together so that the state holds minimized with maximized underneath,
    // which is saved as ShowCmd 2 with Flags 2.
    w.setWindowState(Qt::WindowMaximized | Qt::WindowMinimized);
    s.save();
    QCOMPARE(profile::readString(file_, "TForm1", "ShowCmd", ""), "2");
    QCOMPARE(profile::readString(file_, "TForm1", "Flags", ""), "2");
}

void TestFormStorage::saveDateExactKeys() {
    QWidget w;
    std::optional<QDateTime> date = QDateTime(QDate(2024, 5, 1), QTime(0, 0));
    // false leaves out all placement keys, so the file holds only FormVersion and the registered
    // value.
    FormStorage s(&w, "TForm2", false);
    s.setFileName(file_);
    s.addDate(
        "JvDatePickerEdit1_Date", [&] { return date; }, [&](const QDateTime& d) { date = d; });
    s.restore();
    s.save();
    // A date at midnight is written as the whole day number with no fraction.
    QCOMPARE(readAll(file_),
             QByteArray("[TForm2]\r\nFormVersion=0\r\nJvDatePickerEdit1_Date=45413\r\n"));

    // An empty optional means "no date" and is written as 0. This second save writes again after
    // the earlier save() in this test.
    date.reset();
    s.save(false);
    QCOMPARE(profile::readString(file_, "TForm2", "JvDatePickerEdit1_Date", ""), "0");
}

void TestFormStorage::textValueRoundTrip_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("restored");
    QTest::newRow("plain") << "C:\\a.csv"
                           << "C:\\a.csv"
                           << "C:\\a.csv";
    // The written value gains an outer pair of double quotes, and reading back removes only that
    // pair, which restores the original text.
    QTest::newRow("double quoted") << "\"C:\\a b.csv\""
                                   << "\"\"C:\\a b.csv\"\""
                                   << "\"C:\\a b.csv\"";
    QTest::newRow("single quoted") << "'x'"
                                   << "\"'x'\""
                                   << "'x'";
    // Padding is removed on write, so the restored value is the trimmed one, not the original.
    QTest::newRow("padded") << "  a  "
                            << "a"
                            << "a";
}

void TestFormStorage::textValueRoundTrip() {
    QFETCH(QString, value);
    QFETCH(QString, written);
    QFETCH(QString, restored);
    QWidget w;
    QString text = value;
    FormStorage s(&w, "TForm1", false);
    s.setFileName(file_);
    s.addText(
        "OpenDialog1_FileName", [&] { return text; }, [&](const QString& v) { text = v; });
    s.restore();
    s.save();
    // CRLF on both sides ensures the whole key and the whole value match, not just a prefix.
    QVERIFY(readAll(file_).contains("\r\nOpenDialog1_FileName=" + written.toLatin1() + "\r\n"));
    // Changes the text so that the second restore visibly puts the stored value back.
    text = "changed";
    s.restore();
    QCOMPARE(text, restored);
}

void TestFormStorage::restoreDateValues_data() {
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<bool>("setterCalled");
    QTest::addColumn<QDateTime>("expected");
    const QDateTime start(QDate(2025, 1, 2), QTime(0, 0));
    QTest::newRow("day number") << QByteArray("JvDatePickerEdit1_Date=45413\r\n") << true
                                << QDateTime(QDate(2024, 5, 1), QTime(0, 0));
    // The reader removes the surrounding double quotes, and the parser trims the blanks inside
    // them.
    QTest::newRow("blanks around") << QByteArray("JvDatePickerEdit1_Date=\" 45413.5 \"\r\n") << true
                                   << QDateTime(QDate(2024, 5, 1), QTime(12, 0));
    // When the value cannot be parsed, or the key is missing, the setter is never called, so the
    // control keeps its current date.
    QTest::newRow("not a number keeps the date")
        << QByteArray("JvDatePickerEdit1_Date=abc\r\n") << false << start;
    QTest::newRow("missing key keeps the date") << QByteArray() << false << start;
    // 0 means "no date". The setter is called with a default, invalid QDateTime.
    QTest::newRow("zero is no date")
        << QByteArray("JvDatePickerEdit1_Date=0\r\n") << true << QDateTime();
    // Key names match regardless of case, so the lower-case key still feeds the registered value.
    QTest::newRow("other key in other case") << QByteArray("jvdatepickeredit1_date=45414\r\n")
                                             << true << QDateTime(QDate(2024, 5, 2), QTime(0, 0));
    // A FormVersion below 0 turns off restoring for the whole section, so even a valid value is
    // ignored.
    QTest::newRow("version below 0 restores nothing")
        << QByteArray("FormVersion=-1\r\nJvDatePickerEdit1_Date=45413\r\n") << false << start;
}

void TestFormStorage::restoreDateValues() {
    QFETCH(QByteArray, lines);
    QFETCH(bool, setterCalled);
    QFETCH(QDateTime, expected);
    // Every row goes under the [TForm2] section with CRLF line ends.
    writeAll(file_, "[TForm2]\r\n" + lines);
    QWidget w;
    QDateTime date(QDate(2025, 1, 2), QTime(0, 0));
    bool called = false;
    FormStorage s(&w, "TForm2", false);
    s.setFileName(file_);
    s.addDate(
        "JvDatePickerEdit1_Date", [&] { return std::optional<QDateTime>(date); },
        [&](const QDateTime& d) {
            called = true;
            date = d;
        });
    s.restore();
    QCOMPARE(called, setterCalled);
    QCOMPARE(date, expected);
}

// Rows give the section's lines, whether the window may be resized, whether the position should
// count as applied, and the frame expected afterwards.
void TestFormStorage::restorePosition_data() {
    QTest::addColumn<QString>("lines");
    QTest::addColumn<bool>("resizable");
    QTest::addColumn<bool>("applied");
    QTest::addColumn<QRect>("expected");  // frame geometry after restoring
    const QString sz = screenSuffix();
    const QString ppi = QStringLiteral("PixelsPerInch=%1\n").arg(currentPpi());
    const QRect unchanged(0, 0, 300, 200);
    // For a fixed-size window only left and top are used: 10,20 with the size kept at 300 by 200.
    QTest::newRow("plain key, size kept") << ppi + "NormPos=10,20,510,420\n"
                                          << false << true << QRect(10, 20, 300, 200);
    // A resizable window also takes its size from the rectangle: 510 minus 10 gives 500, and 420
    // minus 20 gives 400.
    QTest::newRow("resizable takes the size") << ppi + "NormPos=10,20,510,420\n"
                                              << true << true << QRect(10, 20, 500, 400);
    // The key for the current screen size wins over the plain key when both are present.
    QTest::newRow("screen-size key preferred")
        << ppi + "NormPos" + sz + "=30,40,330,240\nNormPos=10,20,510,420\n"
        << false << true << QRect(30, 40, 300, 200);
    // An empty screen-size value counts as missing, so the plain key is used.
    QTest::newRow("empty screen-size key falls back")
        << ppi + "NormPos" + sz + "=\nNormPos=10,20,510,420\n"
        << false << true << QRect(10, 20, 300, 200);
    // Only the current screen's suffix is looked up. A key for another screen with no plain key
    // leaves the window where it was.
    QTest::newRow("other screen's key not used") << ppi + "NormPos(1x1)=30,40,330,240\n"
                                                 << false << false << unchanged;
    QTest::newRow("missing PixelsPerInch counts as current")
        << QString("NormPos=10,20,510,420\n") << false << true << QRect(10, 20, 300, 200);
    // Adding 24 makes the stored DPI differ from the current one, and then the saved position is
    // not used.
    QTest::newRow("other PixelsPerInch not applied")
        << QStringLiteral("PixelsPerInch=%1\nNormPos=10,20,510,420\n").arg(currentPpi() + 24)
        << false << false << unchanged;
    // A rectangle whose left is not below its right is rejected as a whole.
    QTest::newRow("left not below right not applied") << ppi + "NormPos=510,20,10,420\n"
                                                      << false << false << unchanged;
    // Each unreadable or missing number keeps the window's current value: left stays 0, top
    // becomes 20, and the size stays. This still counts as applied.
    QTest::newRow("invalid numbers keep the current ones")
        << ppi + "NormPos=abc,20\n"
        << false << true << QRect(0, 20, 300, 200);
    QTest::newRow("version below 0 restores nothing")
        << "FormVersion=-1\n" + ppi + "NormPos=10,20,510,420\n"
        << false << false << unchanged;
}

void TestFormStorage::restorePosition() {
    QFETCH(QString, lines);
    QFETCH(bool, resizable);
    QFETCH(bool, applied);
    QFETCH(QRect, expected);
    // This file uses bare LF line ends, unlike the CRLF elsewhere, so the reader must accept both.
    writeAll(file_, "[TForm1]\n" + lines.toLatin1());
    QWidget w;
    w.setGeometry(0, 0, 300, 200);
    // Fixing the size is what makes the window count as not resizable for these rows.
    if (!resizable) w.setFixedSize(300, 200);
    FormStorage s(&w, "TForm1", true);
    s.setFileName(file_);
    s.restore();
    QCOMPARE(s.positionApplied(), applied);
    QCOMPARE(w.frameGeometry(), expected);
}

void TestFormStorage::restoreShowState_data() {
    // ShowCmd 1, 9 and 4 give a normal window, 3 a maximized one, and 2 and 7 a minimized one.
    QTest::addColumn<int>("showCmd");
    QTest::addColumn<int>("state");
    QTest::newRow("1 normal") << 1 << int(Qt::WindowNoState);
    QTest::newRow("9 normal") << 9 << int(Qt::WindowNoState);
    QTest::newRow("3 maximized") << 3 << int(Qt::WindowMaximized);
    QTest::newRow("2 minimized") << 2 << int(Qt::WindowMinimized);
    QTest::newRow("7 minimized") << 7 << int(Qt::WindowMinimized);
    QTest::newRow("4 normal") << 4 << int(Qt::WindowNoState);
}

void TestFormStorage::restoreShowState() {
    QFETCH(int, showCmd);
    QFETCH(int, state);
    writeAll(file_, QStringLiteral("[TForm1]\r\nShowCmd=%1\r\n").arg(showCmd).toLatin1());
    QWidget w;
    // The window starts maximized, so the rows expecting a normal state show that the stored value
    // replaces the old state.
    w.setWindowState(Qt::WindowMaximized);  // whatever it was before
    FormStorage s(&w, "TForm1", true);
    s.setFileName(file_);
    s.restore();
    // Minimizing waits until the window has been shown.
    QVERIFY(!w.isMinimized());
    w.show();
    // The state may change after the show call returns, so the check retries until it matches.
    QTRY_COMPARE(int(w.windowState()), state);
}

void TestFormStorage::saveOnlyAfterRestore() {
    QWidget w;
    FormStorage s(&w, "TForm1", true);
    s.setFileName(file_);
    // Before any restore, no form of save writes, and the file is not even created.
    s.save();
    s.save(true);
    QVERIFY(!QFile::exists(file_));

    s.restore();
    s.save();
    QCOMPARE(profile::readString(file_, "TForm1", "Visible", ""), "0");
    // After one save following a restore, save(true) is skipped, so Visible stays 0.
    s.save(true);  // already saved since the last restore
    QCOMPARE(profile::readString(file_, "TForm1", "Visible", ""), "0");

    // A new restore clears saved(), so save(true) writes again, and this time Visible is 1.
    s.restore();
    QVERIFY(!s.saved());
    s.save(true);
    QCOMPARE(profile::readString(file_, "TForm1", "Visible", ""), "1");
}

void TestFormStorage::saveFailureNamesTheFile() {
    writeAll(file_, "[TForm2]\r\nFormVersion=0\r\n");
    // Makes the settings file read-only so the write fails.
    QVERIFY(::chmod(QFile::encodeName(file_).constData(), 0444) == 0);
    QWidget w;
    FormStorage s(&w, "TForm2", false);
    s.setFileName(file_);
    s.restore();
    try {
        s.save();
        QFAIL("no failure");
    } catch (const WriteError& e) {
        // The error's message names the file that could not be written.
        QCOMPARE(e.message(), "Unable to write to " + file_);
    }
    // saved() is true even after the failed write, and the file keeps its previous content.
    QVERIFY(s.saved());
    QCOMPARE(readAll(file_), QByteArray("[TForm2]\r\nFormVersion=0\r\n"));
}

void TestFormStorage::restoreFailureIsReported() {
    writeAll(file_, "[TForm2]\r\nA=1\r\nB=2\r\n");
    QStringList reports;
    // Catches each message that restore reports and answers OK, so no dialog waits for a user.
    ui::setMessageHandler([&](const ui::MessageRequest& r) {
        reports << r.text;
        return int(ui::mrOk);
    });
    QWidget w;
    FormStorage s(&w, "TForm2", false);
    s.setFileName(file_);
    bool laterRestored = false;
    s.addValue(
        "A", [] { return QString(); },
        [](const QString&) -> bool { throw Failure("Chyba nastavení"); });
    s.addValue(
        "B", [] { return QString(); }, [&](const QString&) { return laterRestored = true; });
    s.restore();
    // The handler is removed right after restoring so that later tests show their messages
    // normally.
    ui::setMessageHandler({});
    // The report is the failure text with a full stop added, and it is reported exactly once.
    QCOMPARE(reports, QStringList{"Chyba nastavení."});
    QVERIFY(s.restored());
    // B is registered after A, and its setter is not reached once A's setter has thrown. The
    // storage still counts as restored.
    QVERIFY(!laterRestored);
}

void TestFormStorage::singleReadsFollowTheSection() {
    // The same key, IP, appears in two sections, so each read shows which section was used.
    writeAll(file_, "[TForm1]\r\nIP=form\r\n[mysql]\r\nIP=\r\nPort=$CEA\r\nUser=hotel\r\n");
    QWidget w;
    FormStorage s(&w, "TForm1", true);
    s.setFileName(file_);
    // Section names match regardless of case, so "MySql" finds [mysql]. section() returns the name
    // as it was given.
    s.setSection("MySql");
    QCOMPARE(s.section(), "MySql");
    // A key that is present but empty gives the empty string, not the default.
    QCOMPARE(s.readString("IP", "localhost"), "");
    // Key names match regardless of case too.
    QCOMPARE(s.readString("user", "root"), "hotel");
    QCOMPARE(s.readString("Password", "secret"), "secret");
    QCOMPARE(s.readInteger("Port", 3306), 3306);
    // An empty section name goes back to the form's own name, TForm1.
    s.setSection(QString());
    QCOMPARE(s.section(), "TForm1");
    QCOMPARE(s.readString("IP", "localhost"), "form");
}

QTEST_MAIN(TestFormStorage)
#include "tst_formstorage.moc"
