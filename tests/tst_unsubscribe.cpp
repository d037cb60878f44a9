// "Odhlášené adresy": the list of unsubscribed addresses opened from the main window and
// kept by the user (search, add with a reason, remove after a confirmation), on the
// private test server, and read afterwards as the mailer reads it.
#include <QApplication>
#include <QDateTime>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "mainwindow.h"
#include "programfixture.h"
#include "responder.h"
#include "suppression.h"
#include "testdb.h"
#include "unsubscribewindow.h"
#include "worklock.h"

namespace {

// Presses "Odhlášené adresy…" on the main window, runs `inside` once the window is the
// active modal window, then closes it. Gives whether the window was shown.
bool whileOpen(const std::function<void(UnsubscribeWindow&)>& inside) {
    bool ran = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* w = qobject_cast<UnsubscribeWindow*>(QApplication::activeModalWidget());
        if (!w || ran) return;
        ran = true;
        poll.stop();
        inside(*w);
        if (w->isVisible()) QTest::mouseClick(w->CloseButton, Qt::LeftButton);
    });
    poll.start();
    QTest::mouseClick(Form1->Button9, Qt::LeftButton);
    return ran;
}

// Types the text into the field as the keyboard does; a letter the test's keyboard does not
// have (á, ř) is put in as an input method puts it.
void type(QLineEdit* edit, const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x80)
            QTest::keyClick(edit, char(c.unicode()));
        else
            edit->insert(QString(c));
    }
}

QStringList shownAddresses(const UnsubscribeWindow& w) {
    QStringList addresses;
    for (int row = 0; row < w.Table->rowCount(); ++row) addresses << w.Table->item(row, 0)->text();
    return addresses;
}

// The row of the address in the window's table, -1 when it is not shown.
int rowOf(const UnsubscribeWindow& w, const QString& address) {
    return int(shownAddresses(w).indexOf(address));
}

// An entry as the mailer writes it (its own columns only).
void mailerEntry(const QString& address, const QString& reason, const QString& note) {
    mailer::SuppressionList::add(testdb::admin(), address, reason, note);
}

int entries(const QString& address) {
    return testdb::scalar("select count(*) from emladr_odhlaseno where email = " +
                          Connection::quote(address))
        .toInt();
}

}  // namespace

class TestUnsubscribe : public QObject {
    Q_OBJECT
    std::unique_ptr<ProgramFixture> program_;
    std::unique_ptr<Responder> responder_;

private slots:
    void initTestCase() {
        program_ = std::make_unique<ProgramFixture>(false);
        QVERIFY(program_->isValid());
        program_->createForms(true);
        responder_ = std::make_unique<Responder>();
    }
    void cleanupTestCase() {
        responder_.reset();
        program_.reset();
    }
    void init() {
        testdb::recreateDatabase();
        responder_->clear();
    }

    // The mailer's own table, made before the window knew it: its rows are shown with when
    // and why, and the column of who added an entry comes beside them.
    void showsTheMailersEntries() {
        QCOMPARE(Form1->Button9->text(), QStringLiteral("Odhlášené adresy…"));
        QVERIFY(Form1->Button9->isVisible());
        mailer::SuppressionList::ensureTable(testdb::admin());
        mailerEntry("Anna@Example.com", mailer::kReasonUnsubscribe, "Odhlásit");
        mailerEntry("bob@example.com", mailer::kReasonBounce, "550 5.1.1 no such user");
        testdb::exec(
            "update emladr_odhlaseno set kdy = '2026-03-01 10:00:00' where email = "
            "'anna@example.com'");
        QStringList addresses, reasons, notes, times;
        QVERIFY(whileOpen([&](UnsubscribeWindow& w) {
            addresses = shownAddresses(w);
            for (int row = 0; row < w.Table->rowCount(); ++row) {
                times << w.Table->item(row, 1)->text();
                reasons << w.Table->item(row, 2)->text();
                notes << w.Table->item(row, 3)->text();
            }
        }));
        // Newest first.
        QCOMPARE(addresses, (QStringList{"bob@example.com", "anna@example.com"}));
        QCOMPARE(times.last(), QStringLiteral("01.03.2026 10:00:00"));
        QCOMPARE(reasons, (QStringList{"trvalá chyba doručení", "odhlášení"}));
        QCOMPARE(notes, (QStringList{"550 5.1.1 no such user", "Odhlásit"}));
        QCOMPARE(testdb::scalar("select count(*) from information_schema.columns where "
                                "table_schema = 'hotel' and table_name = 'emladr_odhlaseno' and "
                                "column_name = 'kdo'"),
                 QStringLiteral("1"));
        QVERIFY(responder_->messages.isEmpty());
    }

    // An address added by hand: in the mailer's form (no blanks, lower case), with the
    // reason, the user and the time, at once in the table of the window.
    void addRecordsWhoWhenWhy() {
        const QDateTime before = QDateTime::currentDateTime().addSecs(-2);
        QStringList shown;
        QVERIFY(whileOpen([&](UnsubscribeWindow& w) {
            type(w.AddressEdit, "  Jana.Nova@Seznam.CZ ");
            type(w.ReasonEdit, "host si to přál telefonicky");
            QTest::mouseClick(w.AddButton, Qt::LeftButton);
            shown = shownAddresses(w);
            QCOMPARE(w.AddressEdit->text(), QString());
            QCOMPARE(w.chosenAddress(), QStringLiteral("jana.nova@seznam.cz"));
            QCOMPARE(w.CountLabel->text(), QStringLiteral("adres: 1"));
            // The same address again: told, not doubled.
            type(w.AddressEdit, "jana.nova@seznam.cz");
            QTest::mouseClick(w.AddButton, Qt::LeftButton);
        }));
        QCOMPARE(shown, QStringList{"jana.nova@seznam.cz"});
        const ResultSet rs =
            testdb::admin().select("select email, duvod, poznamka, kdo, kdy from emladr_odhlaseno");
        QCOMPARE(rs.rowCount(), 1);
        QCOMPARE(rs.value(0, 0), QStringLiteral("jana.nova@seznam.cz"));
        QCOMPARE(rs.value(0, 1), QStringLiteral("rucne"));
        QCOMPARE(rs.value(0, 2), QStringLiteral("host si to přál telefonicky"));
        QCOMPARE(rs.value(0, 3), WorkLock::currentUser());
        QVERIFY(!WorkLock::currentUser().isEmpty());
        const QDateTime when = QDateTime::fromString(rs.value(0, 4), "yyyy-MM-dd hh:mm:ss");
        QVERIFY2(when >= before && when <= QDateTime::currentDateTime().addSecs(2),
                 qPrintable(rs.value(0, 4)));
        QCOMPARE(responder_->texts(ui::MessageRequest::Source::Info),
                 QStringList{"Adresa jana.nova@seznam.cz už na seznamu odhlášených je."});
    }

    // An address the list cannot hold is refused with a Czech sentence that says why;
    // nothing is written and the field keeps what was typed.
    void badAddressRefused_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("why");
        QTest::newRow("empty") << "   "
                               << "Zadejte e-mailovou adresu.";
        QTest::newRow("no @") << "jana.seznam.cz"
                              << "právě jeden znak „@“";
        QTest::newRow("two @") << "jana@nova@seznam.cz"
                               << "právě jeden znak „@“";
        QTest::newRow("no mailbox") << "@seznam.cz"
                                    << "chybí jméno schránky";
        QTest::newRow("no domain") << "jana@"
                                   << "musí být doména";
        QTest::newRow("domain without dot") << "jana@localhost"
                                            << "musí být doména";
        QTest::newRow("two dots") << "jana@seznam..cz"
                                  << "musí být doména";
        QTest::newRow("blank inside") << "jana nova@seznam.cz"
                                      << "obsahuje mezeru";
        QTest::newRow("semicolon") << "jana;nova@seznam.cz"
                                   << "znak „;“";
        QTest::newRow("accent") << "jána@seznam.cz"
                                << "znak „á“";
        QTest::newRow("dot at the end of the mailbox") << "jana.@seznam.cz"
                                                       << "tečkou";
    }
    void badAddressRefused() {
        QFETCH(QString, address);
        QFETCH(QString, why);
        QString left;
        QVERIFY(whileOpen([&](UnsubscribeWindow& w) {
            type(w.AddressEdit, address);
            QTest::mouseClick(w.AddButton, Qt::LeftButton);
            left = w.AddressEdit->text();
        }));
        const QStringList errors = responder_->texts(ui::MessageRequest::Source::Error);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].startsWith("Adresu „" + address.trimmed() +
                                      "“ nelze přidat na seznam odhlášených."),
                 qPrintable(errors[0]));
        QVERIFY2(errors[0].contains(why), qPrintable(errors[0]));
        QCOMPARE(left, address);
        QCOMPARE(testdb::scalar("select count(*) from emladr_odhlaseno"), QStringLiteral("0"));
    }

    // The search narrows the list to the addresses holding the typed part, in any letter
    // case; "%" and "_" are letters of the address, not patterns.
    void search_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("nothing") << ""
                                 << QStringList{"jan_novak@seznam.cz", "jannovak@seznam.cz",
                                                "petra@firma.cz"};
        QTest::newRow("part of the mailbox")
            << "novak" << QStringList{"jan_novak@seznam.cz", "jannovak@seznam.cz"};
        QTest::newRow("domain") << "@FIRMA" << QStringList{"petra@firma.cz"};
        QTest::newRow("underscore is a letter") << "n_n" << QStringList{"jan_novak@seznam.cz"};
        QTest::newRow("percent is a letter") << "n%n" << QStringList{};
        QTest::newRow("quote") << "\"" << QStringList{};
    }
    void search() {
        QFETCH(QString, typed);
        QFETCH(QStringList, shown);
        mailer::SuppressionList::ensureTable(testdb::admin());
        for (const char* a : {"jan_novak@seznam.cz", "jannovak@seznam.cz", "petra@firma.cz"})
            mailerEntry(a, mailer::kReasonUnsubscribe, QString());
        QStringList found;
        QString count;
        QVERIFY(whileOpen([&](UnsubscribeWindow& w) {
            type(w.SearchEdit, typed);
            found = shownAddresses(w);
            count = w.CountLabel->text();
            w.SearchEdit->clear();
        }));
        found.sort();
        QCOMPARE(found, shown);
        QCOMPARE(count, QStringLiteral("adres: %1").arg(shown.size()));
        QVERIFY(responder_->messages.isEmpty());
    }

    // "Odebrat" asks first, naming the address; "zpět" keeps it, "odebrat" takes it off.
    void removeAfterConfirmation() {
        mailer::SuppressionList::ensureTable(testdb::admin());
        mailerEntry("anna@example.com", mailer::kReasonUnsubscribe, QString());
        mailerEntry("bob@example.com", mailer::kReasonUnsubscribe, QString());
        responder_->answers = {ui::mrCancel, ui::mrOk};
        QStringList afterCancel, afterOk;
        bool enabledWithoutChoice = true;
        QVERIFY(whileOpen([&](UnsubscribeWindow& w) {
            enabledWithoutChoice = w.RemoveButton->isEnabled();
            w.Table->selectRow(rowOf(w, "anna@example.com"));
            QVERIFY(w.RemoveButton->isEnabled());
            QTest::mouseClick(w.RemoveButton, Qt::LeftButton);
            afterCancel = shownAddresses(w);
            QTest::mouseClick(w.RemoveButton, Qt::LeftButton);
            afterOk = shownAddresses(w);
        }));
        QVERIFY(!enabledWithoutChoice);
        const QStringList questions = responder_->texts(ui::MessageRequest::Source::Ask);
        QCOMPARE(questions.size(), 2);
        QVERIFY2(questions[0].startsWith("Odebrat adresu anna@example.com ze seznamu odhlášených?"),
                 qPrintable(questions[0]));
        QCOMPARE(responder_->messages[0].captions, (QStringList{"odebrat", "zpět"}));
        QCOMPARE(afterCancel.size(), 2);
        QCOMPARE(afterOk, QStringList{"bob@example.com"});
        QCOMPARE(entries("anna@example.com"), 0);
        QCOMPARE(entries("bob@example.com"), 1);
    }

    // What the window writes, the mailer reads: an address added by hand is suppressed,
    // one removed is mailed again; the mailer still adds its own entries to the table the
    // window made, and the window shows them.
    void mailerReadsTheList() {
        QVERIFY(whileOpen([&](UnsubscribeWindow& w) {
            type(w.AddressEdit, "Karel@Example.com");
            QTest::mouseClick(w.AddButton, Qt::LeftButton);
            type(w.AddressEdit, "eva@example.com");
            QTest::mouseClick(w.AddButton, Qt::LeftButton);
        }));
        QVERIFY(mailer::SuppressionList::tableExists(testdb::admin()));
        QSet<QString> listed = mailer::SuppressionList::load(testdb::admin());
        QCOMPARE(listed, (QSet<QString>{"karel@example.com", "eva@example.com"}));
        QVERIFY(listed.contains(mailer::suppressionKey(" KAREL@example.com")));

        QVERIFY(mailer::SuppressionList::add(testdb::admin(), "dan@example.com",
                                             mailer::kReasonBounce, "550 5.1.1"));
        responder_->answers = {ui::mrOk};
        QStringList shown, who;
        QVERIFY(whileOpen([&](UnsubscribeWindow& w) {
            const int dan = rowOf(w, "dan@example.com");
            QVERIFY(dan >= 0);
            who << w.Table->item(dan, 4)->text();
            w.Table->selectRow(rowOf(w, "eva@example.com"));
            QTest::mouseClick(w.RemoveButton, Qt::LeftButton);
            shown = shownAddresses(w);
        }));
        QCOMPARE(who, QStringList{QString()});
        shown.sort();
        QCOMPARE(shown, (QStringList{"dan@example.com", "karel@example.com"}));
        listed = mailer::SuppressionList::load(testdb::admin());
        QCOMPARE(listed, (QSet<QString>{"karel@example.com", "dan@example.com"}));
    }
};

QTEST_MAIN(TestUnsubscribe)
#include "tst_unsubscribe.moc"
