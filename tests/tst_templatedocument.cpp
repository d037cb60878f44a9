// The editor's document and the two templates, without any window: what the editor
// writes reads back unchanged, its plain form, the HTML it cannot represent, and the
// saving of both files together.
#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QtTest>

#include "failure.h"
#include "profile.h"
#include "templatedocument.h"

using namespace mailing;

namespace {

// A body with each thing the editor can write.
void fill(QTextDocument& d) {
    QTextCursor c(&d);
    c.insertText("Dobrý den, ");
    // The field goes in as one token, and the plain form writes it back as {jmeno}.
    InsertField(c, "jmeno");
    c.insertText(",");
    c.insertBlock();
    c.insertText("máme pro Vás ");
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    c.insertText("slevu 15 %", bold);
    // Passing an empty format here, and after each formatted run below, keeps " a " plain, so the
    // HTML has exactly one <strong> and one <em> run.
    c.insertText(" a ", QTextCharFormat());
    QTextCharFormat italic;
    italic.setFontItalic(true);
    c.insertText("novou saunu", italic);
    // The line separator breaks the line inside the paragraph. It is written as <br> in HTML and
    // as a single CRLF in the plain form, not the doubled CRLF between paragraphs.
    c.insertText(QString(" <&> „uvozovky“ a 'apostrof'") + QChar::LineSeparator + "druhý řádek.",
                 QTextCharFormat());
    c.insertBlock();
    c.insertText("Více v ");
    QTextCharFormat link;
    link.setAnchor(true);
    // A link whose address is a field. The plain form writes its text followed by the address in
    // brackets: "naší nabídce ({proklik})".
    link.setAnchorHref("{proklik}");
    c.insertText("naší nabídce", link);
    c.insertText(" a na ", QTextCharFormat());
    // Here the link's text equals its address, so the plain form writes it only once. The & in the
    // address becomes &amp; in the HTML.
    link.setAnchorHref("https://resort.cz/?a=1&b=2");
    c.insertText("https://resort.cz/?a=1&b=2", link);
    c.insertText(".", QTextCharFormat());
    c.insertBlock();
    // The disc list comes out as "- " lines in the plain form and as <ul><li> items in the HTML.
    c.createList(QTextListFormat::ListDisc);
    c.insertText("wellness");
    c.insertBlock();
    c.insertText("polopenze");
    // Without the default block format, the new block would join the list and the picture field
    // would become a third item.
    c.insertBlock(QTextBlockFormat());  // out of the list
    InsertField(c, "obrazek");
    c.insertBlock();
    c.insertText("Odhlášení: ");
    InsertField(c, "odhlaseni");
}

}  // namespace

class TestTemplateDocument : public QObject {
    Q_OBJECT

private slots:
    void textForm() {
        QTextDocument d;
        fill(d);
        // Each paragraph ends with CRLF and is followed by an empty line. List items are separated
        // by a single CRLF, and the text ends with one CRLF and no empty line after it.
        QCOMPARE(DocumentToText(d),
                 QString("Dobrý den, {jmeno},\r\n\r\n"
                         "máme pro Vás slevu 15 % a novou saunu <&> „uvozovky“ a 'apostrof'\r\n"
                         "druhý řádek.\r\n\r\n"
                         "Více v naší nabídce ({proklik}) a na https://resort.cz/?a=1&b=2.\r\n\r\n"
                         "- wellness\r\n- polopenze\r\n\r\n"
                         "{obrazek}\r\n\r\nOdhlášení: {odhlaseni}\r\n"));
    }

    // What the editor writes is of its own kinds and reads back to the same HTML.
    void htmlReadsBack() {
        QTextDocument d;
        fill(d);
        const QString html = DocumentToHtml(d);
        QVERIFY2(html.contains("<p style=\"margin:0 0 14px 0\">Dobrý den, {jmeno},</p>"),
                 qPrintable(html));
        QVERIFY(html.contains("<strong>slevu 15 %</strong>"));
        QVERIFY(html.contains(
            "<em>novou saunu</em> &lt;&amp;&gt; „uvozovky“ a &#39;apostrof&#39;<br>\n"));
        QVERIFY(html.contains("<a href=\"{proklik}\" style=\"color:#1a5fb4\">naší nabídce</a>"));
        QVERIFY(html.contains("href=\"https://resort.cz/?a=1&amp;b=2\""));
        QVERIFY(html.contains("<li>wellness</li>\n<li>polopenze</li>\n</ul>"));
        QCOMPARE(UnsupportedHtml(html), QStringList());
        QTextDocument again;
        // Loading the editor's own HTML and writing it again must give identical HTML. Its plain
        // form must also match the original document's.
        LoadHtml(again, html);
        QCOMPARE(DocumentToHtml(again), html);
        QCOMPARE(DocumentToText(again), DocumentToText(d));
    }

    void unsupported_data() {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QStringList>("found");
        // The doctype, head, meta, a style on body and <br> are all accepted, so this row expects
        // nothing found.
        QTest::newRow("paragraphs, a link, a field")
            << "<!DOCTYPE html>\n<html lang=\"cs\"><head><meta charset=\"utf-8\"></head>\n"
               "<body style=\"font-family:Arial,sans-serif\">\n<p>Dobrý den, {jmeno},</p>\n"
               "<p>v <a href=\"{proklik}\">nabídce</a><br>x</p>\n<p>{obrazek}</p></body></html>"
            << QStringList();
        // Each unsupported tag is named once, in the order it first appears.
        QTest::newRow("a table") << "<table><tr><td>x</td></tr></table>"
                                 << QStringList{"<table>", "<tr>", "<td>"};
        QTest::newRow("a class") << "<p class=\"uvod\">x</p>" << QStringList{"atribut class u <p>"};
        // The same style attribute that is accepted on body is reported on p.
        QTest::newRow("a style of its own")
            << "<p style=\"color:red\">x</p>" << QStringList{"atribut style u <p>"};
        QTest::newRow("a comment and a style sheet")
            << "<head><style>p{}</style></head><!-- x --><p>y</p>"
            << QStringList{"<style>", "komentář"};
        QTest::newRow("a picture") << "<p><img src=\"x.jpg\"></p>" << QStringList{"<img>"};
    }
    void unsupported() {
        QFETCH(QString, html);
        QFETCH(QStringList, found);
        QCOMPARE(UnsupportedHtml(html), found);
    }

    void textTemplateRead() {
        QTextDocument d;
        // An empty line separates paragraphs, and "- " lines are read as list items.
        LoadText(d,
                 "Dobrý den, {jmeno},\r\n\r\nnabídka:\r\n{proklik}\r\n\r\n- jedna\r\n- "
                 "dvě\r\n\r\nKonec");
        // Reading and writing back adds only the final CRLF.
        QCOMPARE(DocumentToText(d),
                 QString("Dobrý den, {jmeno},\r\n\r\nnabídka:\r\n{proklik}\r\n\r\n"
                         "- jedna\r\n- dvě\r\n\r\nKonec\r\n"));
        QVERIFY(DocumentToHtml(d).contains("<li>jedna</li>"));
    }

    // Both files written, their names put into emailing.ini where it had none, every
    // other line of it kept; an HTML file that cannot be written leaves the text file as
    // it was.
    void bothSavedTogether() {
        QTemporaryDir dir;
        const QString ini = dir.filePath("emailing.ini");
        profile::writeString(ini, "Email", "Predmet", "Léto");
        profile::writeString(ini, "Smtp", "Server", "127.0.0.1");
        // With no template keys in the ini yet, the default names are returned and keysSet is
        // false.
        TemplateFiles files = TemplatePaths(dir.path());
        QCOMPARE(files.textPath, dir.filePath("sablona.txt"));
        QVERIFY(!files.keysSet);
        SaveTemplates(dir.path(), files, "Text\r\n", "<p>HTML</p>");
        QCOMPARE(*ReadTemplateFile(dir.filePath("sablona.txt")), QByteArray("Text\r\n"));
        QCOMPARE(*ReadTemplateFile(dir.filePath("sablona.html")), QByteArray("<p>HTML</p>"));
        QCOMPARE(profile::readString(ini, "Email", "TextSablona", ""), QString("sablona.txt"));
        QCOMPARE(profile::readString(ini, "Email", "HtmlSablona", ""), QString("sablona.html"));
        QCOMPARE(profile::readString(ini, "Email", "Predmet", ""), QString("Léto"));
        QCOMPARE(profile::readString(ini, "Smtp", "Server", ""), QString("127.0.0.1"));
        // Reading the paths again after a save finds the keys that SaveTemplates wrote.
        files = TemplatePaths(dir.path());
        QVERIFY(files.keysSet);

        // The directory "chybi" does not exist under the temporary directory, so the HTML file
        // cannot be created.
        files.htmlPath = dir.filePath("chybi/sablona.html");
        QVERIFY_THROWS_EXCEPTION(Failure, SaveTemplates(dir.path(), files, "Nový", "<p>Nový</p>"));
        QCOMPARE(*ReadTemplateFile(dir.filePath("sablona.txt")), QByteArray("Text\r\n"));
    }
};

QTEST_MAIN(TestTemplateDocument)
#include "tst_templatedocument.moc"
