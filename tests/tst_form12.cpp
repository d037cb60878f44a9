// The mailing dialog (being written).
#include <QtTest>

class TestForm12 : public QObject {
    Q_OBJECT
private slots:
    void placeholder() {}
};

QTEST_MAIN(TestForm12)
#include "tst_form12.moc"
