// The date field of the address list window as the user types into it: a whole date
// over the selected text, part of a date, and the arrow keys each give the date typed,
// reported once the typing is finished.
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "datepickeredit.h"
#include "lookandfeel.h"
#include "responder.h"

class TestDatePicker : public QObject {
    Q_OBJECT

    // The field as the window shows it: visible, with the keyboard focus, holding a date.
    std::unique_ptr<QWidget> window_;
    DatePickerEdit* picker_ = nullptr;
    Responder responder_;

private slots:
    void initTestCase() { SetupLookAndFeel(); }

    void init() {
        window_ = std::make_unique<QWidget>();
        window_->resize(300, 60);
        picker_ = new DatePickerEdit(window_.get());
        picker_->setGeometry(10, 10, 102, 21);
        picker_->setValue(QDate(2024, 11, 20));
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        picker_->setFocus();
        QTRY_VERIFY(picker_->hasFocus());
    }
    void cleanup() {
        window_.reset();
        responder_.clear();
    }

    // Keys typed into the field (a character each, or a named key), the date it holds
    // then, and the dates it reported as the user's changes.
    void typing_data() {
        QTest::addColumn<QString>("select");  // "all", "day", "month", "year", "" (cursor kept)
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QDate>("date");
        QTest::addColumn<bool>("empty");  // the field holds no date at first
        QTest::newRow("whole date over all") << "all"
                                             << "01.06.2025" << QDate(2025, 6, 1) << false;
        QTest::newRow("whole date into an empty field")
            << ""
            << "01.06.2025" << QDate(2025, 6, 1) << true;
        QTest::newRow("whole date, another day") << "all"
                                                 << "15.03.2025" << QDate(2025, 3, 15) << false;
        QTest::newRow("last day of a month") << "all"
                                             << "31.01.2026" << QDate(2026, 1, 31) << false;
        QTest::newRow("29 February") << "all"
                                     << "29.02.2024" << QDate(2024, 2, 29) << false;
        QTest::newRow("one-digit day and month") << "all"
                                                 << "1.6.2025" << QDate(2025, 6, 1) << false;
        QTest::newRow("day only") << "day"
                                  << "07" << QDate(2024, 11, 7) << false;
        QTest::newRow("day, one digit and on") << "day"
                                               << "5." << QDate(2024, 11, 5) << false;
        QTest::newRow("month only") << "month"
                                    << "02" << QDate(2024, 2, 20) << false;
        QTest::newRow("year only") << "year"
                                   << "2023" << QDate(2023, 11, 20) << false;
        QTest::newRow("arrow up on the day") << "day"
                                             << "<Up>" << QDate(2024, 11, 21) << false;
        QTest::newRow("arrow down on the month") << "month"
                                                 << "<Down><Down>" << QDate(2024, 9, 20) << false;
        QTest::newRow("page up on the year") << "year"
                                             << "<Up>" << QDate(2025, 11, 20) << false;
    }
    void typing() {
        QFETCH(QString, select);
        QFETCH(QString, keys);
        QFETCH(QDate, date);
        QFETCH(bool, empty);
        if (empty) picker_->setValue(std::nullopt);
        QSignalSpy changes(picker_, &DatePickerEdit::userChanged);
        if (select == "all") {
            QTest::keyClick(picker_, Qt::Key_A, Qt::ControlModifier);
            QCOMPARE(picker_->findChild<QLineEdit*>()->selectedText(), picker_->text());
        } else if (select == "day") {
            picker_->setSelectedSection(QDateTimeEdit::DaySection);
        } else if (select == "month") {
            picker_->setSelectedSection(QDateTimeEdit::MonthSection);
        } else if (select == "year") {
            picker_->setSelectedSection(QDateTimeEdit::YearSection);
        }
        for (qsizetype i = 0; i < keys.size(); ++i) {
            if (keys.at(i) == u'<') {
                const qsizetype end = keys.indexOf(u'>', i);
                const QString name = keys.mid(i + 1, end - i - 1);
                QTest::keyClick(picker_, name == "Up" ? Qt::Key_Up : Qt::Key_Down);
                i = end;
            } else {
                QTest::keyClick(picker_, keys.at(i).toLatin1());
            }
        }
        // Finished: the field reports the date once, and holds the date typed.
        QTest::keyClick(picker_, Qt::Key_Return);
        QCOMPARE(picker_->value(), std::optional<QDate>(date));
        QCOMPARE(changes.count(), 1);
        QCOMPARE(picker_->text(), date.toString("dd.MM.yyyy"));
    }

    // A whole date typed that does not exist is refused with a Czech sentence that says
    // why; the field keeps the date it had (not the month's last day) and reports no other.
    void nonexistentDateRefused_data() {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<bool>("empty");  // the field holds no date at first
        QTest::addColumn<QString>("why");
        QTest::newRow("31 February") << "31.02.2025" << false << "měsíc 2/2025 má jen 28 dní";
        QTest::newRow("29 February of a common year")
            << "29.02.2025" << false << "měsíc 2/2025 má jen 28 dní";
        QTest::newRow("31 April") << "31.04.2026" << false << "měsíc 4/2026 má jen 30 dní";
        QTest::newRow("month 13") << "15.13.2025" << false << "měsíc může být 1 až 12";
        QTest::newRow("into an empty field")
            << "31.06.2025" << true << "měsíc 6/2025 má jen 30 dní";
    }
    void nonexistentDateRefused() {
        QFETCH(QString, keys);
        QFETCH(bool, empty);
        QFETCH(QString, why);
        if (empty) picker_->setValue(std::nullopt);
        const std::optional<QDate> before = picker_->value();
        QList<std::optional<QDate>> reported;
        connect(picker_, &DatePickerEdit::userChanged, this, [&] { reported << picker_->value(); });
        QTest::keyClick(picker_, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(picker_, keys);
        QTest::keyClick(picker_, Qt::Key_Return);
        QCOMPARE(picker_->value(), before);
        // Enter confirms the date the field holds; no other date is ever reported.
        for (const auto& date : reported) QCOMPARE(date, before);
        const QStringList errors = responder_.texts(ui::MessageRequest::Source::Error);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].startsWith("Datum „" + keys + "“ neexistuje: " + why + "."),
                 qPrintable(errors[0]));
        // A date that exists is taken afterwards as before.
        QTest::keyClick(picker_, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(picker_, "28.02.2025");
        QTest::keyClick(picker_, Qt::Key_Return);
        QCOMPARE(picker_->value(), std::optional<QDate>(QDate(2025, 2, 28)));
        QCOMPARE(reported.last(), std::optional<QDate>(QDate(2025, 2, 28)));
    }

    // A date typed slowly, with pauses longer than the field waits before it reports a
    // change, is reported as it stands after each pause, and ends as the date typed.
    void typingWithPauses() {
        QSignalSpy changes(picker_, &DatePickerEdit::userChanged);
        QList<QDate> reported;
        connect(picker_, &DatePickerEdit::userChanged, this,
                [&] { reported << picker_->value().value_or(QDate()); });
        QTest::keyClick(picker_, Qt::Key_A, Qt::ControlModifier);
        for (const char* part : {"15.", "03.", "2025"}) {
            QTest::keyClicks(picker_, QString::fromLatin1(part));
            QTRY_VERIFY_WITH_TIMEOUT(!picker_->changePending(), 5000);
        }
        QCOMPARE(picker_->value(), std::optional<QDate>(QDate(2025, 3, 15)));
        QVERIFY(!reported.isEmpty());
        QCOMPARE(reported.last(), QDate(2025, 3, 15));
    }
};

QTEST_MAIN(TestDatePicker)
#include "tst_datepicker.moc"
