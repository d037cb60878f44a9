// Makes the README's pictures from the program itself, on the demo (./run --pictures):
//
//   readme_pictures --windows <out dir> <program dir> <picture>
//       the main window; the wellness list as "Seznam adres" shows it ("potvrdit"
//       confirms it); the mailing dialog filled in, whose "pokračovat" then sends the
//       control e-mail to the demo SMTP sink (the question that follows is answered
//       "ne" and the dialog closed, so no campaign starts);
//   readme_pictures --email <out dir> <html file> <from> <to> <subject>
//       that e-mail as a mail program shows it: the HTML body (its picture beside it
//       in the same folder) below the sender, the recipient and the subject;
//   readme_pictures --campaign <out dir> <program dir> <picture>
//       the wellness list confirmed and mailed: "Text e-mailu" and its "Náhled…" of the
//       demo's template, the control e-mail, a campaign to the demo SMTP sink (a few
//       messages a second, so that it takes a while), then its "Přehled kampaně";
//   readme_pictures --languages <out dir> <program dir>
//       the hotel list confirmed (the guests' languages from their nationalities), then
//       "Náhled e-mailu" of the hotel mailing at a German guest's row;
//   readme_pictures --boxes <out dir> <program dir>
//       boxes that tell the user what happened: "Pro Hotel" refused after the wellness
//       list replaced the hotel list, a database out of reach, an address file of another
//       form, a campaign stopped by the user with an invalid address; "Nastavení" on its
//       page of the SMTP relay, and its "Vyzkoušet" of a port where nothing listens.
//
// Each window is drawn with a title bar of its own, as the virtual screen has no window
// manager to draw one.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <functional>

#include "addresslistwindow.h"
#include "campaigncomparisonwindow.h"
#include "campaignlabeldialog.h"
#include "campaignoverviewwindow.h"
#include "database.h"
#include "failurereport.h"
#include "forms.h"
#include "helpers.h"
#include "lookandfeel.h"
#include "mailercontract.h"
#include "mailerresult.h"
#include "mailingdialog.h"
#include "mailingsettings.h"
#include "mainwindow.h"
#include "messages.h"
#include "modaldriver.h"
#include "previewwindow.h"
#include "profile.h"
#include "responder.h"
#include "settings.h"
#include "settingswindow.h"
#include "templateeditorwindow.h"
#include "unsubscribewindow.h"

namespace {

QImage withTitleBar(QWidget* window) {
    const QImage content = window->grab().toImage();
    const int bar = 26;
    QImage image(content.width() + 2, content.height() + bar + 1, QImage::Format_RGB32);
    image.fill(QColor(0x3c, 0x46, 0x54));
    QPainter p(&image);
    p.drawImage(1, bar, content);
    QFont title(QStringLiteral("Tahoma"));
    title.setPixelSize(13);
    title.setBold(true);
    p.setFont(title);
    p.setPen(Qt::white);
    p.drawText(QRect(10, 0, image.width() - 40, bar), Qt::AlignVCenter | Qt::AlignLeft,
               window->windowTitle());
    // The close box.
    const QRect close(image.width() - 24, 5, 16, 16);
    p.setPen(QPen(Qt::white, 2));
    p.drawLine(close.topLeft() + QPoint(4, 4), close.bottomRight() - QPoint(4, 4));
    p.drawLine(close.topRight() + QPoint(-4, 4), close.bottomLeft() + QPoint(4, -4));
    return image;
}

bool save(QWidget* window, const QString& dir, const QString& name) {
    const QString path = QDir(dir).filePath(name);
    const bool saved = withTitleBar(window).save(path);
    std::fprintf(stderr, "%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

// A step of a window's own event loop, which nothing may unwind through: a failure is
// told and spoils the pictures.
std::function<void()> StepOf(bool& ok, std::function<void()> step) {
    return [&ok, step = std::move(step)] {
        try {
            step();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "failed: %s\n", e.what());
            ok = false;
        }
    };
}

void settle(int ms = 300) {
    QTest::qWait(ms);
}

// A program folder of this program's own beside the demo's: its settings file under this
// program's name, the demo's settings file for the mailers (one folder above theirs) and
// the demo's mailing folders.
bool demoProgram(QTemporaryDir& appDir, const QString& programDir) {
    const QDir demo(programDir);
    const QString ini = demo.filePath(QStringLiteral("hotelemailing.INI"));
    if (!appDir.isValid() ||
        !QFile::copy(ini, appDir.filePath(QStringLiteral("hotelemailing.INI")))) {
        std::fprintf(stderr, "cannot copy %s\n", qPrintable(ini));
        return false;
    }
    SetAppDirForTesting(appDir.path() + '/');
    QFile::copy(ini, SettingsFile());
    for (const QString& typ : demo.entryList({QStringLiteral("emailing_*")}, QDir::Dirs)) {
        QFile::link(demo.absoluteFilePath(typ), appDir.filePath(typ));
    }
    SetupLookAndFeel();
    return true;
}

// The end of a mode that drove the program's windows: the messages it showed, whether
// every window came up; the exit code.
int finish(bool ok, const Responder& responder, const ModalDriver& driver) {
    for (const QString& t : responder.texts()) std::fprintf(stderr, "message: %s\n", qPrintable(t));
    if (driver.pending() != 0) {
        std::fprintf(stderr, "a window did not come up\n");
        ok = false;
    }
    DestroyForms();
    return ok ? 0 : 1;
}

int windows(const QString& out, const QString& programDir, const QString& picture) {
    QTemporaryDir appDir;
    if (!demoProgram(appDir, programDir)) return 1;
    CreateForms();
    Form1->showMainWindow();
    settle();
    bool ok = save(Form1, out, QStringLiteral("hlavni-okno.png"));

    Responder responder;
    ModalDriver driver;
    driver.whenShown(Form2, StepOf(ok, [&] {
                         settle();
                         Form2->DBGrid1->setCurrentIndex(Form2->DataSource1->index(2, 1));
                         settle(100);
                         ok = save(Form2, out, QStringLiteral("seznam-adres.png")) && ok;
                         QTest::mouseClick(Form2->Button2, Qt::LeftButton);
                     }));
    QTest::mouseClick(Form1->Button4, Qt::LeftButton);
    settle();

    responder.files.push_back(picture);
    responder.answers = {ui::mrCancel};  // "zpět" at the control question
    driver.whenShown(
        Form12, StepOf(ok, [&] {
            Form12->suiEdit1->setText(QStringLiteral("Pozvánka na podzimní pobyt s wellness"));
            QTest::mouseClick(Form12->JvFilenameEdit1->button(), Qt::LeftButton);
            Form12->suiEdit2->setText(QStringLiteral("kontrola@resort-demo.cz"));
            Form12->suiEdit3->setText(QStringLiteral("https://www.resort-demo.cz/"));
            settle();
            ok = save(Form12, out, QStringLiteral("rozesilani.png")) && ok;
            // The control e-mail to the demo sink.
            QTest::mouseClick(Form12->suiButton1, Qt::LeftButton);
            QTest::mouseClick(Form12->suiButton2, Qt::LeftButton);
        }));
    QTest::mouseClick(Form1->Button2, Qt::LeftButton);
    settle();

    // The hotel list opened with "Od data" at today: nobody arrived since, and the window
    // says why and what to change.
    driver.whenShown(Form2, StepOf(ok, [&] {
                         settle();
                         Form2->JvDatePickerEdit1->setDate(QDate::currentDate());
                         Form2->JvDatePickerEdit1->finishChange();
                         settle(500);
                         if (Form2->HintLabel->isVisible()) {
                             ok = save(Form2, out, QStringLiteral("seznam-hotel-napoveda.png")) &&
                                  ok;
                         } else {
                             std::fprintf(stderr, "the hotel list shows no hint\n");
                             ok = false;
                         }
                         QTest::mouseClick(Form2->Button1, Qt::LeftButton);
                     }));
    QTest::mouseClick(Form1->Button3, Qt::LeftButton);
    settle();

    // The addresses no campaign mails, one added by hand with its reason.
    QTimer::singleShot(300, [&] {
        UnsubscribeWindow* w = Form1->unsubscribeWindow();
        if (!w || !w->isVisible()) {
            std::fprintf(stderr, "the window of unsubscribed addresses did not come up\n");
            ok = false;
            return;
        }
        w->AddressEdit->setText(QStringLiteral("jana.dvorakova@example.cz"));
        w->ReasonEdit->setText(QStringLiteral("požádala telefonicky na recepci"));
        QTest::mouseClick(w->AddButton, Qt::LeftButton);
        settle();
        ok = save(w, out, QStringLiteral("odhlasene-adresy.png")) && ok;
        QTest::mouseClick(w->CloseButton, Qt::LeftButton);
    });
    QTest::mouseClick(Form1->Button9, Qt::LeftButton);
    settle();
    return finish(ok, responder, driver);
}

int campaign(const QString& out, const QString& programDir, const QString& picture) {
    QTemporaryDir appDir;
    if (!demoProgram(appDir, programDir)) return 1;
    CreateForms();
    Form1->showMainWindow();
    settle();
    bool ok = true;
    Responder responder;
    ModalDriver driver;
    // The wellness list confirmed.
    driver.whenShown(Form2, StepOf(ok, [&] {
                         settle();
                         QTest::mouseClick(Form2->Button2, Qt::LeftButton);
                     }));
    QTest::mouseClick(Form1->Button4, Qt::LeftButton);
    settle();

    // The campaign goes at four messages a second, so that the chart has a course.
    const QString ini = mailing::SettingsPath(QStringLiteral("emailing_wellness"));
    const QString perMinute = profile::readString(ini, "Smtp", "ZpravZaMinutu", "0");
    profile::writeString(ini, "Smtp", "ZpravZaMinutu", "240");
    const QString subject = QStringLiteral("Zimní pobyty s wellness");
    const QString label = QStringLiteral("Zima ") + QString::number(QDate::currentDate().year());
    responder.files.push_back(picture);
    // "pokračovat" at the control question; the campaign's result box.
    responder.answers = {ui::mrOk, ui::mrOk};
    TemplateEditorWindow* editor = Form12->editorWindow();
    PreviewWindow* preview = editor->previewWindow();
    driver.whenShown(preview, StepOf(ok, [&] {
                         preview->resize(820, 900);
                         settle();
                         ok = save(preview, out, QStringLiteral("nahled.png")) && ok;
                         QTest::mouseClick(preview->closeButton, Qt::LeftButton);
                     }));
    driver.whenShown(editor, StepOf(ok, [&] {
                         editor->resize(820, 620);
                         settle();
                         ok = save(editor, out, QStringLiteral("text-emailu.png")) && ok;
                         QTest::mouseClick(editor->previewButton, Qt::LeftButton);
                         QTest::mouseClick(editor->closeButton, Qt::LeftButton);
                     }));
    driver.whenShown(Form3, StepOf(ok, [&] {
                         Form3->Edit1->setText(label);
                         QTest::mouseClick(Form3->Button1, Qt::LeftButton);
                     }));
    driver.whenShown(Form12, StepOf(ok, [&] {
                         Form12->suiEdit1->setText(subject);
                         QTest::mouseClick(Form12->JvFilenameEdit1->button(), Qt::LeftButton);
                         settle();
                         Form12->EditorAction->trigger();
                         QTest::mouseClick(Form12->suiButton1, Qt::LeftButton);
                     }));
    QTest::mouseClick(Form1->Button2, Qt::LeftButton);
    profile::writeString(ini, "Smtp", "ZpravZaMinutu", perMinute);
    settle();

    // Its overview, from the mailing dialog's button beside the subject.
    CampaignOverviewWindow* overview = Form12->overviewWindow();
    driver.whenShown(overview, StepOf(ok, [&] {
                         overview->resize(860, 760);
                         settle();
                         ok = save(overview, out, QStringLiteral("prehled-kampane.png")) && ok;
                         QTest::mouseClick(overview->closeButton, Qt::LeftButton);
                     }));
    driver.whenShown(Form12, StepOf(ok, [&] {
                         Form12->OverviewAction->trigger();
                         QTest::mouseClick(Form12->suiButton2, Qt::LeftButton);
                     }));
    QTest::mouseClick(Form1->Button2, Qt::LeftButton);
    settle();

    // A second campaign of the list, under its own label and subject.
    const QString spring = QStringLiteral("Jaro ") + QString::number(QDate::currentDate().year() + 1);
    responder.files.push_back(picture);
    responder.answers.insert(responder.answers.end(), {ui::mrOk, ui::mrOk});
    driver.whenShown(Form3, StepOf(ok, [&] {
                         Form3->Edit1->setText(spring);
                         QTest::mouseClick(Form3->Button1, Qt::LeftButton);
                     }));
    driver.whenShown(Form12, StepOf(ok, [&] {
                         Form12->suiEdit1->setText(QStringLiteral("Jarní pobyty s wellness"));
                         QTest::mouseClick(Form12->JvFilenameEdit1->button(), Qt::LeftButton);
                         QTest::mouseClick(Form12->suiButton1, Qt::LeftButton);
                     }));
    QTest::mouseClick(Form1->Button2, Qt::LeftButton);
    settle();

    // The two campaigns side by side, from the overview's "Porovnat kampaně…"; then the
    // text of the first one brought back in "Text e-mailu" ("zahodit" when it closes).
    responder.answers.push_back(ui::mrNo);
    CampaignComparisonWindow* comparison = overview->comparisonWindow();
    driver.whenShown(comparison, StepOf(ok, [&] {
                         comparison->resize(900, 470);
                         settle();
                         ok = save(comparison, out, QStringLiteral("porovnani-kampani.png")) && ok;
                         QTest::mouseClick(comparison->closeButton, Qt::LeftButton);
                     }));
    driver.whenShown(overview, StepOf(ok, [&] {
                         QTest::mouseClick(overview->compareButton, Qt::LeftButton);
                         QTest::mouseClick(overview->closeButton, Qt::LeftButton);
                     }));
    driver.whenShown(editor, StepOf(ok, [&] {
                         editor->resize(820, 620);
                         const int first = editor->campaignBox->findText(label, Qt::MatchStartsWith);
                         if (first < 0) {
                             std::fprintf(stderr, "no kept text of %s\n", qPrintable(label));
                             ok = false;
                         } else {
                             editor->campaignBox->setCurrentIndex(first);
                             emit editor->campaignBox->activated(first);
                         }
                         settle();
                         ok = save(editor, out, QStringLiteral("text-z-kampane.png")) && ok;
                         QTest::mouseClick(editor->closeButton, Qt::LeftButton);
                     }));
    driver.whenShown(Form12, StepOf(ok, [&] {
                         Form12->OverviewAction->trigger();
                         Form12->EditorAction->trigger();
                         QTest::mouseClick(Form12->suiButton2, Qt::LeftButton);
                     }));
    QTest::mouseClick(Form1->Button2, Qt::LeftButton);
    settle();
    return finish(ok, responder, driver);
}

// The preview of the hotel mailing at a German guest: the row's language from the hotel
// list, the German subject and greeting.
int languages(const QString& out, const QString& programDir) {
    QTemporaryDir appDir;
    if (!demoProgram(appDir, programDir)) return 1;
    CreateForms();
    Form1->showMainWindow();
    settle();
    bool ok = true;
    Responder responder;
    ModalDriver driver;
    // The stays of the last three years.
    driver.whenShown(Form2, StepOf(ok, [&] {
                         settle();
                         Form2->JvDatePickerEdit1->setDate(QDate::currentDate().addYears(-3));
                         Form2->JvDatePickerEdit1->finishChange();
                         settle(500);
                         QTest::mouseClick(Form2->Button2, Qt::LeftButton);
                     }));
    QTest::mouseClick(Form1->Button3, Qt::LeftButton);
    settle();

    QString german;
    try {
        const ResultSet rs = Form1->well.select(QStringLiteral(
            "select j.email from emladr_jazyk j join emladr r on r.email = j.email where "
            "j.jazyk = 'de' order by j.email limit 1"));
        if (rs.rowCount() > 0) german = rs.value(0, 0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    if (german.isEmpty()) {
        std::fprintf(stderr, "the hotel list has no German guest\n");
        DestroyForms();
        return 1;
    }
    PreviewWindow* preview = Form12->previewWindow();
    driver.whenShown(preview, StepOf(ok, [&] {
                         preview->resize(820, 900);
                         preview->findEdit->setText(german);
                         QTest::keyClick(preview->findEdit, Qt::Key_Return);
                         settle();
                         if (!preview->languageLabel->text().contains(QStringLiteral("Deutsch"))) {
                             std::fprintf(stderr, "the preview is not in German: %s\n",
                                          qPrintable(preview->languageLabel->text()));
                             ok = false;
                         }
                         ok = save(preview, out, QStringLiteral("nahled-de.png")) && ok;
                         QTest::mouseClick(preview->closeButton, Qt::LeftButton);
                     }));
    driver.whenShown(Form12, StepOf(ok, [&] {
                         Form12->suiEdit1->setText(QStringLiteral("Zimní pobyty v resortu Demo"));
                         Form12->JvFilenameEdit1->setText(
                             QDir(programDir).absoluteFilePath("emailing_hotel/pozvanka.jpg"));
                         Form12->suiEdit3->setText(QStringLiteral("https://www.resort-demo.cz/"));
                         Form12->PreviewAction->trigger();
                         QTest::mouseClick(Form12->suiButton2, Qt::LeftButton);
                     }));
    QTest::mouseClick(Form1->Button1, Qt::LeftButton);
    settle();
    return finish(ok, responder, driver);
}

// The boxes that tell the user what happened, as the program shows them: each real box
// is drawn once it is up, then closed.
int boxes(const QString& out, const QString& programDir) {
    QTemporaryDir appDir;
    if (!demoProgram(appDir, programDir)) return 1;
    CreateForms();
    Form1->showMainWindow();
    settle();
    bool ok = true;
    QString pending;  // the file name of the next box
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (pending.isEmpty() || !box || box == Form2 || box == Form12 || box == Form3 ||
            box == Form1->settingsWindow())
            return;
        const QString name = pending;
        pending.clear();
        QTest::qWait(200);
        ok = save(box, out, name) && ok;
        if (auto* dialog = qobject_cast<QDialog*>(box)) dialog->done(0);
    });
    poll.start();
    const auto expect = [&](const QString& name, const std::function<void()>& show) {
        pending = name;
        show();
        settle();
        if (!pending.isEmpty()) {
            std::fprintf(stderr, "no box for %s\n", qPrintable(name));
            ok = false;
            pending.clear();
        }
    };

    // The hotel list confirmed, then replaced by the wellness list in the table both read:
    // "Pro Hotel" is refused and says why.
    ModalDriver driver;
    for (QPushButton* list : {Form1->Button3, Form1->Button4}) {
        driver.whenShown(Form2, StepOf(ok, [&] {
                             settle();
                             QTest::mouseClick(Form2->Button2, Qt::LeftButton);
                         }));
        QTest::mouseClick(list, Qt::LeftButton);
        settle();
    }
    expect(QStringLiteral("okno-pro-hotel.png"),
           [] { QTest::mouseClick(Form1->Button1, Qt::LeftButton); });

    // A database the program cannot reach: the Czech sentence and what to check, the
    // server's own line last.
    expect(QStringLiteral("okno-databaze.png"), [] {
        ReportFailure(
            SqlError(2002, QStringLiteral("Can't connect to server on '127.0.0.1' (115)")));
    });

    // An address file in another form than "name;address".
    expect(QStringLiteral("okno-format-souboru.png"), [] {
        ShowError(TForm1::WrongFormatText(QStringLiteral("Jan Novák,jan.novak@example.cz")),
                  QStringLiteral("Emailing"));
    });

    // A campaign stopped by the user, with an invalid address named.
    expect(QStringLiteral("okno-zastaveno.png"), [] {
        mailing::MailerResult r;
        r.typ = QStringLiteral("emailing_wellness");
        r.started = true;
        r.exitCode = contract::kExitInterrupted;
        r.stopRequested = true;
        r.hasFile = true;
        r.file.beh = contract::result::campaign;
        r.file.celkem = 58;
        r.file.odeslano = 31;
        r.file.neplatne = 1;
        r.file.neodeslano = 26;
        r.invalidAddresses = {QStringLiteral("jana.mala@@seznam.cz")};
        r.file.pricina = contract::causeKey(contract::Cause::stopped);
        const mailing::CampaignReport report = mailing::CampaignReportFor(
            r, QStringLiteral("Zima 2027"), false, mailing::MailerPath(r.typ));
        if (report.error) {
            ShowError(report.text, QStringLiteral("Emailing"));
        } else {
            ShowInfo(report.text, QStringLiteral("Emailing"));
        }
    });
    // "Nastavení" of the demo on the relay's page; its "Vyzkoušet" of a port where nothing
    // listens: the mailer's Czech sentence, the technical line last.
    driver.whenShown(Form1->settingsWindow(), StepOf(ok, [&] {
                         SettingsWindow* w = Form1->settingsWindow();
                         w->tabs->setCurrentIndex(1);
                         // The demo's mailbox password in its file (./run writes it so)
                         // is not what these pictures are about.
                         w->passwordNotice->hide();
                         w->movePasswords->hide();
                         settle();
                         ok = save(w, out, QStringLiteral("nastaveni.png")) && ok;
                         w->smtpPort->setText(QStringLiteral("1"));
                         pending = QStringLiteral("nastaveni-vyzkouset.png");
                         QTest::mouseClick(w->smtpTry, Qt::LeftButton);
                         settle();
                         if (!pending.isEmpty()) {
                             std::fprintf(stderr, "no box for %s\n", qPrintable(pending));
                             ok = false;
                             pending.clear();
                         }
                         QTest::mouseClick(w->closeButton, Qt::LeftButton);
                     }));
    QTest::mouseClick(Form1->Button10, Qt::LeftButton);
    settle();
    poll.stop();
    DestroyForms();
    return ok ? 0 : 1;
}

int email(const QString& out, const QString& htmlFile, const QString& from, const QString& to,
          const QString& subject) {
    SetupLookAndFeel();
    QFile f(htmlFile);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(htmlFile));
        return 1;
    }
    QWidget window;
    window.setWindowTitle(subject);
    window.setAutoFillBackground(true);
    QPalette pal = window.palette();
    pal.setColor(QPalette::Window, Qt::white);
    window.setPalette(pal);
    QFont face(QStringLiteral("Roboto"));
    face.setPixelSize(14);
    window.setFont(face);
    auto* layout = new QVBoxLayout(&window);
    auto* head = new QLabel(&window);
    head->setTextFormat(Qt::RichText);
    head->setText(QStringLiteral("<table cellspacing=3><tr><td><b>Od:</b></td><td>%1</td></tr>"
                                 "<tr><td><b>Komu:</b></td><td>%2</td></tr>"
                                 "<tr><td><b>Předmět:</b></td><td>%3</td></tr></table>")
                      .arg(from.toHtmlEscaped(), to.toHtmlEscaped(), subject.toHtmlEscaped()));
    layout->addWidget(head);
    auto* line = new QFrame(&window);
    line->setFrameShape(QFrame::HLine);
    layout->addWidget(line);
    auto* body = new QTextBrowser(&window);
    body->setFrameShape(QFrame::NoFrame);
    QPalette paper = body->palette();
    paper.setColor(QPalette::Base, Qt::white);
    body->setPalette(paper);
    body->setSearchPaths({QFileInfo(htmlFile).absolutePath()});
    body->setHtml(QString::fromUtf8(f.readAll()));
    body->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    body->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(body, 1);
    // As wide as the body wants (its picture), as tall as the whole message.
    int pictureWidth = 0;
    for (const QFileInfo& file : QFileInfo(htmlFile).dir().entryInfoList(QDir::Files)) {
        pictureWidth = std::max(pictureWidth, QImageReader(file.filePath()).size().width());
    }
    const int width = std::clamp(pictureWidth + 60, 640, 1000);
    window.resize(width, 400);
    window.show();
    settle(100);
    body->document()->setTextWidth(body->viewport()->width());
    const int height = int(body->document()->size().height()) + head->sizeHint().height() + 40;
    window.resize(width, std::min(height, 1600));
    settle(100);
    return save(&window, out, QStringLiteral("email.png")) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList a = QApplication::arguments();
    if (a.size() == 5 && a[1] == QLatin1String("--windows")) return windows(a[2], a[3], a[4]);
    if (a.size() == 5 && a[1] == QLatin1String("--campaign")) return campaign(a[2], a[3], a[4]);
    if (a.size() == 4 && a[1] == QLatin1String("--boxes")) return boxes(a[2], a[3]);
    if (a.size() == 4 && a[1] == QLatin1String("--languages")) return languages(a[2], a[3]);
    if (a.size() == 7 && a[1] == QLatin1String("--email")) {
        return email(a[2], a[3], a[4], a[5], a[6]);
    }
    std::fprintf(stderr,
                 "usage: readme_pictures --windows <out dir> <program dir> <picture>\n"
                 "       readme_pictures --email <out dir> <html file> <from> <to> <subject>\n"
                 "       readme_pictures --campaign <out dir> <program dir> <picture>\n"
                 "       readme_pictures --boxes <out dir> <program dir>\n"
                 "       readme_pictures --languages <out dir> <program dir>\n");
    return 2;
}
