// "Text e-mailu" and "Náhled e-mailu" as real windows, with the real mailer, the private
// database and an SMTP server on loopback: what is typed in the editor reaches the
// guests as typed, hand-made templates stay as they are, an empty body is told, and the
// preview from the mailing dialog shows the guest's row as the guest will see it.
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>
#include <memory>

#include "attachments.h"
#include "campaigntexts.h"
#include "forms.h"
#include "mailercontract.h"
#include "mailingdialog.h"
#include "mailingsettings.h"
#include "mainwindow.h"
#include "modaldriver.h"
#include "previewmessage.h"
#include "previewwindow.h"
#include "profile.h"
#include "programfixture.h"
#include "responder.h"
#include "smtpserver.h"
#include "templatedocument.h"
#include "templateeditorwindow.h"
#include "testdb.h"

namespace {

const QString kTyp = "emailing_ostatni";
const QString kSubject = "Letní pobyty";

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Typed as a keyboard types it, letters beyond ASCII included.
void type(QWidget* w, const QString& text) {
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Chosen with the keyboard, as a user steps through the box's items.
void pickLanguage(QComboBox* box, const QString& code) {
    const int target = box->findData(code);
    QVERIFY(target >= 0);
    for (int step = 0; step < 10 && box->currentIndex() != target; ++step)
        QTest::keyClick(box, box->currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
    QCOMPARE(box->currentIndex(), target);
}

QStringList itemTexts(const QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
}

}  // namespace

class TestTemplateEditor : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ProgramFixture> program_;
    SmtpServer sink_{27200, 27300};
    QString dir_;

    void set(const QString& section, const QString& key, const QString& value) {
        profile::writeString(dir_ + "/emailing.ini", section, key, value);
    }
    TemplateEditorWindow* openEditor() {
        TemplateEditorWindow* w = Form12->editorWindow();
        w->open({kTyp, QString(), QString(), QString(), mailing::ListFilter{QString(), 0, "0"}});
        w->show();
        return w;
    }

private slots:
    void initTestCase() {
        QVERIFY(sink_.start(SmtpServer::Sink));
        program_ = std::make_unique<ProgramFixture>();
        QVERIFY(program_->isValid());
        ProgramFixture::writeConnectionSettings(program_->appDir() + "hotelemailing.INI");
        dir_ = program_->appDir() + kTyp;
        QVERIFY(QDir().mkpath(dir_));
        QVERIFY(QFile::copy(MAILER_PATH, dir_ + "/emailing"));
        QVERIFY(QFile::copy(EMAILING_DEMO_PICTURE, dir_ + "/pozvanka.jpg"));
        set("Email", "Predmet", kSubject);
        set("Email", "Picture", "pozvanka.jpg");
        set("Email", "Kontrolni", "kontrola@resort.cz");
        set("Email", "Proklik", "https://resort.cz/leto");
        set("Data", "Tabulka", "emladr_ost");
        set("Data", "Sloupec", "email");
        set("Data", "Podminka", "telefon = \"A\"");
        set("Kampan", "Nazev", "Text z editoru");
        set("Kampan", "Vlozeno", "2027-06-01 10:00:00");
        set("Kampan", "Typ", kTyp);
        set("Smtp", "Server", "127.0.0.1");
        set("Smtp", "Port", QString::number(sink_.port()));
        set("Smtp", "Zabezpeceni", "none");
        set("Smtp", "Odesilatel", "info@resort.cz");
        set("Smtp", "JmenoOdesilatele", "Resort Šumava");
        set("Smtp", "Odhlaseni", "mailto:odhlaseni@resort.cz");
        testdb::recreateDatabase();
        testdb::createResortTables();
        testdb::createImportedListTable();
        testdb::exec(
            "insert into emladr_ost (jmeno, email, telefon, kemail) values "
            "('Jana Nováková', 'jana@example.com', 'A', 'jana@example.com'), "
            "('<b>&\"''', 'znacky@example.com', 'A', 'znacky@example.com'), "
            "('', 'bezjmena@example.com', 'A', 'bezjmena@example.com'), "
            "('Nechce', 'nechce@example.com', 'N', 'nechce@example.com')");
        program_->createForms(false);
        testdb::configure(Form1->well);
    }
    void cleanupTestCase() {
        program_->destroyForms();
        program_.reset();
    }

    // Typed, formatted and saved in the editor; the real mailer's campaign then brings the
    // same visible text to a guest, with the guest's name in its field.
    void typedTextReachesTheGuests() {
        TemplateEditorWindow* w = openEditor();
        QVERIFY(!w->showsOnly());
        QTextEdit* e = w->editor;
        e->setFocus();
        type(e, "Dobrý den, ");
        QMenu* fields = w->fieldsMenu;
        QCOMPARE(fields->actions().size(), 5);
        QCOMPARE(fields->actions()[0]->data().toString(), QString("jmeno"));
        fields->actions()[0]->trigger();
        type(e, ",");
        QTest::keyClick(e, Qt::Key_Return);
        type(e, "máme pro Vás ");
        QTest::mouseClick(w->boldButton, Qt::LeftButton);
        type(e, "slevu");
        QTest::mouseClick(w->boldButton, Qt::LeftButton);
        type(e, " na pobyty.");
        QTest::keyClick(e, Qt::Key_Return);
        type(e, "Nabídka: ");
        w->linkEdit->setText("https://resort.cz/akce");
        QTest::mouseClick(w->linkButton, Qt::LeftButton);
        QTest::keyClick(e, Qt::Key_Return);
        QTest::mouseClick(w->listButton, Qt::LeftButton);
        type(e, "sauna");
        QTest::keyClick(e, Qt::Key_Return);
        type(e, "bazén");
        QTest::keyClick(e, Qt::Key_Return);
        QTest::mouseClick(w->listButton, Qt::LeftButton);
        fields->actions()[3]->trigger();  // the picture
        // A field is one token: a backspace takes it whole, typing cannot go into it.
        QTest::keyClick(e, Qt::Key_Backspace);
        fields->actions()[3]->trigger();
        QVERIFY(!w->noteLabel->isVisible());
        QTest::mouseClick(w->saveButton, Qt::LeftButton);
        QVERIFY2(w->statusLabel->text().startsWith("Uloženo"), qPrintable(w->statusLabel->text()));
        QCOMPARE(profile::readString(dir_ + "/emailing.ini", "Email", "HtmlSablona", ""),
                 QString("sablona.html"));
        QCOMPARE(profile::readString(dir_ + "/emailing.ini", "Email", "TextSablona", ""),
                 QString("sablona.txt"));
        const QString typed = e->toPlainText();
        w->hide();

        QProcess mailer;
        mailer.setWorkingDirectory(dir_);
        mailer.start(dir_ + "/emailing");
        QVERIFY(mailer.waitForFinished(60000));
        QVERIFY2(mailer.exitCode() == 0, mailer.readAllStandardError().constData());
        QCOMPARE(sink_.deliveries(), (QMap<QString, int>{{"jana@example.com", 1},
                                                         {"znacky@example.com", 1},
                                                         {"bezjmena@example.com", 1}}));
        std::optional<mailing::MimeMessage> m;
        for (const SmtpServer::Stored& s : sink_.messages())
            if (s.recipient == "jana@example.com") m = mailing::ParseMimeMessage(s.data);
        QVERIFY(m);
        // The text part: the paragraphs, the link as its address, the list, the picture
        // as the subject in brackets; the footer after them.
        QVERIFY2(m->text.startsWith("Dobrý den, Jana Nováková,\n\nmáme pro Vás slevu na pobyty.\n\n"
                                    "Nabídka: https://resort.cz/akce\n\n- sauna\n- bazén\n\n"
                                    "[Letní pobyty]\n\n-- \n"),
                 qPrintable(m->text));
        // The HTML part as a mail program shows it: the typed text with the name in its
        // field and the picture (an object) in the picture's.
        QTextDocument shown;
        shown.setHtml(m->html);
        QString expected = typed;
        expected.replace(expected.indexOf(QChar::ObjectReplacementCharacter), 1, "Jana Nováková");
        QVERIFY2(shown.toPlainText().startsWith(expected + "\n"),
                 qPrintable(shown.toPlainText() + " | " + expected));
        QVERIFY(m->html.contains("<strong>slevu</strong>"));
        QVERIFY(m->html.contains("<a href=\"https://resort.cz/akce\""));
        QVERIFY(m->html.contains("<img src=\"cid:" + m->images.firstKey() + "\""));
    }

    // Templates made by hand, opened and saved without a change, stay byte for byte; HTML
    // the editor cannot write is shown only, and the window says so.
    void handMadeStayAsTheyAre_data() {
        QTest::addColumn<QByteArray>("html");
        QTest::addColumn<bool>("showsOnly");
        QTest::newRow("paragraphs and a link")
            << QString(
                   "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head>\n"
                   "<body style=\"font-family:Arial,sans-serif\">\n"
                   "<p>Dobrý den, {jmeno},</p>\r\n\t<p>v <a href=\"{proklik}\">"
                   "nabídce</a></p>\n<p>{obrazek}</p>\n</body></html>\n")
                   .toUtf8()
            << false;
        QTest::newRow("a table with a style sheet")
            << QString(
                   "<html><head><style>td{color:#333}</style></head><body><table><tr>"
                   "<td class=\"x\">Dobrý den, {jmeno}</td></tr></table></body></html>")
                   .toUtf8()
            << true;
    }
    void handMadeStayAsTheyAre() {
        QFETCH(QByteArray, html);
        QFETCH(bool, showsOnly);
        const QByteArray text = QString("Dobrý den, {jmeno},\r\n\r\n\t{proklik}\r\n").toUtf8();
        writeFile(dir_ + "/sablona.html", html);
        writeFile(dir_ + "/sablona.txt", text);
        TemplateEditorWindow* w = openEditor();
        QCOMPARE(w->showsOnly(), showsOnly);
        QCOMPARE(w->editor->isReadOnly(), showsOnly);
        QCOMPARE(w->editAnywayButton->isVisible(), showsOnly);
        QCOMPARE(w->noteLabel->isVisible(), showsOnly);
        if (showsOnly) {
            QVERIFY2(w->noteLabel->text().contains("<table>") &&
                         w->noteLabel->text().contains("jen jako náhled"),
                     qPrintable(w->noteLabel->text()));
            QVERIFY(!w->boldButton->isEnabled());
        }
        QVERIFY2(w->editor->toPlainText().trimmed().startsWith("Dobrý den, "),
                 qPrintable(w->editor->toPlainText()));
        QTest::mouseClick(w->saveButton, Qt::LeftButton);
        QCOMPARE(fileBytes(dir_ + "/sablona.html"), html);
        QCOMPARE(fileBytes(dir_ + "/sablona.txt"), text);
        w->hide();
    }

    // Typing as a user types in a template read from its file: text typed at the end of a
    // link, and the paragraph Enter starts after it, are no part of the link; Ctrl+B and
    // Ctrl+I set bold and italic; a paragraph typed after Ctrl+End is in the face and size
    // of the rest, and so is a field's token.
    void typingAfterLinksAndKeys() {
        writeFile(dir_ + "/sablona.html",
                  QString("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head>\n"
                          "<body style=\"font-family:Arial,sans-serif;font-size:15px\">\n"
                          "<p>Dobrý den, {jmeno},</p>\n<p>v <a href=\"https://resort.cz/akce\">"
                          "nabídce</a></p>\n</body></html>\n")
                      .toUtf8());
        writeFile(dir_ + "/sablona.txt", "x");
        TemplateEditorWindow* w = openEditor();
        QVERIFY(!w->showsOnly());
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        QTextEdit* e = w->editor;
        e->setFocus();
        QTextDocument* d = e->document();
        const auto fontAt = [d](int position) {
            QTextCursor c(d);
            c.setPosition(position);
            c.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
            return c.charFormat().font().resolve(d->defaultFont());
        };
        // The end of the link's text, reached with the mouse or the keys.
        const int linkEnd = int(d->toPlainText().indexOf("nabídce") + 7);
        QTextCursor c(d);
        c.setPosition(linkEnd);
        e->setTextCursor(c);
        type(e, " a více");
        QTest::keyClick(e, Qt::Key_Return);
        type(e, "Nový odstavec ");
        QTest::keyClick(e, Qt::Key_B, Qt::ControlModifier);
        type(e, "tučně");
        QTest::keyClick(e, Qt::Key_B, Qt::ControlModifier);
        type(e, " a ");
        QTest::keyClick(e, Qt::Key_I, Qt::ControlModifier);
        type(e, "kurzívou");
        QTest::keyClick(e, Qt::Key_I, Qt::ControlModifier);
        QTest::keyClick(e, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(e, Qt::Key_Return);
        // The end follows the italic before it, as in a word processor: Ctrl+I ends it.
        QVERIFY(w->italicButton->isChecked());
        QTest::keyClick(e, Qt::Key_I, Qt::ControlModifier);
        type(e, "Konec ");
        w->fieldsMenu->actions()[0]->trigger();
        const QString plain = d->toPlainText();
        const QFont first = fontAt(0);
        const QFont last = fontAt(int(plain.indexOf("Konec")));
        QCOMPARE(last.family(), first.family());
        QCOMPARE(last.pixelSize(), first.pixelSize());
        QCOMPARE(QFontInfo(last).family(), QFontInfo(d->defaultFont()).family());
        // The editor's face is the one the e-mail is written in, not the window's.
        QCOMPARE(d->defaultFont().family(), QString("Arial"));
        QCOMPARE(d->defaultFont().pixelSize(), 15);
        // The token of the field after "Konec" is drawn from the text's font, not a small one.
        const QTextFormat token = [&] {
            QTextCursor t(d);
            t.setPosition(int(plain.lastIndexOf(QChar::ObjectReplacementCharacter)));
            t.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
            return QTextFormat(t.charFormat());
        }();
        QCOMPARE(token.objectType(), int(mailing::kFieldObject));
        const QFont tokenFont = token.toCharFormat().font().resolve(d->defaultFont());
        QVERIFY2(tokenFont.pixelSize() >= 14 || tokenFont.pointSizeF() >= 10,
                 qPrintable(tokenFont.toString()));

        QTest::mouseClick(w->saveButton, Qt::LeftButton);
        const QString html = QString::fromUtf8(fileBytes(dir_ + "/sablona.html"));
        QVERIFY2(html.contains("nabídce</a> a více</p>"), qPrintable(html));
        QVERIFY2(html.contains(">Nový odstavec <strong>tučně</strong> a <em>kurzívou</em></p>"),
                 qPrintable(html));
        QVERIFY2(html.contains(">Konec {jmeno}</p>"), qPrintable(html));
        QCOMPARE(html.count("<a "), 1);
        w->hide();
    }

    // An empty body: the window says the mailer sends the picture and the link, and the
    // preview shows just that, with its warning.
    void emptyBody() {
        writeFile(dir_ + "/sablona.html", "<p>Text</p>");
        writeFile(dir_ + "/sablona.txt", "Text");
        TemplateEditorWindow* w = openEditor();
        QVERIFY(!w->noteLabel->isVisible());
        w->editor->selectAll();
        QTest::keyClick(w->editor, Qt::Key_Delete);
        QVERIFY(w->noteLabel->isVisible());
        QVERIFY2(w->noteLabel->text().startsWith("Text e-mailu je prázdný"),
                 qPrintable(w->noteLabel->text()));
        QTest::mouseClick(w->saveButton, Qt::LeftButton);
        // Empty templates: the mailer's picture and link.
        QCOMPARE(fileBytes(dir_ + "/sablona.html"), QByteArray());
        QCOMPARE(fileBytes(dir_ + "/sablona.txt"), QByteArray());
        ModalDriver driver;
        PreviewWindow* p = w->previewWindow();
        driver.whenShown(p, [&] {
            const mailing::MimeMessage& m = p->result().message;
            QVERIFY2(p->result().error.isEmpty(), qPrintable(p->result().error));
            QVERIFY(m.html.contains("<a href=\"https://resort.cz/leto\"><img src=\"cid:"));
            QVERIFY(m.text.startsWith(kSubject + "\n\nhttps://resort.cz/leto\n"));
            QVERIFY(p->warningsLabel->text().contains("nemá kromě obrázku žádný text"));
            QTest::mouseClick(p->closeButton, Qt::LeftButton);
        });
        QTest::mouseClick(w->previewButton, Qt::LeftButton);
        QCOMPARE(driver.pending(), 0);
        w->hide();
    }

    // From the mailing dialog before the control e-mail: the dialog's subject, picture and
    // click-through address, the first row of the confirmed list, another row picked, the
    // guest's name shown literally; the settings file is not written.
    void previewFromTheMailingDialog() {
        writeFile(dir_ + "/sablona.html",
                  QString("<p>Dobrý den, {jmeno}, nabídka: {proklik} {odhlaseni}</p>").toUtf8());
        writeFile(dir_ + "/sablona.txt",
                  QString("Dobrý den, {jmeno}, nabídka: {proklik}").toUtf8());
        const QByteArray settings = fileBytes(dir_ + "/emailing.ini");
        const QString subject =
            "Podzimní pobyty se slevou pro naše stálé hosty, kteří u nás "
            "bydleli loni v létě";
        QCOMPARE(subject.size(), 79);
        Responder responder;
        ModalDriver driver;
        PreviewWindow* p = Form12->previewWindow();
        driver.whenShown(Form12, [&] {
            // The button beside the subject, the specified rows where they were.
            QCOMPARE(Form12->suiEdit1->geometry(), QRect(224, 32, 452, 26));
            QVERIFY(!Form12->TextButton->geometry().intersects(Form12->suiEdit1->geometry()));
            QVERIFY(!Form12->TextButton->geometry().intersects(Form12->message->geometry()) ||
                    Form12->message->fontMetrics().horizontalAdvance(Form12->message->text()) +
                            Form12->message->x() <
                        Form12->TextButton->x());
            QCOMPARE(Form12->TextButton->menu()->actions(),
                     (QList<QAction*>{Form12->EditorAction, Form12->PreviewAction,
                                      Form12->OverviewAction}));
            Form12->suiEdit1->setText(subject);
            Form12->JvFilenameEdit1->setText(dir_ + "/pozvanka.jpg");
            Form12->suiEdit3->setText("https://resort.cz/podzim");
            Form12->PreviewAction->trigger();
            QTest::mouseClick(Form12->suiButton2, Qt::LeftButton);
        });
        driver.whenShown(p, [&] {
            QVERIFY2(p->result().error.isEmpty(), qPrintable(p->result().error));
            // Three rows of the list (the one that refuses mail is not in it), by address.
            QCOMPARE(p->rowSpin->maximum(), 3);
            QVERIFY2(p->rowLabel->text().contains("bezjmena@example.com"),
                     qPrintable(p->rowLabel->text()));
            QVERIFY2(p->headerLabel->text().contains(subject), qPrintable(p->headerLabel->text()));
            // The header and the warnings in the window's face throughout, as the other labels.
            for (QLabel* l : {p->headerLabel, p->warningsLabel}) {
                QTextDocument shown;
                shown.setDefaultFont(l->font());
                shown.setHtml(l->text());
                for (QTextBlock b = shown.begin(); b.isValid(); b = b.next()) {
                    for (auto it = b.begin(); !it.atEnd(); ++it) {
                        const QFont f = it.fragment().charFormat().font();
                        QCOMPARE(QFontInfo(f).family(), QFontInfo(p->font()).family());
                        QCOMPARE(f.weight(), p->font().weight());
                        QVERIFY(!QFontInfo(f).fixedPitch());
                    }
                }
            }
            QVERIFY(p->textView->toPlainText().startsWith(
                "Dobrý den, nabídka: https://resort.cz/podzim"));
            QVERIFY(p->warningsLabel->text().contains("Předmět má 79 znaků"));
            p->findEdit->setText("zn");
            QTest::keyClick(p->findEdit, Qt::Key_Return);
            QCOMPARE(p->rowSpin->value(), 3);
            QVERIFY(p->isVisible());  // Enter finds, it does not close the window
            p->findEdit->setFocus();
            QTest::keyClick(p->findEdit, Qt::Key_Enter);
            QVERIFY(p->isVisible());
            QCOMPARE(p->result().message.header("To"), QString("znacky@example.com"));
            QVERIFY2(p->textView->toPlainText().startsWith("Dobrý den, <b>&\"', nabídka:"),
                     qPrintable(p->textView->toPlainText()));
            QVERIFY2(p->htmlView->toPlainText().startsWith("Dobrý den, <b>&\"', nabídka:"),
                     qPrintable(p->htmlView->toPlainText()));
            p->rowSpin->setValue(2);
            QCOMPARE(p->result().message.header("To"), QString("jana@example.com"));
            QVERIFY(p->htmlView->toPlainText().startsWith("Dobrý den, Jana Nováková, nabídka:"));
            QTest::mouseClick(p->closeButton, Qt::LeftButton);
        });
        Form12->typ_emailing = kTyp;
        Form12->showModal();
        QCOMPARE(driver.pending(), 0);
        QCOMPARE(responder.texts(), QStringList());
        QCOMPARE(fileBytes(dir_ + "/emailing.ini"), settings);
    }

    // "Přílohy…" attaches files through the file dialog, "Odebrat" takes one off; the list
    // shows names and sizes, the total warns above 5 MB, and a file that would bring it
    // above 10 MB or is no PDF, JPG or PNG is refused. The mailing dialog then names them,
    // the preview shows them as the mailer attached them, the control e-mail carries them,
    // and files grown too large meanwhile stop the sending before the control e-mail.
    void attachmentsChosenAndShown() {
        QTemporaryDir files;
        const auto make = [&](const QString& name, const QByteArray& start, qsizetype size) {
            const QString path = files.filePath(name);
            writeFile(path, start + QByteArray(size - start.size(), 'x'));
            return path;
        };
        const QString cenik = make("Ceník – léto 2027.pdf", "%PDF-1.7\n", 1258291);
        // One in the mailing directory, named relative to it.
        const QString mapa = dir_ + "/mapa.png";
        writeFile(mapa, QByteArray("\x89PNG\r\n\x1a\n").append(QByteArray(19992, 'x')));
        const QString smlouva = make("smlouva.docx", "PK\x03\x04", 3000);
        const QString velky = make("katalog.pdf", "%PDF-1.4\n", 6 * 1024 * 1024);
        const QString dalsi = make("dalsi.pdf", "%PDF-1.4\n", 3 * 1024 * 1024);
        Responder responder;
        TemplateEditorWindow* w = openEditor();
        QCOMPARE(w->attachmentList->topLevelItemCount(), 0);
        QCOMPARE(w->attachmentTotalLabel->text(), QString("Bez příloh."));
        const auto attach = [&](const QString& path) {
            responder.files.push_back(path);
            QTest::mouseClick(w->attachButton, Qt::LeftButton);
        };
        const auto rows = [&] {
            QStringList out;
            for (int i = 0; i < w->attachmentList->topLevelItemCount(); ++i)
                out << w->attachmentList->topLevelItem(i)->text(0) + " | " +
                           w->attachmentList->topLevelItem(i)->text(1);
            return out;
        };
        attach(cenik);
        attach(mapa);
        QCOMPARE(rows(), QStringList({"Ceník – léto 2027.pdf | 1,2 MB", "mapa.png | 20 kB"}));
        QCOMPARE(w->attachmentTotalLabel->text(), QString("Celkem 1,2 MB."));
        QCOMPARE(responder.fileRequests.size(), 2);
        QVERIFY(responder.fileRequests[0].filter.contains("*.pdf *.jpg *.jpeg *.png"));
        attach(smlouva);
        QCOMPARE(responder.texts(ui::MessageRequest::Source::Error).size(), 1);
        QVERIFY2(responder.texts().last().contains("není soubor PDF, JPG ani PNG"),
                 qPrintable(responder.texts().last()));
        attach(velky);
        QVERIFY2(w->attachmentTotalLabel->text().startsWith(
                     "Celkem 7,2 MB. Přílohy mají celkem 7,2 MB, víc než 5,0 MB"),
                 qPrintable(w->attachmentTotalLabel->text()));
        attach(dalsi);
        QVERIFY2(responder.texts().last().contains("celkem 10,2 MB, víc než povolených 10,0 MB"),
                 qPrintable(responder.texts().last()));
        QCOMPARE(rows().size(), 3);
        attach(cenik);  // twice is once
        QVERIFY(responder.texts().last().contains("už je mezi přílohami"));
        // The large one off again.
        QVERIFY(!w->removeAttachmentButton->isEnabled());
        w->attachmentList->setCurrentItem(w->attachmentList->topLevelItem(2));
        QTest::mouseClick(w->removeAttachmentButton, Qt::LeftButton);
        QCOMPARE(rows(), QStringList({"Ceník – léto 2027.pdf | 1,2 MB", "mapa.png | 20 kB"}));
        QCOMPARE(contract::attachmentNames(
                     profile::readString(dir_ + "/emailing.ini", "Email", "Prilohy", "")),
                 QStringList({QDir::toNativeSeparators(cenik), "mapa.png"}));
        QCOMPARE(responder.texts().size(), 3);
        w->hide();

        // The mailing dialog names them where its status line stands while the mailer runs;
        // the preview shows the mailer's attachments.
        ModalDriver driver;
        PreviewWindow* p = Form12->previewWindow();
        driver.whenShown(Form12, [&] {
            QVERIFY(Form12->AttachmentsLabel->isVisible());
            QCOMPARE(Form12->AttachmentsLabel->text(),
                     QString("Přílohy: Ceník – léto 2027.pdf (1,2 MB), mapa.png (20 kB); celkem "
                             "1,2 MB"));
            QVERIFY(
                !Form12->AttachmentsLabel->geometry().intersects(Form12->suiButton1->geometry()));
            Form12->JvFilenameEdit1->setText(dir_ + "/pozvanka.jpg");
            Form12->PreviewAction->trigger();
            // Files grown above the limit since: refused before the control e-mail.
            writeFile(velky, QByteArray(11 * 1024 * 1024, 'y').prepend("%PDF-1.4\n"));
            mailing::WriteAttachmentEntries(dir_, {cenik, velky});
            sink_.clear();
            Form12->suiEdit1->setText(kSubject);
            QTest::mouseClick(Form12->suiButton1, Qt::LeftButton);
            QVERIFY2(responder.texts().last().contains("víc než povolených 10,0 MB"),
                     qPrintable(responder.texts().last()));
            QCOMPARE(sink_.messages().size(), 0);
            QTest::mouseClick(Form12->suiButton2, Qt::LeftButton);
        });
        driver.whenShown(p, [&] {
            QVERIFY2(p->result().error.isEmpty(), qPrintable(p->result().error));
            QVERIFY2(p->headerLabel->text().contains(
                         "Přílohy:</td><td>Ceník – léto 2027.pdf (1,2 MB), mapa.png (20 kB)"),
                     qPrintable(p->headerLabel->text()));
            QTest::mouseClick(p->closeButton, Qt::LeftButton);
        });
        Form12->typ_emailing = kTyp;
        Form12->showModal();
        QCOMPARE(driver.pending(), 0);

        // The control e-mail is the mailer's message: it carries them.
        mailing::WriteAttachmentEntries(dir_, {cenik, "mapa.png"});
        sink_.clear();
        QProcess mailer;
        mailer.setWorkingDirectory(dir_);
        mailer.start(dir_ + "/emailing", {"/EML=kontrola@resort.cz"});
        QVERIFY(mailer.waitForFinished(60000));
        QVERIFY2(mailer.exitCode() == 0, mailer.readAllStandardError().constData());
        QCOMPARE(sink_.messages().size(), 1);
        const std::optional<mailing::MimeMessage> m =
            mailing::ParseMimeMessage(sink_.messages().first().data);
        QVERIFY(m);
        QCOMPARE(m->attachments.size(), 2);
        QCOMPARE(m->attachments[0].name, QString("Ceník – léto 2027.pdf"));
        QCOMPARE(m->attachments[0].type, QString("application/pdf"));
        QCOMPARE(m->attachments[0].size, 1258291);
        QCOMPARE(m->attachments[1].name, QString("mapa.png"));
        mailing::WriteAttachmentEntries(dir_, {});
        QFile::remove(mapa);
    }

    // A language chosen in the editor shows and saves its own subject and templates
    // (sablona.de.html beside sablona.html, Predmet_de); the Czech files and subject stay
    // as they were. Changes not saved are asked about before another language is shown.
    void germanTextBesideTheCzech() {
        writeFile(dir_ + "/sablona.html", QByteArray("<p>Dobrý den, {jmeno}. {odhlaseni}</p>"));
        writeFile(dir_ + "/sablona.txt", QByteArray("Dobrý den, {jmeno}."));
        set("Email", "HtmlSablona", "sablona.html");
        set("Email", "TextSablona", "sablona.txt");
        const QByteArray czechHtml = fileBytes(dir_ + "/sablona.html");
        const QByteArray czechText = fileBytes(dir_ + "/sablona.txt");
        const QString czechSubject =
            profile::readString(dir_ + "/emailing.ini", "Email", "Predmet", "");
        TemplateEditorWindow* w = openEditor();
        QCOMPARE(itemTexts(w->languageBox),
                 QStringList({"Čeština ✓", "Slovenčina", "Deutsch", "Polski", "English"}));
        QVERIFY(!w->subjectEdit->isVisible());

        pickLanguage(w->languageBox, "de");
        QVERIFY(w->subjectEdit->isVisible());
        QCOMPARE(w->subjectEdit->text(), QString());
        QVERIFY(w->editor->toPlainText().isEmpty());
        QVERIFY2(w->noteLabel->text().contains("nemá vlastní texty"),
                 qPrintable(w->noteLabel->text()));
        QVERIFY(!w->campaignBox->isEnabled());
        w->subjectEdit->setFocus();
        type(w->subjectEdit, "Sommer im Resort Šumava");
        QTextEdit* e = w->editor;
        e->setFocus();
        type(e, "Guten Tag! ");
        // "Vložit pole" as in Czech.
        for (QAction* a : w->fieldsMenu->actions())
            if (a->data().toString() == "osloveni") a->trigger();
        type(e, ", wir laden Sie ein. ");
        for (QAction* a : w->fieldsMenu->actions())
            if (a->data().toString() == "odhlaseni") a->trigger();
        QTest::mouseClick(w->saveButton, Qt::LeftButton);
        QVERIFY2(w->statusLabel->text().startsWith("Uloženo do sablona.de.html a sablona.de.txt"),
                 qPrintable(w->statusLabel->text()));
        QCOMPARE(fileBytes(dir_ + "/sablona.html"), czechHtml);
        QCOMPARE(fileBytes(dir_ + "/sablona.txt"), czechText);
        QCOMPARE(profile::readString(dir_ + "/emailing.ini", "Email", "Predmet", ""), czechSubject);
        QCOMPARE(profile::readString(dir_ + "/emailing.ini", "Email", "Predmet_de", ""),
                 QString("Sommer im Resort Šumava"));
        const QByteArray germanHtml = fileBytes(dir_ + "/sablona.de.html");
        QVERIFY2(germanHtml.contains("Guten Tag!") && germanHtml.contains("{osloveni}"),
                 germanHtml.constData());
        QVERIFY(fileBytes(dir_ + "/sablona.de.txt").startsWith("Guten Tag! {osloveni}, wir"));
        QCOMPARE(w->languageBox->currentText(), QString("Deutsch ✓"));

        // Back to Czech and again to German: each language's own texts.
        pickLanguage(w->languageBox, "cs");
        QVERIFY(!w->subjectEdit->isVisible());
        QVERIFY(w->editor->toPlainText().startsWith("Dobrý den, "));
        QVERIFY(w->campaignBox->isEnabled() == !w->campaigns().isEmpty());
        pickLanguage(w->languageBox, "de");
        QCOMPARE(w->subjectEdit->text(), QString("Sommer im Resort Šumava"));
        QVERIFY(w->editor->toPlainText().startsWith("Guten Tag! "));

        // A change not saved: asked about; "zpět" stays, "zahodit" leaves the files.
        e->moveCursor(QTextCursor::End);
        type(e, "X");
        {
            Responder responder;
            responder.answers = {ui::mrCancel};
            QTest::keyClick(w->languageBox, Qt::Key_Down);
            QCOMPARE(responder.texts(), QStringList{"Text e-mailu se změnil. Uložit změny?"});
            QCOMPARE(w->language(), QString("de"));
            QCOMPARE(w->languageBox->currentIndex(), w->languageBox->findData("de"));
        }
        {
            Responder responder;
            responder.answers = {ui::mrNo};
            pickLanguage(w->languageBox, "cs");
            QCOMPARE(responder.texts().size(), 1);
            QCOMPARE(w->language(), QString("cs"));
        }
        QCOMPARE(fileBytes(dir_ + "/sablona.de.html"), germanHtml);
        w->hide();
    }

    // The preview shows a row in its language (emladr_jazyk), the mailer's German subject
    // and greeting; a language chosen without texts of its own falls back to Czech and says
    // so.
    void previewInTheRowsLanguage() {
        testdb::exec(contract::language::createStatement());
        testdb::exec(
            "replace into emladr_jazyk (email, jazyk, kdy) values ('jana@example.com', 'de', "
            "now())");
        const QString czechSubject =
            profile::readString(dir_ + "/emailing.ini", "Email", "Predmet", "");
        PreviewWindow::Source source;
        source.input.mailingDir = dir_;
        source.rows = mailing::PreviewSource(kTyp, mailing::ListFilter{QString(), 0, "0"});
        PreviewWindow* p = Form12->previewWindow();
        p->showPreview(source);
        p->show();
        const auto subject = [&] { return p->result().message.header("Subject"); };
        QVERIFY2(p->result().error.isEmpty(), qPrintable(p->result().error));
        QCOMPARE(p->result().message.header("To"), QString("bezjmena@example.com"));
        QCOMPARE(p->languageLabel->text(), QString("E-mail je v jazyce: Čeština (jazyk hosta)"));
        QCOMPARE(subject(), czechSubject);
        p->rowSpin->setValue(2);
        QVERIFY2(p->result().error.isEmpty(), qPrintable(p->result().error));
        QCOMPARE(p->result().message.header("To"), QString("jana@example.com"));
        QCOMPARE(p->languageLabel->text(), QString("E-mail je v jazyce: Deutsch (jazyk hosta)"));
        QCOMPARE(subject(), QString("Sommer im Resort Šumava"));
        QVERIFY2(p->htmlView->toPlainText().startsWith(
                     "Guten Tag! Sehr geehrte Frau Nováková, wir laden Sie ein."),
                 qPrintable(p->htmlView->toPlainText()));
        QVERIFY(p->textView->toPlainText().startsWith("Guten Tag! Sehr geehrte Frau Nováková"));
        // Any language by choice; English has no texts: the Czech e-mail, told.
        pickLanguage(p->languageBox, "en");
        QCOMPARE(p->languageLabel->text(), QString("E-mail je česky: English nemá vlastní texty."));
        QCOMPARE(subject(), czechSubject);
        QVERIFY(p->htmlView->toPlainText().startsWith("Dobrý den, Jana Nováková."));
        pickLanguage(p->languageBox, "de");
        QCOMPARE(p->languageLabel->text(), QString("E-mail je v jazyce: Deutsch"));
        p->rowSpin->setValue(1);
        QCOMPARE(subject(), QString("Sommer im Resort Šumava"));
        pickLanguage(p->languageBox, QString());
        QCOMPARE(subject(), czechSubject);
        p->hide();
    }

    // The control e-mail's language beside the control address (the specified rows where
    // they were): the dialog's control run asks the mailer for it, and the German e-mail
    // arrives.
    void controlEmailInGerman() {
        Form12->typ_emailing = kTyp;
        QCOMPARE(Form12->suiEdit2->geometry(), QRect(224, 100, 452, 26));
        QCOMPARE(Form12->Label2->geometry(), QRect(16, 102, 200, 22));
        const QRect button = Form12->ControlLanguageButton->geometry();
        QVERIFY(!button.intersects(Form12->suiEdit2->geometry()));
        QVERIFY(Form12->Label2->x() +
                    Form12->Label2->fontMetrics().horizontalAdvance(Form12->Label2->text()) <
                button.x());
        QCOMPARE(Form12->ControlLanguageButton->text(), QString("Aa"));
        Form12->suiEdit2->setText("kontrola@resort.cz");
        QVERIFY(Form12->ControlCommandLine(QString()).endsWith("/EML=\"kontrola@resort.cz\""));
        QAction* german = nullptr;
        for (QAction* a : Form12->ControlLanguageActions)
            if (a->data().toString() == "de") german = a;
        QVERIFY(german);
        german->trigger();
        QCOMPARE(Form12->ControlLanguageButton->text(), QString("DE"));
        QCOMPARE(Form12->ControlLanguageButton->toolTip(),
                 QString("Jazyk kontrolního e-mailu: Deutsch"));
        const QString line = Form12->ControlCommandLine(QString());
        QVERIFY2(line.endsWith("/EML=\"kontrola@resort.cz\" /JAZYK=de"), qPrintable(line));

        sink_.clear();
        QStringList arguments = QProcess::splitCommand(line);
        const QString program = arguments.takeFirst();
        QProcess mailer;
        mailer.setWorkingDirectory(dir_);
        mailer.start(program, arguments);
        QVERIFY(mailer.waitForFinished(60000));
        QVERIFY2(mailer.exitCode() == 0, mailer.readAllStandardError().constData());
        QCOMPARE(sink_.messages().size(), 1);
        const std::optional<mailing::MimeMessage> m =
            mailing::ParseMimeMessage(sink_.messages().first().data);
        QVERIFY(m);
        QVERIFY2(m->header("Subject").endsWith("Sommer im Resort Šumava"),
                 qPrintable(m->header("Subject")));
        QVERIFY2(m->text.contains("\n\nGuten Tag! Sehr geehrte Frau Nováková, wir laden Sie ein."),
                 qPrintable(m->text));

        Form12->ControlLanguageActions.first()->trigger();
        QCOMPARE(Form12->ControlLanguageButton->text(), QString("Aa"));
        QVERIFY(Form12->ControlCommandLine(QString()).endsWith("/EML=\"kontrola@resort.cz\""));
    }

    // "Náhled…" of the editor shows what is typed and not saved in the language shown; an
    // unsaved Czech text leaves the other languages' saved texts to their guests.
    void unsavedTextsInThePreview() {
        TemplateEditorWindow* w = openEditor();
        pickLanguage(w->languageBox, "de");
        w->subjectEdit->selectAll();
        type(w->subjectEdit, "Herbst im Resort");
        w->editor->setFocus();
        w->editor->moveCursor(QTextCursor::Start);
        type(w->editor, "Neu! ");
        PreviewWindow* p = w->previewWindow();
        ModalDriver driver;
        driver.whenShown(p, [&] {
            QVERIFY2(p->result().error.isEmpty(), qPrintable(p->result().error));
            QCOMPARE(p->languageLabel->text(), QString("E-mail je v jazyce: Deutsch"));
            QCOMPARE(p->result().message.header("Subject"), QString("Herbst im Resort"));
            QVERIFY2(p->htmlView->toPlainText().startsWith("Neu! Guten Tag! "),
                     qPrintable(p->htmlView->toPlainText()));
            QTest::mouseClick(p->closeButton, Qt::LeftButton);
        });
        QTest::mouseClick(w->previewButton, Qt::LeftButton);
        QCOMPARE(driver.pending(), 0);
        {
            Responder responder;
            responder.answers = {ui::mrNo};  // "zahodit"
            pickLanguage(w->languageBox, "cs");
        }
        QCOMPARE(profile::readString(dir_ + "/emailing.ini", "Email", "Predmet_de", ""),
                 QString("Sommer im Resort Šumava"));
        w->editor->setFocus();
        w->editor->moveCursor(QTextCursor::Start);
        type(w->editor, "Neu! ");
        driver.whenShown(p, [&] {
            QVERIFY2(p->result().error.isEmpty(), qPrintable(p->result().error));
            QVERIFY2(p->htmlView->toPlainText().startsWith("Neu! Dobrý den."),
                     qPrintable(p->htmlView->toPlainText()));
            p->rowSpin->setValue(2);  // jana@example.com, German
            QVERIFY2(p->result().error.isEmpty(), qPrintable(p->result().error));
            QCOMPARE(p->languageLabel->text(),
                     QString("E-mail je v jazyce: Deutsch (jazyk hosta)"));
            QVERIFY2(p->htmlView->toPlainText().startsWith("Guten Tag! Sehr geehrte Frau"),
                     qPrintable(p->htmlView->toPlainText()));
            QTest::mouseClick(p->closeButton, Qt::LeftButton);
        });
        QTest::mouseClick(w->previewButton, Qt::LeftButton);
        QCOMPARE(driver.pending(), 0);
        w->editor->document()->setModified(false);
        w->hide();
        testdb::exec("delete from emladr_jazyk");
    }

    // A kept campaign keeps the other languages' subjects and texts too; "Uložit" of its
    // text brings them back with the Czech one.
    void keptCampaignKeepsEachLanguage() {
        const QByteArray germanHtml = fileBytes(dir_ + "/sablona.de.html");
        const QByteArray germanText = fileBytes(dir_ + "/sablona.de.txt");
        mailing::KeepCampaignTexts(dir_, "Sommer", kSubject, "pozvanka.jpg");
        const QString kept =
            mailing::KeptCampaignsDir(dir_) + '/' + mailing::CampaignFolderName("Sommer");
        QCOMPARE(fileBytes(kept + "/sablona.de.html"), germanHtml);
        QVERIFY(!QFileInfo::exists(kept + "/sablona.sk.html"));
        writeFile(dir_ + "/sablona.de.html", QByteArray("<p>Anders</p>"));
        writeFile(dir_ + "/sablona.de.txt", QByteArray("Anders"));
        set("Email", "Predmet_de", "Anders");
        TemplateEditorWindow* w = openEditor();
        const int item = w->campaignBox->findText("Sommer", Qt::MatchStartsWith);
        QVERIFY(item > 0);
        QVERIFY(w->chooseCampaign(item - 1));
        QTest::mouseClick(w->saveButton, Qt::LeftButton);
        QCOMPARE(fileBytes(dir_ + "/sablona.de.html"), germanHtml);
        QCOMPARE(fileBytes(dir_ + "/sablona.de.txt"), germanText);
        QCOMPARE(profile::readString(dir_ + "/emailing.ini", "Email", "Predmet_de", ""),
                 QString("Sommer im Resort Šumava"));
        QCOMPARE(profile::readString(dir_ + "/emailing.ini", "Email", "Predmet_sk", ""), QString());
        w->hide();
        QDir(mailing::KeptCampaignsDir(dir_)).removeRecursively();
    }
};

QTEST_MAIN(TestTemplateEditor)
#include "tst_templateeditor.moc"
