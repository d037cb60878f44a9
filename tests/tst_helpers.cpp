// The small shared routines, the failure report's text and the process start.
#include <QTemporaryDir>
#include <QtTest>

#include "failure.h"
#include "failurereport.h"
#include "helpers.h"
#include "messages.h"
#include "responder.h"

class TestHelpers : public QObject {
    Q_OBJECT
private slots:
    void padLeft_data();
    void padLeft();
    void splitFirst_data();
    void splitFirst();
    void fieldCount_data();
    void fieldCount();
    void nthField_data();
    void nthField();
    void isValidEmail_data();
    void isValidEmail();
    void splitCommandLine_data();
    void splitCommandLine();
    void appDirEndsWithSeparator();
    void keepsFilesInOwnFolder_data();
    void keepsFilesInOwnFolder();
    void dataDirFollowsTheProgramsFolder();
    void installedMailerBesideOrInLibFolder();
    void runAndWaitMissingProgram();
    void runAndWaitWaitsAndPassesArguments();
    void runAndWaitWithoutWaitReturnsAtOnce();
    void runAndWaitExitCode_data();
    void runAndWaitExitCode();
    void runAndWaitCatchesStandardError();
    void askWithButtonsCaptionsAndResults();
    void failureTextTakesInnermostWithFullStop_data();
    void failureTextTakesInnermostWithFullStop();
};

// Padding goes on the left up to the length. A longer text is never cut, and a zero or negative
// length leaves the text as it is.
void TestHelpers::padLeft_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QChar>("fill");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ten blanks") << "" << QChar(u' ') << 10 << "          ";
    QTest::newRow("never cut") << "abc" << QChar(u' ') << 2 << "abc";
    QTest::newRow("zeros") << "7" << QChar(u'0') << 3 << "007";
    QTest::newRow("zero length") << "x" << QChar(u'0') << 0 << "x";
    QTest::newRow("negative length") << "" << QChar(u'0') << -3 << "";
}

void TestHelpers::padLeft() {
    QFETCH(QString, text);
    QFETCH(QChar, fill);
    QFETCH(int, length);
    QFETCH(QString, expected);
    QCOMPARE(PadLeft(text, fill, length), expected);
}

void TestHelpers::splitFirst_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("rest");
    QTest::newRow("a;b;c") << "a;b;c" << "a" << "b;c";
    QTest::newRow(";b") << ";b" << "" << "b";
    QTest::newRow("a;") << "a;" << "a" << "";
    QTest::newRow("abc") << "abc" << "abc" << "";
    QTest::newRow("empty") << "" << "" << "";
}

// SplitFirst returns the part before the first separator and leaves the rest, without that
// separator, in the text it was given. With no separator, it returns the whole text and empties
// the text.
void TestHelpers::splitFirst() {
    QFETCH(QString, text);
    QFETCH(QString, first);
    QFETCH(QString, rest);
    QCOMPARE(SplitFirst(text, u';'), first);
    QCOMPARE(text, rest);
}

// The count is the number of separators plus one, less one when the text ends in a separator, with
// 0 for empty text. For example, "a;b;;" has 3 separators: 3 + 1 - 1 = 3.
void TestHelpers::fieldCount_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count");
    const std::pair<const char*, int> rows[] = {{"", 0},      {"a", 1},    {"a;b", 2},
                                                {"a;b;", 2},  {"a;b;;", 3}, {";", 1},
                                                {";;", 2},    {"a;;b", 3}, {";a", 2},
                                                {"Jan;x;", 2}, {"Jan;;", 2}, {"Jan;x;y", 3}};
    // Each row is named by its own text.
    for (const auto& [text, count] : rows) QTest::newRow(text) << QString::fromUtf8(text) << count;
}

void TestHelpers::fieldCount() {
    QFETCH(QString, text);
    QFETCH(int, count);
    QCOMPARE(FieldCount(text, u';'), count);
}

// Fields are numbered from 0. A negative or too-large index gives an empty field, and blanks and
// quotes stay as part of the field.
void TestHelpers::nthField_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("expected");
    QTest::newRow("a;b 0") << "a;b" << 0 << "a";
    QTest::newRow("a;b 1") << "a;b" << 1 << "b";
    QTest::newRow("a;b 2") << "a;b" << 2 << "";
    QTest::newRow("a;b -1") << "a;b" << -1 << "";
    QTest::newRow("a;;b 1") << "a;;b" << 1 << "";
    QTest::newRow("a;;b 2") << "a;;b" << 2 << "b";
    QTest::newRow("a;b; 2") << "a;b;" << 2 << "";
    QTest::newRow("blank kept") << "x; y" << 1 << " y";
    QTest::newRow("quotes are content") << "\"Jan\";\"a@b.cz\"" << 1 << "\"a@b.cz\"";
    QTest::newRow("no separator") << "Jan Novák" << 0 << "Jan Novák";
}

void TestHelpers::nthField() {
    QFETCH(QString, text);
    QFETCH(int, n);
    QFETCH(QString, expected);
    QCOMPARE(NthField(text, u';', n), expected);
}

// Only the shape and the characters are checked: exactly one @ sign, a dot somewhere after it, no
// final dot, and only ASCII letters, digits, dots, dashes and underscores. An empty name before @
// and two dots in a row pass.
void TestHelpers::isValidEmail_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("valid");
    QTest::newRow("ordinary") << "jan.novak@hotel-resort.cz" << true;
    QTest::newRow("upper case, digits, underscore") << "JAN_2@Resort.CZ" << true;
    QTest::newRow("nothing before at") << "@b.cz" << true;
    QTest::newRow("dot right after at") << "a@.cz" << true;
    QTest::newRow("two dots in a row") << "a@b..cz" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("no at") << "jan.novak.cz" << false;
    QTest::newRow("two at signs") << "a@b@c.cz" << false;
    QTest::newRow("dots only before at") << "jan.novak@hotel" << false;
    QTest::newRow("ends in dot") << "a@b.cz." << false;
    QTest::newRow("inner blank") << "a b@c.cz" << false;
    QTest::newRow("leading blank") << " a@b.cz" << false;
    QTest::newRow("trailing blank") << "a@b.cz " << false;
    QTest::newRow("accented letter") << "jiří@b.cz" << false;
    QTest::newRow("plus sign") << "a+b@c.cz" << false;
}

void TestHelpers::isValidEmail() {
    QFETCH(QString, address);
    QFETCH(bool, valid);
    QCOMPARE(IsValidEmail(address), valid);
}

void TestHelpers::splitCommandLine_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("args");
    QTest::newRow("control run") << R"("/opt/a b/emailing_hotel/emailing" /EML="x@y.cz" /TEST)"
                                 << QStringList{"/opt/a b/emailing_hotel/emailing", "/EML=x@y.cz",
                                                "/TEST"};
    QTest::newRow("campaign run") << R"("/opt/app/emailing_wellness/emailing")"
                                  << QStringList{"/opt/app/emailing_wellness/emailing"};
    QTest::newRow("plain words") << "prog  a\tb" << QStringList{"prog", "a", "b"};
    QTest::newRow("escaped quote") << R"(prog a\"b)" << QStringList{"prog", R"(a"b)"};
    // Backslashes count as escapes only before a quote: two of them give one backslash, and the
    // quote then ends the quoted part.
    QTest::newRow("backslashes before quote") << R"(prog "a\\" b)" << QStringList{"prog", R"(a\)", "b"};
    QTest::newRow("backslashes elsewhere") << R"(prog a\\b\c)" << QStringList{"prog", R"(a\\b\c)"};
    // Inside quotes, a doubled quote gives one literal quote, and "" on its own gives an empty
    // argument.
    QTest::newRow("doubled quote inside quotes") << R"(prog "a""b")" << QStringList{"prog", R"(a"b)"};
    QTest::newRow("empty quoted") << R"(prog "")" << QStringList{"prog", ""};
}

void TestHelpers::splitCommandLine() {
    QFETCH(QString, line);
    QFETCH(QStringList, args);
    QCOMPARE(SplitCommandLine(line), args);
}

void TestHelpers::appDirEndsWithSeparator() {
    QVERIFY(AppDir().endsWith(QDir::separator()));
    QCOMPARE(QDir(AppDir()).absolutePath(), QCoreApplication::applicationDirPath());
    // The override gains a trailing slash, and an empty string brings back the program's real
    // folder.
    SetAppDirForTesting(QStringLiteral("/tmp/x"));
    QCOMPARE(AppDir(), QStringLiteral("/tmp/x/"));
    SetAppDirForTesting(QString());
}

namespace {
// Qt's permissions of an octal mode such as 0755.
QFile::Permissions Mode(int mode) {
    // Qt puts the owner bits at 0x7000 and the group bits at 0x70, and leaves the other bits where
    // they are. For example, 0755 gives 0x7000 | 0x50 | 0x5.
    return QFile::Permissions::fromInt(((mode >> 6 & 7) << 12) | ((mode >> 3 & 7) << 4) |
                                       (mode & 7));
}
}  // namespace

// Whether the program keeps its files in its own folder, by the folder's owner and mode
// bits: the same answer for root, which may write everywhere, as for the user.
void TestHelpers::keepsFilesInOwnFolder_data() {
    QTest::addColumn<QString>("path");  // empty: a temporary folder of this user
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("anotherOwner");  // asked for an account that does not own it
    QTest::addColumn<bool>("own");
    // The mode is applied to a temporary folder of this user. For that user only the owner's write
    // bit matters, as the 0557 row shows.
    QTest::newRow("a build's folder") << QString() << 0755 << false << true;
    QTest::newRow("owner alone may write") << QString() << 0700 << false << true;
    QTest::newRow("read-only, as a package leaves it") << QString() << 0555 << false << false;
    QTest::newRow("others' write bit, not the owner's") << QString() << 0557 << false << false;
    QTest::newRow("another's folder, read-only") << QString() << 0755 << true << false;
    // For an account that does not own the folder, the others' write bit decides.
    QTest::newRow("another's folder, everyone writes") << QString() << 0757 << true << true;
    QTest::newRow("missing folder")
        << QStringLiteral("/nonexistent/emailing") << 0 << false << false;
    // /usr/bin counts as not the program's own folder.
    QTest::newRow("under /usr") << QStringLiteral("/usr/bin") << 0 << false << false;
}

void TestHelpers::keepsFilesInOwnFolder() {
    QFETCH(QString, path);
    QFETCH(int, mode);
    QFETCH(bool, anotherOwner);
    QFETCH(bool, own);
    QTemporaryDir dir;
    // The folder's owner is the account that runs the test. Some rows replace it with an account
    // that does not exist.
    QString account = QFileInfo(dir.path()).owner();
    if (path.isEmpty()) {
        path = dir.path();
        QVERIFY(QFile::setPermissions(path, Mode(mode)));
    }
    if (anotherOwner) account = QStringLiteral("emailing-no-such-account");
    const bool got = KeepsFilesInOwnFolder(path, account);
    // Gives the folder back its write bit so that QTemporaryDir can remove it after a read-only
    // row.
    QFile::setPermissions(dir.path(), Mode(0700));
    QCOMPARE(got, own);
}

// The program's own folder while the user may write there, else the user's data folder.
void TestHelpers::dataDirFollowsTheProgramsFolder() {
    QTemporaryDir app;
    QTemporaryDir home;
    const QByteArray before = qgetenv("XDG_DATA_HOME");
    // Points the user's data folder at a temporary directory so that the fallback path is known.
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    SetAppDirForTesting(app.path());
    const QString writable = DataDir();
    // Once the program's folder is read-only, DataDir must switch to XDG_DATA_HOME/emailing/.
    QFile::setPermissions(app.path(), Mode(0555));
    const QString readOnly = DataDir();
    QFile::setPermissions(app.path(), Mode(0700));
    SetAppDirForTesting(QString());
    // Puts the variable back as it was, and unsets it if it was not set before.
    if (before.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", before);
    QCOMPARE(writable, app.path() + '/');
    QCOMPARE(readOnly, home.path() + QStringLiteral("/emailing/"));
}

// The mailer beside the program (a build), else in the package's folder for it.
void TestHelpers::installedMailerBesideOrInLibFolder() {
    QTemporaryDir root;
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("bin")));
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("lib/emailing")));
    const auto makeProgram = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write("#!/bin/sh\n") > 0 &&
               f.setPermissions(Mode(0700));
    };
    SetAppDirForTesting(root.filePath(QStringLiteral("bin")));
    // With no mailer in either place, the result is an empty string.
    const QString none = InstalledMailer();
    QVERIFY(makeProgram(root.filePath(QStringLiteral("lib/emailing/emailing"))));
    const QString inLib = InstalledMailer();
    // A mailer beside the program wins over the one in lib/emailing.
    QVERIFY(makeProgram(root.filePath(QStringLiteral("bin/emailing"))));
    const QString beside = InstalledMailer();
    SetAppDirForTesting(QString());
    QCOMPARE(none, QString());
    QCOMPARE(inLib, root.filePath(QStringLiteral("lib/emailing/emailing")));
    QCOMPARE(beside, root.filePath(QStringLiteral("bin/emailing")));
}

void TestHelpers::runAndWaitMissingProgram() {
    // A missing absolute path, a name not found anywhere and an empty line all return false.
    QVERIFY(!RunAndWait(QStringLiteral("\"/nonexistent/dir/emailing\" /EML=\"a@b.cz\""), true, true));
    QVERIFY(!RunAndWait(QStringLiteral("no-such-program-anywhere"), true, true));
    QVERIFY(!RunAndWait(QString(), true, true));
}

void TestHelpers::runAndWaitWaitsAndPassesArguments() {
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out.txt"));
    // The started program sees its arguments split by the Windows rules and our
    // current directory.
    const QString script = dir.filePath(QStringLiteral("p r.sh"));
    QFile f(script);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The script sleeps first, so the output file exists only if RunAndWait waited. It writes each
    // argument followed by |, then its working directory.
    f.write("#!/bin/sh\nsleep 0.3\nprintf '%s|' \"$@\" > \"$OUT\"\npwd >> \"$OUT\"\n");
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("OUT", out.toLocal8Bit());
    const QString cwd = QDir::currentPath();
    // The started program must inherit this directory, which the script's pwd line then shows.
    QDir::setCurrent(dir.path());
    int ticks = 0;
    const bool started = RunAndWait(QStringLiteral("\"%1\" /EML=\"a b@c.cz\" /TEST").arg(script), true,
                                    true, [&] { ++ticks; });
    QDir::setCurrent(cwd);
    QVERIFY(started);
    QFile result(out);
    QVERIFY2(result.open(QIODevice::ReadOnly), "the program had ended when RunAndWait returned");
    QCOMPARE(QString::fromUtf8(result.readAll()).trimmed(),
             QStringLiteral("/EML=a b@c.cz|/TEST|%1").arg(QDir(dir.path()).canonicalPath()));
    // The callback runs at least once while the program is waited for.
    QVERIFY(ticks > 0);
}

void TestHelpers::runAndWaitWithoutWaitReturnsAtOnce() {
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("done"));
    // Without waiting, RunAndWait returns true while the child is still sleeping. The marker
    // appears only later, within the 5 second limit.
    QVERIFY(RunAndWait(QStringLiteral("/bin/sh -c \"sleep 0.5; touch '%1'\"").arg(marker), true, false));
    QVERIFY(!QFile::exists(marker));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 5000);
}

// The exit code of the program waited for, also while the caller polls; a signal
// gives 128 + its number; a program that could not be started gives -1.
void TestHelpers::runAndWaitExitCode_data() {
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<bool>("polling");
    QTest::addColumn<bool>("started");
    QTest::addColumn<int>("code");
    const QString exit4 = QStringLiteral("/bin/sh -c \"exit 4\"");
    const QString term = QStringLiteral("/bin/sh -c \"kill -TERM $$\"");
    QTest::newRow("0") << QStringLiteral("/bin/sh -c \"exit 0\"") << false << true << 0;
    QTest::newRow("4") << exit4 << false << true << 4;
    QTest::newRow("4, polling") << exit4 << true << true << 4;
    QTest::newRow("SIGTERM") << term << false << true << 128 + 15;
    QTest::newRow("SIGTERM, polling") << term << true << true << 128 + 15;
    QTest::newRow("missing") << QStringLiteral("\"/nonexistent/emailing\"") << true << false
                             << -1;
}

void TestHelpers::runAndWaitExitCode() {
    QFETCH(QString, commandLine);
    QFETCH(bool, polling);
    QFETCH(bool, started);
    QFETCH(int, code);
    // The starting value shows that the exit code is written in every case, including -1 when the
    // program cannot be started.
    int exitCode = 12345;
    // A null function waits without polling, and an empty lambda takes the polling path, so both
    // ways are checked.
    const std::function<void()> poll = polling ? std::function<void()>([] {}) : nullptr;
    QCOMPARE(RunAndWait(commandLine, true, true, poll, &exitCode), started);
    QCOMPARE(exitCode, code);
}

// With details, the program's process id is known while it runs, and the last lines it
// wrote to its standard error (blank ones left out) come back; a program that writes much
// more than a pipe holds is not held up.
void TestHelpers::runAndWaitCatchesStandardError() {
    RunDetails details;
    // Keeps only the last three non-blank lines that the program wrote to standard error.
    details.errorLines = 3;
    qint64 pidWhileRunning = -1;
    int exitCode = -1;
    // 8000 lines are far more than a pipe holds, and RunAndWait must keep reading or the child
    // would stall. The blank echo must be left out of the tail, and the sleep gives the callback
    // time to see the process id.
    const QString script = QStringLiteral(
        "/bin/sh -c \"i=0; while [ $i -lt 8000 ]; do echo ladeni $i >&2; i=$((i+1)); done; "
        "echo >&2; echo 'emailing: chyba A' >&2; echo 'emailing: chyba B' >&2; sleep 0.2; "
        "exit 3\"");
    QVERIFY(RunAndWait(script, true, true, [&] { pidWhileRunning = details.pid; }, &exitCode,
                       &details));
    QCOMPARE(exitCode, 3);
    QVERIFY(pidWhileRunning > 0);
    QCOMPARE(details.errorTail,
             QStringList({"ladeni 7999", "emailing: chyba A", "emailing: chyba B"}));
    // Nothing written: nothing caught.
    QVERIFY(RunAndWait(QStringLiteral("/bin/sh -c \"exit 0\""), true, true, {}, nullptr, &details));
    QVERIFY(details.errorTail.isEmpty());
}

void TestHelpers::askWithButtonsCaptionsAndResults() {
    Responder r;
    // The responder hands out the queued answers in order: first OK, then Cancel.
    r.answers = {ui::mrOk, ui::mrCancel};
    const QStringList captions{QStringLiteral("pokračovat"), QStringLiteral("zpět")};
    QCOMPARE(AskWithButtons("Emailing", "Kontrolní email zkontrolován?", ui::DialogKind::Confirmation,
                            captions, ui::OK | ui::Cancel),
             int(ui::mrOk));
    // The same two buttons given in the other order still produce the queued answer.
    QCOMPARE(AskWithButtons("Emailing", "x", ui::DialogKind::Confirmation, captions,
                            ui::Cancel | ui::OK),
             int(ui::mrCancel));
    // No queued answer: Esc, which is Cancel.
    QCOMPARE(AskWithButtons("Emailing", "x", ui::DialogKind::Confirmation, captions, ui::OK | ui::Cancel),
             int(ui::mrCancel));
    // Every call is recorded, including the one that had no queued answer.
    QCOMPARE(r.messages.size(), 3);
    QCOMPARE(r.messages[0].title, QStringLiteral("Emailing"));
    QCOMPARE(r.messages[0].captions, captions);
    // Captions go to the buttons in their fixed order; missing ones keep the standard text.
    AskWithButtons("t", "m", ui::DialogKind::Warning, {QStringLiteral("jedna")},
                   ui::Retry | ui::Yes | ui::No);
    QCOMPARE(r.messages[3].captions.size(), 3);
    QCOMPARE(r.messages[3].captions[0], QStringLiteral("jedna"));  // Yes comes first
}

void TestHelpers::failureTextTakesInnermostWithFullStop_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    // A full stop is added after a letter. The rows show none added after ")" or "!", or after a
    // final full stop, and none for empty text.
    QTest::newRow("letter: full stop added") << "SQL Error: Table 'hotel.hotel' doesn't exist"
                                             << "SQL Error: Table 'hotel.hotel' doesn't exist.";
    QTest::newRow("already a full stop") << "Konec." << "Konec.";
    QTest::newRow("bracket sorts before the full stop") << "chyba (3)" << "chyba (3)";
    QTest::newRow("exclamation mark") << "Pozor!" << "Pozor!";
    QTest::newRow("empty") << "" << "";
}

void TestHelpers::failureTextTakesInnermostWithFullStop() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(FailureText(Failure(message)), shown);
    // For nested exceptions, the text comes from the innermost one, so "outer" never shows.
    try {
        try {
            throw Failure(message);
        } catch (...) {
            std::throw_with_nested(Failure(QStringLiteral("outer")));
        }
    } catch (const std::exception& e) {
        QCOMPARE(FailureText(e), shown);
    }
}

QTEST_MAIN(TestHelpers)
#include "tst_helpers.moc"
