#include "lookandfeel.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QLocale>
#include <QPalette>
#include <QStyleFactory>
#include <QTranslator>

void SetupLookAndFeel() {
    // Tahoma comes with Wine's fonts; it is not in the system's font list.
    for (const char* path :
         {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf",
          "/usr/share/fonts/truetype/wine/tahoma.ttf"}) {
        if (QFile::exists(QString::fromLatin1(path))) QFontDatabase::addApplicationFont(path);
    }
    static QTranslator qtTexts;
    if (qtTexts.load(QLocale(QLocale::Czech), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(&qtTexts);
    }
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
