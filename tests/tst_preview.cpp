// The preview of the e-mail comes from the real mailer (emailing /NAHLED=…) run on a copy
// of the mailing directory's settings with what the user typed: the guest's name as the
// guest reads it, the same text parts as a real message, the warnings, and the real
// settings file left as it was.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "mailercontract.h"
#include "previewmessage.h"
#include "previewwindow.h"
#include "profile.h"
#include "testdb.h"
#include "worklock.h"

using namespace mailing;

namespace {

// HTML template with CRLF line ends and the placeholders {jmeno}, {proklik}, {obrazek} and
// {odhlaseni}; initTestCase writes it as sablona.html, the file the HtmlSablona setting names.
// Because {proklik} sits inside href, the Proklik setting's "&" must come out as "&amp;" there.
const QByteArray kHtml =
    QStringLiteral(
        "<!DOCTYPE html>\r\n<html><head><meta charset=\"utf-8\"></head><body>\r\n"
        "<p>Dobrý den, {jmeno},</p>\r\n<p>nabízíme pobyty. "
        "<a href=\"{proklik}\">Nabídka</a></p>\r\n<p>{obrazek}</p>\r\n"
        "<p>Odhlášení: {odhlaseni}</p>\r\n</body></html>\r\n")
        .toUtf8();
// Plain-text twin of kHtml. nameAsTheGuestReadsIt expects the message text's first line to end in
// a bare "\n", so the CRLF written here must not survive into the parsed text.
const QByteArray kText = QStringLiteral(
                             "Dobrý den, {jmeno},\r\n\r\nnabízíme pobyty: {proklik}\r\n\r\n"
                             "{obrazek}\r\n\r\nOdhlášení: {odhlaseni}\r\n")
                             .toUtf8();

// The parts of a message that differ between two messages of one run: dates,
// boundaries, Message-ID and Content-ID.
QString Comparable(QString text) {
    // Only the hex run after "obrazek." is masked. For example, "obrazek.3fa9c1@" and
    // "obrazek.07bd@" both become "obrazek.X@", so the Content-IDs of a preview and a real message
    // compare equal.
    text.replace(QRegularExpression("obrazek\\.[0-9a-f]+@"), "obrazek.X@");
    return text;
}

}  // namespace

// Every slot shares the one mailing folder that initTestCase builds. warnings changes
// Smtp/Odhlaseni and puts it back, and the greetings test sets Email/Osloveni and empties it at
// its end, so the other tests read the settings initTestCase wrote.
class TestPreview : public QObject {
    Q_OBJECT

private:
    // Lives as long as the test object, so the folder, the mailer link and the program's settings
    // one level up remain until the whole run ends.
    QTemporaryDir tmp_;
    // Set only in initTestCase, so every helper below depends on that slot having run first.
    QString dir_;

    // Writes one key of the folder's emailing.ini. The file is shared by all slots, so a test that
    // changes a key must restore it itself.
    void set(const QString& section, const QString& key, const QString& value) {
        profile::writeString(dir_ + "/emailing.ini", section, key, value);
    }
    // WriteOnly truncates any existing file. A failed open is recorded, but QVERIFY returns only
    // from this helper, not from the calling slot.
    void write(const QString& name, const QByteArray& bytes) {
        QFile f(dir_ + "/" + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Returns the raw bytes, or empty when the file can't be opened. Tests compare a copy taken
    // before a preview with one taken after, to prove the preview left the settings file
    // untouched.
    QByteArray settingsBytes() const {
        QFile f(dir_ + "/emailing.ini");
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Fills only the folder, the address and the name. Every other PreviewInput field keeps its
    // default, so the folder's settings and templates supply the rest.
    PreviewResult preview(const QString& address, const QString& name) {
        PreviewInput in;
        in.mailingDir = dir_;
        in.address = address;
        in.name = name;
        return MakePreview(in);
    }

private slots:
    // Builds a mailing folder the mailer can run in: the executable is linked in as "emailing",
    // the demo picture is copied in, and the settings and both templates are written.
    void initTestCase() {
        dir_ = tmp_.path() + "/emailing_hotel";
        QVERIFY(QDir().mkpath(dir_));
        // sameAsARealMessage starts the mailer through this link as dir_/emailing, with dir_ as
        // its working directory.
        QVERIFY(QFile::link(MAILER_PATH, dir_ + "/emailing"));
        // The copy gets a non-ASCII file name, and the Picture setting below quotes it, so
        // previews exercise such a name end to end.
        QVERIFY(QFile::copy(EMAILING_DEMO_PICTURE, dir_ + "/pozvánka.jpg"));
        set("Email", "Predmet", "Letní pobyty 2027");
        set("Email", "Picture", "\"pozvánka.jpg\"");
        set("Email", "Kontrolni", "kontrola@resort.cz");
        set("Email", "Proklik", "https://resort.cz/leto?a=1&b=2");
        set("Email", "TextSablona", "sablona.txt");
        set("Email", "HtmlSablona", "sablona.html");
        set("Data", "Tabulka", "emladr");
        set("Kampan", "Typ", "emailing_hotel");
        set("Smtp", "Odesilatel", "info@resort.cz");
        set("Smtp", "JmenoOdesilatele", "Resort Šumava");
        set("Smtp", "Odhlaseni", "mailto:odhlaseni@resort.cz");
        // Written after the settings that name them; both files are replaced on every run of the
        // suite.
        write("sablona.html", kHtml);
        write("sablona.txt", kText);
        // The mailers take the database from the program's settings one folder up (the
        // control run checks the suppression list there).
        for (const auto& [key, env] :
             {std::pair{"IP", "EMAILING_TEST_DB_HOST"}, std::pair{"Port", "EMAILING_TEST_DB_PORT"},
              std::pair{"User", "EMAILING_TEST_DB_USER"},
              std::pair{"Password", "EMAILING_TEST_DB_PASSWORD"}})
            profile::writeString(tmp_.path() + "/hotelemailing.INI", "MySql", key,
                                 qEnvironmentVariable(env));
    }

    // The guest's name is the guest's text: shown literally, escaped in the HTML; without a
    // name the greeting has no stray comma.
    void nameAsTheGuestReadsIt_data() {
        // The typed name, then the expected first line of the text part, then a fragment the HTML
        // part must contain.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("greeting");
        QTest::addColumn<QString>("htmlGreeting");
        // The text keeps each character as typed, while the HTML must show < > & " ' as the
        // entities &lt; &gt; &amp; &quot; &#39;.
        QTest::newRow("markup and quotes") << "<b>&\"'"
                                           << "Dobrý den, <b>&\"',"
                                           << "Dobrý den, &lt;b&gt;&amp;&quot;&#39;,";
        QTest::newRow("Czech") << "Jiří Šťastný"
                               << "Dobrý den, Jiří Šťastný,"
                               << "Dobrý den, Jiří Šťastný,";
        // Both parts must end the greeting with the comma straight after "den". The "</p>" proves
        // nothing else follows in the HTML paragraph.
        QTest::newRow("no name") << ""
                                 << "Dobrý den,"
                                 << "Dobrý den,</p>";
    }
    void nameAsTheGuestReadsIt() {
        QFETCH(QString, name);
        QFETCH(QString, greeting);
        QFETCH(QString, htmlGreeting);
        // Snapshot for the closing comparison that shows the preview wrote nothing into the
        // settings.
        const QByteArray before = settingsBytes();
        const PreviewResult r = preview("host@example.com", name);
        QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
        // Appending "\n" makes the greeting the whole first line, so the text can't carry a
        // leftover such as ", ," after it.
        QVERIFY2(r.message.text.startsWith(greeting + "\n"), qPrintable(r.message.text));
        QVERIFY2(r.message.html.contains(htmlGreeting), qPrintable(r.message.html));
        // The To header comes from the address argument, not from any setting.
        QCOMPARE(r.message.header("To"), QString("host@example.com"));
        QCOMPARE(r.message.header("Subject"), QString("Letní pobyty 2027"));
        // The sender's display name (JmenoOdesilatele) and address (Odesilatel) are joined in the
        // usual "Name <address>" form.
        QCOMPARE(r.message.header("From"), QString("Resort Šumava <info@resort.cz>"));
        // The picture is in the message, by the Content-ID the HTML names.
        QCOMPARE(r.message.images.size(), 1);
        // images is keyed by Content-ID, and the HTML must reference that same key through a
        // "cid:" URL.
        QVERIFY(r.message.html.contains("cid:" + r.message.images.firstKey()));
        QFile picture(EMAILING_DEMO_PICTURE);
        QVERIFY(picture.open(QIODevice::ReadOnly));
        // The embedded bytes must equal the source file exactly, so no re-encoding of the picture
        // is allowed.
        QCOMPARE(r.message.images.first(), picture.readAll());
        // The footer and the click-through address, escaped in the HTML.
        QVERIFY(r.message.text.contains("Odhlášení: napište na adresu odhlaseni@resort.cz"));
        // The Proklik setting holds "a=1&b=2"; inside the attribute the ampersand must appear as
        // "&amp;".
        QVERIFY(r.message.html.contains("href=\"https://resort.cz/leto?a=1&amp;b=2\""));
        QCOMPARE(settingsBytes(), before);
        // The preview must leave no nahled.eml behind in the mailing folder.
        QVERIFY(!QFile::exists(dir_ + "/nahled.eml"));
    }

    // What the user typed and has not saved: the dialog's subject and click-through
    // address, the editor's text; the settings file stays as it was.
    void typedValuesWithoutSaving() {
        const QByteArray before = settingsBytes();
        PreviewInput in;
        in.mailingDir = dir_;
        in.address = "host@example.com";
        // Overrides the Predmet setting for this preview only.
        in.subject = "Podzim se slevou";
        in.clickUrl = "https://resort.cz/podzim";
        // A full path here, unlike the folder-relative name in the settings.
        in.picture = dir_ + "/pozvánka.jpg";
        // The templates are passed as bytes, standing in for the editor's unsaved text instead of
        // the files on disk.
        in.htmlTemplate = QString("<p>Jen nový text {proklik}</p>").toUtf8();
        in.textTemplate = QString("Jen nový text {proklik}\r\n").toUtf8();
        const PreviewResult r = MakePreview(in);
        QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
        QCOMPARE(r.message.header("Subject"), QString("Podzim se slevou"));
        QVERIFY(r.message.text.startsWith("Jen nový text https://resort.cz/podzim\n"));
        // startsWith means nothing may be placed in front of the typed HTML template.
        QVERIFY(r.message.html.startsWith("<p>Jen nový text https://resort.cz/podzim</p>"));
        // None of the typed values may reach emailing.ini.
        QCOMPARE(settingsBytes(), before);
    }

    // The preview for the control address and the control run's real message (a dry run
    // writes it as the server would get it) have the same text parts.
    void sameAsARealMessage() {
        // No name is given, so the greeting takes the same form as in the control run's message.
        const PreviewResult p = preview("kontrola@resort.cz", QString());
        QVERIFY2(p.error.isEmpty(), qPrintable(p.error));
        QProcess mailer;
        mailer.setWorkingDirectory(dir_);
        // /EML= names the control address, and /TEST makes the dry run that writes messages into
        // files instead of sending them.
        mailer.start(dir_ + "/emailing", {"/EML=kontrola@resort.cz", "/TEST"});
        QVERIFY(mailer.waitForFinished(30000));
        // On failure, the mailer's stderr becomes the test's failure message.
        QVERIFY2(mailer.exitCode() == 0, mailer.readAllStandardError().constData());
        // The control run's first (and only) message, written under the test subfolder as number
        // 00001 with the address in its name.
        QFile sent(dir_ + "/test/00001-kontrola@resort.cz.eml");
        QVERIFY(sent.open(QIODevice::ReadOnly));
        // Returns an empty optional when the bytes do not parse as a MIME message.
        const std::optional<MimeMessage> real = ParseMimeMessage(sent.readAll());
        QVERIFY(real);
        // Both texts pass through Comparable, so the per-run Content-ID can't make them differ.
        QCOMPARE(Comparable(p.message.text), Comparable(real->text));
        QCOMPARE(Comparable(p.message.html), Comparable(real->html));
        for (const char* header :
             {"From", "To", "Subject", "Reply-To", "List-Unsubscribe", "List-Id"})
            QCOMPARE(p.message.header(header), real->header(header));
    }

    void mailerFaultIsTold() {
        PreviewInput in;
        in.mailingDir = dir_;
        in.address = "host@example.com";
        // A relative name that is not in the folder, so the mailer itself must fail.
        in.picture = "chybi.jpg";
        const PreviewResult r = MakePreview(in);
        // The error must carry the fixed prefix and still name the file that could not be found.
        QVERIFY2(r.error.startsWith("Náhled nevznikl: ") && r.error.contains("chybi.jpg"),
                 qPrintable(r.error));
    }

    // The file name of an attachment as mail programs write it: RFC 2231 in one piece or
    // continued, with another character set, quoted, or as encoded words in quotes.
    void attachmentNames_data() {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QString>("parameter");
        QTest::addColumn<QString>("name");
        // The expected name holds an en dash and accented letters, so decoding must go through
        // UTF-8, not Latin-1.
        const QString cenik = "Ceník – léto 2027.pdf";
        QTest::newRow("RFC 2231")
            << QByteArray(
                   "attachment; filename*=UTF-8''Cen%C3%ADk%20%E2%80%93%20l%C3%A9to%202027.pdf")
            << "filename" << cenik;
        // Pieces *0* and *1* are percent-encoded, and *2 is a plain quoted string whose leading
        // space must be kept. The doubled spaces after the semicolons must be skipped.
        QTest::newRow("RFC 2231 continued, last piece plain")
            << QByteArray(
                   "attachment;  filename*0*=UTF-8''Cen%C3%ADk%20;  "
                   "filename*1*=%E2%80%93%20l%C3%A9to; filename*2=\" 2027.pdf\"")
            << "filename" << cenik;
        // Pieces are joined by their number, not their position. Piece 0, which comes last,
        // carries charset utf-8 and language cs, so the result is "l" + "éto.pdf".
        QTest::newRow("pieces out of order")
            << QByteArray("attachment; filename*1*=%C3%A9to.pdf; filename*0*=utf-8'cs'l")
            << "filename"
            << "léto.pdf";
        // The charset named in the parameter decides the decoding: %ED under ISO-8859-2 gives "í".
        QTest::newRow("ISO-8859-2")
            << QByteArray("attachment; filename*=iso-8859-2''Cen%EDk.pdf") << "filename"
            << "Ceník.pdf";
        QTest::newRow("quoted") << QByteArray("attachment; filename=\"cenik 2027.pdf\"")
                                << "filename"
                                << "cenik 2027.pdf";
        // An encoded word inside a quoted value is decoded too.
        QTest::newRow("encoded words in quotes")
            << QByteArray("attachment; filename=\"=?UTF-8?B?Q2Vuw61rLnBkZg==?=\"") << "filename"
            << "Ceník.pdf";
        // Asking for "name" must not match the end of "filename".
        QTest::newRow("name is not filename")
            << QByteArray("application/pdf; filename=\"a.pdf\"") << "name" << QString();
        // A tab before the parameter name counts as whitespace.
        QTest::newRow("name") << QByteArray("application/pdf;\t name=\"a.pdf\"") << "name"
                              << "a.pdf";
        // A header with no parameters gives an empty string.
        QTest::newRow("none") << QByteArray("inline") << "filename" << QString();
    }
    void attachmentNames() {
        QFETCH(QByteArray, header);
        QFETCH(QString, parameter);
        QFETCH(QString, name);
        QCOMPARE(mailing::HeaderParameter(header, parameter), name);
    }

    void warnings_data() {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("unsubscribe");
        // Only each warning's opening words are checked, since the rest carries details.
        QTest::addColumn<QString>("html");          // "-": no template
        QTest::addColumn<QStringList>("expected");  // the start of each warning
        // Holds {obrazek} but no {proklik}. The rows below expect the link warning only where a
        // template has neither of the two.
        const QString good = "<p>Dobrý den, {jmeno}. {obrazek} {odhlaseni}</p>";
        const QString picture = "Text neobsahuje pole {obrazek}";
        const QString link = "Adresa prokliku https://resort.cz/leto?a=1&b=2 se v e-mailu nikde";
        QTest::newRow("all well") << "Léto"
                                  << "mailto:o@resort.cz" << good << QStringList();
        // 79 characters warns and 78 does not, so the limit is 78.
        QTest::newRow("79 characters") << QString(79, 'a') << "mailto:o@resort.cz" << good
                                       << QStringList{"Předmět má 79 znaků"};
        QTest::newRow("78 characters")
            << QString(78, 'a') << "mailto:o@resort.cz" << good << QStringList();
        // "-" leaves both templates empty, so the message holds nothing but the picture.
        QTest::newRow("no template: the picture alone")
            << "Léto"
            << "mailto:o@resort.cz"
            << "-" << QStringList{"E-mail nemá kromě obrázku žádný text"};
        // &nbsp; and <br> count as no text at all.
        QTest::newRow("only the picture and markup")
            << "Léto"
            << "mailto:o@resort.cz"
            << "<p>{obrazek}&nbsp;<br></p>" << QStringList{"E-mail nemá kromě obrázku žádný text"};
        // An empty Smtp/Odhlaseni triggers the missing-unsubscribe warning.
        QTest::newRow("no unsubscribe address")
            << "Léto"
            << "" << good << QStringList{"Zpráva nemá adresu pro odhlášení"};
        QTest::newRow("no unsubscribe field")
            << "Léto"
            << "mailto:o@resort.cz"
            << "<p>Dobrý den, {jmeno}. {obrazek}</p>" << QStringList{"Text neobsahuje pole {odhlaseni}"};
        // Fields of the dialog that the text leaves without effect.
        QTest::newRow("no picture field, the link in the text")
            << "Léto"
            << "mailto:o@resort.cz"
            << "<p>Dobrý den, {odhlaseni} <a href=\"{proklik}\">nabídka</a></p>"
            << QStringList{picture};
        // Both warnings, compared by index, so they must come in this order: picture first, then
        // link.
        QTest::newRow("neither picture nor link")
            << "Léto"
            << "mailto:o@resort.cz"
            << "<p>Dobrý den, {odhlaseni}</p>" << QStringList{picture, link};
    }
    void warnings() {
        QFETCH(QString, subject);
        QFETCH(QString, unsubscribe);
        QFETCH(QString, html);
        QFETCH(QStringList, expected);
        set("Smtp", "Odhlaseni", unsubscribe);
        PreviewInput in;
        in.mailingDir = dir_;
        in.address = "host@example.com";
        in.subject = subject;
        // With a template, the text part is a fixed one-line "Text", so only the HTML decides the
        // warnings.
        if (html != "-") {
            in.htmlTemplate = html.toUtf8();
            in.textTemplate = QByteArray("Text\r\n");
        } else {
            in.htmlTemplate = QByteArray();
            in.textTemplate = QByteArray();
        }
        // The setting is put back right after the preview and before any check, so a failing check
        // can't leave the changed address for the following rows.
        const PreviewResult r = MakePreview(in);
        set("Smtp", "Odhlaseni", "mailto:odhlaseni@resort.cz");
        QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
        // Passes no HTML when there is no template, and the Proklik value for the warning to look
        // for.
        const QStringList found =
            PreviewWarnings(r.message, html == "-" ? std::nullopt : std::optional<QString>(html),
                            "https://resort.cz/leto?a=1&b=2");
        // The count must match exactly, so any extra warning fails the row.
        QCOMPARE(found.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i)
            QVERIFY2(found[i].startsWith(expected[i]), qPrintable(found[i]));
    }

    // The window lists the rows whose greeting the name does not tell for sure, or only
    // guessed, with the greeting the message will use and why; a greeting corrected there
    // is kept for the address and the preview of that row greets with it.
    void unsureGreetingsAreListedAndCorrected() {
        // Starts from a fresh database. Of the six guests, the last has an empty name.
        testdb::recreateDatabase();
        testdb::exec("create table hoste (email varchar(255), jmeno varchar(255))");
        testdb::exec(
            "insert into hoste values ('a@example.com', 'Jan Novák'), "
            "('b@example.com', 'Nikola Krejčí'), ('c@example.com', 'Drahoslav Holub'), "
            "('d@example.com', 'John Smith'), ('e@example.com', 'Alena Konečná'), "
            "('f@example.com', '')");
        PreviewWindow w(testdb::admin());
        PreviewWindow::Source source;
        source.input.mailingDir = dir_;
        // The rows to preview and check come from the hoste table created above.
        source.rows.tabulka = "hoste";
        // Maps each address (column 0) to columns 1–3 of the table: the name, the greeting used
        // and the reason.
        const auto listed = [&w] {
            QMap<QString, QStringList> rows;
            for (int i = 0; i < w.greetingsTable->rowCount(); ++i)
                rows[w.greetingsTable->item(i, 0)->text()] = QStringList{
                    w.greetingsTable->item(i, 1)->text(), w.greetingsTable->item(i, 2)->text(),
                    w.greetingsTable->item(i, 3)->text()};
            return rows;
        };
        // The tab's index, used for reading its title.
        const int tab = w.tabs->indexOf(w.greetingsPage);

        // The list is read when its tab is opened, not with every preview.
        const auto openTab = [&] {
            // Switching to tab 0 first makes the next setCurrentWidget a real change, which is
            // what reads the list.
            w.tabs->setCurrentIndex(0);
            w.tabs->setCurrentWidget(w.greetingsPage);
        };

        // The templates of the folder greet by {jmeno}: nothing to check.
        w.showPreview(source);
        openTab();
        // The folder's templates use no {osloveni}, so nothing is listed.
        QCOMPARE(w.greetingsTable->rowCount(), 0);
        QVERIFY2(w.greetingsNote->text().contains("nepoužívají"),
                 qPrintable(w.greetingsNote->text()));
        // The title shows no count while nothing is listed.
        QCOMPARE(w.tabs->tabText(tab), QString("Nejistá oslovení"));

        // The editor's unsaved text uses {osloveni}.
        source.input.textTemplate = QString("{osloveni},\nnabízíme pobyty.\n").toUtf8();
        set("Email", "Osloveni", "Milí hosté");
        // Leaving the tab before showPreview shows that a new preview alone does not read the
        // list.
        w.tabs->setCurrentIndex(0);
        w.showPreview(source);
        QCOMPARE(w.tabs->tabText(tab), QString("Nejistá oslovení"));
        QCOMPARE(w.greetingsTable->rowCount(), 0);
        openTab();
        // The count in the title is the number of rows listed.
        QCOMPARE(w.tabs->tabText(tab), QString("Nejistá oslovení (4)"));
        // Jan Novák and Alena Konečná are missing because their names decide the greeting. Rows
        // whose gender can't be told get the Email/Osloveni value "Milí hosté".
        QCOMPARE(
            listed(),
            (QMap<QString, QStringList>{
                {"b@example.com",
                 {"Nikola Krejčí", "Milí hosté", "křestní jméno mužů i žen, pohlaví nelze určit"}},
                {"c@example.com",
                 {"Drahoslav Holub", "Vážený pane Holube",
                  "neznámé křestní jméno, pohlaví odhadnuto z jeho koncovky"}},
                {"d@example.com",
                 {"John Smith", "Milí hosté", "neznámé křestní jméno, pohlaví nelze určit"}},
                {"f@example.com", {"(bez jména)", "Milí hosté", "bez jména"}}}));
        // Nothing has been edited yet, so there is nothing to save.
        QVERIFY(!w.saveGreetingsButton->isEnabled());

        // A greeting typed into its cell and saved.
        testdb::exec("drop table if exists " + contract::greeting::table);
        // The window must be shown and active for the mouse and key events to reach the table.
        w.show();
        w.tabs->setCurrentWidget(w.greetingsPage);
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTableWidgetItem* smith = w.greetingsTable->findItems("d@example.com", Qt::MatchExactly)[0];
        // Column 2 holds the greeting, the only cell edited here.
        QTableWidgetItem* cell = w.greetingsTable->item(smith->row(), 2);
        w.greetingsTable->scrollToItem(cell);
        QTest::mouseClick(w.greetingsTable->viewport(), Qt::LeftButton, {},
                          w.greetingsTable->visualItemRect(cell).center());
        // F2 opens the cell's editor, which then takes the focus.
        QTest::keyClick(w.greetingsTable, Qt::Key_F2);
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QVERIFY(editor);
        // (Key clicks carry ASCII only: the text as an input method gives it.)
        editor->selectAll();
        editor->insert("Vážený pane Smithi");
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_COMPARE(cell->text(), QString("Vážený pane Smithi"));  // committed when queued
        // Editing a cell enables saving.
        QVERIFY(w.saveGreetingsButton->isEnabled());
        QTest::mouseClick(w.saveGreetingsButton, Qt::LeftButton);
        // The stored row keeps the greeting together with the user who made it.
        QCOMPARE(testdb::scalar("select concat(osloveni, '|', kdo) from " +
                                contract::greeting::table + " where email = 'd@example.com'"),
                 "Vážený pane Smithi|" + WorkLock::currentUser());
        // Only the edited greeting is stored; the other listed rows are not.
        QCOMPARE(testdb::scalar("select count(*) from " + contract::greeting::table), "1");
        // The reason now marks the manual correction and keeps the original reason in parentheses.
        QCOMPARE(listed()["d@example.com"],
                 (QStringList{"John Smith", "Vážený pane Smithi",
                              "opraveno ručně (neznámé křestní jméno, pohlaví nelze určit)"}));
        QCOMPARE(listed()["b@example.com"][1], QString("Milí hosté"));

        // The preview of that row greets with the correction, the others as before.
        w.rowSpin->setValue(4);
        QVERIFY2(w.result().error.isEmpty(), qPrintable(w.result().error));
        QVERIFY2(w.result().message.text.startsWith("Vážený pane Smithi,\n"),
                 qPrintable(w.result().message.text));
        w.rowSpin->setValue(2);
        QVERIFY2(w.result().message.text.startsWith("Milí hosté,\n"),
                 qPrintable(w.result().message.text));

        // A new preview reads the corrections kept.
        PreviewWindow again(testdb::admin());
        again.showPreview(source);
        again.rowSpin->setValue(4);
        QVERIFY2(again.result().message.text.startsWith("Vážený pane Smithi,\n"),
                 qPrintable(again.result().message.text));
        set("Email", "Osloveni", "");
    }
};

// The slots run in declaration order after initTestCase, which builds the shared folder.
QTEST_MAIN(TestPreview)
#include "tst_preview.moc"
