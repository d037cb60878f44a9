// The mailer's settings file: keys and their order, value formats, the recipient
// condition per mailing type, failures, and every other byte of the file.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "campaignstatements.h"
#include "failure.h"
#include "helpers.h"
#include "hotelfilter.h"
#include "mailerresult.h"
#include "mailingsettings.h"
#include "resultfile.h"
#include "textcodec.h"

namespace {

// Returns an empty array when the file cannot be opened, so a missing file compares equal to empty
// content rather than failing the test here.
QByteArray readBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// Truncate makes each call replace the whole file, so every test starts from exactly the bytes it
// passes. A failed QVERIFY inside this helper returns only from the helper; the calling test still
// runs on, with the failure recorded.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The hotel filter view's thirteen lines for a date and the three ticks.
QStringList hotelFilter(const QString& date, bool rooms, bool apartments, bool cabins) {
    // Each unticked kind becomes the literal false, so the or chain between the brackets stays
    // valid SQL whatever is ticked. The expectations in podminka_data show the lines from the date
    // line to the closing bracket joined with single spaces. The date line ends in "and ", so
    // joining it to "(" gives "and  (" with two spaces.
    return {"select id, jmeno, email, telefon, oznpokoje from emladr",
            "",
            "where",
            "(date(od) >= \"" + date + "\") and ",
            "(",
            rooms ? "(left(oznpokoje, 1) = \"P\")" : "false",
            "or",
            apartments ? "(left(oznpokoje, 1) = \"A\")" : "false",
            "or",
            cabins ? "(left(oznpokoje, 1) <> \"A\" and left(oznpokoje, 1) <> \"P\")" : "false",
            ")",
            "group by email order by jmeno",
            ""};
}

// A settings file as the mailer's installation leaves it: own sections, a comment,
// CR LF line ends, and every key the program uses.
const QByteArray kInstalled =
    "; nastaveni rozesilani\r\n"
    "[Smtp]\r\n"
    "Server=127.0.0.1\r\n"
    "Port=2525\r\n"
    "\r\n"
    "[Email]\r\n"
    "Predmet=Star\xe9\r\n"
    "Picture=C:\\obr\\a.jpg\r\n"
    "Kontrolni=kontrola@hotel.cz\r\n"
    "Proklik=http://stary.cz\r\n"
    "[Data]\r\n"
    "Tabulka=emladr\r\n"
    "Sloupec=email\r\n"
    "Podminka=puvodni podminka\r\n"
    "[Kampan]\r\n"
    "Nazev=Stara\r\n"
    "Vlozeno=2020-01-01 10:00:00\r\n"
    "Typ=emailing_hotel\r\n"
    "[MySql]\r\n"
    "IP=127.0.0.1\r\n";

}  // namespace

// Each slot tests the mailing namespace against real files under one temporary application folder.
// Slots share filter_ and the settings files, so some rows rely on what an earlier slot left
// behind.
class TestMailingSettings : public QObject {
    Q_OBJECT

private slots:
    // The four mailing folders are created up front so that SettingsPath files can be written.
    // emailing_neni is left out on purpose, so it can stand for a folder that does not exist in
    // the failure tests.
    void initTestCase() {
        QVERIFY(tmp_.isValid());
        // The trailing slash matters because the paths checked in location are the app folder
        // followed directly by the type name.
        SetAppDirForTesting(tmp_.path() + '/');
        for (const char* typ :
             {"emailing_hotel", "emailing_wellness", "emailing_ostatni", "emailing_ostatni2"}) {
            QVERIFY(QDir(tmp_.path()).mkpath(typ));
        }
    }
    // Clears the override so no later code resolves paths into a temporary folder that is about to
    // be removed.
    void cleanupTestCase() { SetAppDirForTesting(QString()); }

    // Both paths are the app folder plus the type, with emailing.ini appended for the settings
    // file.
    void location() {
        QCOMPARE(mailing::SettingsPath("emailing_ostatni2"),
                 tmp_.path() + "/emailing_ostatni2/emailing.ini");
        QCOMPARE(mailing::MailingDir("emailing_hotel"), tmp_.path() + "/emailing_hotel");
    }

    // An installed program (its folder read-only) makes its data folder at the start: the
    // four mailing directories for the user alone, each with a first emailing.ini and a
    // link to the installed mailer; a second start keeps what the user changed and links
    // anew a mailer that moved. A program in a folder of its own makes nothing.
    void preparedDataDir() {
        // Two separate temporary folders: one stands for the installed program, the other for the
        // user's data home.
        QTemporaryDir install;
        QTemporaryDir home;
        const QString bin = install.filePath("bin");
        const QString mailer = install.filePath("lib/emailing/emailing");
        QVERIFY(QDir().mkpath(bin) && QDir().mkpath(install.filePath("lib/emailing")));
        writeBytes(mailer, "#!/bin/sh\n");
        // The mailer is a plain script made owner-executable, so the links created later have a
        // real target to point at.
        QVERIFY(QFile::setPermissions(mailer, QFile::ReadOwner | QFile::ExeOwner));
        // Removing write permission from bin is what makes PrepareDataDir treat the program as
        // installed rather than living in a folder of its own.
        QVERIFY(QFile::setPermissions(bin, QFile::ReadOwner | QFile::ExeOwner));
        // The destructor also runs when a QCOMPARE returns early. It restores the app folder,
        // makes bin writable again so QTemporaryDir can delete it, and restores XDG_DATA_HOME.
        // isNull tells a variable that was unset apart from one set to an empty value.
        struct Restore {
            QString appDir, bin;
            QByteArray dataHome = qgetenv("XDG_DATA_HOME");
            ~Restore() {
                SetAppDirForTesting(appDir);
                QFile::setPermissions(bin, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
                if (dataHome.isNull())
                    qunsetenv("XDG_DATA_HOME");
                else
                    qputenv("XDG_DATA_HOME", dataHome);
            }
        } restore{tmp_.path() + '/', bin};
        // Points the data home into the temporary folder; the expected data folder is this path
        // plus /emailing/.
        qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
        SetAppDirForTesting(bin);
        const QString data = home.path() + "/emailing/";

        // An empty string is the success result; any text would be an error message.
        QCOMPARE(mailing::PrepareDataDir(), QString());
        QCOMPARE(mailing::MailingDir("emailing_hotel"), data + "emailing_hotel");
        const QFile::Permissions userOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
        // The mode bits, without what Qt adds for the user running the test.
        const auto mode = [](const QString& path) {
            return QFile::permissions(path) &
                   ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
        };
        QCOMPARE(mode(data), userOnly);
        // Each type is paired with the table its first emailing.ini must name. Hotel and wellness
        // share emladr, while the two ostatni types each have their own table.
        for (const auto& [typ, table] :
             {std::pair{"emailing_hotel", "emladr"}, std::pair{"emailing_wellness", "emladr"},
              std::pair{"emailing_ostatni", "emladr_ost"},
              std::pair{"emailing_ostatni2", "emladr_ost2"}}) {
            QCOMPARE(mode(data + typ), userOnly);
            QCOMPARE(QFileInfo(mailing::MailerPath(typ)).symLinkTarget(), mailer);
            const QByteArray ini = readBytes(mailing::SettingsPath(typ));
            QVERIFY2(
                ini.contains("[Data]\r\nTabulka=" + QByteArray(table) + "\r\nSloupec=email\r\n"),
                ini.constData());
            QVERIFY(ini.contains("[Kampan]\r\nNazev=\r\nVlozeno=\r\nTyp=" + QByteArray(typ)));
            // Only the wellness file starts out with this Podminka; the other three first files
            // must not contain it.
            QCOMPARE(ini.contains("Podminka=email <> \"\""),
                     typ == QLatin1String("emailing_wellness"));
        }

        // A second start: the user's settings stay; a link to a mailer gone is made anew.
        writeBytes(mailing::SettingsPath("emailing_hotel"), kInstalled);
        // Replaces the link with one that points at a path that does not exist. symLinkTarget
        // still reports a dangling target, so the check after the second start can tell that the
        // link was relinked.
        QFile::remove(mailing::MailerPath("emailing_ostatni"));
        QVERIFY(
            QFile::link(install.filePath("old/emailing"), mailing::MailerPath("emailing_ostatni")));
        // The second start must relink the moved mailer and leave the emailing_hotel settings
        // untouched; the user's file is compared byte for byte below.
        QCOMPARE(mailing::PrepareDataDir(), QString());
        QCOMPARE(readBytes(mailing::SettingsPath("emailing_hotel")), kInstalled);
        QCOMPARE(QFileInfo(mailing::MailerPath("emailing_ostatni")).symLinkTarget(), mailer);

        // In a folder of its own the program makes nothing.
        QVERIFY(QFile::setPermissions(bin, userOnly));
        QCOMPARE(mailing::PrepareDataDir(), QString());
        QVERIFY(!QFileInfo::exists(bin + "/emailing_hotel"));
        QCOMPARE(mailing::MailingDir("emailing_hotel"), bin + "/emailing_hotel");
    }

    // The mailer of the mailing directory, quoted, with the control address quoted too and
    // the dry run's switch at the end.
    void commandLines_data() {
        QTest::addColumn<QString>("typ");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("hotel") << "emailing_hotel"
                               << "kontrola@hotel.cz"
                               << "";
        // The space in this address is why the control address must be quoted. The suffix brings
        // its own leading space and is appended verbatim after the closing quote.
        QTest::newRow("ostatni2 dry run") << "emailing_ostatni2"
                                          << "a b@c.cz"
                                          << " /TEST";
    }
    void commandLines() {
        QFETCH(QString, typ);
        QFETCH(QString, address);
        QFETCH(QString, suffix);
        const QString mailer = tmp_.path() + '/' + typ + "/emailing";
        QCOMPARE(mailing::MailerPath(typ), mailer);
        // The campaign command is only the quoted mailer path followed by the suffix. The control
        // command inserts /EML="address" between those two parts.
        QCOMPARE(mailing::CampaignCommandLine(typ, suffix), '"' + mailer + '"' + suffix);
        QCOMPARE(mailing::ControlCommandLine(typ, address, suffix),
                 '"' + mailer + "\" /EML=\"" + address + '"' + suffix);
    }

    // The campaign's statements: the total the condition selects, the ones recorded as sent
    // under the label, their deletion; the label escaped, the condition kept in brackets.
    void campaignStatements_data() {
        QTest::addColumn<QString>("tabulka");
        QTest::addColumn<QString>("sloupec");
        QTest::addColumn<QString>("podminka");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("quotedLabel");
        // quotedLabel is the label wrapped in double quotes, with a backslash put before each
        // double quote, backslash and apostrophe, and a line break turned into \n. For example,
        // a'b followed by a newline and c becomes "a\'b\nc".
        QTest::newRow("plain") << "emladr"
                               << "email"
                               << "id > 0"
                               << "Jaro 2024"
                               << "\"Jaro 2024\"";
        // Here the condition contains or, so the brackets that selection adds are what keep it
        // from escaping the and that follows.
        QTest::newRow("quote and backslash") << "emladr_import"
                                             << "distinct email"
                                             << "skupina = 3 or skupina = 4"
                                             << "Léto \"25\" \\ x"
                                             << "\"Léto \\\"25\\\" \\\\ x\"";
        QTest::newRow("line break and apostrophe") << "emladr"
                                                   << "email"
                                                   << "1"
                                                   << "a'b\nc"
                                                   << "\"a\\'b\\nc\"";
    }
    void campaignStatements() {
        QFETCH(QString, tabulka);
        QFETCH(QString, sloupec);
        QFETCH(QString, podminka);
        QFETCH(QString, label);
        QFETCH(QString, quotedLabel);
        // Aggregate in the order table, column, condition, the same fields WriteCampaign returns.
        const mailing::RecipientSource source{tabulka, sloupec, podminka};
        // Shared by the count of sent recipients and the delete statement. The condition is
        // bracketed here, although TotalStatement uses it bare.
        const QString selection = " where (" + podminka +
                                  ") and email in (select email from "
                                  "emladr_odeslano";
        // The label appears only in the second string of each two-part statement, so the first
        // part never depends on it.
        const QString underLabel = "where kampan = " + quotedLabel + ')';
        // The total counts the configured column, so a column of "distinct email" yields
        // count(distinct email).
        QCOMPARE(mailing::TotalStatement(source),
                 QStringList{"select count(" + sloupec + ") as pocet from " + tabulka + " where " +
                             podminka});
        QCOMPARE(mailing::SentCountStatement(source, label),
                 (QStringList{"select count(*) as pocet from " + tabulka + selection, underLabel}));
        // The delete joins the table to the ids of its own sent rows, aliased as odeslane, instead
        // of deleting through a subquery on the same table.
        QCOMPARE(mailing::DeleteSentStatement(source, label),
                 (QStringList{"delete " + tabulka + " from " + tabulka + " join (select id from " +
                                  tabulka + selection,
                              underLabel + ") as odeslane using (id)"}));
    }

    // Kontrolni and Proklik are read back from the file. A removed file, or a type with no folder
    // at all, gives empty fields instead of an error.
    void defaultsFromFileOrEmpty() {
        const QString path = mailing::SettingsPath("emailing_hotel");
        writeBytes(path, kInstalled);
        auto d = mailing::ReadDialogDefaults("emailing_hotel");
        QCOMPARE(d.kontrolni, QString("kontrola@hotel.cz"));
        QCOMPARE(d.proklik, QString("http://stary.cz"));
        QFile::remove(path);
        d = mailing::ReadDialogDefaults("emailing_hotel");
        QVERIFY(d.kontrolni.isEmpty());
        QVERIFY(d.proklik.isEmpty());
        // No mailing directory at all.
        d = mailing::ReadDialogDefaults("emailing_neni");
        QVERIFY(d.kontrolni.isEmpty() && d.proklik.isEmpty());
    }

    // group drives the ostatni types. Group 0 yields only telefon = "A", and a nonzero group N
    // appends and oznpokoje = "N". Wellness keeps whatever Podminka the file already had, whatever
    // the filter holds.
    void podminka_data() {
        QTest::addColumn<QString>("typ");
        QTest::addColumn<QStringList>("filter");
        QTest::addColumn<int>("group");
        QTest::addColumn<QString>("expected");
        // Traced through the join: the date line, "(", the P test, "or", false, "or", false and
        // ")" give the expected string, including the double space after "and".
        QTest::newRow("hotel rooms only")
            << "emailing_hotel" << hotelFilter("2024-05-01", true, false, false) << 0
            << "(date(od) >= \"2024-05-01\") and  ( (left(oznpokoje, 1) = \"P\") or false or "
               "false )";
        QTest::newRow("hotel other date, apartments and cabins")
            << "emailing_hotel" << hotelFilter("2023-12-31", false, true, true) << 3
            << "(date(od) >= \"2023-12-31\") and  ( false or (left(oznpokoje, 1) = \"A\") or "
               "(left(oznpokoje, 1) <> \"A\" and left(oznpokoje, 1) <> \"P\") )";
        // A row with an empty filter list leaves filter_.hotelCondition as an earlier row set it;
        // the ostatni rows do not use it.
        QTest::newRow("ostatni group 0")
            << "emailing_ostatni" << QStringList() << 0 << "telefon = \"A\"";
        QTest::newRow("ostatni group 2")
            << "emailing_ostatni" << QStringList() << 2 << "telefon = \"A\" and oznpokoje = \"2\"";
        QTest::newRow("ostatni2 group 4")
            << "emailing_ostatni2" << QStringList() << 4 << "telefon = \"A\" and oznpokoje = \"4\"";
        QTest::newRow("wellness untouched")
            << "emailing_wellness" << hotelFilter("2024-05-01", true, true, true) << 4
            << "puvodni podminka";
    }
    void podminka() {
        QFETCH(QString, typ);
        QFETCH(QStringList, filter);
        QFETCH(int, group);
        QFETCH(QString, expected);
        // filter_ is a member shared across rows, so only rows that supply filter lines replace
        // the hotel condition.
        if (!filter.isEmpty()) filter_.hotelCondition = HotelFilter::Condition(filter);
        filter_.group = group;
        // groupText is set together with group, because the expected condition text contains the
        // group as digits.
        filter_.groupText = QString::number(group);
        const QString path = mailing::SettingsPath(typ);
        // Each row starts from kInstalled, so the expected Podminka never depends on a previous
        // row's write.
        writeBytes(path, kInstalled);

        // The message settings and the campaign are written in this order, and the Podminka
        // compared is the one WriteCampaign returns after both calls.
        mailing::WriteMessageSettings(typ, {"Předmět", "\"/tmp/a b.jpg\"", "k@h.cz", "http://x"},
                                      filter_);
        QCOMPARE(mailing::WriteCampaign(typ, "Jaro", "2024-01-02 03:04:05").podminka, expected);
    }

    // Values replace the old ones where they stand; everything else stays byte for byte.
    void otherBytesUntouched() {
        const QString path = mailing::SettingsPath("emailing_hotel");
        writeBytes(path, kInstalled);
        filter_.hotelCondition =
            HotelFilter::Condition(hotelFilter("2024-05-01", true, false, false));
        // The subject keeps its surrounding spaces, and the picture path keeps its double quotes;
        // values are written as given, without trimming or unquoting.
        mailing::WriteMessageSettings(
            "emailing_hotel", {" Léto ", "\"C:\\a b\\c.jpg\"", "k@h.cz", "http://y"}, filter_);
        // With an explicit timestamp, Vlozeno is written exactly as passed.
        const auto source =
            mailing::WriteCampaign("emailing_hotel", "  Léto 2024 ", "2024-09-20 14:05:09");
        QCOMPARE(source.tabulka, QString("emladr"));
        QCOMPARE(source.sloupec, QString("email"));

        // The expected file is kInstalled with each value swapped where it stands. The comment
        // line, the empty line, the section order, [MySql] and every CR LF must survive unchanged.
        QByteArray expected = kInstalled;
        expected.replace("Predmet=Star\xe9", "Predmet= L\xe9to ");
        expected.replace("Picture=C:\\obr\\a.jpg", "Picture=\"C:\\a b\\c.jpg\"");
        expected.replace("Kontrolni=kontrola@hotel.cz", "Kontrolni=k@h.cz");
        expected.replace("Proklik=http://stary.cz", "Proklik=http://y");
        expected.replace("Podminka=puvodni podminka",
                         "Podminka=(date(od) >= \"2024-05-01\") and  ( (left(oznpokoje, 1) = "
                         "\"P\") or false or false )");
        expected.replace("Nazev=Stara", "Nazev=  L\xe9to 2024 ");
        expected.replace("Vlozeno=2020-01-01 10:00:00", "Vlozeno=2024-09-20 14:05:09");
        QCOMPARE(readBytes(path), expected);
    }

    // A file without the program's sections gets them added; nothing is lost.
    void missingKeysAdded() {
        const QString path = mailing::SettingsPath("emailing_ostatni");
        // This file has no [Email], no [Kampan] and no Podminka, and Sloupec is id, not email.
        writeBytes(path, "[Smtp]\r\nServer=s\r\n[Data]\r\nTabulka=emladr_ost\r\nSloupec=id\r\n");
        filter_.group = 0;
        filter_.groupText = QStringLiteral("0");
        mailing::WriteMessageSettings("emailing_ostatni", {"a", "b", "c@d.cz", "e"}, filter_);
        // An empty timestamp is allowed here; the vlozeno test shows it is filled with the current
        // time.
        const auto source = mailing::WriteCampaign("emailing_ostatni", "X", "");
        QCOMPARE(source.tabulka, QString("emladr_ost"));
        QCOMPARE(source.sloupec, QString("id"));
        QCOMPARE(source.podminka, QString("telefon = \"A\""));
        const QByteArray bytes = readBytes(path);
        // The existing lines must stay first and in their order; the missing keys are added after
        // them.
        QVERIFY(bytes.startsWith("[Smtp]\r\nServer=s\r\n[Data]\r\nTabulka=emladr_ost\r\n"));
        QVERIFY(bytes.contains("Typ=emailing_ostatni"));
        QVERIFY(bytes.contains("Predmet=a"));
        // The keys of one use come in the order written.
        QVERIFY(bytes.indexOf("Nazev=") < bytes.indexOf("Vlozeno=") &&
                bytes.indexOf("Vlozeno=") < bytes.indexOf("Typ="));
        QVERIFY(bytes.indexOf("Predmet=") < bytes.indexOf("Picture=") &&
                bytes.indexOf("Picture=") < bytes.indexOf("Kontrolni=") &&
                bytes.indexOf("Kontrolni=") < bytes.indexOf("Proklik="));
    }

    void vlozeno() {
        const QString path = mailing::SettingsPath("emailing_wellness");
        writeBytes(path, kInstalled);
        mailing::WriteCampaign("emailing_wellness", "A", "2023-02-03 04:05:06");
        QVERIFY(readBytes(path).contains("\r\nVlozeno=2023-02-03 04:05:06\r\n"));

        // The one-second margins on both sides absorb the time spent in the write.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        mailing::WriteCampaign("emailing_wellness", "A", QString());
        const QDateTime after = QDateTime::currentDateTime().addSecs(1);
        const QRegularExpression re("\r\nVlozeno=(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)\r\n");
        const auto m = re.match(QString::fromLatin1(readBytes(path)));
        QVERIFY(m.hasMatch());
        // Parsing follows the same yyyy-MM-dd HH:mm:ss layout that FormatTimestamp is checked
        // against below.
        const QDateTime written = QDateTime::fromString(m.captured(1), "yyyy-MM-dd HH:mm:ss");
        // The written value has whole seconds, so before is truncated to its second; 14:05:08.700
        // becomes 14:05:08.000, keeping a value written at 14:05:08 in range.
        QVERIFY2(written >= before.addMSecs(-before.time().msec()) && written <= after,
                 qPrintable(m.captured(1)));
        QCOMPARE(mailing::FormatTimestamp(QDateTime(QDate(2024, 9, 20), QTime(14, 5, 9))),
                 QString("2024-09-20 14:05:09"));
    }

    // The file's encoding decides how the subject is stored. With no BOM it is the single-byte
    // Windows-1250 form; with a UTF-8 BOM it is UTF-8, and the BOM stays at the start.
    void encodingKept_data() {
        QTest::addColumn<QByteArray>("bom");
        QTest::addColumn<QByteArray>("subject");  // the subject as the file must hold it
        QTest::newRow("Windows-1250") << QByteArray() << QByteArray("\x9elu\x9dou\xe8k\xfd");
        QTest::newRow("UTF-8 with BOM")
            << QByteArray("\xef\xbb\xbf") << QString("žluťoučký").toUtf8();
    }
    void encodingKept() {
        QFETCH(QByteArray, bom);
        QFETCH(QByteArray, subject);
        const QString path = mailing::SettingsPath("emailing_wellness");
        writeBytes(path, bom + "[Email]\r\nPredmet=x\r\n[Data]\r\nPodminka=y\r\n");
        // filter_ still holds whatever earlier slots left in it; for wellness it has no effect, as
        // the unchanged Podminka=y checked below shows.
        mailing::WriteMessageSettings("emailing_wellness", {"žluťoučký", "p", "k@h.cz", "u"},
                                      filter_);
        const QByteArray bytes = readBytes(path);
        QVERIFY(bytes.startsWith(bom + "[Email]\r\nPredmet=" + subject + "\r\n"));
        QVERIFY(bytes.contains("[Data]\r\nPodminka=y\r\n"));
    }

    void writeFailures() {
        const QString path = mailing::SettingsPath("emailing_hotel");
        writeBytes(path, kInstalled);
        // With only read permission the write must fail: WriteMessageSettings throws WriteError
        // naming the path, and the file must keep its old bytes.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup));
        try {
            mailing::WriteMessageSettings("emailing_hotel", {"a", "b", "c@d.cz", "e"}, filter_);
            QFAIL("no failure");
        } catch (const WriteError& e) {
            QCOMPARE(e.message(), "Unable to write to " + path);
        }
        // Write permission is given back so that later slots can rewrite this file.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
        QCOMPARE(readBytes(path), kInstalled);

        const QString missing = mailing::SettingsPath("emailing_neni");
        try {
            // For a type with no folder, WriteCampaign throws, and the folder check below shows
            // that it does not create the folder either.
            mailing::WriteCampaign("emailing_neni", "A", QString());
            QFAIL("no failure");
        } catch (const WriteError& e) {
            QCOMPARE(e.message(), "Unable to write to " + missing);
        }
        QVERIFY(!QDir(tmp_.path() + "/emailing_neni").exists());
    }

    // The mailer's result file as it writes it (Windows-1250, CR LF, every key of
    // [Vysledek]); a missing file or key.
    void mailerResult() {
        // The result file and the stop file both live in the mailing folder of the type.
        QCOMPARE(mailing::ResultPath("emailing_ostatni"),
                 tmp_.path() + "/emailing_ostatni/vysledek.ini");
        QCOMPARE(mailing::StopPath("emailing_ostatni"),
                 tmp_.path() + "/emailing_ostatni/emailing.stop");
        const QString path = mailing::ResultPath("emailing_ostatni");
        QFile::remove(path);
        // hasFile is false when the mailer has left no result file.
        QVERIFY(!mailing::ReadResult("emailing_ostatni").hasFile);

        // cp1250::encode turns the text into the bytes the mailer writes, so the accented message
        // must be decoded back exactly.
        writeBytes(path, cp1250::encode("[Vysledek]\r\nKod=3\r\nBeh=kampan\r\nCelkem=120\r\n"
                                        "Odeslano=57\r\nOdmitnuto=2\r\nNeplatne=1\r\n"
                                        "Nejiste=1\r\nPotlaceno=0\r\nNeodeslano=59\r\n"
                                        "NejisteAdresy=jan.novak@seznam.cz\r\n"
                                        "Zprava=Server SMTP localhost:2525 není dostupný: "
                                        "Connection refused\r\n"));
        mailing::MailerResult r = mailing::ReadResult("emailing_ostatni");
        QVERIFY(r.hasFile);
        QCOMPARE(r.file.beh, QString("kampan"));
        QCOMPARE(
            QList<qlonglong>({r.file.celkem, r.file.odeslano, r.file.odmitnuto, r.file.neplatne,
                              r.file.nejiste, r.file.potlaceno, r.file.neodeslano}),
            QList<qlonglong>({120, 57, 2, 1, 1, 0, 59}));
        QCOMPARE(r.file.nejisteAdresy, QString("jan.novak@seznam.cz"));
        QCOMPARE(r.file.zprava,
                 QString("Server SMTP localhost:2525 není dostupný: Connection refused"));

        // A file with only Kod still counts as present; every missing count reads as 0 and every
        // missing text as empty.
        writeBytes(path, "[Vysledek]\r\nKod=0\r\n");
        r = mailing::ReadResult("emailing_ostatni");
        QVERIFY(r.hasFile);
        QCOMPARE(r.file.odeslano, 0);
        QVERIFY(r.file.zprava.isEmpty());
    }

    // The result file as both programs write it: every key of [Vysledek] in one order,
    // Windows-1250, CR LF, each value one line; read back as written.
    void resultFileWritten() {
        const QString path = mailing::ResultPath("emailing_ostatni");
        QFile::remove(path);
        contract::ResultFile written;
        // kExitInterrupted is written as Kod=4, as the expected bytes below show.
        written.kod = contract::kExitInterrupted;
        written.beh = contract::result::campaign;
        written.celkem = 120;
        written.odeslano = 57;
        written.odmitnuto = 2;
        written.neplatne = 1;
        written.nejiste = 2;
        written.potlaceno = 3;
        written.vraceno = 4;
        written.neodeslano = 55;
        written.nejisteAdresy = "jan.novak@seznam.cz, eva@hotel.cz";
        // The message holds a tab and a CR LF. In the file each value is one line: the tab becomes
        // one space and CR LF becomes two spaces, giving "55.  Kampaň".
        written.zprava = "Odesílání zastavil uživatel;\tneodesláno 55.\r\nKampaň lze dokončit.";
        // Pricina holds the cause's key string; for stopped that key is zastaveno.
        written.pricina = contract::causeKey(contract::Cause::stopped);
        written.write(path);
        // Every key is written in a fixed order, even unset ones such as Prevzato, which comes out
        // as an empty value.
        QCOMPARE(readBytes(path),
                 cp1250::encode("[Vysledek]\r\nKod=4\r\nBeh=kampan\r\nCelkem=120\r\n"
                                "Odeslano=57\r\nOdmitnuto=2\r\nNeplatne=1\r\nNejiste=2\r\n"
                                "Potlaceno=3\r\nVraceno=4\r\nNeodeslano=55\r\n"
                                "NejisteAdresy=jan.novak@seznam.cz, eva@hotel.cz\r\n"
                                "Zprava=Odesílání zastavil uživatel; neodesláno 55.  Kampaň lze "
                                "dokončit.\r\nPricina=zastaveno\r\nPrevzato=\r\n"));
        const std::optional<contract::ResultFile> read = contract::ResultFile::read(path);
        QVERIFY(read);
        QCOMPARE(read->kod, written.kod);
        QCOMPARE(read->beh, written.beh);
        QCOMPARE(
            QList<qlonglong>({read->celkem, read->odeslano, read->odmitnuto, read->neplatne,
                              read->nejiste, read->potlaceno, read->vraceno, read->neodeslano}),
            QList<qlonglong>({120, 57, 2, 1, 2, 3, 4, 55}));
        QCOMPARE(read->nejisteAdresy, written.nejisteAdresy);
        // Reading back gives the flattened one-line text, not the original with the tab and line
        // break.
        QCOMPARE(read->zprava,
                 QString("Odesílání zastavil uživatel; neodesláno 55.  Kampaň lze dokončit."));
        QVERIFY(read->cause() == contract::Cause::stopped);
        QFile::remove(path);
        // read returns an empty optional when the file is gone.
        QVERIFY(!contract::ResultFile::read(path));
    }

    // Every cause the mailer can name: its Pricina comes back from the result file as the
    // same cause, and the dialog has a Czech text of its own for it (for a stop, with and
    // without the user's "zastavit").
    void everyCause() {
        const QString path = mailing::ResultPath("emailing_ostatni");
        QHash<QString, contract::Cause> texts;
        // Each cause in contract::causes must survive being written by ResultFile and read back
        // through ReadResult as the same cause.
        for (const contract::CauseName& c : contract::causes) {
            const QString key = contract::causeKey(c.cause);
            QVERIFY2(!key.isEmpty(), qPrintable(c.key.toString()));
            contract::ResultFile written;
            written.pricina = key;
            written.write(path);
            const mailing::MailerResult r = mailing::ReadResult("emailing_ostatni");
            QVERIFY(r.hasFile);
            QCOMPARE(r.file.pricina, key);
            QVERIFY2(r.file.cause() == c.cause, qPrintable(key));
            // Both values of stopRequested must give a non-empty text. Only stopped's
            // stop-requested text joins the uniqueness check, so other causes may reuse their text
            // for it.
            for (bool stopRequested : {false, true}) {
                const QString text = mailing::CauseText(c.cause, "emailing_ostatni", stopRequested);
                QVERIFY2(!text.isEmpty(), qPrintable(key));
                if (stopRequested && c.cause != contract::Cause::stopped) continue;
                // The hash holds the texts collected so far across all causes, so a text that two
                // causes share fails here.
                QVERIFY2(!texts.contains(text), qPrintable(key + " has the text of another cause"));
                texts.insert(text, c.cause);
            }
        }
        QFile::remove(path);
        // A cause this build does not know (a newer mailer's) is none.
        QVERIFY(!contract::causeFromKey(u"nova_pricina"));
        QVERIFY(!contract::causeFromKey(u""));
    }

private:
    // The temporary folder lives for the whole run; it is removed when the test object is
    // destroyed, after cleanupTestCase has cleared the override.
    QTemporaryDir tmp_;
    // Shared by several slots, so their order matters: podminka sets group and the hotel
    // condition, otherBytesUntouched replaces the condition, and missingKeysAdded resets the group
    // to 0.
    mailing::ListFilter filter_;
};

// TestMailingSettings has Q_OBJECT and is declared in this .cpp, so the moc output included below
// is needed for its slots to be found.
QTEST_MAIN(TestMailingSettings)
#include "tst_mailingsettings.moc"
