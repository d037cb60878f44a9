// The send sequence on its own, without any widget: a window that answers as scripted and
// stands in for the mailer with the results it is given, over the private server's
// database. What the sequence decides (the counts, the questions, the deletion, the
// refusals) is checked here; the dialog's tests drive it through the real windows.
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>
#include <deque>

#include "campaigntexts.h"
#include "database.h"
#include "helpers.h"
#include "mailercontract.h"
#include "profile.h"
#include "sendsequence.h"
#include "testdb.h"

namespace {

const QString kTyp = contract::mailingtype::ostatni;

// Answers as scripted and records what it was asked.
class ScriptedWindow : public mailing::SequenceWindow {
public:
    std::deque<bool> confirms;  // answers to "pokračovat" / "zpět" questions
    LookAlikeChoice lookAlike = LookAlikeChoice::Back;
    std::optional<Label> label;
    QList<mailing::Campaign> earlier;
    mailing::MailerResult control;   // the control run's result
    mailing::MailerResult campaign;  // the campaign run's result
    QStringList said;                // every text shown or asked, in order
    QStringList runs;                // the command lines run
    bool closed = false;

    bool confirm(const QString& text) override {
        said << "?" + text;
        if (confirms.empty()) return false;
        const bool answer = confirms.front();
        confirms.pop_front();
        return answer;
    }
    LookAlikeChoice askLookAlike(const QString& text) override {
        said << "?" + text;
        return lookAlike;
    }
    std::optional<Label> pickLabel(const QString& typ) override {
        said << "label " + typ;
        return label;
    }
    QList<mailing::Campaign> campaigns(const QString&) override { return earlier; }
    void inform(const QString& text) override { said << "i " + text; }
    void error(const QString& text) override { said << "e " + text; }
    mailing::MailerResult runMailer(const QString& commandLine, bool isControl) override {
        runs << commandLine;
        return isControl ? control : campaign;
    }
    void campaignStarting() override { said << "start"; }
    void closeDialog() override { closed = true; }
};

mailing::MailerResult ran(int code) {
    mailing::MailerResult r;
    r.started = true;
    r.hasFile = true;
    r.exitCode = code;
    return r;
}

}  // namespace

class TestSendSequence : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(app_.isValid());
        SetAppDirForTesting(app_.path() + "/");
        QDir().mkpath(app_.path() + "/" + kTyp);
        testdb::configure(db_);
    }
    void cleanupTestCase() { SetAppDirForTesting(QString()); }
    void init() {
        testdb::recreateDatabase();
        testdb::createResortTables();
        testdb::exec(
            "create table emladr_ost (id int unsigned not null auto_increment primary key,"
            " jmeno varchar(60) not null default '', email varchar(80) collate "
            "cp1250_general_ci not null default '', telefon varchar(100) not null default '',"
            " oznpokoje varchar(10) not null default '', kemail varchar(80) not null default '',"
            " od datetime) default charset=cp1250");
        for (int i = 0; i < 5; ++i)
            testdb::exec(QString("insert into emladr_ost (email, telefon, oznpokoje) values "
                                 "('r%1@x.cz', 'A', '1')")
                             .arg(i));
        const QString ini = app_.path() + "/" + kTyp + "/" + contract::file::settings;
        QFile::remove(ini);
        profile::writeString(ini, contract::settings::data, contract::settings::tabulka,
                             "emladr_ost");
        profile::writeString(ini, contract::settings::data, contract::settings::sloupec,
                             "email");
    }

    // Where the sequence ends, and what it said and did on the way.
    void decisions_data() {
        QTest::addColumn<int>("recorded");        // of the five, sent under the label before
        QTest::addColumn<QList<bool>>("confirms");  // control checked, resume
        QTest::addColumn<QString>("typed");       // the label
        QTest::addColumn<QStringList>("said");
        QTest::addColumn<int>("left");  // rows of the recipient table after the sequence
        QTest::addColumn<int>("runs");  // runs of the mailer
        const QString control = "?Kontrolní email zkontrolován?";
        const QString label = "label " + kTyp;
        QTest::newRow("control not checked") << 0 << QList<bool>{false} << "Jaro"
                                             << QStringList{control} << 5 << 1;
        QTest::newRow("fresh campaign") << 0 << QList<bool>{true} << "Jaro"
                                        << QStringList{control, label, "start", "i Kampaň Jaro "
                                                                                "je rozeslána."}
                                        << 5 << 2;
        QTest::newRow("all sent") << 5 << QList<bool>{true} << "Jaro"
                                  << QStringList{control, label,
                                                 "i Všechny emaily v kampani Jaro odeslány: 5"}
                                  << 5 << 1;
        QTest::newRow("resume refused")
            << 2 << QList<bool>{true, false} << "Jaro"
            << QStringList{control, label,
                           "?Nalezeny odeslané v kampani\rJaro\r(odesláno: 2, zbývá: 3). "
                           "Pokračovat?"}
            << 5 << 1;
        // The imported list keeps the addresses sent under the label (the mailer skips them).
        QTest::newRow("resumed") << 2 << QList<bool>{true, true} << "Jaro"
                                 << QStringList{control, label,
                                                "?Nalezeny odeslané v kampani\rJaro\r(odesláno: 2, "
                                                "zbývá: 3). Pokračovat?",
                                                "start", "i Kampaň Jaro je rozeslána."}
                                 << 5 << 2;
        QTest::newRow("blank label") << 0 << QList<bool>{true} << "   "
                                     << QStringList{control, label,
                                                    "i Chyba textu označení kampaně!"}
                                     << 5 << 1;
        QTest::newRow("label longer than the sent log takes")
            << 0 << QList<bool>{true} << QString(256, 'J')
            << QStringList{control, label, "i Chyba textu označení kampaně!"} << 5 << 1;
        QTest::newRow("label Windows-1250 cannot carry")
            << 0 << QList<bool>{true} << "Jaro ☃"
            << QStringList{control, label, "i Chyba textu označení kampaně!"} << 5 << 1;
    }
    void decisions() {
        QFETCH(int, recorded);
        QFETCH(QList<bool>, confirms);
        QFETCH(QString, typed);
        QFETCH(QStringList, said);
        QFETCH(int, left);
        QFETCH(int, runs);
        for (int i = 0; i < recorded; ++i)
            testdb::exec(QString("insert into emladr_odeslano (kampan, typ, vlozeno, email) "
                                 "values ('Jaro', '%1', now(), 'r%2@x.cz')")
                             .arg(kTyp)
                             .arg(i));
        ScriptedWindow w;
        w.confirms.assign(confirms.begin(), confirms.end());
        w.label = ScriptedWindow::Label{typed, {}};
        w.control = ran(0);
        w.campaign = ran(0);
        w.campaign.file.celkem = 5 - recorded;
        w.campaign.file.odeslano = 5 - recorded;
        mailing::SendSequence(db_, w).run(kTyp, {"Předmět", "a.jpg", "k@x.cz", "https://x.cz"},
                                          {}, {});
        QStringList got = w.said;
        // The campaign's box is long; its first line tells.
        for (QString& line : got) line = line.section('\n', 0, 0);
        QCOMPARE(got, said);
        QCOMPARE(w.runs.size(), runs);
        QCOMPARE(testdb::scalar("select count(*) from emladr_ost").toInt(), left);
        QCOMPARE(w.closed, runs == 2);
    }

    // A label like an earlier campaign's: the user resumes it (its label and time stamp
    // are written), starts a new one, or goes back.
    void lookAlike_data() {
        QTest::addColumn<int>("choice");
        QTest::addColumn<QString>("written");  // Kampan/Nazev
        QTest::newRow("resume") << int(mailing::SequenceWindow::LookAlikeChoice::Resume)
                                << "Podzim 2025";
        QTest::newRow("new") << int(mailing::SequenceWindow::LookAlikeChoice::NewCampaign)
                             << "podzim 2025 ";
        QTest::newRow("back") << int(mailing::SequenceWindow::LookAlikeChoice::Back) << "";
    }
    void lookAlike() {
        QFETCH(int, choice);
        QFETCH(QString, written);
        const QString ini = app_.path() + "/" + kTyp + "/" + contract::file::settings;
        ScriptedWindow w;
        w.confirms = {true};
        w.label = ScriptedWindow::Label{"podzim 2025 ", {}};
        w.earlier = {{"Jaro", "2025-03-01 10:00:00"},
                     {"Podzim 2025", "2025-09-20 14:05:09"},
                     {"PODZIM 2025", "2025-09-01 08:00:00"}};
        w.lookAlike = mailing::SequenceWindow::LookAlikeChoice(choice);
        w.control = ran(0);
        w.campaign = ran(0);
        mailing::SendSequence(db_, w).run(kTyp, {"Předmět", "a.jpg", "k@x.cz", "https://x.cz"},
                                          {}, {});
        QCOMPARE(w.said.value(2), "?Kampaň s podobným označením už existuje:\nPodzim 2025 "
                                  "(vloženo 2025-09-20 14:05:09)\nZadané označení: podzim 2025 "
                                  "\nPokračovat v této kampani (kdo už email dostal, nedostane ho "
                                  "znovu), nebo začít novou kampaň?");
        QCOMPARE(profile::readRawValue(ini, contract::settings::kampan, contract::settings::nazev)
                     .value_or(QString()),
                 written);
        if (choice == int(mailing::SequenceWindow::LookAlikeChoice::Resume))
            QCOMPARE(profile::readString(ini, contract::settings::kampan,
                                         contract::settings::vlozeno, ""),
                     "2025-09-20 14:05:09");
    }

    // The control e-mail to one address or to several colleagues at once: the mailer gets
    // the field as typed, and the question after the control run names every address.
    void controlQuestionNamesEveryAddress_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("question");
        QTest::newRow("one address") << "k@x.cz"
                                     << "?Kontrolní email zkontrolován?";
        QTest::newRow("several") << "k@x.cz; jana@x.cz, petr@x.cz"
                                 << "?Kontrolní email zkontrolován?\nOdeslán na adresy: k@x.cz, "
                                    "jana@x.cz, petr@x.cz";
    }
    void controlQuestionNamesEveryAddress() {
        QFETCH(QString, field);
        QFETCH(QString, question);
        ScriptedWindow w;
        w.control = ran(0);
        mailing::SendSequence(db_, w).run(kTyp, {"Předmět", "a.jpg", field, "https://x.cz"}, {},
                                          {});
        QCOMPARE(w.said, QStringList{question});
        QCOMPARE(w.runs.size(), 1);
        QVERIFY2(w.runs[0].endsWith(" /EML=\"" + field + '"'), qPrintable(w.runs[0]));
    }

    // The control e-mail's language chosen in the dialog goes to the mailer with the
    // control run only; none: the guest's own, the command line as it always was.
    void controlLanguageOnTheControlRun() {
        for (const QString& language : {QString("de"), QString()}) {
            ScriptedWindow w;
            w.control = ran(0);
            mailing::SendSequence(db_, w).run(
                kTyp, {"Předmět", "a.jpg", "k@resort.cz", "https://x.cz", language}, {}, {});
            QCOMPARE(w.runs.size(), 1);
            const QString tail = language.isEmpty() ? QString(" /EML=\"k@resort.cz\"")
                                                    : " /EML=\"k@resort.cz\" /JAZYK=" + language;
            QVERIFY2(w.runs[0].endsWith(tail), qPrintable(w.runs[0]));
        }
    }

    // A control run that did not send its e-mail ends the sequence with why; one the user
    // stopped is told as a notice. A greylisting server is told as such, not as a server
    // that takes no connection.
    void controlRunFails_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("causeValue");  // contract::Cause
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("told");
        QTest::newRow("server unusable") << 3 << int(contract::Cause::smtpUnreachable) << "e"
                                         << "nepřijímá spojení";
        QTest::newRow("stopped") << 4 << int(contract::Cause::stopped) << "i"
                                 << "zastavit";
        QTest::newRow("greylisting past the limit")
            << 3 << int(contract::Cause::smtpGreylisted) << "e"
            << "žádá o pozdější doručení (greylisting";
    }
    void controlRunFails() {
        QFETCH(int, code);
        QFETCH(int, causeValue);
        const auto cause = contract::Cause(causeValue);
        QFETCH(QString, kind);
        QFETCH(QString, told);
        ScriptedWindow w;
        w.control = ran(code);
        w.control.file.pricina = contract::causeKey(cause);
        mailing::SendSequence(db_, w).run(kTyp, {"Předmět", "a.jpg", "k@x.cz", "https://x.cz"},
                                          {}, {});
        QCOMPARE(w.runs.size(), 1);
        QCOMPARE(w.said.size(), 1);
        QVERIFY2(w.said[0].startsWith(kind + " Kontrolní email nebyl odeslán"),
                 qPrintable(w.said[0]));
        QVERIFY2(w.said[0].contains(told), qPrintable(w.said[0]));
        if (cause == contract::Cause::smtpGreylisted)
            QVERIFY2(!w.said[0].contains("nepřijímá spojení"), qPrintable(w.said[0]));
    }

    // A campaign's kept texts get a folder named after its label, which is free text: the
    // name stays one folder inside "kampane" whatever the label holds, and labels that
    // differ only in what the name leaves out keep folders of their own.
    void campaignFolderName_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("start");  // the readable part
        QTest::newRow("plain") << "Jaro 2027" << "Jaro_2027-";
        QTest::newRow("accents") << "Léto – Šumava" << "Leto_Sumava-";
        QTest::newRow("up two folders") << "../../etc" << "etc-";
        QTest::newRow("dots only") << ".." << "kampan-";
        QTest::newRow("separators and drive") << "C:\\a/b" << "C_a_b-";
        QTest::newRow("blanks") << "   " << "kampan-";
        QTest::newRow("empty") << "" << "kampan-";
        QTest::newRow("long") << QString(300, 'x') << QString(40, 'x') + "-";
    }
    void campaignFolderName() {
        QFETCH(QString, label);
        QFETCH(QString, start);
        const QString name = mailing::CampaignFolderName(label);
        QVERIFY2(name.startsWith(start), qPrintable(name));
        QCOMPARE(name.size(), start.size() + 8);
        QVERIFY(!name.contains('/') && !name.contains('\\') && !name.startsWith('.'));
        // The folder made for it is a child of "kampane".
        const QString parent = QDir(QDir::tempPath()).filePath("kampane");
        QCOMPARE(QFileInfo(QDir(parent).filePath(name)).absolutePath(), parent);
        // Labels that read alike keep folders of their own.
        QVERIFY(mailing::CampaignFolderName(label + " ") != name);
    }

private:
    QTemporaryDir app_;
    Connection db_;

};

QTEST_GUILESS_MAIN(TestSendSequence)
#include "tst_sendsequence.moc"
