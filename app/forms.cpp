#include "forms.h"

#include <QAbstractEventDispatcher>
#include <QEvent>
#include <QObject>
#include <memory>

#include "addresslistwindow.h"
#include "campaignlabeldialog.h"
#include "mailingdialog.h"
#include "mainwindow.h"

TForm1* Form1 = nullptr;
TForm12* Form12 = nullptr;
TForm2* Form2 = nullptr;
TForm3* Form3 = nullptr;

namespace {
// The main window lives from start-up to the end of the program; the dialogs belong to it.
std::unique_ptr<TForm1> form1;

void createMainForm() {
    form1 = std::make_unique<TForm1>();
    Form1 = form1.get();
}

// Creates the dialogs once the main window has received its first paint and the program
// then waits for the user (its event loop is about to block): the window is on the screen
// by then, and nothing that is waiting is held up by the dialogs.
class DialogsAfterFirstPaint : public QObject {
public:
    explicit DialogsAfterFirstPaint(QWidget* window) : QObject(window) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            if (QAbstractEventDispatcher* loop = QAbstractEventDispatcher::instance()) {
                connect(
                    loop, &QAbstractEventDispatcher::aboutToBlock, watched,
                    [watched] {
                        QMetaObject::invokeMethod(
                            watched, [] { CreateDialogs(); }, Qt::QueuedConnection);
                    },
                    Qt::SingleShotConnection);
            } else {
                QMetaObject::invokeMethod(
                    watched, [] { CreateDialogs(); }, Qt::QueuedConnection);
            }
            deleteLater();
        }
        return false;
    }
};
}  // namespace

mailing::ListFilter CurrentListFilter() {
    if (!Form2) return {};
    return {Form2->HotelCondition(), Form2->group(), Form2->groupText()};
}

void CreateForms() {
    createMainForm();
    CreateDialogs();
}

void StartForms() {
    createMainForm();
    new DialogsAfterFirstPaint(Form1);
    Form1->showMainWindow();
    // A program installed anew is set up first.
    Form1->setUpWhenNew();
}

void CreateDialogs() {
    if (!Form1 || Form2) return;
    Form12 = new TForm12(Form1->well, Form1);
    Form2 = new TForm2(Form1->well, Form1);
    Form3 = new TForm3(Form1->well, Form1);

    // The windows are wired together here only.
    Form12->labelDialog = [](const QString& typ) -> std::optional<mailing::SequenceWindow::Label> {
        const auto picked = Form3->pick(typ);
        if (!picked) return std::nullopt;
        return mailing::SequenceWindow::Label{picked->nazev, picked->vlozeno};
    };
    Form12->listFilter = CurrentListFilter;
    QObject::connect(Form2, &TForm2::listBuilt, Form1,
                     [](bool built) { Form1->listBuilt(Form2->typ_emailing, built); });
    QObject::connect(Form2, &TForm2::buildProgress, Form1,
                     [](const QString& text) { Form1->listProgress(Form2->typ_emailing, text); });
    QObject::connect(Form2, &TForm2::recipientTableChanged, Form1,
                     [](const QString& table, TableChange change) {
                         Form1->recipientTableChanged(table, change, Form2->typ_emailing);
                     });
}

void DestroyForms() {
    // The dialogs go first, in the reverse order of their creation, while the main
    // window whose connection they use still stands.
    delete Form3;
    Form3 = nullptr;
    delete Form2;
    Form2 = nullptr;
    delete Form12;
    Form12 = nullptr;
    Form1 = nullptr;
    form1.reset();
}
