#include "lookandfeel.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QLocale>
#include <QPalette>
#include <QStyleFactory>
#include <QTranslator>
#include <QWidget>

namespace {

// A window that belongs to a widget (a message box, a pop-up menu, the date picker's
// calendar, a tooltip) takes the type face of that widget rather than the system's; a
// window may name its own face for its message boxes (the property "messageFont").
class OwnerFont : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() != QEvent::Polish || !watched->isWidgetType()) return false;
        auto* w = static_cast<QWidget*>(watched);
        QWidget* owner = w->parentWidget();
        if (!owner || !w->isWindow() || w->testAttribute(Qt::WA_SetFont)) return false;
        const QVariant messageFont = owner->window()->property("messageFont");
        if (w->inherits("QMessageBox") && messageFont.canConvert<QFont>()) {
            w->setFont(messageFont.value<QFont>());
        } else {
            w->setFont(owner->font());
        }
        return false;
    }
};

// The toolkit's texts that its Czech catalogue lacks (the file dialog's types).
class MissingCzechTexts : public QTranslator {
public:
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char* /*disambiguation*/,
                      int /*n*/) const override {
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0) return {};
        if (qstrcmp(source, "Folder") == 0) return QStringLiteral("Složka");
        if (qstrcmp(source, "Drive") == 0) return QStringLiteral("Jednotka");
        if (qstrcmp(source, "Unknown") == 0) return QStringLiteral("Neznámý");
        return {};
    }
};

}  // namespace

QFont MessageBoxFont() {
    QFont f;
    f.setFamilies({QStringLiteral("Roboto")});
    f.setPixelSize(14);
    return f;
}

void SetupLookAndFeel() {
    // Tahoma comes with Wine's fonts; it is not in the system's font list.
    for (const char* path :
         {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf",
          "/usr/share/fonts/truetype/wine/tahoma.ttf"}) {
        if (QFile::exists(QString::fromLatin1(path))) QFontDatabase::addApplicationFont(path);
    }
    // The windows' face, also for windows that belong to none.
    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPointSize(8);
    QApplication::setFont(tahoma);
    static OwnerFont ownerFont;
    qApp->installEventFilter(&ownerFont);

    // Czech whatever the system's locale: dates, month and day names, numbers, and the
    // toolkit's own dialogs and buttons.
    QLocale::setDefault(QLocale(QLocale::Czech, QLocale::CzechRepublic));
    static QTranslator qtTexts;
    if (qtTexts.load(QLocale(QLocale::Czech), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(&qtTexts);
    }
    static MissingCzechTexts missingTexts;
    QCoreApplication::installTranslator(&missingTexts);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Graphite: grey-blue surfaces, dark text, a slate highlight.
    QPalette p;
    const QColor face(0xd4, 0xd7, 0xdc);
    p.setColor(QPalette::Window, face);
    p.setColor(QPalette::Button, face);
    p.setColor(QPalette::Base, QColor(0xf4, 0xf5, 0xf7));
    p.setColor(QPalette::AlternateBase, QColor(0xe6, 0xe8, 0xeb));
    p.setColor(QPalette::WindowText, QColor(0x1e, 0x22, 0x28));
    p.setColor(QPalette::ButtonText, QColor(0x1e, 0x22, 0x28));
    p.setColor(QPalette::Text, QColor(0x1e, 0x22, 0x28));
    p.setColor(QPalette::Highlight, QColor(0x5a, 0x67, 0x78));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(0x5a, 0x67, 0x78));
    p.setColor(QPalette::ToolTipText, Qt::white);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x8a, 0x8f, 0x96));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x8a, 0x8f, 0x96));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x8a, 0x8f, 0x96));
    QApplication::setPalette(p);
}
