// The mailer `emailing`, run as a program in a mailing directory against a real SMTP
// server on loopback (postfix's smtp-sink, or an aiosmtpd server where recipients must
// be refused) and the private MariaDB server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include "campaignstatements.h"
#include "database.h"
#include "mailerresult.h"
#include "message.h"
#include "privatemail.h"
#include "profile.h"
#include "quotedprintable.h"
#include "secret.h"
#include "sentlog.h"
#include "smtpserver.h"
#include "statement.h"
#include "suppression.h"
#include "testdb.h"
#include "worklock.h"

namespace {

const char* kLabel = "Podzim \"2025\" – wellness";
const char* kType = "emailing_ostatni";
const char* kInserted = "2025-09-20 14:05:09";

// The servers of these tests: ports 26000-26099; aiosmtpd with the tests' own script.
class TestSmtp : public SmtpServer {
public:
    TestSmtp() : SmtpServer(26000, 26100) {}
    bool start(Kind kind, const QStringList& extra = {}) {
        return SmtpServer::start(kind, extra,
                                 QStringLiteral(EMAILING_MAILER_FIXTURES "/smtpserver.py"));
    }
};
using Stored = SmtpServer::Stored;

struct RunResult {
    int exitCode = -1;
    QString out;
    QString err;
    QString log;
};

// A mailing directory with the mailer in it (a link to the built program) and its
// emailing.ini, written in Windows-1250 as the window program writes it.
class MailingDir {
public:
    MailingDir() {
        path_ = tmp_.path() + "/emailing_ostatni";
        QDir().mkpath(path_);
        QFile::link(QStringLiteral(EMAILING_MAILER_EXE), path_ + "/emailing");
        // A complete JPEG in structure (APP0, SOF0, SOS), with random data and no 0xFF
        // inside it, which would stand for a marker.
        picture_ = QByteArray::fromHex(
            "ffd8ffe000104a46494600010100000100010000ffc0000b080001000101011100"
            "ffda000801010000003f00");
        for (int i = 0; i < 2000; ++i)
            picture_.append(char(QRandomGenerator::global()->bounded(255)));
        picture_.append(QByteArray::fromHex("ffd9"));
        writeFile("obrázek léto.jpg", picture_);
        set("Email", "Predmet", subject());
        set("Email", "Picture", "\"obrázek léto.jpg\"");
        set("Email", "Kontrolni", "kontrola@example.com");
        set("Email", "Proklik", "https://hotel.example/akce?a=1&b=2");
        set("Data", "Tabulka", "emladr_ost");
        set("Data", "Sloupec", "email");
        set("Data", "Podminka", "emladr_ost.telefon = \"A\"");
        set("Kampan", "Nazev", kLabel);
        set("Kampan", "Vlozeno", kInserted);
        set("Kampan", "Typ", kType);
        set("Smtp", "Server", "127.0.0.1");
        set("Smtp", "Odesilatel", "info@hotel.example");
        set("Smtp", "JmenoOdesilatele", "Hotel Šumava");
        set("Smtp", "Odhlaseni", "https://hotel.example/odhlasit");
        // The database of the window program's settings file, one folder up.
        setProgram("MySql", "IP", qEnvironmentVariable("EMAILING_TEST_DB_HOST", "127.0.0.1"));
        setProgram("MySql", "Port", qEnvironmentVariable("EMAILING_TEST_DB_PORT", "3306"));
        setProgram("MySql", "User", qEnvironmentVariable("EMAILING_TEST_DB_USER", "root"));
        setProgram("MySql", "Password", qEnvironmentVariable("EMAILING_TEST_DB_PASSWORD"));
    }
    QString programSettings() const { return tmp_.path() + "/hotelemailing.INI"; }
    void setProgram(const QString& section, const QString& key, const QString& value) {
        profile::writeString(programSettings(), section, key, value);
    }
    // [Vysledek] of vysledek.ini; empty when the file is missing.
    QMap<QString, QString> result() const {
        QMap<QString, QString> values;
        const QString file = path_ + "/vysledek.ini";
        if (!QFile::exists(file)) return values;
        for (const char* key :
             {"Kod", "Beh", "Celkem", "Odeslano", "Odmitnuto", "Neplatne", "Nejiste", "Potlaceno",
              "Neodeslano", "NejisteAdresy", "Zprava", "Pricina", "Vraceno"})
            values[key] = profile::readString(file, "Vysledek", key, "<missing>");
        return values;
    }
    void stopFile(bool present) {
        if (present)
            writeFile("emailing.stop", "");
        else
            QFile::remove(path_ + "/emailing.stop");
    }
    static QString subject() {
        return QStringLiteral(
            "Podzimní pobyty – Příliš žluťoučký kůň úpěl ďábelské ódy v "
            "hotelu Šumava, dlouhý předmět přes několik řádků");
    }
    const QString& path() const { return path_; }
    const QByteArray& picture() const { return picture_; }
    // Moves the mailing folder (and the program's settings file one folder up) onto a
    // small file system of its own, a tmpfs, filled up to `room` bytes left. Needs the
    // right to mount (root); false when the tmpfs cannot be mounted.
    bool moveToSmallDisk(qint64 room) {
        const QString mount = tmp_.path() + "/klein";
        QDir().mkpath(mount);
        if (QProcess::execute("mount",
                              {"-t", "tmpfs", "-o", "size=2m,mode=0755", "tmpfs", mount}) != 0)
            return false;
        mounted_ = mount;
        const QString folder = mount + "/emailing_ostatni";
        QDir().mkpath(folder);
        QFile::copy(programSettings(), mount + "/hotelemailing.INI");
        for (const QString& name : QDir(path_).entryList(QDir::Files | QDir::System)) {
            if (name == "emailing")
                QFile::link(QStringLiteral(EMAILING_MAILER_EXE), folder + "/emailing");
            else
                QFile::copy(path_ + "/" + name, folder + "/" + name);
        }
        path_ = folder;
        QFile filler(mount + "/plno");
        if (!filler.open(QIODevice::WriteOnly)) return false;
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();
        // What is to be left free goes from the filler again.
        if (room > 0) filler.resize(std::max<qint64>(0, filler.size() - room));
        return true;
    }
    ~MailingDir() {
        if (!mounted_.isEmpty()) QProcess::execute("umount", {"-l", mounted_});
    }
    void set(const QString& section, const QString& key, const QString& value) {
        profile::writeString(path_ + "/emailing.ini", section, key, value);
    }
    // A larger picture of about `bytes`: the complete picture with comment segments of
    // random bytes after its start marker, so that it stays a whole JPEG.
    void usePicture(int bytes) {
        QByteArray data = picture_.left(2);
        while (data.size() + picture_.size() < bytes) {
            const int payload = qMin(60000, int(bytes - data.size() - picture_.size()) + 4);
            data.append(QByteArray::fromHex("fffe"));
            data.append(char((payload + 2) >> 8)).append(char((payload + 2) & 0xff));
            for (int i = 0; i < payload; ++i)
                data.append(char(QRandomGenerator::global()->bounded(256)));
        }
        data.append(picture_.mid(2));
        writeFile("velky.jpg", data);
        set("Email", "Picture", "velky.jpg");
    }
    void useServer(const SmtpServer& server) {
        set("Smtp", "Port", QString::number(server.port()));
    }
    void writeFile(const QString& name, const QByteArray& data) {
        QFile f(path_ + "/" + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    QString log() const {
        QFile f(path_ + "/emailing.log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    QProcess* start(const QStringList& args) {
        process_ = std::make_unique<QProcess>();
        process_->setWorkingDirectory(path_);
        process_->setProcessChannelMode(QProcess::SeparateChannels);
        process_->start(path_ + "/emailing", args);
        process_->waitForStarted(5000);
        return process_.get();
    }
    RunResult finish(int timeoutMs = 120000) {
        RunResult r;
        if (!process_->waitForFinished(timeoutMs)) process_->kill();
        process_->waitForFinished(2000);
        r.exitCode = process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1;
        r.out = QString::fromUtf8(process_->readAllStandardOutput());
        r.err = QString::fromUtf8(process_->readAllStandardError());
        r.log = log();
        return r;
    }
    RunResult run(const QStringList& args = {}) {
        start(args);
        return finish();
    }

private:
    QTemporaryDir tmp_;
    QString path_;
    QString mounted_;
    QByteArray picture_;
    std::unique_ptr<QProcess> process_;
};

// --- A small reader of the stored MIME message ---

struct Part {
    QMap<QByteArray, QByteArray> headers;  // names in lower case, folding undone
    QByteArray body;
    QList<Part> parts;
    QByteArray header(const QByteArray& name) const { return headers.value(name); }
};

QByteArray parameter(const QByteArray& header, const QByteArray& name) {
    const QRegularExpression re(QString::fromLatin1(name) + "=\"?([^\";]+)\"?");
    return re.match(QString::fromLatin1(header)).captured(1).toLatin1();
}

// The unsubscribe service's tokens (t=…) as "t=TOKEN": each guest's differs.
QString withoutTokens(QString text) {
    static const QRegularExpression token("([?&;]t=)[A-Za-z0-9_-]+");
    return text.replace(token, "\\1TOKEN");
}
QByteArray withoutTokens(const QByteArray& text) {
    return withoutTokens(QString::fromUtf8(text)).toUtf8();
}

Part parsePart(QByteArray raw) {
    Part p;
    raw.replace("\r\n", "\n");
    const qsizetype split = raw.indexOf("\n\n");
    const QByteArray head = split >= 0 ? raw.left(split) : raw;
    p.body = split >= 0 ? raw.mid(split + 2) : QByteArray();
    QByteArray name;
    for (const QByteArray& line : head.split('\n')) {
        if ((line.startsWith(' ') || line.startsWith('\t')) && !name.isEmpty()) {
            p.headers[name] += line;  // folded: the line break goes, the blank stays
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) continue;
        name = line.left(colon).trimmed().toLower();
        if (!p.headers.contains(name)) p.headers[name] = line.mid(colon + 1).trimmed();
    }
    const QByteArray type = p.header("content-type");
    if (type.startsWith("multipart/")) {
        const QByteArray boundary = "--" + parameter(type, "boundary");
        const QList<QByteArray> pieces = p.body.split('\n');
        QByteArray current;
        bool inside = false;
        for (const QByteArray& line : pieces) {
            if (line == boundary || line == boundary + "--") {
                if (inside) {
                    current.chop(1);
                    p.parts << parsePart(current);
                }
                current.clear();
                inside = line == boundary;
                continue;
            }
            if (inside) current += line + "\n";
        }
    }
    return p;
}

QByteArray content(const Part& p) {
    const QByteArray encoding = p.header("content-transfer-encoding").toLower();
    if (encoding == "base64") return QByteArray::fromBase64(p.body);
    if (encoding == "quoted-printable") return decodeQuotedPrintable(p.body);
    return p.body;
}

// RFC 2047: the encoded words of a header joined; blanks between two words vanish.
QString decodeWords(const QByteArray& header) {
    static const QRegularExpression word("=\\?UTF-8\\?B\\?([A-Za-z0-9+/=]*)\\?=(\\s+(?==\\?))?");
    QString text = QString::fromLatin1(header);
    QString out;
    qsizetype pos = 0;
    auto it = word.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out += text.mid(pos, m.capturedStart() - pos);
        out += QString::fromUtf8(QByteArray::fromBase64(m.captured(1).toLatin1()));
        pos = m.capturedEnd();
    }
    return out + text.mid(pos);
}

// The recipient table of an imported list and the resort's tables, empty.
void freshDatabase() {
    testdb::recreateDatabase();
    testdb::createResortTables();
    testdb::createImportedListTable();
}

void addRecipient(const QString& email, const QString& send = "A") {
    testdb::exec("insert into emladr_ost set id = 0, jmeno = 'Host', email = " +
                 Connection::quote(email) + ", telefon = " + Connection::quote(send) +
                 ", oznpokoje = '1', kemail = " + Connection::quote(email) + ", od = now()");
}

void addRecipients(int count) {
    QStringList values;
    for (int i = 0; i < count; ++i)
        values << QString("('Host', 'host%1@example.com', 'A', '1', 'host%1@example.com', now())")
                      .arg(i, 4, 10, QChar('0'));
    testdb::exec("insert into emladr_ost (jmeno, email, telefon, oznpokoje, kemail, od) values " +
                 values.join(','));
}

QMap<QString, int> sentLog(const QString& label = kLabel) {
    QMap<QString, int> rows;
    const ResultSet rs =
        testdb::admin().select("select email, typ, vlozeno from emladr_odeslano where kampan = " +
                               Connection::quote(label));
    for (int i = 0; i < rs.rowCount(); ++i) {
        if (rs.value(i, 1) != kType || rs.value(i, 2) != kInserted) return {{"wrong row", -1}};
        ++rows[rs.value(i, 0).trimmed().toLower()];
    }
    return rows;
}

// Each stored form recorded under the label (exactly, in brackets) with its status.
QMap<QString, QString> sentStatus(const QString& label = kLabel) {
    QMap<QString, QString> rows;
    const ResultSet rs = testdb::admin().select(
        "select concat('[', email, ']'), stav from emladr_odeslano where kampan = " +
        Connection::quote(label));
    for (int i = 0; i < rs.rowCount(); ++i) {
        const QString key = rs.value(i, 0);
        rows[key] = rows.contains(key) ? "twice" : rs.value(i, 1);
    }
    return rows;
}

// What the window program counts as done: the rows of the recipient table whose
// address the sent log holds under the label.
int doneInTable(const QString& table, const QString& label = kLabel) {
    return testdb::scalar("select count(*) from " + table +
                          " where email in (select email from emladr_odeslano where kampan = " +
                          Connection::quote(label) + ")")
        .toInt();
}

// A second session of the test, for locks the mailer must wait for.
Connection& secondSession() {
    static Connection c;
    if (!c.isOpen()) testdb::configure(c);
    return c;
}

int sentLogRows() {
    return testdb::scalar("select count(*) from emladr_odeslano").toInt();
}

QByteArray mailboxMessage(const QByteArray& headers, const QByteArray& body) {
    return headers + "Date: Sat, 12 Dec 2026 10:00:00 +0100\r\n\r\n" + body;
}

// A delivery status report about the recipients (all with the same status), returning
// the headers of the message with the given Message-ID.
QByteArray reportAbout(const QStringList& recipients, const QString& status,
                       const QString& returnedId) {
    QByteArray groups;
    for (const QString& r : recipients)
        groups += QString("\r\nFinal-Recipient: rfc822; %1\r\nAction: failed\r\nStatus: %2\r\n")
                      .arg(r, status)
                      .toUtf8();
    return "From: MAILER-DAEMON@mx.example\r\n"
           "To: info@hotel.example\r\n"
           "Subject: Undelivered Mail Returned to Sender\r\n"
           "Date: Sat, 12 Dec 2026 10:00:00 +0100\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/report; report-type=delivery-status;\r\n"
           "\tboundary=\"RPT\"\r\n\r\n"
           "--RPT\r\nContent-Type: text/plain\r\n\r\nThe mail system could not deliver it.\r\n"
           "--RPT\r\nContent-Type: message/delivery-status\r\n\r\n"
           "Reporting-MTA: dns; mx.example\r\n" +
           groups +
           "--RPT\r\nContent-Type: text/rfc822-headers\r\n\r\n"
           "From: info@hotel.example\r\nMessage-ID: " +
           returnedId.toUtf8() + "\r\nSubject: Nabidka\r\n--RPT--\r\n";
}

QByteArray deliveryReport(const QString& recipient, const QString& action, const QString& status) {
    return QString(
               "From: MAILER-DAEMON@mx.example\r\n"
               "To: info@hotel.example\r\n"
               "Subject: Undelivered Mail Returned to Sender\r\n"
               "Date: Sat, 12 Dec 2026 10:00:00 +0100\r\n"
               "MIME-Version: 1.0\r\n"
               "Content-Type: multipart/report; report-type=delivery-status;\r\n"
               "\tboundary=\"RPT\"\r\n\r\n"
               "--RPT\r\nContent-Type: text/plain\r\n\r\nDelivery to %1: %3.\r\n"
               "--RPT\r\nContent-Type: message/delivery-status\r\n\r\n"
               "Reporting-MTA: dns; mx.example\r\n\r\n"
               "Final-Recipient: rfc822; %1\r\nAction: %2\r\nStatus: %3\r\n"
               "Diagnostic-Code: smtp; 550 %3 <%1>: nope\r\n"
               "--RPT--\r\n")
        .arg(recipient, action, status)
        .toUtf8();
}

}  // namespace

class TestMailer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void headerWords_data();
    void headerWords();
    void arguments_data();
    void arguments();
    void controlRunSendsOneMimeMessage();
    void campaignSendsEachAddressOnce_data();
    void campaignSendsEachAddressOnce();
    void sentLogOfAnotherCollation_data();
    void sentLogOfAnotherCollation();
    void addressOutsideWindows1250();
    void testRunWritesFilesOnly();
    void temporaryFaultsAreRetried_data();
    void temporaryFaultsAreRetried();
    void uncertainWhenTheEndMayHaveArrived_data();
    void uncertainWhenTheEndMayHaveArrived();
    void dropInMidDataIsRetried();
    void serverRestartLosesNobody();
    void labelIsTakenAsWritten();
    void labelsStayApartInNewSentLog_data();
    void labelsStayApartInNewSentLog();
    void caseVariantsGetOneMessage_data();
    void caseVariantsGetOneMessage();
    void refusedAndInvalidAreRecorded();
    void refusalRunEndsRunUnrecorded();
    void missingMailboxesAreSuppressed();
    void refusedDataThenNextMessage_data();
    void refusedDataThenNextMessage();
    void nextMessageWaitsForRecord();
    void recordsOfSeveralConnectionsGoTogether();
    void killedRunResumesWithoutDoubles_data();
    void killedRunResumesWithoutDoubles();
    void twoRunsOfOneCampaign_data();
    void twoRunsOfOneCampaign();
    void frozenRunHoldsItsCampaign();
    void sentLogHoldsAnAddressOnce();
    void stopMidCampaign_data();
    void stopMidCampaign();
    void stopFileEndsBackOff();
    void greylistingIsWaitedOut();
    void unsubscribeField_data();
    void unsubscribeField();
    void controlRunWaitsOutGreylisting_data();
    void controlRunWaitsOutGreylisting();
    void controlRunToSeveralAddresses_data();
    void controlRunToSeveralAddresses();
    void refusedForNowToTheEnd();
    void frozenDatabaseEndsOnSigterm_data();
    void frozenDatabaseEndsOnSigterm();
    void lostDatabaseNamesEveryAddress();
    void silentServer_data();
    void silentServer();
    void fullMailingFolder_data();
    void fullMailingFolder();
    void noInsertRightSendsNothing_data();
    void noInsertRightSendsNothing();
    void databaseSettings_data();
    void databaseSettings();
    void secureConnections_data();
    void secureConnections();
    void faults_data();
    void faults();
    void hostileSettings_data();
    void hostileSettings();
    void hostileAddressesAreSkipped();
    void longHeadersAreFolded();
    void dkimSignatureVerifies_data();
    void dkimSignatureVerifies();
    void greetingAndListId();
    void bodyTemplatesTakeTheRow_data();
    void bodyTemplatesTakeTheRow();
    void formalGreetingByName_data();
    void formalGreetingByName();
    void correctedGreetingsWin();
    void greetingPerLanguage_data();
    void greetingPerLanguage();
    void eachRowInItsLanguage();
    void badTemplatesAreRefused_data();
    void badTemplatesAreRefused();
    void footerInBothParts_data();
    void footerInBothParts();
    void unsubscribeLinksCarryTokens();
    void noKeyOfTheLinksSendsNothing();
    void suppressedAddressesAreNeverMailed();
    void mailboxListsUnsubscribesAndBounces();
    void attachmentsGoWithEveryMessage_data();
    void attachmentsGoWithEveryMessage();
    void attachmentFaultsSendNothing_data();
    void attachmentFaultsSendNothing();
};

void TestMailer::initTestCase() {
    if (!QFile::exists(qEnvironmentVariable("EMAILING_SMTP_SINK", "/usr/sbin/smtp-sink")))
        QSKIP("postfix's smtp-sink is not installed");
    QVERIFY(QFile::exists(QStringLiteral(EMAILING_MAILER_EXE)));
    // Every run reads the suppression list of the database "hotel", a control run too.
    freshDatabase();
}

void TestMailer::headerWords_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("ascii") << "Summer offer";
    QTest::newRow("czech") << MailingDir::subject();
    QTest::newRow("long czech word") << QString(60, QChar(0x0159));  // ř, two bytes each
    QTest::newRow("emoji") << QString::fromUtf8("Léto \xF0\x9F\x8C\x9E pro vás");
    QTest::newRow("looks encoded") << "=?UTF-8?B?abc?=";
}

void TestMailer::headerWords() {
    QFETCH(QString, text);
    const QByteArray header =
        "Subject: " + QByteArray::fromStdString(mailer::encodeHeaderText(text, 9));
    const bool encoded = !text.startsWith("Summer");
    for (const QByteArray& line : header.split('\n')) {
        QVERIFY2(line.trimmed().size() <= 76, line.constData());
        if (encoded) QVERIFY(line.trimmed().endsWith("?="));
    }
    QCOMPARE(decodeWords(header.mid(9).replace("\r\n", "")), text);
}

void TestMailer::arguments_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    QTest::newRow("help") << QStringList{"--help"} << 0 << "Návratové kódy";
    QTest::newRow("unknown") << QStringList{"/EMAIL=a@b.cz"} << 2 << "Neznámý parametr";
    QTest::newRow("empty address")
        << QStringList{"/EML="} << 2 << "Chybná adresa kontrolního e-mailu";
    QTest::newRow("address with line break") << QStringList{"/EML=a@b.cz\r\nRCPT TO:<x@y.cz>"} << 2
                                             << "Chybná adresa kontrolního e-mailu";
    QTest::newRow("address with Czech letters")
        << QStringList{"/EML=jiří@example.com"} << 2 << "Chybná adresa kontrolního e-mailu";
    QTest::newRow("two addresses") << QStringList{"/EML=a@b.cz", "/EML=c@d.cz"} << 2 << "vícekrát";
    // Several addresses in one: each is checked, the bad one named.
    QTest::newRow("several addresses, one bad")
        << QStringList{"/EML=a@b.cz; jiří@example.com, c@d.cz"} << 2
        << "Chybná adresa kontrolního e-mailu: jiří@example.com";
    QTest::newRow("several addresses, test")
        << QStringList{"/EML=\"a@b.cz, c@d.cz;\"", "/TEST"} << 0 << "odesláno 2";
    QTest::newRow("test, any case, quoted address")
        << QStringList{"/eml=\"a@b.cz\"", "/tEsT"} << 0 << "odesláno 1";
}

void TestMailer::arguments() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    MailingDir dir;
    const RunResult r = dir.run(args);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.out.contains(output), qPrintable(r.out));
    const auto result = dir.result();
    if (args.first() == "--help") {
        QVERIFY(result.isEmpty());  // not a run
        return;
    }
    QCOMPARE(result["Kod"], QString::number(exitCode));
    QCOMPARE(result["Beh"],
             args.join(' ').contains("/EML=", Qt::CaseInsensitive) ? "kontrola" : "kampan");
    if (exitCode == 2) QVERIFY2(result["Zprava"].contains(output), qPrintable(result["Zprava"]));
    if (exitCode == 0) {
        QCOMPARE(result["Odeslano"], output.section(' ', -1));  // one to each address
        QCOMPARE(result["Zprava"], "");
    }
}

void TestMailer::controlRunSendsOneMimeMessage() {
    freshDatabase();
    addRecipient("host@example.com");
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Sink));
    MailingDir dir;
    dir.useServer(server);
    dir.set("Smtp", "OdpovedetNa", "recepce@hotel.example");
    const RunResult r = dir.run({"/EML=kontrola2@example.com"});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.log.contains("START kontrolní e-mail na kontrola2@example.com"));
    QCOMPARE(sentLogRows(), 0);
    const QList<Stored> stored = server.messages();
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored[0].recipient, "kontrola2@example.com");

    const Part top = parsePart(stored[0].data);
    QCOMPARE(decodeWords(top.header("subject")), MailingDir::subject());
    QCOMPARE(decodeWords(top.header("from")), "Hotel Šumava <info@hotel.example>");
    QCOMPARE(top.header("to"), "kontrola2@example.com");
    QCOMPARE(top.header("reply-to"), "recepce@hotel.example");
    QVERIFY(!top.header("date").isEmpty());
    QVERIFY(top.header("message-id").startsWith('<'));
    // (The service's address with its token is too long for the line of the name: folded
    // before it.)
    QCOMPARE(withoutTokens(top.header("list-unsubscribe")).trimmed(),
             "<https://hotel.example/odhlasit?t=TOKEN>, <mailto:recepce@hotel.example>");
    QCOMPARE(top.header("list-unsubscribe-post"), "List-Unsubscribe=One-Click");
    QVERIFY(top.header("content-type").startsWith("multipart/related;"));
    QCOMPARE(parameter(top.header("content-type"), "type"), "multipart/alternative");
    QCOMPARE(top.parts.size(), 2);

    const Part& alternative = top.parts[0];
    QVERIFY(alternative.header("content-type").startsWith("multipart/alternative"));
    QCOMPARE(alternative.parts.size(), 2);
    const Part& text = alternative.parts[0];
    const Part& html = alternative.parts[1];
    QVERIFY(text.header("content-type").startsWith("text/plain"));
    QVERIFY(QString::fromUtf8(content(text)).contains("https://hotel.example/akce?a=1&b=2"));
    QVERIFY(html.header("content-type").startsWith("text/html"));

    const Part& image = top.parts[1];
    QVERIFY(image.header("content-type").startsWith("image/jpeg"));
    QVERIFY(image.header("content-disposition").startsWith("inline"));
    QCOMPARE(content(image), dir.picture());
    const QByteArray cid = image.header("content-id");
    QVERIFY(cid.startsWith('<') && cid.endsWith('>'));
    const QString page = QString::fromUtf8(content(html));
    QVERIFY2(page.contains("<a href=\"https://hotel.example/akce?a=1&amp;b=2\"><img src=\"cid:" +
                           cid.mid(1, cid.size() - 2) + "\""),
             qPrintable(page));
}

void TestMailer::campaignSendsEachAddressOnce_data() {
    QTest::addColumn<bool>("sentLogExists");
    QTest::addColumn<int>("connections");
    QTest::addColumn<QString>("engine");  // of the sent log; empty: as created
    QTest::newRow("sent log present") << true << 1 << "";
    QTest::newRow("sent log missing: created") << false << 1 << "";
    QTest::newRow("four connections") << true << 4 << "";
    // A sent log that cannot undo keeps no trial row of the check before the first message.
    QTest::newRow("sent log in MyISAM") << true << 1 << "MyISAM";
}

void TestMailer::campaignSendsEachAddressOnce() {
    QFETCH(bool, sentLogExists);
    QFETCH(int, connections);
    QFETCH(QString, engine);
    freshDatabase();
    if (!engine.isEmpty()) testdb::exec("alter table emladr_odeslano engine = " + engine);
    addRecipient("anna@example.com");
    addRecipient("ANNA@example.com");  // the same person: one message, both forms recorded
    addRecipient("anna@example.com");
    addRecipient("bohus@example.com");
    addRecipient("bohus@example.com ");  // trailing blanks do not make another person
    addRecipient("cyril@example.com");
    addRecipient("dana@example.com");
    addRecipient("nechce@example.com", "N");  // does not match Podminka
    addRecipient("");                         // no address
    addRecipient("jiří@example.com");         // never usable in SMTP: recorded as invalid
    if (sentLogExists) {
        // Already sent under this label: skipped; under another label: sent again. The
        // sent log has no status column yet: the mailer adds it, the rows count as sent.
        testdb::exec("insert into emladr_odeslano (kampan, typ, vlozeno, email) values (" +
                     Connection::quote(kLabel) + ", 'emailing_ostatni', '" + kInserted +
                     "', 'Cyril@example.com'), ('Jaro', 'emailing_ostatni', now(), "
                     "'dana@example.com')");
    } else {
        testdb::exec("drop table emladr_odeslano");
    }
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Sink));
    MailingDir dir;
    dir.useServer(server);
    dir.set("Smtp", "Spojeni", QString::number(connections));
    const RunResult r = dir.run();
    QVERIFY2(r.exitCode == 1, qPrintable(r.log + r.err));  // the invalid address

    QMap<QString, int> expected{
        {"anna@example.com", 1}, {"bohus@example.com", 1}, {"dana@example.com", 1}};
    if (!sentLogExists) expected["cyril@example.com"] = 1;
    QCOMPARE(server.deliveries(), expected);
    QMap<QString, QString> recorded{
        {"[anna@example.com]", "odeslano"},  {"[ANNA@example.com]", "odeslano"},
        {"[bohus@example.com]", "odeslano"}, {"[bohus@example.com ]", "odeslano"},
        {"[dana@example.com]", "odeslano"},  {"[Cyril@example.com]", "odeslano"},
        {"[jiří@example.com]", "neplatna"}};
    if (!sentLogExists) {
        recorded.remove("[Cyril@example.com]");
        recorded["[cyril@example.com]"] = "odeslano";
    }
    QCOMPARE(sentStatus(), recorded);
    // Every matching row of the recipient table now counts as done.
    QCOMPARE(doneInTable("emladr_ost"), 8);
    // Each row the run wrote carries the time it was written; the rows from before the
    // column came stay without one.
    QCOMPARE(testdb::scalar("select count(*) from emladr_odeslano where odeslano_kdy is null"),
             sentLogExists ? "2" : "0");
    QCOMPARE(testdb::scalar("select count(*) from emladr_odeslano where odeslano_kdy >= now() - "
                            "interval 10 minute"),
             sentLogExists ? "6" : "7");
    if (!sentLogExists) {
        QVERIFY(testdb::scalar("select count(*) from information_schema.statistics where "
                               "table_schema = 'hotel' and table_name = 'emladr_odeslano' and "
                               "column_name = 'kampan' and seq_in_index = 1")
                    .toInt() > 0);
    }
    const QString alreadySent = sentLogExists ? "1" : "0";
    QVERIFY2(r.log.contains("vyhovuje 5, již odesláno " + alreadySent + ", neplatných 1"),
             qPrintable(r.log));
    QVERIFY(r.log.contains("NEPLATNÁ ADRESA \"jiří@example.com\""));
    const int sent = sentLogExists ? 3 : 4;
    QVERIFY2(r.log.contains(QString("KONEC kampaň \"%1\": odesláno %2, odmítnuto 0, přeskočeno "
                                    "%3, neplatných 1")
                                .arg(kLabel)
                                .arg(sent)
                                .arg(alreadySent)),
             qPrintable(r.log));
    QVERIFY(r.out.contains("KONEC"));
    const auto result = dir.result();
    QCOMPARE(result["Kod"], "1");
    QCOMPARE(result["Beh"], "kampan");
    QCOMPARE(result["Celkem"], QString::number(sent + 1));
    QCOMPARE(result["Odeslano"], QString::number(sent));
    QCOMPARE(result["Neplatne"], "1");
    QCOMPARE(result["Odmitnuto"], "0");
    QCOMPARE(result["Nejiste"], "0");
    QCOMPARE(result["Neodeslano"], "0");
    QCOMPARE(result["Zprava"], "");

    // Resumed under the same label: nobody is left.
    const RunResult again = dir.run();
    QCOMPARE(again.exitCode, 0);
    QCOMPARE(server.deliveries(), expected);
    QCOMPARE(dir.result()["Celkem"], "0");
}

void TestMailer::sentLogOfAnotherCollation_data() {
    QTest::addColumn<QString>("logCollation");
    QTest::addColumn<QString>("recipientCollation");
    for (const char* log : {"cp1250_czech_cs", "cp1250_general_ci", "cp1250_bin", "latin2_czech_cs",
                            "utf8mb4_general_ci"})
        for (const char* recipients : {"cp1250_czech_cs", "cp1250_general_ci"})
            QTest::addRow("log %s, recipients %s", log, recipients) << log << recipients;
}

void TestMailer::sentLogOfAnotherCollation() {
    // The sent log belongs to the mailer's installation and may be of another collation or
    // character set than the recipient table: the window's counts and deletion and the
    // mailer's selection compare addresses as the recipient table does, and nothing fails.
    QFETCH(QString, logCollation);
    QFETCH(QString, recipientCollation);
    const QString logCharset = logCollation.section('_', 0, 0);
    const bool caseBlind = recipientCollation.endsWith("_ci");
    const QString label = "Jaro 2026";
    freshDatabase();
    testdb::exec("alter table emladr_ost modify email varchar(80) collate " + recipientCollation +
                 " not null default '', modify kemail varchar(80) collate " + recipientCollation +
                 " not null default ''");
    testdb::exec("drop table emladr_odeslano");
    testdb::exec(
        "create table emladr_odeslano (id int unsigned not null auto_increment primary key,"
        " kampan varchar(255) character set " +
        logCharset + " collate " + logCharset +
        "_bin not null default '', typ varchar(64) not null default '', vlozeno datetime null,"
        " email varchar(255) not null default '', stav varchar(12) not null default 'odeslano',"
        " key kampan_email (kampan, email)) default character set " +
        logCharset + " collate " + logCollation);
    for (const char* a : {"anna@example.com", "bohus@example.com", "cyril@example.com",
                          "dana@example.com", "emil@example.com", "a?b@example.com"})
        addRecipient(a);
    auto record = [&](const QString& kampan, const QString& email, const QString& stav) {
        testdb::exec("insert into emladr_odeslano (kampan, typ, vlozeno, email, stav) values (" +
                     Connection::quote(kampan) + ", 'emailing_ostatni', '" + kInserted + "', " +
                     Connection::quote(email) + ", " + Connection::quote(stav) + ")");
    };
    record(label, "anna@example.com", "odeslano");
    record(label, "bohus@example.com", "odmitnuto");
    record(label, "CYRIL@example.com", "odeslano");    // the same as cyril only without case
    record("Podzim", "dana@example.com", "odeslano");  // another campaign
    if (logCharset == "utf8mb4") {
        // Turned into cp1250 it would read "a?b@example.com": it must match nobody.
        testdb::admin().execute("set names utf8mb4");
        testdb::admin().execute(
            "insert into emladr_odeslano (kampan, typ, vlozeno, email) values ('Jaro 2026', "
            "'emailing_ostatni', now(), _utf8mb4 x'61d0b662406578616d706c652e636f6d')");
        testdb::admin().execute("set names cp1250");
    }
    const int recorded = caseBlind ? 3 : 2;

    // The window's counts before the run, and its deletion, which the test runs after.
    Connection& db = testdb::admin();
    const mailing::RecipientSource source{"emladr_ost", "email", "emladr_ost.telefon = \"A\""};
    const mailing::SentLogAddress address = mailing::ReadSentLogAddress(db, source);
    auto count = [&](const QStringList& lines) {
        return db.select(lines.join('\n')).value(0, 0).toInt();
    };
    QCOMPARE(count(mailing::TotalStatement(source)), 6);
    QCOMPARE(count(mailing::SentCountStatement(source, label, address)), recorded);

    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Sink));
    MailingDir dir;
    dir.useServer(server);
    dir.set("Kampan", "Nazev", label);
    const RunResult r = dir.run();
    QCOMPARE(r.exitCode, 0);
    QMap<QString, int> expected{
        {"dana@example.com", 1}, {"emil@example.com", 1}, {"a?b@example.com", 1}};
    if (!caseBlind) expected["cyril@example.com"] = 1;
    QCOMPARE(server.deliveries(), expected);
    QVERIFY2(r.log.contains(QString("již odesláno %1,").arg(recorded)), qPrintable(r.log));

    // Resumed: nobody is left, and the window counts every row as done.
    const RunResult again = dir.run();
    QCOMPARE(again.exitCode, 0);
    QCOMPARE(server.deliveries(), expected);
    QCOMPARE(dir.result()["Celkem"], "0");
    QCOMPARE(count(mailing::SentCountStatement(source, label, address)), 6);
    QCOMPARE(db.execute(mailing::DeleteSentStatement(source, label, address).join('\n')), 6u);
}

void TestMailer::addressOutsideWindows1250() {
    // A recipient table in utf8mb4 may hold an address with a letter that Windows-1250
    // lacks: over the connection it would read "j?n@…", another address. It is neither
    // sent nor recorded (a record under the changed text would make the next run fail
    // on the sent log's key), and the log says where to correct it; the run resumes
    // cleanly.
    freshDatabase();
    testdb::exec(
        "alter table emladr_ost modify email varchar(80) character set utf8mb4 collate "
        "utf8mb4_general_ci not null default ''");
    addRecipient("anna@example.com");
    testdb::admin().execute("set names utf8mb4");
    testdb::admin().execute(
        "insert into emladr_ost (jmeno, email, telefon, oznpokoje, kemail, od) values ('Host', "
        "_utf8mb4 x'6ad0b66e406578616d706c652e636f6d', 'A', '1', '', now())");  // jжn@example.com
    testdb::admin().execute("set names cp1250");
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Sink));
    MailingDir dir;
    dir.useServer(server);
    for (int run = 0; run < 2; ++run) {
        const RunResult r = dir.run();
        QCOMPARE(r.exitCode, 1);  // one address could not be sent
        QVERIFY2(r.log.contains("NEPŘENOSITELNÁ ADRESA: 1 řádků tabulky emladr_ost"),
                 qPrintable(r.log));
        QCOMPARE(server.deliveries(), (QMap<QString, int>{{"anna@example.com", 1}}));
        QCOMPARE(testdb::scalar("select group_concat(email) from emladr_odeslano"),
                 "anna@example.com");
        QCOMPARE(dir.result()["Neplatne"], "1");
    }
}

void TestMailer::testRunWritesFilesOnly() {
    freshDatabase();
    addRecipient("anna@example.com");
    addRecipient("bohus@example.com");
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Sink));
    MailingDir dir;
    dir.useServer(server);
    const RunResult r = dir.run({"/Test"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(QDir(dir.path() + "/test").entryList(QDir::Files),
             QStringList({"00001-anna@example.com.eml", "00002-bohus@example.com.eml"}));
    QFile eml(dir.path() + "/test/00002-bohus@example.com.eml");
    QVERIFY(eml.open(QIODevice::ReadOnly));
    const Part top = parsePart(eml.readAll());
    QFile first(dir.path() + "/test/00001-anna@example.com.eml");
    QVERIFY(first.open(QIODevice::ReadOnly));
    QVERIFY(parsePart(first.readAll()).header("message-id") != top.header("message-id"));
    QCOMPARE(top.header("to"), "bohus@example.com");
    QCOMPARE(decodeWords(top.header("subject")), MailingDir::subject());
    QCOMPARE(top.parts.size(), 2);
    QCOMPARE(server.messages().size(), 0);
    QCOMPARE(sentLogRows(), 0);
}

void TestMailer::temporaryFaultsAreRetried_data() {
    QTest::addColumn<QStringList>("serverArgs");
    QTest::addColumn<QString>("logged");
    // Refused for now: the run goes on with the others, and tries it again later.
    QTest::newRow("451 to RCPT twice")
        << QStringList{"--tempfail", "bohus@example.com:2"}
        << "ODLOŽENO bohus@example.com (pokus 2 z 4, další za 1 s): 451 4.7.1";
    QTest::newRow("connection dropped before the data")
        << QStringList{"--drop-at-rcpt", "1"} << "OPAKOVÁNÍ anna@example.com (pokus 2 z 6 za 1 s)";
}

void TestMailer::temporaryFaultsAreRetried() {
    QFETCH(QStringList, serverArgs);
    QFETCH(QString, logged);
    freshDatabase();
    addRecipient("anna@example.com");
    addRecipient("bohus@example.com");
    addRecipient("cyril@example.com");
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Aiosmtpd, serverArgs));
    MailingDir dir;
    dir.useServer(server);
    dir.set("Smtp", "OpakovaniSekund", "1, 1, 1");
    const RunResult r = dir.run();
    QCOMPARE(r.exitCode, 0);
    const QMap<QString, int> all{
        {"anna@example.com", 1}, {"bohus@example.com", 1}, {"cyril@example.com", 1}};
    QCOMPARE(server.deliveries(), all);
    QCOMPARE(sentLog(), all);
    QVERIFY2(r.log.contains(logged), qPrintable(r.log));
    // The reason is the failure, not an earlier success such as "250 2.1.0 Ok".
    static const QRegularExpression successAsReason("(OPAKOVÁNÍ|ODLOŽENO) [^\n]*\\): 2\\d\\d");
    QVERIFY2(!successAsReason.match(r.log).hasMatch(), qPrintable(r.log));
}

void TestMailer::uncertainWhenTheEndMayHaveArrived_data() {
    QTest::addColumn<int>("drops");  // messages stored, then the connection closed unanswered
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("options");  // more options of the server
    QTest::newRow("one answer lost") << 1 << 1 << QStringList{};
    QTest::newRow("three in a row: server trouble") << 3 << 3 << QStringList{};
    // The refusal of EHLO is about the greeting, not the message, whose answer was lost.
    QTest::newRow("one answer lost, EHLO refused") << 1 << 1 << QStringList{"--refuse-ehlo"};
}

void TestMailer::uncertainWhenTheEndMayHaveArrived() {
    // The server takes the message but its answer is lost with the connection: sending
    // it again would mail the guest twice, so it is recorded as uncertain and reported.
    QFETCH(int, drops);
    QFETCH(int, exitCode);
    QFETCH(QStringList, options);
    freshDatabase();
    const QStringList guests{"anna@example.com", "bohus@example.com", "cyril@example.com",
                             "dana@example.com", "emil@example.com"};
    for (const QString& g : guests) addRecipient(g);
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Aiosmtpd,
                         QStringList{"--drop", QString::number(drops)} + options));
    MailingDir dir;
    dir.useServer(server);
    const RunResult r = dir.run();
    QCOMPARE(r.exitCode, exitCode);
    const int delivered = exitCode == 3 ? drops : int(guests.size());
    QMap<QString, int> once;
    QMap<QString, QString> recorded;
    for (int i = 0; i < delivered; ++i) {
        once[guests[i]] = 1;
        recorded["[" + guests[i] + "]"] = i < drops ? "nejiste" : "odeslano";
    }
    QCOMPARE(server.deliveries(), once);
    QCOMPARE(sentStatus(), recorded);
    QVERIFY2(r.log.contains("NEJISTÉ anna@example.com"), qPrintable(r.log));
    QVERIFY2(!r.log.contains("OPAKOVÁNÍ"), qPrintable(r.log));
    const auto result = dir.result();
    QCOMPARE(result["Kod"], QString::number(exitCode));
    QCOMPARE(result["Nejiste"], QString::number(drops));
    QCOMPARE(result["NejisteAdresy"], guests.mid(0, drops).join(", "));
    QCOMPARE(result["Neodeslano"], QString::number(guests.size() - delivered));
    if (exitCode == 3) QVERIFY2(result["Zprava"].contains("po sobě"), qPrintable(result["Zprava"]));
}

void TestMailer::dropInMidDataIsRetried() {
    // The server closes the connection 2 KB into the data of the first message, with a
    // receive buffer so small that the end of the message never reaches it: the message
    // is not delivered, so it is sent again, and recorded only once it was taken.
    freshDatabase();
    addRecipient("anna@example.com");
    addRecipient("bohus@example.com");
    addRecipient("cyril@example.com");
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Aiosmtpd, {"--drop-mid-data", "1", "--rcvbuf", "4096"}));
    MailingDir dir;
    dir.useServer(server);
    dir.usePicture(200000);
    const RunResult r = dir.run();
    QCOMPARE(r.exitCode, 0);
    const QMap<QString, int> all{
        {"anna@example.com", 1}, {"bohus@example.com", 1}, {"cyril@example.com", 1}};
    QCOMPARE(server.deliveries(), all);
    QCOMPARE(sentStatus(), (QMap<QString, QString>{{"[anna@example.com]", "odeslano"},
                                                   {"[bohus@example.com]", "odeslano"},
                                                   {"[cyril@example.com]", "odeslano"}}));
    QVERIFY2(r.log.contains("OPAKOVÁNÍ anna@example.com (pokus 2 z 6"), qPrintable(r.log));
    QVERIFY2(!r.log.contains("NEJISTÉ"), qPrintable(r.log));
    QCOMPARE(dir.result()["Nejiste"], "0");
}

void TestMailer::serverRestartLosesNobody() {
    // The SMTP server is killed (SIGKILL) at random moments and started again: every
    // guest is either delivered once and recorded as sent, or recorded as uncertain
    // (delivered at most once) and reported; nobody is left without a record.
    freshDatabase();
    addRecipients(40);
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Aiosmtpd, {"--restart-after", "8", "--restarts", "3"}));
    MailingDir dir;
    dir.useServer(server);
    dir.usePicture(100000);
    QStringList reported;
    RunResult r;
    for (int round = 0; round < 4; ++round) {
        r = dir.run();
        const QString listed = dir.result()["NejisteAdresy"];
        if (!listed.isEmpty()) reported << listed.split(", ");
        if (r.exitCode != 3) break;  // three uncertain in a row end a run: resume it
    }
    QVERIFY2(r.exitCode == 0 || r.exitCode == 1, qPrintable(r.log));
    QCOMPARE(dir.result()["Neodeslano"], "0");
    QVERIFY(QFile::exists(server.path() + "/.restarts"));
    const QMap<QString, int> delivered = server.deliveries();
    const ResultSet rows = testdb::admin().select(
        "select email, stav from emladr_odeslano where kampan = " + Connection::quote(kLabel));
    QCOMPARE(rows.rowCount(), 40);
    for (int i = 0; i < rows.rowCount(); ++i) {
        const QString email = rows.value(i, 0);
        if (rows.value(i, 1) == "odeslano") {
            QVERIFY2(delivered.value(email) == 1, qPrintable(email));
        } else {
            QCOMPARE(rows.value(i, 1), "nejiste");
            QVERIFY2(delivered.value(email) <= 1, qPrintable(email));
            QVERIFY2(reported.contains(email), qPrintable(email));
        }
    }
    for (auto it = delivered.begin(); it != delivered.end(); ++it)
        QVERIFY2(it.value() == 1, qPrintable(it.key()));
    qInfo("%d runs; %lld retries, %lld uncertain", int(r.log.count("START kampaň")),
          qlonglong(r.log.count("OPAKOVÁNÍ")), qlonglong(r.log.count("NEJISTÉ")));
}

void TestMailer::labelIsTakenAsWritten() {
    // The window program counts and deletes with the label exactly as typed.
    freshDatabase();
    addRecipient("anna@example.com");
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Sink));
    MailingDir dir;
    dir.useServer(server);
    const QString label = QStringLiteral(" \"Jaro\" ");
    dir.set("Kampan", "Nazev", label);
    QCOMPARE(dir.run().exitCode, 0);
    QCOMPARE(testdb::scalar("select concat('[', kampan, ']') from emladr_odeslano"),
             "[" + label + "]");
}

void TestMailer::labelsStayApartInNewSentLog_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::newRow("accent") << "Podzim"
                            << "Podzím";
    QTest::newRow("letter case") << "Jaro 2025"
                                 << "JARO 2025";
    QTest::newRow("trailing blank") << "Jaro"
                                    << "Jaro ";
}

void TestMailer::labelsStayApartInNewSentLog() {
    QFETCH(QString, first);
    QFETCH(QString, second);
    freshDatabase();
    testdb::exec("drop table emladr_odeslano");
    addRecipient("anna@example.com");
    addRecipient("bohus@example.com");
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Sink));
    MailingDir dir;
    dir.useServer(server);
    dir.set("Kampan", "Nazev", first);
    QCOMPARE(dir.run().exitCode, 0);
    dir.set("Kampan", "Nazev", second);
    const RunResult r = dir.run();
    QCOMPARE(r.exitCode, 0);
    const QMap<QString, int> twice{{"anna@example.com", 2}, {"bohus@example.com", 2}};
    QCOMPARE(server.deliveries(), twice);
    QCOMPARE(sentLog(first).size(), 2);
    QCOMPARE(sentLog(second).size(), 2);
    QCOMPARE(sentLogRows(), 4);
    // The label compares exactly; the address keeps the recipient table's collation.
    QVERIFY(testdb::scalar("select collation_name from information_schema.columns where "
                           "table_schema = 'hotel' and table_name = 'emladr_odeslano' and "
                           "column_name = 'kampan'")
                .endsWith("_bin"));
    QCOMPARE(testdb::scalar("select collation_name from information_schema.columns where "
                            "table_schema = 'hotel' and table_name = 'emladr_odeslano' and "
                            "column_name = 'email'"),
             "cp1250_general_ci");
}

void TestMailer::caseVariantsGetOneMessage_data() {
    QTest::addColumn<bool>("earlierFormRecorded");
    QTest::newRow("new campaign") << false;
    QTest::newRow("one form recorded before") << true;
}

void TestMailer::caseVariantsGetOneMessage() {
    // The resort's tables compare addresses with letter case: one guest may stand there
    // in several forms, and an imported line may bring a blank before the address.
    QFETCH(bool, earlierFormRecorded);
    freshDatabase();
    testdb::exec("drop table emladr_odeslano");
    testdb::exec(
        "create table emladr_cs (id int unsigned not null auto_increment primary key,"
        " email varchar(80) collate cp1250_czech_cs not null default '',"
        " telefon varchar(10) not null default 'A') default charset=cp1250 "
        "collate=cp1250_czech_cs");
    const QStringList forms{"Jan.Novak@Seznam.cz", "jan.novak@seznam.cz", " jan.novak@seznam.cz",
                            " eva@example.com", "petr@example.com"};
    for (const QString& f : forms)
        testdb::exec("insert into emladr_cs (email) values (" + Connection::quote(f) + ")");
    if (earlierFormRecorded) {
        testdb::exec(
            "create table emladr_odeslano (id int unsigned not null auto_increment primary key,"
            " kampan varchar(255) collate cp1250_bin not null default '',"
            " typ varchar(64) not null default '', vlozeno datetime null,"
            " email varchar(255) collate cp1250_czech_cs not null default '',"
            " stav varchar(12) not null default 'odeslano', key kampan_email (kampan, email))"
            " default charset=cp1250");
        testdb::exec("insert into emladr_odeslano (kampan, typ, vlozeno, email) values (" +
                     Connection::quote(kLabel) + ", " + Connection::quote(kType) + ", " +
                     Connection::quote(kInserted) + ", 'Jan.Novak@Seznam.cz')");
    }
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Sink));
    MailingDir dir;
    dir.useServer(server);
    dir.set("Data", "Tabulka", "emladr_cs");
    dir.set("Data", "Podminka", "telefon = \"A\"");
    const RunResult r = dir.run();
    QCOMPARE(r.exitCode, 0);
    QMap<QString, int> expected{{"eva@example.com", 1}, {"petr@example.com", 1}};
    if (!earlierFormRecorded) expected["jan.novak@seznam.cz"] = 1;
    QCOMPARE(server.deliveries(), expected);
    QMap<QString, QString> recorded;
    for (const QString& f : forms) recorded["[" + f + "]"] = "odeslano";
    QCOMPARE(sentStatus(), recorded);
    QCOMPARE(doneInTable("emladr_cs"), int(forms.size()));
    QCOMPARE(dir.result()["Celkem"], earlierFormRecorded ? "2" : "3");
}

void TestMailer::refusedAndInvalidAreRecorded() {
    freshDatabase();
    addRecipient("anna@example.com");
    addRecipient("bohus@example.com");
    addRecipient("cyril@example.com");
    addRecipient("bez-zavinace.example.com");
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Aiosmtpd, {"--refuse", "bohus@example.com"}));
    MailingDir dir;
    dir.useServer(server);
    const RunResult r = dir.run();
    QCOMPARE(r.exitCode, 1);
    const QMap<QString, int> taken{{"anna@example.com", 1}, {"cyril@example.com", 1}};
    QCOMPARE(server.deliveries(), taken);
    QCOMPARE(sentStatus(), (QMap<QString, QString>{{"[anna@example.com]", "odeslano"},
                                                   {"[bohus@example.com]", "odmitnuto"},
                                                   {"[cyril@example.com]", "odeslano"},
                                                   {"[bez-zavinace.example.com]", "neplatna"}}));
    QVERIFY2(r.log.contains("ODMÍTNUTO bohus@example.com: 550 5.1.1 <bohus@example.com>: "
                            "Recipient address rejected"),
             qPrintable(r.log));
    QVERIFY2(r.log.contains("odesláno 2, odmítnuto 1, přeskočeno 0, neplatných 1"),
             qPrintable(r.log));
    auto result = dir.result();
    QCOMPARE(result["Kod"], "1");
    QCOMPARE(result["Celkem"], "4");
    QCOMPARE(result["Odeslano"], "2");
    QCOMPARE(result["Odmitnuto"], "1");
    QCOMPARE(result["Neplatne"], "1");
    QCOMPARE(result["Neodeslano"], "0");

    // The campaign reads as finished: every row counts as done, a resume sends nothing.
    QCOMPARE(doneInTable("emladr_ost"), 4);
    const RunResult again = dir.run();
    QCOMPARE(again.exitCode, 0);
    QCOMPARE(server.deliveries(), taken);
    result = dir.result();
    QCOMPARE(result["Celkem"], "0");
    QCOMPARE(result["Kod"], "0");
}

void TestMailer::refusalRunEndsRunUnrecorded() {
    // A server that refuses everybody says nothing about the recipients: the run ends
    // and none of the refusals is recorded, so the same label tries them again.
    freshDatabase();
    QStringList refuse;
    for (int i = 0; i < 7; ++i) {
        const QString a = QString("host%1@example.com").arg(i);
        addRecipient(a);
        refuse << "--refuse" << a;
    }
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Aiosmtpd, refuse));
    MailingDir dir;
    dir.useServer(server);
    const RunResult r = dir.run();
    QCOMPARE(r.exitCode, 3);
    QCOMPARE(sentLogRows(), 0);
    const auto result = dir.result();
    QCOMPARE(result["Kod"], "3");
    QCOMPARE(result["Odmitnuto"], "0");
    QCOMPARE(result["Neodeslano"], "7");
    QVERIFY2(result["Zprava"].contains("odmítl 5 adresátů po sobě"), qPrintable(result["Zprava"]));
}

void TestMailer::missingMailboxesAreSuppressed() {
    // A server that says a mailbox does not exist (5.1.1) puts it on the suppression list,
    // so that no later campaign mails it again; a refusal by policy (5.7.1) or without an
    // enhanced code says nothing about the address.
    freshDatabase();
    for (const char* a : {"anna@example.com", "nikdo@example.com", "politika@example.com",
                          "holy@example.com", "bohus@example.com"})
        addRecipient(a);
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Aiosmtpd,
                         {"--refuse", "nikdo@example.com", "--refuse-policy",
                          "politika@example.com", "--refuse-bare", "holy@example.com"}));
    MailingDir dir;
    dir.useServer(server);
    RunResult r = dir.run();
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(sentStatus(), (QMap<QString, QString>{{"[anna@example.com]", "odeslano"},
                                                   {"[bohus@example.com]", "odeslano"},
                                                   {"[nikdo@example.com]", "odmitnuto"},
                                                   {"[politika@example.com]", "odmitnuto"},
                                                   {"[holy@example.com]", "odmitnuto"}}));
    const ResultSet listed = testdb::admin().select(
        "select email, duvod, poznamka from emladr_odhlaseno order by email");
    QCOMPARE(listed.rowCount(), 1);
    QCOMPARE(listed.value(0, 0), "nikdo@example.com");
    QCOMPARE(listed.value(0, 1), "trvala_chyba");
    QVERIFY2(listed.value(0, 2).startsWith("550 5.1.1 <nikdo@example.com>"),
             qPrintable(listed.value(0, 2)));
    // The server's reply is kept with the refused rows.
    QVERIFY2(testdb::scalar("select poznamka from emladr_odeslano where email = "
                            "'politika@example.com'")
                 .startsWith("550 5.7.1 <politika@example.com>"),
             "the refusal's reply");
    // Every message's Message-ID is recorded with its row.
    QCOMPARE(testdb::scalar("select count(*) from emladr_odeslano where message_id like '<%@%>'"),
             "5");
    QCOMPARE(testdb::scalar("select count(distinct message_id) from emladr_odeslano"), "5");

    // A new campaign leaves the address that does not exist out.
    server.clear();
    dir.set("Kampan", "Nazev", "Zima");
    r = dir.run();
    QCOMPARE(server.deliveries(),
             (QMap<QString, int>{{"anna@example.com", 1}, {"bohus@example.com", 1}}));
    QCOMPARE(sentStatus("Zima")["[nikdo@example.com]"], "potlaceno");
}

void TestMailer::refusedDataThenNextMessage_data() {
    QTest::addColumn<QString>("serverMode");
    QTest::newRow("transaction ended") << "";
    // As Postfix does after a refusal by smtpd_end_of_data_restrictions: the next MAIL
    // on the same connection gets "503 5.5.1 Error: nested MAIL command" until RSET.
    QTest::newRow("transaction kept open") << "--keep-refused-transaction";
    // A 503 to MAIL however it came: RSET and one more try.
    QTest::newRow("503 to the first MAIL") << "--stuck-at-start";
}

void TestMailer::refusedDataThenNextMessage() {
    QFETCH(QString, serverMode);
    freshDatabase();
    for (const char* a : {"anna@example.com", "bohus@example.com", "cyril@example.com",
                          "dana@example.com", "emil@example.com"})
        addRecipient(a);
    QStringList args{"--refuse-data", "bohus@example.com", "--refuse-data", "dana@example.com"};
    if (!serverMode.isEmpty()) args << serverMode;
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Aiosmtpd, args));
    MailingDir dir;
    dir.useServer(server);
    const RunResult r = dir.run();
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(server.deliveries(),
             (QMap<QString, int>{
                 {"anna@example.com", 1}, {"cyril@example.com", 1}, {"emil@example.com", 1}}));
    QCOMPARE(sentStatus(), (QMap<QString, QString>{{"[anna@example.com]", "odeslano"},
                                                   {"[bohus@example.com]", "odmitnuto"},
                                                   {"[cyril@example.com]", "odeslano"},
                                                   {"[dana@example.com]", "odmitnuto"},
                                                   {"[emil@example.com]", "odeslano"}}));
    QVERIFY2(r.log.contains("ODMÍTNUTO bohus@example.com: 550 5.7.1"), qPrintable(r.log));
    const auto result = dir.result();
    QCOMPARE(result["Odeslano"], "3");
    QCOMPARE(result["Odmitnuto"], "2");
    QCOMPARE(result["Neodeslano"], "0");
}

void TestMailer::nextMessageWaitsForRecord() {
    freshDatabase();
    addRecipient("anna@example.com");
    addRecipient("bohus@example.com");
    addRecipient("cyril@example.com");
    TestSmtp server;
    // The server answers the end of each message's data after a second.
    QVERIFY(server.start(SmtpServer::Aiosmtpd, {"--data-delay", "1"}));
    MailingDir dir;
    dir.useServer(server);
    QProcess* p = dir.start({});
    // While the first message waits for its answer (the mailer has checked the sent
    // log by then), a transaction of the test takes hold of the end of the sent log:
    // the first row waits for it, and the second message must not be completed
    // meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(server.path() + "/.data-started"), 20000);
    testdb::exec("start transaction");
    testdb::admin().select("select * from emladr_odeslano for update");
    QTRY_COMPARE_WITH_TIMEOUT(server.messages().size(), 1, 20000);
    QTest::qWait(2500);  // more than the second the server takes to answer
    const int whileHeld = server.messages().size();
    testdb::exec("commit");
    const RunResult r = dir.finish();
    QCOMPARE(whileHeld, 1);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(p->exitCode(), 0);
    const QMap<QString, int> all{
        {"anna@example.com", 1}, {"bohus@example.com", 1}, {"cyril@example.com", 1}};
    QCOMPARE(server.deliveries(), all);
    QCOMPARE(sentLog(), all);
    QCOMPARE(server.sessions().size(), 1);  // one connection kept open
}

// The records of several connections wait a moment for each other, to go to the database
// in one insert; never while a connection waits for its record, nor when the run ends.
// (The moment here is a minute: a write that waited for it would show.)
void TestMailer::recordsOfSeveralConnectionsGoTogether() {
    freshDatabase();
    testdb::exec("alter table emladr_odeslano add stav varchar(20) not null default ''");
    QElapsedTimer took;
    took.start();
    {
        mailer::SentLogWriter writer([](Connection& c) { testdb::configure(c); }, nullptr,
                                     [] { return false; },
                                     {"spolu", "emailing_ostatni", "2026-12-01 10:00:00"});
        writer.setGathering(3, std::chrono::minutes(1));
        const auto row = [](const QString& email) {
            return std::vector<mailer::SentRow>{{email, mailer::kStatusSent}};
        };
        // The first record waits for the other connections' ...
        writer.record(row("a@example.com"), "a@example.com");
        QTest::qWait(300);
        QCOMPARE(writer.stats().inserts, quint64(0));
        // ... and goes with theirs.
        writer.record(row("b@example.com"), "b@example.com");
        const quint64 third = writer.record(row("c@example.com"), "c@example.com");
        QString error;
        QVERIFY2(writer.settle(third, error), qPrintable(error));
        QCOMPARE(writer.stats().inserts, quint64(1));
        QCOMPARE(writer.stats().rows, quint64(3));
        // A connection that waits for its record does not wait for the others.
        const quint64 waited = writer.record(row("d@example.com"), "d@example.com");
        QVERIFY2(writer.settle(waited, error), qPrintable(error));
        QCOMPARE(writer.stats().inserts, quint64(2));
        // The run ends with a record nobody waits for: it is written all the same.
        writer.record(row("e@example.com"), "e@example.com");
    }
    QVERIFY2(took.elapsed() < 30000, "a write waited for the other connections' records");
    QCOMPARE(testdb::scalar("select group_concat(email order by email) from emladr_odeslano "
                            "where kampan = 'spolu'"),
             QString("a@example.com,b@example.com,c@example.com,d@example.com,e@example.com"));
}

void TestMailer::killedRunResumesWithoutDoubles_data() {
    // With several connections their records share one database connection: each may
    // have one message in flight at the kill, no more.
    QTest::addColumn<int>("connections");
    QTest::newRow("one connection") << 1;
    QTest::newRow("four connections") << 4;
}

void TestMailer::killedRunResumesWithoutDoubles() {
    QFETCH(int, connections);
    freshDatabase();
    addRecipients(500);
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Aiosmtpd));
    MailingDir dir;
    dir.useServer(server);
    dir.set("Smtp", "Spojeni", QString::number(connections));
    dir.set("Smtp", "ZpravZaMinutu", "12000");  // 200 a second: time to kill it midway
    QProcess* p = dir.start({});
    QTRY_VERIFY_WITH_TIMEOUT(sentLogRows() >= 120 || p->state() == QProcess::NotRunning, 60000);
    QVERIFY2(p->state() == QProcess::Running, "the run ended before it could be killed");
    ::kill(pid_t(p->processId()), SIGKILL);
    dir.finish();
    const int recordedAtKill = sentLogRows();
    QVERIFY(recordedAtKill < 500);

    const RunResult second = dir.run();
    QCOMPARE(second.exitCode, 0);
    const QMap<QString, int> delivered = server.deliveries();
    QCOMPARE(delivered.size(), 500);
    int twice = 0;
    for (int n : delivered) {
        QVERIFY(n >= 1 && n <= 2);
        if (n == 2) ++twice;
    }
    QVERIFY2(twice <= connections, qPrintable(QString::number(twice)));
    QCOMPARE(sentLog().size(), 500);
}

void TestMailer::twoRunsOfOneCampaign_data() {
    QTest::addColumn<int>("connections");
    QTest::addColumn<bool>("twoFolders");
    QTest::newRow("one connection") << 1 << false;
    QTest::newRow("four connections") << 4 << false;
    QTest::newRow("two mailing folders") << 1 << true;
}

void TestMailer::twoRunsOfOneCampaign() {
    // Two staff members press "pokračovat" at the same moment on two computers, or the
    // mailer is started again from its folder while the first run goes on: one run sends,
    // the other refuses at once and says where the first runs.
    QFETCH(int, connections);
    QFETCH(bool, twoFolders);
    freshDatabase();
    addRecipients(300);
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Sink));
    MailingDir first;
    MailingDir second;
    for (MailingDir* d : {&first, &second}) {
        d->useServer(server);
        d->set("Smtp", "Spojeni", QString::number(connections));
        d->set("Smtp", "ZpravZaMinutu", "12000");  // 200 a second: the runs overlap
    }
    QProcess a;
    QProcess b;
    for (auto [p, d] : {std::pair{&a, &first}, std::pair{&b, twoFolders ? &second : &first}}) {
        p->setWorkingDirectory(d->path());
        p->start(d->path() + "/emailing", {});
    }
    QVERIFY(a.waitForFinished(120000));
    QVERIFY(b.waitForFinished(120000));
    QList<int> codes{a.exitCode(), b.exitCode()};
    std::sort(codes.begin(), codes.end());
    QCOMPARE(codes, (QList<int>{0, 2}));
    QProcess& refused = a.exitCode() == 2 ? a : b;
    const QString err = QString::fromUtf8(refused.readAllStandardError());
    QVERIFY2(err.contains("právě rozesílá jiný běh") &&
                 err.contains("počítač " + QSysInfo::machineHostName()) &&
                 err.contains("uživatel " + WorkLock::currentUser()) && err.contains(" od "),
             qPrintable(err));
    const QMap<QString, int> delivered = server.deliveries();
    QCOMPARE(delivered.size(), 300);
    for (int n : delivered) QCOMPARE(n, 1);
    QCOMPARE(sentLogRows(), 300);
    // Nothing is left behind: a later run of the campaign finds nobody to send to.
    const RunResult again = first.run();
    QCOMPARE(again.exitCode, 0);
    QCOMPARE(first.result()["Celkem"], "0");
}

void TestMailer::frozenRunHoldsItsCampaign() {
    // A run frozen in the middle (SIGSTOP) still holds its campaign: a second run refuses,
    // and the first, continued, finishes with nobody mailed twice.
    freshDatabase();
    addRecipients(300);
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Sink));
    MailingDir dir;
    dir.useServer(server);
    dir.set("Smtp", "ZpravZaMinutu", "6000");
    QProcess* p = dir.start({});
    QTRY_VERIFY_WITH_TIMEOUT(sentLogRows() >= 30 || p->state() == QProcess::NotRunning, 60000);
    QVERIFY2(p->state() == QProcess::Running, "the run ended before it could be frozen");
    ::kill(pid_t(p->processId()), SIGSTOP);
    MailingDir other;
    other.useServer(server);
    const RunResult refused = other.run();
    ::kill(pid_t(p->processId()), SIGCONT);
    QCOMPARE(refused.exitCode, 2);
    QVERIFY2(refused.err.contains("právě rozesílá jiný běh"), qPrintable(refused.err));
    QCOMPARE(other.result()["Kod"], "2");
    QCOMPARE(other.result()["Odeslano"], "0");
    const RunResult resumed = dir.finish();
    QCOMPARE(resumed.exitCode, 0);
    const QMap<QString, int> delivered = server.deliveries();
    QCOMPARE(delivered.size(), 300);
    for (int n : delivered) QCOMPARE(n, 1);
    QCOMPARE(sentLogRows(), 300);
}

void TestMailer::sentLogHoldsAnAddressOnce() {
    // A sent log of an earlier installation gets the unique key on type, label and
    // address, unless rows are doubled already: those are reported, never deleted.
    freshDatabase();
    addRecipient("anna@example.com");
    addRecipient("bohus@example.com");
    auto record = [](const QString& label, const QString& email) {
        testdb::exec("insert into emladr_odeslano (kampan, typ, vlozeno, email) values (" +
                     Connection::quote(label) + ", 'emailing_ostatni', now(), " +
                     Connection::quote(email) + ")");
    };
    auto hasUniqueKey = [] {
        return testdb::scalar(
                   "select count(*) from information_schema.statistics where "
                   "table_schema = 'hotel' and table_name = 'emladr_odeslano' and "
                   "index_name = 'jednou' and non_unique = 0")
                   .toInt() > 0;
    };
    record("Jaro", "cyril@example.com");
    record("Jaro", "cyril@example.com");
    record("Jaro", "Cyril@example.com");  // another form, not a double
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Aiosmtpd, {"--data-delay", "1"}));
    MailingDir dir;
    dir.useServer(server);
    dir.set("Kampan", "Nazev", "Léto");
    RunResult r = dir.run();
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.log.contains("POZOR emladr_odeslano obsahuje adresy zapsané pod jednou kampaní "
                            "vícekrát (1 adres, 1 řádků navíc)"),
             qPrintable(r.log));
    QVERIFY(!hasUniqueKey());
    QCOMPARE(testdb::scalar("select count(*) from emladr_odeslano where kampan = 'Jaro'"), "3");

    // Without the double the next run adds the key.
    testdb::exec("delete from emladr_odeslano where kampan = 'Jaro' order by id desc limit 2");
    dir.set("Kampan", "Nazev", "Podzim");
    const qsizetype logged = r.log.size();
    r = dir.run();
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(!r.log.mid(logged).contains("POZOR"), qPrintable(r.log));
    QVERIFY(hasUniqueKey());

    // An address that another program records under the label while this run mails it
    // (a run that took no campaign lock) is an error of the run, never a second row.
    dir.set("Kampan", "Nazev", "Zima");
    QFile::remove(server.path() + "/.data-started");
    dir.start({});
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(server.path() + "/.data-started"), 30000);
    record("Zima", "anna@example.com");
    r = dir.finish();
    QCOMPARE(r.exitCode, 3);
    QCOMPARE(testdb::scalar("select count(*) from emladr_odeslano where kampan = 'Zima' and "
                            "email = 'anna@example.com'"),
             "1");
    QVERIFY2(dir.result()["Zprava"].contains("už emladr_odeslano pod touto kampaní obsahuje"),
             qPrintable(dir.result()["Zprava"]));
}

void TestMailer::stopMidCampaign_data() {
    QTest::addColumn<bool>("byFile");  // emailing.stop, or SIGTERM
    // The server answers the end of the data this late; a stop comes meanwhile.
    QTest::addColumn<QString>("answerAfter");
    QTest::newRow("SIGTERM") << false << "1";
    QTest::newRow("stop file") << true << "1";
    // A server that keeps the answer: the run ends within two seconds all the same, the
    // message that wholly left counts as uncertain.
    QTest::newRow("stop file, answer never comes") << true << "30";
}

void TestMailer::stopMidCampaign() {
    QFETCH(bool, byFile);
    QFETCH(QString, answerAfter);
    const bool answered = answerAfter.toInt() < 2;
    freshDatabase();
    addRecipient("anna@example.com");
    addRecipient("bohus@example.com");
    addRecipient("cyril@example.com");
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Aiosmtpd, {"--data-delay", answerAfter}));
    MailingDir dir;
    dir.useServer(server);
    QProcess* p = dir.start({});
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(server.path() + "/.data-started"), 30000);
    QCOMPARE(p->state(), QProcess::Running);
    if (byFile)
        dir.stopFile(true);
    else
        ::kill(pid_t(p->processId()), SIGTERM);
    QVERIFY2(p->waitForFinished(4000), "the run did not end soon after the stop");
    const RunResult r = dir.finish();
    QCOMPARE(r.exitCode, 4);
    if (!answered) {
        // Stored by the server, but its answer never came: recorded as uncertain.
        QVERIFY2(sentStatus() == (QMap<QString, QString>{{"[anna@example.com]", "nejiste"}}),
                 qPrintable(r.log + r.err));
        QCOMPARE(dir.result()["Nejiste"], "1");
        QCOMPARE(dir.result()["Neodeslano"], "2");
        return;
    }
    const QMap<QString, int> first{{"anna@example.com", 1}};
    QCOMPARE(server.deliveries(), first);
    QCOMPARE(sentLog(), first);
    QVERIFY2(r.log.contains("odesláno 1, odmítnuto 0, přeskočeno 0, neodesláno 2"),
             qPrintable(r.log));
    auto result = dir.result();
    QCOMPARE(result["Kod"], "4");
    QCOMPARE(result["Celkem"], "3");
    QCOMPARE(result["Odeslano"], "1");
    QCOMPARE(result["Neodeslano"], "2");
    QVERIFY2(result["Zprava"].contains(byFile ? "zastavil uživatel" : "signál"),
             qPrintable(result["Zprava"]));
    QCOMPARE(result["Pricina"], "zastaveno");
    QVERIFY(!byFile || QFile::exists(dir.path() + "/emailing.stop"));  // left to the window

    // The same label resumes with the rest.
    dir.stopFile(false);
    const RunResult again = dir.run();
    QCOMPARE(again.exitCode, 0);
    const QMap<QString, int> all{
        {"anna@example.com", 1}, {"bohus@example.com", 1}, {"cyril@example.com", 1}};
    QCOMPARE(server.deliveries(), all);
    QCOMPARE(sentLog(), all);
    result = dir.result();
    QCOMPARE(result["Celkem"], "2");
    QCOMPARE(result["Odeslano"], "2");
}

void TestMailer::stopFileEndsBackOff() {
    // A recipient refused for now waits at the back of the run while the others are sent;
    // the stop file is looked for during that wait.
    freshDatabase();
    addRecipient("anna@example.com");
    addRecipient("bohus@example.com");
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Aiosmtpd, {"--tempfail", "anna@example.com:10"}));
    MailingDir dir;
    dir.useServer(server);
    dir.set("Smtp", "OpakovaniSekund", "60, 300");
    QProcess* p = dir.start({});
    QTRY_VERIFY_WITH_TIMEOUT(profile::readString(dir.path() + "/prubeh.ini", "Prubeh", "Krok", "")
                                 .startsWith("čeká na opakování: 1, další pokus za "),
                             30000);
    QCOMPARE(p->state(), QProcess::Running);
    QVERIFY2(dir.log().contains("ODLOŽENO anna@example.com (pokus 1 z 3, další za 1 min): 451"),
             qPrintable(dir.log()));
    const QString progress = dir.path() + "/prubeh.ini";
    QCOMPARE(profile::readString(progress, "Prubeh", "Odlozeno", ""), "1");
    QCOMPARE(profile::readString(progress, "Prubeh", "Odeslano", ""), "1");
    QCOMPARE(profile::readString(progress, "Prubeh", "Zpracovano", ""), "1");
    QCOMPARE(profile::readString(progress, "Prubeh", "Celkem", ""), "2");
    dir.stopFile(true);
    QVERIFY2(p->waitForFinished(3000), "the stop file was not seen during the wait");
    const RunResult r = dir.finish();
    QCOMPARE(r.exitCode, 4);
    QCOMPARE(server.deliveries(), (QMap<QString, int>{{"bohus@example.com", 1}}));
    QCOMPARE(sentLog(), (QMap<QString, int>{{"bohus@example.com", 1}}));
    const auto result = dir.result();
    QCOMPARE(result["Kod"], "4");
    QCOMPARE(result["Neodeslano"], "1");
}

void TestMailer::greylistingIsWaitedOut() {
    // A server that refuses every recipient for its first minute, as greylisting servers
    // do: every recipient is delivered once, after the waits (shortened here), over four
    // connections that take the waiting recipients in turn.
    const int connections = 4;
    freshDatabase();
    addRecipients(10);
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Aiosmtpd, {"--greylist", "60"}));
    MailingDir dir;
    dir.useServer(server);
    dir.set("Smtp", "Spojeni", QString::number(connections));
    dir.set("Smtp", "OpakovaniSekund", "30, 40, 60");
    dir.start({});
    const RunResult r = dir.finish(180000);
    QCOMPARE(r.exitCode, 0);
    const QMap<QString, int> delivered = server.deliveries();
    QCOMPARE(delivered.size(), 10);
    for (int n : delivered) QCOMPARE(n, 1);
    QCOMPARE(sentLogRows(), 10);
    QVERIFY2(r.log.contains("ODLOŽENO host0000@example.com (pokus 1 z 4, další za 30 s): 451 "
                            "4.7.1"),
             qPrintable(r.log));
    const auto result = dir.result();
    QCOMPARE(result["Odeslano"], "10");
    QCOMPARE(result["Neodeslano"], "0");
}

void TestMailer::controlRunWaitsOutGreylisting_data() {
    QTest::addColumn<QString>("greylist");  // seconds the server refuses each recipient
    QTest::addColumn<QString>("limit");     // LimitKontroly; empty: the default
    QTest::addColumn<int>("exitCode");
    QTest::newRow("shorter than the default limit") << "3"
                                                    << "" << 0;
    QTest::newRow("longer than the limit") << "60"
                                           << "6" << 3;
}

void TestMailer::controlRunWaitsOutGreylisting() {
    // A greylisting server refuses the control e-mail for now (451 4.7.1): the control run
    // tries again within LimitKontroly and says meanwhile that the server asked for a later
    // delivery; past the limit it ends with a cause of its own, whose text tells the user
    // that the server is there and asks to try later, not to check its address and port.
    QFETCH(QString, greylist);
    QFETCH(QString, limit);
    QFETCH(int, exitCode);
    freshDatabase();
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Aiosmtpd, {"--greylist", greylist}));
    MailingDir dir;
    dir.useServer(server);
    if (!limit.isEmpty()) dir.set("Smtp", "LimitKontroly", limit);
    QElapsedTimer clock;
    clock.start();
    QProcess* p = dir.start({"/EML=kontrola@example.com"});
    const QString progress = dir.path() + "/prubeh.ini";
    QTRY_VERIFY_WITH_TIMEOUT(
        profile::readString(progress, "Prubeh", "Krok", "")
            .startsWith("server požádal o pozdější doručení (greylisting), další pokus za "),
        10000);
    QCOMPARE(p->state(), QProcess::Running);
    const RunResult r = dir.finish(60000);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.log.contains("ODLOŽENO kontrolní e-mail na kontrola@example.com (pokus 1, server "
                            "žádá o pozdější doručení, další pokus za "),
             qPrintable(r.log));
    const auto result = dir.result();
    if (exitCode == 0) {
        QCOMPARE(server.deliveries(), (QMap<QString, int>{{"kontrola@example.com", 1}}));
        QCOMPARE(result["Odeslano"], "1");
        QCOMPARE(result["Pricina"], "");
        return;
    }
    // The verdict within the limit, not after the server's minute.
    QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(server.deliveries().isEmpty());
    QCOMPARE(result["Pricina"], "smtp_pozdeji");
    QVERIFY2(result["Zprava"].contains("po celý limit 6 s ([Smtp] LimitKontroly)") &&
                 result["Zprava"].contains("451 4.7.1"),
             qPrintable(result["Zprava"]));
    mailing::MailerResult read;
    read.typ = kType;
    read.started = true;
    read.exitCode = r.exitCode;
    read.hasFile = true;
    read.file.kod = r.exitCode;
    read.file.pricina = result["Pricina"];
    read.file.zprava = result["Zprava"];
    const QString told = mailing::ControlFailureText(read, dir.path() + "/emailing");
    QVERIFY2(told.contains("žádá o pozdější doručení (greylisting") &&
                 told.contains("LimitKontroly") && !told.contains("nepřijímá spojení"),
             qPrintable(told));
}

void TestMailer::controlRunToSeveralAddresses_data() {
    QTest::addColumn<QString>("addresses");  // as the dialog's field holds them
    QTest::addColumn<int>("guests");         // rows of the list that match its condition
    QTest::newRow("comma, two guests") << "kolega1@example.com, kolega2@example.com" << 2;
    QTest::newRow("semicolon, more guests than addresses")
        << "kolega1@example.com;kolega2@example.com" << 3;
    // Fewer guests than colleagues: the rest get the e-mail without a guest's fields.
    QTest::newRow("one guest for two") << "kolega1@example.com; kolega2@example.com" << 1;
}

void TestMailer::controlRunToSeveralAddresses() {
    // A test sent to colleagues: one control e-mail to each address, each greeting another
    // real guest of the list (its condition kept: a guest outside it never shows) and
    // saying at its top that it is a test showing that guest's greeting; the footer and
    // the unsubscribe address stay the colleague's own.
    QFETCH(QString, addresses);
    QFETCH(int, guests);
    freshDatabase();
    const QList<std::pair<QString, QString>> people{{"Jana Nováková", "jana@example.com"},
                                                    {"Petr Svoboda", "petr@example.com"},
                                                    {"Eva Malá", "eva@example.com"}};
    for (int i = 0; i < guests; ++i)
        testdb::exec(
            "insert into emladr_ost set id = 0, jmeno = " + Connection::quote(people[i].first) +
            ", email = " + Connection::quote(people[i].second) +
            ", telefon = 'A', oznpokoje = '1', kemail = '', od = now()");
    testdb::exec(
        "insert into emladr_ost set id = 0, jmeno = 'Mimo Seznam', email = "
        "'mimo@example.com', telefon = 'B', oznpokoje = '1', kemail = '', od = now()");
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Sink));
    MailingDir dir;
    dir.useServer(server);
    dir.set("Smtp", "Odhlaseni", "mailto:odhlaseni@hotel.example?subject={email}");
    dir.writeFile("sablona.txt", "Dobrý den, {jmeno},\nvaše adresa {email}\n");
    dir.writeFile("sablona.html", "<html><body><p>Dobrý den, {jmeno},</p></body></html>");
    dir.set("Email", "TextSablona", "sablona.txt");
    dir.set("Email", "HtmlSablona", "sablona.html");
    const RunResult r = dir.run({"/EML=" + addresses});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(dir.result()["Odeslano"], "2");
    QCOMPARE(dir.result()["Celkem"], "2");
    QCOMPARE(sentLogRows(), 0);
    const QList<Stored> stored = server.messages();
    QCOMPARE(stored.size(), 2);
    QSet<QString> shown;
    QStringList colleagues;
    for (const Stored& m : stored) {
        colleagues << m.recipient;
        const Part top = parsePart(m.data);
        QCOMPARE(QString::fromLatin1(top.header("to")), m.recipient);
        const QString unsubscribe = QString::fromLatin1(top.header("list-unsubscribe"));
        const QString text = QString::fromUtf8(content(top.parts[0].parts[0]));
        const QString html = QString::fromUtf8(content(top.parts[0].parts[1]));
        const auto guest = std::find_if(people.begin(), people.begin() + guests, [&](auto& g) {
            return text.contains("Dobrý den, " + g.first + ",");
        });
        if (guest == people.begin() + guests) {
            // No guest left for this colleague: the message as before, no test line.
            QVERIFY2(guests < 2 && !text.contains("Zkušební e-mail"), qPrintable(text));
            QVERIFY2(text.startsWith("Dobrý den,\nvaše adresa " + m.recipient), qPrintable(text));
            continue;
        }
        const QString lead =
            "Zkušební e-mail: oslovení a údaje hosta " + guest->first + " (" + guest->second + ")";
        QVERIFY2(text.startsWith(lead + "\n\nDobrý den, " + guest->first + ",\nvaše adresa " +
                                 guest->second),
                 qPrintable(text));
        // Unsubscribing from the test unsubscribes the colleague, never the guest.
        const QString guestName = guest->second.section('@', 0, 0);
        QVERIFY2(unsubscribe.contains(m.recipient.section('@', 0, 0)) &&
                     !unsubscribe.contains(guestName) &&
                     !text.section("-- ", 1).contains(guestName),
                 qPrintable(unsubscribe + "\n" + text));
        QVERIFY2(
            html.contains("<body>\n<p style=") && html.contains(lead.toHtmlEscaped()) &&
                html.indexOf(lead.toHtmlEscaped()) < html.indexOf("Dobrý den, " + guest->first),
            qPrintable(html));
        QVERIFY(r.log.contains("START kontrolní e-mail na " + m.recipient + " (oslovení hosta " +
                               guest->first + " <" + guest->second + ">)"));
        shown.insert(guest->second);
    }
    colleagues.sort();
    QCOMPARE(colleagues, (QStringList{"kolega1@example.com", "kolega2@example.com"}));
    QCOMPARE(shown.size(), std::min(guests, 2));  // another guest in each
    QVERIFY(!shown.contains("mimo@example.com"));
}

void TestMailer::refusedForNowToTheEnd() {
    // Still refused for now after the last wait: reported as not sent, not recorded (the
    // same label tries it again), the others sent.
    freshDatabase();
    addRecipient("anna@example.com");
    addRecipient("bohus@example.com");
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Aiosmtpd, {"--tempfail", "anna@example.com:100"}));
    MailingDir dir;
    dir.useServer(server);
    dir.set("Smtp", "OpakovaniSekund", "1, 1");
    const RunResult r = dir.run();
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(server.deliveries(), (QMap<QString, int>{{"bohus@example.com", 1}}));
    QCOMPARE(sentLog(), (QMap<QString, int>{{"bohus@example.com", 1}}));
    QVERIFY2(r.log.contains("ODMÍTNUTO anna@example.com (dočasně, po 3 pokusech; nezapisuje se, "
                            "zkusí se příště): 451"),
             qPrintable(r.log));
    const auto result = dir.result();
    QCOMPARE(result["Odeslano"], "1");
    QCOMPARE(result["Neodeslano"], "1");
}

void TestMailer::frozenDatabaseEndsOnSigterm_data() {
    QTest::addColumn<bool>("beforeStart");  // the lock is held before the run starts
    QTest::addColumn<int>("connections");
    QTest::newRow("lock taken mid-run") << false << 1;
    QTest::newRow("lock held before the start") << true << 1;
    // The rows of the other connections wait behind the held one: none is completed
    // and none waits for a new database connection after the stop.
    QTest::newRow("lock taken mid-run, four connections") << false << 4;
}

void TestMailer::frozenDatabaseEndsOnSigterm() {
    QFETCH(bool, beforeStart);
    QFETCH(int, connections);
    freshDatabase();
    addRecipients(300);
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Aiosmtpd));
    MailingDir dir;
    dir.useServer(server);
    dir.set("Smtp", "Spojeni", QString::number(connections));
    dir.set("Smtp", "ZpravZaMinutu", "1200");  // 20 a second
    // A second session holds the sent log: the mailer's next row (or its preparation)
    // waits for the lock.
    Connection& other = secondSession();
    if (beforeStart) other.execute("lock tables emladr_odeslano write");
    QProcess* p = dir.start({});
    if (!beforeStart) {
        QTRY_VERIFY_WITH_TIMEOUT(sentLogRows() >= 5 || p->state() == QProcess::NotRunning, 30000);
        other.execute("lock tables emladr_odeslano write");
    }
    QTRY_VERIFY_WITH_TIMEOUT(dir.log().contains("ČEKÁNÍ na databázi"), 20000);
    const bool running = p->state() == QProcess::Running;
    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(p->processId()), SIGTERM);
    const bool ended = p->waitForFinished(5000);
    const qint64 took = clock.elapsed();
    other.execute("unlock tables");
    QVERIFY(running);
    QVERIFY2(ended, "the run did not end within 5 s of SIGTERM with the sent log locked");
    const RunResult r = dir.finish();
    QCOMPARE(r.exitCode, 4);
    const auto result = dir.result();
    QCOMPARE(result["Kod"], "4");
    QVERIFY2(result["Zprava"].contains("Zastaveno"), qPrintable(result["Zprava"]));
    qInfo("ended %lld ms after SIGTERM", took);
    // Nothing recorded that was not delivered; at most the message whose row the lock
    // held lacks it (one per connection), and the message held back behind that row
    // was never completed.
    const QMap<QString, int> delivered = server.deliveries();
    const QMap<QString, int> recorded = sentLog();
    for (auto it = recorded.begin(); it != recorded.end(); ++it)
        QVERIFY2(delivered.value(it.key()) == 1, qPrintable(it.key()));
    QVERIFY2(delivered.size() - recorded.size() <= (beforeStart ? 0 : connections),
             qPrintable(
                 QString("%1 delivered, %2 recorded").arg(delivered.size()).arg(recorded.size())));
}

void TestMailer::noInsertRightSendsNothing_data() {
    QTest::addColumn<QString>("engine");  // of the sent log
    QTest::newRow("InnoDB") << "InnoDB";
    QTest::newRow("MyISAM") << "MyISAM";
}

void TestMailer::noInsertRightSendsNothing() {
    QFETCH(QString, engine);
    freshDatabase();
    addRecipient("anna@example.com");
    addRecipient("bohus@example.com");
    testdb::exec(
        "alter table emladr_odeslano add column stav varchar(12) not null default 'odeslano', "
        "engine = " +
        engine);
    const QStringList hosts{"%", "localhost", "127.0.0.1"};
    for (const QString& host : hosts) {
        testdb::exec("drop user if exists 'omezeny'@'" + host + "'");
        testdb::exec("create user 'omezeny'@'" + host + "' identified by 'heslo1'");
        testdb::exec("grant select on hotel.* to 'omezeny'@'" + host + "'");
    }
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Sink));
    MailingDir dir;
    dir.useServer(server);
    dir.setProgram("MySql", "User", "omezeny");
    dir.setProgram("MySql", "Password", "heslo1");
    const RunResult r = dir.run();
    for (const QString& host : hosts) testdb::exec("drop user if exists 'omezeny'@'" + host + "'");
    QCOMPARE(r.exitCode, 3);
    QCOMPARE(server.messages().size(), 0);
    QCOMPARE(sentLogRows(), 0);
    const auto result = dir.result();
    QCOMPARE(result["Kod"], "3");
    QVERIFY2(result["Zprava"].contains("právo INSERT"), qPrintable(result["Zprava"]));
    QCOMPARE(result["Odeslano"], "0");
}

void TestMailer::lostDatabaseNamesEveryAddress() {
    // The database is lost while each of four connections has a message whose record is
    // not confirmed: the run ends naming every one of them.
    freshDatabase();
    addRecipients(300);
    testdb::exec("create or replace user posila@'127.0.0.1' identified by 'heslo1'");
    testdb::exec("grant all on hotel.* to posila@'127.0.0.1'");
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Aiosmtpd));
    MailingDir dir;
    dir.useServer(server);
    dir.setProgram("MySql", "User", "posila");
    dir.setProgram("MySql", "Password", "heslo1");
    dir.set("Smtp", "Spojeni", "4");
    dir.set("Smtp", "ZpravZaMinutu", "1200");
    Connection& other = secondSession();
    QProcess* p = dir.start({});
    QTRY_VERIFY_WITH_TIMEOUT(sentLogRows() >= 5 || p->state() == QProcess::NotRunning, 30000);
    other.execute("lock tables emladr_odeslano write");
    QTRY_VERIFY_WITH_TIMEOUT(dir.log().contains("ČEKÁNÍ na databázi"), 20000);
    QTest::qWait(500);  // every connection's next message waits behind its record
    // The server will not take the mailer back, and its connection ends.
    testdb::exec("alter user posila@'127.0.0.1' identified by 'jine'");
    const ResultSet sessions = testdb::admin().select(
        "select id from information_schema.processlist where user = "
        "'posila'");
    for (int i = 0; i < sessions.rowCount(); ++i)
        testdb::exec("kill connection " + sessions.value(i, 0));
    const RunResult r = dir.finish();
    other.execute("unlock tables");
    testdb::exec("drop user posila@'127.0.0.1'");
    QCOMPARE(r.exitCode, 3);
    const QString message = dir.result()["Zprava"];
    QCOMPARE(dir.result()["Pricina"], "databaze_pristup");
    const QMap<QString, int> delivered = server.deliveries();
    const QMap<QString, int> recorded = sentLog();
    QStringList unrecorded;
    for (auto it = delivered.begin(); it != delivered.end(); ++it)
        if (!recorded.contains(it.key())) unrecorded << it.key();
    QVERIFY2(unrecorded.size() >= 2 && unrecorded.size() <= 4, qPrintable(unrecorded.join(", ")));
    for (const QString& a : unrecorded)
        QVERIFY2(message.contains(a), qPrintable(a + " missing in: " + message));
}

// A listener on loopback that takes connections and never says a word.
class SilentListener {
public:
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int offset = SmtpServer::portOffset();
        for (int port = 26300 + offset; port < 26400 + offset && port_ == 0; ++port) {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(quint16(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                ::listen(fd_, 16) == 0)
                port_ = port;
        }
    }
    ~SilentListener() { ::close(fd_); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

void TestMailer::silentServer_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("stop");
    QTest::newRow("control run: verdict in time")
        << QStringList{"/EML=kontrola@example.com"} << false;
    QTest::newRow("control run: stopped") << QStringList{"/EML=kontrola@example.com"} << true;
    QTest::newRow("campaign: stopped") << QStringList() << true;
}

void TestMailer::silentServer() {
    // An SMTP server that takes the connection and never answers: the control run gives
    // its verdict within LimitKontroly, the progress file says what the mailer waits
    // for, and a stop ends any run within two seconds.
    QFETCH(QStringList, args);
    QFETCH(bool, stop);
    freshDatabase();
    addRecipient("anna@example.com");
    SilentListener listener;
    QVERIFY(listener.port() != 0);
    MailingDir dir;
    dir.set("Smtp", "Port", QString::number(listener.port()));
    dir.set("Smtp", "LimitKontroly", "8");
    QElapsedTimer clock;
    clock.start();
    QProcess* p = dir.start(args);
    const QString progress = dir.path() + "/prubeh.ini";
    QTRY_VERIFY_WITH_TIMEOUT(
        profile::readString(progress, "Prubeh", "Krok", "")
            .startsWith(QString("připojování k serveru SMTP 127.0.0.1:%1 (").arg(listener.port())),
        10000);
    QCOMPARE(p->state(), QProcess::Running);
    if (stop) {
        dir.stopFile(true);
        clock.restart();
        QVERIFY2(p->waitForFinished(2500), "the run did not end within two seconds of the stop");
    }
    const RunResult r = dir.finish(30000);
    const qint64 took = clock.elapsed();
    QCOMPARE(r.exitCode, stop ? 4 : 3);
    QCOMPARE(dir.result()["Pricina"], stop ? "zastaveno" : "smtp_casovy_limit");
    if (!stop) {
        QVERIFY2(took < 20000, qPrintable(QString::number(took)));
        QVERIFY2(dir.result()["Zprava"].contains("neodpověděl do 8 s"),
                 qPrintable(dir.result()["Zprava"]));
    }
    QCOMPARE(sentLogRows(), 0);
}

void TestMailer::fullMailingFolder_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("room");  // bytes left on the folder's file system
    QTest::addColumn<QString>("said");
    QTest::newRow("campaign") << QStringList() << 0 << "nelze zapisovat do emailing.log";
    QTest::newRow("control run") << QStringList{"/EML=kontrola@example.com"} << 0
                                 << "nelze zapisovat do emailing.log";
    // Room for the log and the result, none for a copy of the message.
    QTest::newRow("test run") << QStringList{"/TEST"} << 32 * 1024
                              << "Zkušební kopii zprávy nelze zapsat";
}

void TestMailer::fullMailingFolder() {
    // A mailing folder on a full disk: the run says so on standard error and ends with
    // exit code 3 before the first message, and never counts a message it could not
    // write.
    QFETCH(QStringList, args);
    QFETCH(int, room);
    QFETCH(QString, said);
    freshDatabase();
    addRecipient("anna@example.com");
    addRecipient("bohus@example.com");
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Sink));
    MailingDir dir;
    dir.useServer(server);
    dir.usePicture(200000);
    if (!dir.moveToSmallDisk(room)) QSKIP("a tmpfs cannot be mounted here (mount needs root)");
    const RunResult r = dir.run(args);
    QCOMPARE(r.exitCode, 3);
    QVERIFY2(r.err.contains(said) && r.err.contains("No space left on device"), qPrintable(r.err));
    QCOMPARE(server.messages().size(), 0);
    QCOMPARE(sentLogRows(), 0);
    QVERIFY2(!r.out.contains(QRegularExpression(": odesláno [1-9]")), qPrintable(r.out));
    QCOMPARE(QDir(dir.path() + "/test").entryList(QDir::Files), QStringList());
}

void TestMailer::databaseSettings_data() {
    QTest::addColumn<QString>("program");  // "": no hotelemailing.INI, else its file name
    QTest::addColumn<QString>("own");      // emailing.ini's [MySql]: "", "same", "port", "user"
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("program settings") << "hotelemailing.INI"
                                      << "" << 0 << "";
    QTest::newRow("name in another letter case") << "HotelEmailing.ini"
                                                 << "" << 0 << "";
    QTest::newRow("own settings only") << ""
                                       << "same" << 0 << "";
    QTest::newRow("both, the same") << "hotelemailing.INI"
                                    << "same" << 0 << "";
    QTest::newRow("both, port differs") << "hotelemailing.INI"
                                        << "port" << 2 << "Nastavení databáze se liší";
    QTest::newRow("both, user differs") << "hotelemailing.INI"
                                        << "user" << 2 << "Nastavení databáze se liší";
    QTest::newRow("port not a number") << "hotelemailing.INI"
                                       << "bad port" << 2 << "Neplatná hodnota MySql/Port: \"abc\"";
    QTest::newRow("neither") << ""
                             << "" << 2 << "Nastavení databáze chybí";
}

void TestMailer::databaseSettings() {
    QFETCH(QString, program);
    QFETCH(QString, own);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    freshDatabase();
    addRecipient("anna@example.com");
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Sink));
    MailingDir dir;
    dir.useServer(server);
    const QString above = QFileInfo(dir.programSettings()).absolutePath();
    if (program.isEmpty())
        QVERIFY(QFile::remove(dir.programSettings()));
    else if (program != "hotelemailing.INI")
        QVERIFY(QFile::rename(dir.programSettings(), above + "/" + program));
    if (own == "bad port") {
        dir.set("MySql", "Port", "abc");  // no IP: no connection, but a fault all the same
    } else if (!own.isEmpty()) {
        const int port = qEnvironmentVariableIntValue("EMAILING_TEST_DB_PORT");
        dir.set("MySql", "IP", qEnvironmentVariable("EMAILING_TEST_DB_HOST", "127.0.0.1"));
        dir.set("MySql", "Port", QString::number(own == "port" ? port + 1 : port));
        dir.set("MySql", "User",
                own == "user" ? "jiny" : qEnvironmentVariable("EMAILING_TEST_DB_USER", "root"));
        dir.set("MySql", "Password", qEnvironmentVariable("EMAILING_TEST_DB_PASSWORD"));
    }
    const RunResult r = dir.run();
    QCOMPARE(r.exitCode, exitCode);
    const auto result = dir.result();
    QCOMPARE(result["Kod"], QString::number(exitCode));
    if (exitCode == 0) {
        QCOMPARE(server.deliveries(), (QMap<QString, int>{{"anna@example.com", 1}}));
        return;
    }
    QCOMPARE(server.messages().size(), 0);
    QVERIFY2(result["Zprava"].contains(message), qPrintable(result["Zprava"]));
    if (own != "bad port")
        QVERIFY2(result["Zprava"].contains("hotelemailing.INI") &&
                     result["Zprava"].contains("emailing.ini"),
                 qPrintable(result["Zprava"]));
}

void TestMailer::secureConnections_data() {
    QTest::addColumn<QString>("serverMode");  // aiosmtpd option
    QTest::addColumn<QString>("security");
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("starttls") << "--starttls"
                              << "starttls" << true << 0;
    QTest::newRow("tls") << "--tls"
                         << "tls" << true << 0;
    QTest::newRow("starttls, certificate not trusted") << "--starttls"
                                                       << "starttls" << false << 3;
    QTest::newRow("tls, certificate not trusted") << "--tls"
                                                  << "tls" << false << 3;
    QTest::newRow("none, server requires starttls") << "--starttls"
                                                    << "none" << true << 3;
}

void TestMailer::secureConnections() {
    QFETCH(QString, serverMode);
    QFETCH(QString, security);
    QFETCH(bool, trusted);
    QFETCH(int, exitCode);
    QTemporaryDir certs;
    const QString cert = certs.filePath("cert.pem");
    const QString key = certs.filePath("key.pem");
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                              "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                              "subjectAltName=IP:127.0.0.1"});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        QSKIP("openssl cannot make a test certificate");
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Aiosmtpd, {serverMode, cert, key}));
    MailingDir dir;
    dir.useServer(server);
    dir.set("Smtp", "Zabezpeceni", security);
    if (trusted) dir.set("Smtp", "CertifikatCA", cert);
    const RunResult r = dir.run({"/EML=kontrola@example.com"});
    QCOMPARE(r.exitCode, exitCode);
    if (exitCode == 0) {
        const QMap<QString, int> one{{"kontrola@example.com", 1}};
        QCOMPARE(server.deliveries(), one);
    } else {
        QCOMPARE(server.messages().size(), 0);
        QVERIFY2(r.log.contains("CHYBA Server SMTP 127.0.0.1 nelze použít"), qPrintable(r.log));
    }
}

void TestMailer::faults_data() {
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<QStringList>("server");  // "aiosmtpd" or "sink" and its options; empty: sink
    QTest::newRow("server unreachable")
        << "Smtp"
        << "Port"
        << "free" << 3 << "CHYBA Server SMTP 127.0.0.1:" << QStringList();
    QTest::newRow("login refused") << "Smtp"
                                   << "Uzivatel"
                                   << "hotel" << 3 << "CHYBA Server SMTP 127.0.0.1 nelze použít"
                                   << QStringList{"aiosmtpd", "--refuse-login"};
    QTest::newRow("login required, none configured")
        << "Smtp"
        << "Uzivatel"
        << "" << 3 << "Zkontrolujte [Smtp] Uzivatel a [Smtp] Heslo. Technicky: 530"
        << QStringList{"aiosmtpd", "--refuse-login"};
    QTest::newRow("sender refused")
        << "Smtp"
        << "Odesilatel"
        << "zakazany@hotel.example" << 3 << "CHYBA Server SMTP 127.0.0.1 nelze použít: 500"
        << QStringList{"sink", "-f", "MAIL"};
    QTest::newRow("certificate file missing")
        << "Smtp"
        << "CertifikatCA"
        << "chybi.pem" << 2 << "CHYBA Soubor Smtp/CertifikatCA" << QStringList();
    QTest::newRow("malformed Podminka")
        << "Data"
        << "Podminka"
        << "telefon = = \"A\"" << 2 << "CHYBA Příjemce nelze vybrat" << QStringList();
    QTest::newRow("unknown column in Podminka")
        << "Data"
        << "Podminka"
        << "telefonx = 'A'" << 2 << "CHYBA Příjemce nelze vybrat" << QStringList();
    QTest::newRow("database unreachable")
        << "MySql"
        << "Port"
        << "free" << 3 << "CHYBA Databázi 127.0.0.1:" << QStringList();
    QTest::newRow("picture missing") << "Email"
                                     << "Picture"
                                     << "chybi.jpg" << 2 << "CHYBA Obrázek" << QStringList();
    QTest::newRow("picture not a JPEG")
        << "Email"
        << "Picture"
        << "emailing.ini" << 2 << "není platný JPEG" << QStringList();
    QTest::newRow("bad Vlozeno") << "Kampan"
                                 << "Vlozeno"
                                 << "20.9.2025" << 2 << "CHYBA Neplatné datum Kampan/Vlozeno"
                                 << QStringList();
    QTest::newRow("table name with SQL")
        << "Data"
        << "Tabulka"
        << "emladr_ost; drop table x" << 2 << "CHYBA Neplatný název tabulky" << QStringList();
}

void TestMailer::faults() {
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(int, exitCode);
    QFETCH(QString, logged);
    QFETCH(QStringList, server);
    freshDatabase();
    addRecipient("anna@example.com");
    addRecipient("bohus@example.com");
    TestSmtp smtp;
    const bool aiosmtpd = server.value(0) == "aiosmtpd";
    QVERIFY(smtp.start(aiosmtpd ? SmtpServer::Aiosmtpd : SmtpServer::Sink, server.mid(1)));
    MailingDir dir;
    dir.useServer(smtp);
    if (value == "free") {
        const int port = loopback::freePort(26000, 26100);
        QVERIFY(port && loopback::portIsFree(port) && port != smtp.port());
        value = QString::number(port);
    }
    if (section == "MySql")
        dir.setProgram(section, key, value);  // the window program's settings file
    else
        dir.set(section, key, value);
    dir.set("Smtp", "Heslo", "tajne");  // used only with Uzivatel
    // The tests' servers speak without encryption: the login goes in clear all the same.
    dir.set("Smtp", "HesloBezSifrovani", "ano");
    const RunResult r = dir.run();
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.log.contains(logged), qPrintable(r.log));
    QCOMPARE(smtp.messages().size(), 0);
    if (section != "MySql") QCOMPARE(sentLogRows(), 0);
    // The result file tells the window program what happened, in the mailer's words.
    const auto result = dir.result();
    QCOMPARE(result["Kod"], QString::number(exitCode));
    QCOMPARE(result["Beh"], "kampan");
    QCOMPARE(result["Odeslano"], "0");
    const QString said = logged.mid(logged.startsWith("CHYBA ") ? 6 : 0);
    QVERIFY2(result["Zprava"].contains(said), qPrintable(result["Zprava"]));
}

void TestMailer::hostileSettings_data() {
    QTest::addColumn<QString>("section");  // "file": emailing.ini itself (key: what it is)
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("picture");  // written as the picture file when not empty
    QTest::addColumn<QString>("logged");
    const QByteArray complete = MailingDir().picture();
    QTest::newRow("MySql/Port not a number")
        << "MySql"
        << "Port"
        << "abc" << QByteArray() << "CHYBA Neplatná hodnota MySql/Port: \"abc\"";
    QTest::newRow("MySql/Port too large")
        << "MySql"
        << "Port"
        << "70000" << QByteArray() << "CHYBA Neplatná hodnota MySql/Port";
    QTest::newRow("MySql/Port negative")
        << "MySql"
        << "Port"
        << "-1" << QByteArray() << "CHYBA Neplatná hodnota MySql/Port";
    QTest::newRow("subject of 2048 characters")
        << "Email"
        << "Predmet" << QString(2048, QChar(0x0161)) << QByteArray()
        << "CHYBA Předmět Email/Predmet je delší než 2047 znaků";
    QTest::newRow("picture of 4 bytes") << ""
                                        << ""
                                        << "" << QByteArray::fromHex("ffd8ffe0")
                                        << "je poškozený JPEG: soubor končí dřív než obrázek";
    QTest::newRow("picture cut off") << ""
                                     << ""
                                     << "" << complete.left(complete.size() / 2)
                                     << "je poškozený JPEG: soubor končí dřív než obrázek";
    QTest::newRow("picture without a frame header")
        << ""
        << ""
        << "" << QByteArray::fromHex("ffd8ffd9") << "je poškozený JPEG";
    QTest::newRow("unsubscribe address longer than a header line")
        << "Smtp"
        << "Odhlaseni"
        << "https://hotel.example/" + QString(1000, 'x') << QByteArray()
        << "CHYBA Adresa Smtp/Odhlaseni je delší než 977 znaků";
    // The service's address leaves room for the guest's token on its header line.
    QTest::newRow("service address leaving no room for the token")
        << "Smtp"
        << "Odhlaseni"
        << "https://hotel.example/" + QString(600, 'x') << QByteArray()
        << "CHYBA Adresa Smtp/Odhlaseni je delší než 512 znaků";
    QTest::newRow("OdhlaseniEmail no address")
        << "Smtp"
        << "OdhlaseniEmail"
        << "mailto:odhlaseni" << QByteArray()
        << "CHYBA Neplatná adresa Smtp/OdhlaseniEmail: \"mailto:odhlaseni\"";
    QTest::newRow("emailing.ini a directory")
        << "file"
        << "directory"
        << "" << QByteArray() << "emailing.ini nelze přečíst: není to obyčejný soubor";
    QTest::newRow("emailing.ini a named pipe")
        << "file"
        << "fifo"
        << "" << QByteArray() << "emailing.ini nelze přečíst: není to obyčejný soubor";
}

void TestMailer::hostileSettings() {
    // Each fault ends the run before anything is sent or the database is asked.
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, picture);
    QFETCH(QString, logged);
    MailingDir dir;
    const QString ini = dir.path() + "/emailing.ini";
    if (section == "file") {
        QVERIFY(QFile::remove(ini));
        if (key == "directory")
            QVERIFY(QDir().mkdir(ini));
        else
            QCOMPARE(::mkfifo(QFile::encodeName(ini).constData(), 0644), 0);
    } else if (!section.isEmpty()) {
        dir.set(section, key, value);
    }
    if (!picture.isEmpty()) {
        dir.writeFile("vadny.jpg", picture);
        dir.set("Email", "Picture", "vadny.jpg");
    }
    const RunResult r = dir.run({"/TEST"});
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.log.contains(logged), qPrintable(r.log));
    QVERIFY2(r.out.contains("KONEC: "), qPrintable(r.out));
    QVERIFY(!QDir(dir.path() + "/test").exists());
}

void TestMailer::hostileAddressesAreSkipped() {
    // Addresses that are not SMTP mailboxes are skipped and logged, each on one line.
    freshDatabase();
    const QString local64(64, 'l');
    addRecipient("anna@example.com");
    addRecipient(local64 + "@example.com");
    addRecipient("bcc:evil@attacker.test");
    addRecipient("two@at@example.test");
    addRecipient(local64 + "x@example.com");
    addRecipient("x@example.com\r\nRCPT TO:<evil@attacker.test>");
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Sink));
    MailingDir dir;
    dir.useServer(server);
    const RunResult r = dir.run();
    QCOMPARE(r.exitCode, 1);  // the invalid ones are recorded as such
    const QMap<QString, int> sent{{"anna@example.com", 1}, {local64 + "@example.com", 1}};
    QCOMPARE(server.deliveries(), sent);
    const QMap<QString, QString> status = sentStatus();
    QCOMPARE(status.value("[anna@example.com]"), QString("odeslano"));
    QCOMPARE(status.value("[" + local64 + "@example.com]"), QString("odeslano"));
    QCOMPARE(status.size(), 6);
    for (const QString& bad : {QString("bcc:evil@attacker.test"), QString("two@at@example.test"),
                               local64 + "x@example.com"})
        QCOMPARE(status.value("[" + bad + "]"), QString("neplatna"));
    QVERIFY2(r.log.contains("neplatných 4, k odeslání 2"), qPrintable(r.log));
    for (const QString& bad :
         {QString("bcc:evil@attacker.test"), QString("two@at@example.test"),
          local64 + "x@example.com", QString("x@example.com\\r\\nRCPT TO:<evil@attacker.test>")})
        QVERIFY2(r.log.contains("NEPLATNÁ ADRESA \"" + bad + "\" se nedá poslat"), qPrintable(bad));
    static const QRegularExpression stamp("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d [A-Z]");
    for (const QString& line : r.log.split('\n', Qt::SkipEmptyParts))
        QVERIFY2(stamp.match(line).hasMatch(), qPrintable(line));
}

void TestMailer::longHeadersAreFolded() {
    // A sender name of 1500 plain letters, a subject of 2047 characters and a long
    // recipient address: every header line of the message within 78 characters (but for
    // a line of one address that cannot be folded, the unsubscribe link with its token:
    // within 998), and each read back as it was.
    MailingDir dir;
    const QString name(1500, 'x');
    QString subject;
    for (int i = 0; subject.size() < 2040; ++i) subject += QString("slovo%1 ").arg(i);
    subject = subject.left(2047).trimmed();
    dir.set("Smtp", "JmenoOdesilatele", name);
    dir.set("Email", "Predmet", subject);
    // An address of 76 characters: after "To: " on a line of its own.
    const QString address = QString(64, 'k') + "@example.com";
    const RunResult r = dir.run({"/EML=" + address, "/TEST"});
    QCOMPARE(r.exitCode, 0);
    QFile eml(dir.path() + "/test/00001-" + address + ".eml");
    QVERIFY(eml.open(QIODevice::ReadOnly));
    const QByteArray data = eml.readAll();
    // The header lines of the message and of its parts: none longer than 78.
    bool inHeader = true;
    for (const QByteArray& line : data.split('\n')) {
        const QByteArray text = line.endsWith('\r') ? line.chopped(1) : line;
        if (text.isEmpty()) {
            inHeader = false;
        } else if (text.startsWith("--")) {
            inHeader = true;  // a boundary: the part's header follows
        } else if (inHeader) {
            static const QRegularExpression oneAddress(" <[^ ]+>,?");
            QVERIFY2(
                text.size() <= 78 ||
                    (oneAddress.match(QString::fromLatin1(text)).capturedLength() == text.size() &&
                     text.size() <= 998),
                text.constData());
        }
    }
    const Part top = parsePart(data);
    QCOMPARE(decodeWords(top.header("from")), name + " <info@hotel.example>");
    QCOMPARE(QString::fromLatin1(top.header("subject")), subject);
    QCOMPARE(top.header("to").trimmed(), address.toLatin1());
    QCOMPARE(top.parts.size(), 2);
}

void TestMailer::dkimSignatureVerifies_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("picture");  // bytes
    QTest::newRow("control run") << QStringList{"/EML=kontrola@example.com"} << 0;
    QTest::newRow("campaign, large picture") << QStringList() << 300000;
}

void TestMailer::dkimSignatureVerifies() {
    // Every message is signed (rsa-sha256, relaxed/relaxed) so that an independent
    // verifier (python3-dkim, given the public key) accepts it, the picture and a long
    // folded subject included.
    QFETCH(QStringList, args);
    QFETCH(int, picture);
    freshDatabase();
    addRecipient("anna@example.com");
    addRecipient("bohus@example.com");
    QTemporaryDir keys;
    const QString key = keys.filePath("dkim.pem");
    QCOMPARE(QProcess::execute("openssl", {"genrsa", "-out", key, "2048"}), 0);
    QProcess pub;
    pub.start("openssl", {"rsa", "-in", key, "-pubout", "-outform", "DER"});
    QVERIFY(pub.waitForFinished(10000));
    const QByteArray publicKey = pub.readAllStandardOutput().toBase64();
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Aiosmtpd));
    MailingDir dir;
    dir.useServer(server);
    if (picture) dir.usePicture(picture);
    dir.set("DKIM", "Domena", "hotel.example");
    dir.set("DKIM", "Selektor", "leden2027");
    dir.set("DKIM", "Klic", key);
    const RunResult r = dir.run(args);
    QCOMPARE(r.exitCode, 0);
    const QList<SmtpServer::Stored> stored = server.messages();
    QCOMPARE(stored.size(), args.isEmpty() ? 2 : 1);
    for (const SmtpServer::Stored& m : stored) {
        QVERIFY(m.data.contains("\r\nDKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed;"));
        QProcess verify;
        verify.start("/usr/bin/python3",
                     {"-c",
                      "import sys, dkim\n"
                      "key = sys.argv[1].encode()\n"
                      "dns = lambda name, timeout=5: b'v=DKIM1; k=rsa; p=' + key\n"
                      "ok = dkim.verify(sys.stdin.buffer.read(), dnsfunc=dns)\n"
                      "print('OK' if ok else 'FAIL')\n",
                      QString::fromLatin1(publicKey)});
        QVERIFY(verify.waitForStarted(5000));
        verify.write(m.data);
        verify.closeWriteChannel();
        QVERIFY(verify.waitForFinished(30000));
        QVERIFY2(verify.readAllStandardOutput().trimmed() == "OK",
                 qPrintable(verify.readAllStandardError() + m.data.left(1500)));
    }
}

void TestMailer::greetingAndListId() {
    // The greeting names the sender's domain (never localhost), every message carries
    // the list's id; a key that cannot be read ends the run before anything is sent.
    freshDatabase();
    addRecipient("anna@example.com");
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Aiosmtpd));
    MailingDir dir;
    dir.useServer(server);
    QCOMPARE(dir.run().exitCode, 0);
    QList<SmtpServer::Stored> stored = server.messages();
    QCOMPARE(stored.size(), 1);
    QVERIFY2(stored[0].data.contains("X-Helo: hotel.example\r\n"), stored[0].data.left(300));
    const Part top = parsePart(stored[0].data);
    QCOMPARE(top.header("list-id"),
             QByteArray("=?UTF-8?B?SG90ZWwgxaB1bWF2YQ==?= <emailing_ostatni.hotel.example>"));
    // Its own name for the greeting.
    server.clear();
    dir.set("Kampan", "Nazev", "Jiná");
    dir.set("Smtp", "Ehlo", "mail.hotel.example");
    QCOMPARE(dir.run().exitCode, 0);
    stored = server.messages();
    QCOMPARE(stored.size(), 1);
    QVERIFY(stored[0].data.contains("X-Helo: mail.hotel.example\r\n"));
    dir.set("Smtp", "Ehlo", "localhost");
    RunResult r = dir.run();
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains("Neplatná hodnota Smtp/Ehlo"), qPrintable(r.err));
    dir.set("Smtp", "Ehlo", "");
    // A DKIM key that is not there.
    dir.set("DKIM", "Domena", "hotel.example");
    dir.set("DKIM", "Selektor", "leden2027");
    dir.set("DKIM", "Klic", "neni.pem");
    r = dir.run({"/EML=kontrola@example.com"});
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains("Klíč DKIM (DKIM/Klic)") && r.err.contains("nelze přečíst"),
             qPrintable(r.err));
    QCOMPARE(dir.result()["Pricina"], "soubor");
}

namespace {

// The text and HTML parts of a stored message, decoded.
std::pair<QString, QString> bodiesOf(const QByteArray& data) {
    const Part top = parsePart(data);
    if (top.parts.size() != 2 || top.parts[0].parts.size() != 2) return {};
    return {QString::fromUtf8(content(top.parts[0].parts[0])),
            QString::fromUtf8(content(top.parts[0].parts[1]))};
}

void addNamedRecipient(const QString& name, const QString& email) {
    testdb::exec("insert into emladr_ost set jmeno = " + Connection::quote(name) +
                 ", email = " + Connection::quote(email) +
                 ", telefon = 'A', oznpokoje = '1', kemail = '', od = now()");
}

}  // namespace

void TestMailer::bodyTemplatesTakeTheRow_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");  // what the text part says
    QTest::addColumn<QString>("html");  // what the HTML part says
    QTest::newRow("diacritics") << "Jiří Žluťoučký"
                                << "Dobrý den, Jiří Žluťoučký!"
                                << "<p>Dobrý den, Jiří Žluťoučký!</p>";
    QTest::newRow("markup in the name")
        << "<b>Eva</b> & \"spol\""
        << "Dobrý den, <b>Eva</b> & \"spol\"!"
        << "<p>Dobrý den, &lt;b&gt;Eva&lt;/b&gt; &amp; &quot;spol&quot;!</p>";
    // Without a name the greeting loses its comma and blank too.
    QTest::newRow("no name") << ""
                             << "Dobrý den!"
                             << "<p>Dobrý den!</p>";
    QTest::newRow("blank name") << "   "
                                << "Dobrý den!"
                                << "<p>Dobrý den!</p>";
    QTest::newRow("name with blanks around") << " Eva "
                                             << "Dobrý den, Eva!"
                                             << "<p>Dobrý den, Eva!</p>";
    // An apostrophe could end a single-quoted attribute.
    QTest::newRow("apostrophe") << "O'Brien <b>&\"'"
                                << "Dobrý den, O'Brien <b>&\"'!"
                                << "<p>Dobrý den, O&#39;Brien &lt;b&gt;&amp;&quot;&#39;!</p>";
}

void TestMailer::bodyTemplatesTakeTheRow() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, html);
    freshDatabase();
    addNamedRecipient(name, "host@example.com");
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Sink));
    MailingDir dir;
    dir.useServer(server);
    dir.writeFile("text.txt", QString("Dobrý den, {jmeno}!\nNabídka: {proklik}\nPro {email}\n"
                                      "{obrazek}\nOdhlásit: {odhlaseni}\n")
                                  .toUtf8());
    dir.writeFile("sablona.html",
                  QString("<html><head><style>p{margin:0}</style></head><body>\n"
                          "<p>Dobrý den, {jmeno}!</p>\n<a href=\"{proklik}\">{obrazek}</a>\n"
                          "<p>{email}</p></body></html>\n")
                      .toUtf8());
    dir.set("Email", "TextSablona", "text.txt");
    dir.set("Email", "HtmlSablona", "\"sablona.html\"");
    const RunResult r = dir.run();
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(server.messages().size(), 1);
    const auto [plain, page] = bodiesOf(server.messages()[0].data);
    // (The reader of the stored message turns CR LF into LF.)
    QVERIFY2(withoutTokens(plain).contains(
                 text +
                 "\nNabídka: https://hotel.example/akce?a=1&b=2\n"
                 "Pro host@example.com\n[" +
                 MailingDir::subject() +
                 "]\nOdhlásit: Odhlásit se z odběru: https://hotel.example/odhlasit?t=TOKEN\n"),
             qPrintable(plain));
    QVERIFY2(page.contains(html), qPrintable(page));
    QVERIFY(page.contains("<style>p{margin:0}</style>"));
    QVERIFY(page.contains("<a href=\"https://hotel.example/akce?a=1&amp;b=2\"><img src=\"cid:"));
    QVERIFY(page.contains("<p>host@example.com</p>"));
    QVERIFY2(!plain.contains('{') && !page.contains("{jmeno}"), qPrintable(page));
    // The footer goes before the end of the page.
    QVERIFY(page.indexOf("Odesílá: Hotel Šumava") < page.indexOf("</body>"));

    // The preview of the same row (/NAHLED) has the same text parts as the message sent,
    // but for the picture's Content-ID, which is new in every run; it sends nothing and
    // writes no result.
    QFile::remove(dir.path() + "/vysledek.ini");
    const RunResult preview = dir.run({"/NAHLED=host@example.com", "/JMENO=" + name});
    QCOMPARE(preview.exitCode, 0);
    QFile file(dir.path() + "/nahled.eml");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const auto [previewPlain, previewPage] = bodiesOf(file.readAll());
    static const QRegularExpression cid("cid:[^\"]+");
    // (Nor do the unsubscribe tokens: the preview reads no database, so no key.)
    QCOMPARE(withoutTokens(previewPlain), withoutTokens(plain));
    QCOMPARE(withoutTokens(QString(previewPage).replace(cid, "cid:x")),
             withoutTokens(QString(page).replace(cid, "cid:x")));
    QCOMPARE(server.messages().size(), 1);
    QVERIFY(!QFile::exists(dir.path() + "/vysledek.ini"));
}

void TestMailer::formalGreetingByName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("osloveni");  // Email/Osloveni; empty: not set
    QTest::addColumn<QString>("text");      // the greeting in the text part
    QTest::addColumn<QString>("html");      // the greeting in the HTML part
    QTest::newRow("man, titles, capitals") << "Ing. JAN NOVÁK, Ph.D."
                                           << ""
                                           << "Vážený pane Nováku"
                                           << "Vážený pane Nováku";
    QTest::newRow("man, -ěk") << "Milan Vaněk"
                              << ""
                              << "Vážený pane Vaňku"
                              << "Vážený pane Vaňku";
    QTest::newRow("woman") << "Alena Konečná"
                           << ""
                           << "Vážená paní Konečná"
                           << "Vážená paní Konečná";
    // Where the name does not tell, the mailing's greeting, never half of one.
    QTest::newRow("ambiguous first name") << "Nikola Krejčí"
                                          << ""
                                          << "Dobrý den"
                                          << "Dobrý den";
    QTest::newRow("no name, own greeting") << ""
                                           << "Milí hosté"
                                           << "Milí hosté"
                                           << "Milí hosté";
    QTest::newRow("foreign, own greeting escaped") << "John Smith"
                                                   << " Milí hosté & přátelé "
                                                   << "Milí hosté & přátelé"
                                                   << "Milí hosté &amp; přátelé";
}

void TestMailer::formalGreetingByName() {
    // The mailer's own preview (/NAHLED) of a row: the greeting by the name in both
    // parts, and the name as the row has it on the next line.
    QFETCH(QString, name);
    QFETCH(QString, osloveni);
    QFETCH(QString, text);
    QFETCH(QString, html);
    MailingDir dir;
    dir.writeFile("text.txt", QString("{osloveni},\n{jmeno}\nNabídka: {proklik}\n").toUtf8());
    dir.writeFile("sablona.html", QString("<html><body><p>{osloveni},</p><p>{jmeno}</p>\n"
                                          "<a href=\"{proklik}\">{obrazek}</a></body></html>\n")
                                      .toUtf8());
    dir.set("Email", "TextSablona", "text.txt");
    dir.set("Email", "HtmlSablona", "sablona.html");
    if (!osloveni.isEmpty()) dir.set("Email", "Osloveni", osloveni);
    const RunResult preview = dir.run({"/NAHLED=host@example.com", "/JMENO=" + name});
    QCOMPARE(preview.exitCode, 0);
    QFile file(dir.path() + "/nahled.eml");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const auto [plain, page] = bodiesOf(file.readAll());
    const QString named = name.trimmed();
    QVERIFY2(plain.startsWith(text + ",\n" + named + "\nNabídka: "), qPrintable(plain));
    QVERIFY2(page.contains("<body><p>" + html + ",</p><p>" + named.toHtmlEscaped() + "</p>"),
             qPrintable(page));
}

void TestMailer::correctedGreetingsWin() {
    // A greeting corrected by hand for an address (emladr_osloveni) wins over the one the
    // name gives and over the mailing's own; the other rows are greeted by their names.
    freshDatabase();
    testdb::exec("drop table if exists " + contract::greeting::table);
    testdb::exec(contract::greeting::createStatement());
    addNamedRecipient("Jan Novák", "jan@example.com");
    addNamedRecipient("Nikola Krejčí", "Nikola@Example.com ");
    addNamedRecipient("Alena Konečná", "alena@example.com");
    addNamedRecipient("John Smith", "john@example.com");
    // Stored in any letter case and with blanks, as a user may have typed it.
    testdb::exec("insert into " + contract::greeting::table +
                 " (email, osloveni, kdo, kdy) values ('jan@example.com', 'Milý Honzo', "
                 "'recepce', now()), (' nikola@example.COM', ' Vážená paní Krejčí ', "
                 "'recepce', now()), ('nikdo@example.com', 'Milý nikdo', '', now())");
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Sink));
    MailingDir dir;
    dir.useServer(server);
    dir.writeFile("text.txt", QString("{osloveni},\nNabídka: {proklik}\n").toUtf8());
    dir.set("Email", "TextSablona", "text.txt");
    const auto greetings = [&server] {
        QMap<QString, QString> out;
        for (const Stored& m : server.messages()) {
            const QString plain = bodiesOf(m.data).first;
            out[m.recipient] = plain.left(plain.indexOf(",\n"));
        }
        return out;
    };
    QCOMPARE(dir.run().exitCode, 0);
    QCOMPARE(greetings(), (QMap<QString, QString>{{"jan@example.com", "Milý Honzo"},
                                                  {"nikola@example.com", "Vážená paní Krejčí"},
                                                  {"alena@example.com", "Vážená paní Konečná"},
                                                  {"john@example.com", "Dobrý den"}}));

    // The control e-mail shows the guest's corrected greeting.
    freshDatabase();
    testdb::exec(contract::greeting::createStatement());
    testdb::exec("insert into " + contract::greeting::table +
                 " (email, osloveni, kdo, kdy) values ('jan@example.com', 'Milý Honzo', "
                 "'recepce', now())");
    addNamedRecipient("Jan Novák", "jan@example.com");
    server.clear();
    QCOMPARE(dir.run({"/EML=kontrola@example.com"}).exitCode, 0);
    QCOMPARE(greetings().value("kontrola@example.com"),
             "Zkušební e-mail: oslovení a údaje hosta Jan Novák (jan@example.com)\n\nMilý Honzo");

    // Without the table the greetings come from the names, as before.
    testdb::exec("drop table " + contract::greeting::table);
    server.clear();
    dir.set("Kampan", "Nazev", "Bez oprav");
    QCOMPARE(dir.run().exitCode, 0);
    QCOMPARE(greetings(), (QMap<QString, QString>{{"jan@example.com", "Vážený pane Nováku"}}));
    QVERIFY(!TableExists(testdb::admin(), contract::greeting::table));

    // The preview takes the correction from its argument: it reads no database.
    QCOMPARE(
        dir.run({"/NAHLED=jan@example.com", "/JMENO=Jan Novák", "/OSLOVENI=Milý Honzo"}).exitCode,
        0);
    QFile file(dir.path() + "/nahled.eml");
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY2(bodiesOf(file.readAll()).first.startsWith("Milý Honzo,\n"), "preview");
}

namespace {

// A mailing directory with Czech, Slovak, German and Polish texts (English has none):
// each language's subject, templates with {osloveni} and {odhlaseni}.
void writeLanguages(MailingDir& dir) {
    const QList<std::pair<QString, QString>> languages = {
        {"", "Nabídka"}, {"sk", "Ponuka"}, {"de", "Angebot"}, {"pl", "Oferta"}};
    for (const auto& [code, subject] : languages) {
        const QString suffix = code.isEmpty() ? QString() : "." + code;
        dir.writeFile("text" + suffix + ".txt",
                      QString("{osloveni},\n" + subject + ": {proklik}\n{odhlaseni}\n").toUtf8());
        dir.writeFile("sablona" + suffix + ".html",
                      QString("<html><body><p>{osloveni},</p>{odhlaseni}</body></html>\n").toUtf8());
        dir.set("Email", code.isEmpty() ? "Predmet" : "Predmet_" + code, subject);
    }
    dir.set("Email", "TextSablona", "text.txt");
    dir.set("Email", "HtmlSablona", "sablona.html");
}

}  // namespace

void TestMailer::greetingPerLanguage_data() {
    QTest::addColumn<QString>("language");  // /JAZYK=
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("osloveni");  // [Email] Osloveni_<language>; empty: not set
    QTest::addColumn<QString>("greeting");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("unsubscribe");  // {odhlaseni}'s words in the text part
    QTest::addColumn<QString>("footer");       // the footer's unsubscribe line begins so
    QTest::newRow("cs man") << "cs" << "Jan Novák" << "" << "Vážený pane Nováku" << "Nabídka"
                            << "Odhlásit se z odběru: " << "Odhlášení: ";
    QTest::newRow("sk man") << "sk" << "Ing. Ján Novák" << "" << "Vážený pán Novák" << "Ponuka"
                            << "Odhlásiť sa z odberu: " << "Odhlásenie: ";
    QTest::newRow("sk woman") << "sk" << "Jana Nováková" << "" << "Vážená pani Nováková"
                              << "Ponuka" << "Odhlásiť sa z odberu: " << "Odhlásenie: ";
    QTest::newRow("sk unsure") << "sk" << "Nikola Horváth" << "" << "Dobrý deň" << "Ponuka"
                               << "Odhlásiť sa z odberu: " << "Odhlásenie: ";
    QTest::newRow("de man") << "de" << "Dr. Hans Müller" << "" << "Sehr geehrter Herr Müller"
                            << "Angebot" << "Vom Empfang abmelden: " << "Abmelden: ";
    QTest::newRow("de woman") << "de" << "Sabine Müller" << "" << "Sehr geehrte Frau Müller"
                              << "Angebot" << "Vom Empfang abmelden: " << "Abmelden: ";
    QTest::newRow("de no name, own greeting")
        << "de" << "" << "Liebe Gäste" << "Liebe Gäste" << "Angebot" << "Vom Empfang abmelden: "
        << "Abmelden: ";
    QTest::newRow("de no name") << "de" << "" << "" << "Guten Tag" << "Angebot"
                                << "Vom Empfang abmelden: " << "Abmelden: ";
    QTest::newRow("pl man") << "pl" << "Krzysztof Kowalski" << "" << "Szanowny Panie" << "Oferta"
                            << "Wypisz się z listy: " << "Wypisanie: ";
    QTest::newRow("pl woman by surname") << "pl" << "Zofia Kowalska" << "" << "Szanowna Pani"
                                         << "Oferta" << "Wypisz się z listy: " << "Wypisanie: ";
    QTest::newRow("pl unsure") << "pl" << "Kowalski" << "" << "Dzień dobry" << "Oferta"
                               << "Wypisz się z listy: " << "Wypisanie: ";
    // English has no texts in this directory: the whole message is the Czech one.
    QTest::newRow("en falls back to Czech") << "en" << "John Smith" << "" << "Dobrý den"
                                            << "Nabídka" << "Odhlásit se z odběru: "
                                            << "Odhlášení: ";
}

void TestMailer::greetingPerLanguage() {
    QFETCH(QString, language);
    QFETCH(QString, name);
    QFETCH(QString, osloveni);
    QFETCH(QString, greeting);
    QFETCH(QString, subject);
    QFETCH(QString, unsubscribe);
    QFETCH(QString, footer);
    MailingDir dir;
    writeLanguages(dir);
    if (!osloveni.isEmpty()) dir.set("Email", "Osloveni_" + language, osloveni);
    const RunResult preview =
        dir.run({"/NAHLED=host@example.com", "/JMENO=" + name, "/JAZYK=" + language});
    QCOMPARE(preview.exitCode, 0);
    QFile file(dir.path() + "/nahled.eml");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    QCOMPARE(decodeWords(parsePart(data).header("subject")), subject);
    const auto [plain, page] = bodiesOf(data);
    QVERIFY2(plain.startsWith(greeting + ",\n" + subject + ": "), qPrintable(plain));
    QVERIFY2(plain.contains("\n" + unsubscribe + "https://hotel.example/odhlasit"),
             qPrintable(plain));
    QVERIFY2(plain.contains("\n" + footer + "https://hotel.example/odhlasit"), qPrintable(plain));
    QVERIFY2(page.contains("<p>" + greeting.toHtmlEscaped() + ",</p>"), qPrintable(page));
}

void TestMailer::eachRowInItsLanguage() {
    // Each row gets the e-mail in the language emladr_jazyk gives its address; a language
    // without texts (English here) and an address without a row get the Czech one, and the
    // log says how many fell back.
    freshDatabase();
    testdb::exec("drop table if exists " + contract::language::table);
    testdb::exec(contract::language::createStatement());
    addNamedRecipient("Jan Novák", "jan@example.com");
    addNamedRecipient("Jana Nováková", "jana@example.sk");
    addNamedRecipient("Hans Müller", "Hans@Example.de");
    addNamedRecipient("Zofia Kowalska", "zofia@example.pl");
    addNamedRecipient("John Smith", "john@example.co.uk");
    testdb::exec("insert into " + contract::language::table +
                 " (email, jazyk, kdy) values ('jana@example.sk', 'sk', now()), "
                 "('hans@example.de', 'de', now()), ('zofia@example.pl', 'pl', now()), "
                 "('john@example.co.uk', 'en', now()), ('nikdo@example.com', 'de', now())");
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Sink));
    MailingDir dir;
    dir.useServer(server);
    writeLanguages(dir);
    QCOMPARE(dir.run().exitCode, 0);
    QMap<QString, QString> got;
    for (const Stored& m : server.messages()) {
        const QString plain = bodiesOf(m.data).first;
        // The service's link without its token, which differs from run to run.
        const QString footer = plain.mid(plain.lastIndexOf("\n-- \n") + 5)
                                   .section('\n', 2, 2)
                                   .remove(QRegularExpression("\\?t=[-\\w]+"));
        got[m.recipient] = decodeWords(parsePart(m.data).header("subject")) + " | " +
                           plain.left(plain.indexOf(",\n")) + " | " + footer;
    }
    QCOMPARE(got, (QMap<QString, QString>{
                      {"jan@example.com",
                       "Nabídka | Vážený pane Nováku | Odhlášení: https://hotel.example/odhlasit | napište na "
                       "adresu info@hotel.example (stačí prázdný e-mail)."},
                      {"jana@example.sk",
                       "Ponuka | Vážená pani Nováková | Odhlásenie: https://hotel.example/odhlasit | napíšte "
                       "na adresu info@hotel.example (stačí prázdny e-mail)."},
                      {"hans@example.de",
                       "Angebot | Sehr geehrter Herr Müller | Abmelden: https://hotel.example/odhlasit | oder "
                       "schreiben Sie an info@hotel.example (eine leere E-Mail genügt)."},
                      {"zofia@example.pl",
                       "Oferta | Szanowna Pani | Wypisanie: https://hotel.example/odhlasit | lub napisz na "
                       "adres info@hotel.example (wystarczy pusta wiadomość)."},
                      {"john@example.co.uk",
                       "Nabídka | Dobrý den | Odhlášení: https://hotel.example/odhlasit | napište na adresu "
                       "info@hotel.example (stačí prázdný e-mail)."}}));
    QVERIFY2(dir.log().contains("JAZYKY cs 1, sk 1, de 1, pl 1, en 1 (bez vlastních textů, "
                                "dostanou český e-mail: en 1; celkem 1)"),
             qPrintable(dir.log()));

    // The control e-mail in the language asked for, whatever its guest speaks.
    server.clear();
    QCOMPARE(dir.run({"/EML=kontrola@example.com", "/JAZYK=de"}).exitCode, 0);
    QCOMPARE(server.messages().size(), 1);
    QCOMPARE(decodeWords(parsePart(server.messages()[0].data).header("subject")), "Angebot");
}

void TestMailer::badTemplatesAreRefused_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown field") << QByteArray("Dobrý den,\n{jmeno} {prijmeni}\n")
                                   << "Šablona text.txt obsahuje neznámé pole {prijmeni} (řádek 2)";
    QTest::newRow("not UTF-8") << QByteArray("Dobr\xfd den") << "není v kódování UTF-8";
}

void TestMailer::badTemplatesAreRefused() {
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Sink));
    MailingDir dir;
    dir.useServer(server);
    dir.writeFile("text.txt", text);
    dir.set("Email", "TextSablona", "text.txt");
    const RunResult r = dir.run({"/EML=kontrola@example.com"});
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(dir.result()["Zprava"].contains(message), qPrintable(dir.result()["Zprava"]));
    QCOMPARE(server.messages().size(), 0);
    // A template that is not there.
    dir.set("Email", "TextSablona", "");
    dir.set("Email", "HtmlSablona", "chybi.html");
    QCOMPARE(dir.run({"/EML=kontrola@example.com"}).exitCode, 2);
    QVERIFY(dir.result()["Zprava"].contains("Šablonu e-mailu chybi.html nelze přečíst"));
}

void TestMailer::unsubscribeField_data() {
    QTest::addColumn<QString>("unsubscribe");  // [Smtp] Odhlaseni
    QTest::addColumn<QString>("textLine");
    QTest::addColumn<QString>("htmlLink");
    QTest::newRow("mailto") << "mailto:odhlasit@hotel.example"
                            << "Odhlásit se z odběru: napište na adresu odhlasit@hotel.example "
                               "(stačí prázdný e-mail)"
                            << "<a href=\"mailto:odhlasit@hotel.example?subject=odhlasit\">"
                               "Odhlásit se z odběru</a>";
    QTest::newRow("mailto with its own subject")
        << "mailto:odhlasit@hotel.example?subject=STOP"
        << "Odhlásit se z odběru: napište na adresu odhlasit@hotel.example (stačí prázdný e-mail)"
        << "<a href=\"mailto:odhlasit@hotel.example?subject=STOP\">Odhlásit se z odběru</a>";
    // The service's address gets the guest's token, never the address itself.
    QTest::newRow("https with the token")
        << "https://hotel.example/odhlasit?a=1"
        << "Odhlásit se z odběru: https://hotel.example/odhlasit?a=1&t=TOKEN"
        << "<a href=\"https://hotel.example/odhlasit?a=1&amp;t=TOKEN\">"
           "Odhlásit se z odběru</a>";
    QTest::newRow("none") << ""
                          << ""
                          << "";
}

void TestMailer::unsubscribeField() {
    // {odhlaseni} in the templates: a link with Czech words in the HTML part, a Czech line
    // with the address in the text part, never a bare "mailto:" address; the preview of the
    // same row (/NAHLED) shows the same.
    QFETCH(QString, unsubscribe);
    QFETCH(QString, textLine);
    QFETCH(QString, htmlLink);
    freshDatabase();
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Sink));
    MailingDir dir;
    dir.useServer(server);
    dir.set("Smtp", "Odhlaseni", unsubscribe);
    dir.writeFile("t.txt", "Ahoj.\n{odhlaseni}\nKonec.\n");
    dir.writeFile("t.html", "<html><body><p>Ahoj.</p><p>{odhlaseni}</p></body></html>");
    dir.set("Email", "TextSablona", "t.txt");
    dir.set("Email", "HtmlSablona", "t.html");
    QCOMPARE(dir.run({"/EML=kontrola@example.com"}).exitCode, 0);
    QCOMPARE(server.messages().size(), 1);
    const auto [plain, page] = bodiesOf(server.messages()[0].data);
    QVERIFY2(withoutTokens(plain).startsWith("Ahoj.\n" + textLine + "\nKonec.\n"),
             qPrintable(plain));
    QVERIFY2(withoutTokens(page).contains("<p>Ahoj.</p><p>" + htmlLink + "</p>"), qPrintable(page));
    QVERIFY2(!plain.section("-- ", 0, 0).contains("mailto:"), qPrintable(plain));

    const RunResult preview = dir.run({"/NAHLED=kontrola@example.com"});
    QCOMPARE(preview.exitCode, 0);
    QFile file(dir.path() + "/nahled.eml");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const auto [previewPlain, previewPage] = bodiesOf(file.readAll());
    // (The preview reads no database: its token is made with a key of its own.)
    QCOMPARE(withoutTokens(previewPlain), withoutTokens(plain));
    QCOMPARE(withoutTokens(previewPage.section("cid:", 0, 0)),
             withoutTokens(page.section("cid:", 0, 0)));
}

void TestMailer::footerInBothParts_data() {
    QTest::addColumn<QString>("unsubscribe");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("templates");
    QTest::addColumn<QString>("textLine");  // how the text part says how to unsubscribe
    QTest::addColumn<QString>("htmlLink");
    // Beside the service's address, the sender's as the mailto: one (no OdpovedetNa here).
    QTest::newRow("https, default reason")
        << "https://hotel.example/odhlasit?x=1&y=2"
        << "" << false
        << "Odhlášení: https://hotel.example/odhlasit?x=1&y=2&t=TOKEN | napište na adresu "
           "info@hotel.example (stačí prázdný e-mail)."
        << "<a href=\"https://hotel.example/odhlasit?x=1&amp;y=2&amp;t=TOKEN\">odhlásit se z "
           "odběru</a> nebo napište na adresu <a "
           "href=\"mailto:info@hotel.example?subject=odhlasit\">info@hotel.example</a>";
    QTest::newRow("mailto, own reason, templates")
        << "mailto:odhlasit@hotel.example?subject=odhlasit"
        << "Jste v klubu <Věrný host> hotelu." << true
        << "Odhlášení: napište na adresu odhlasit@hotel.example"
        << "<a href=\"mailto:odhlasit@hotel.example?subject=odhlasit\">odhlasit@hotel.example</a>";
    QTest::newRow("no unsubscribe address: reply")
        << ""
        << "" << false << "odpovězte na tento e-mail (info@hotel.example)"
        << "odpovězte na tento e-mail (info@hotel.example)";
    // Older settings named the guest's address with {email}: the token takes its place.
    QTest::newRow("https with {email}")
        << "https://hotel.example/odhlasit?email={email}"
        << "" << false << "Odhlášení: https://hotel.example/odhlasit?email=TOKEN"
        << "<a href=\"https://hotel.example/odhlasit?email=TOKEN\">";
}

void TestMailer::footerInBothParts() {
    QFETCH(QString, unsubscribe);
    QFETCH(QString, reason);
    QFETCH(bool, templates);
    QFETCH(QString, textLine);
    QFETCH(QString, htmlLink);
    freshDatabase();  // no guest of the list: the control e-mail as the guest reads it
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Sink));
    MailingDir dir;
    dir.useServer(server);
    dir.set("Smtp", "Odhlaseni", unsubscribe);
    dir.set("Email", "Duvod", reason);
    if (templates) {
        dir.writeFile("t.txt", "Ahoj {jmeno}");
        dir.writeFile("t.html", "<p>Ahoj</p>{obrazek}");  // no </body>: the footer follows
        dir.set("Email", "TextSablona", "t.txt");
        dir.set("Email", "HtmlSablona", "t.html");
    }
    QCOMPARE(dir.run({"/EML=kontrola@example.com"}).exitCode, 0);
    QCOMPARE(server.messages().size(), 1);
    const QByteArray data = server.messages()[0].data;
    const auto [plain, page] = bodiesOf(data);
    const QString shownReason =
        reason.isEmpty() ? "Tento e-mail dostáváte, protože jste byli naším hostem" : reason;
    QVERIFY2(plain.contains("Odesílá: Hotel Šumava <info@hotel.example>"), qPrintable(plain));
    QVERIFY2(plain.contains(shownReason), qPrintable(plain));
    QVERIFY2(withoutTokens(plain)
                 .replace(QRegularExpression("email=[A-Za-z0-9_-]{40,}"), "email=TOKEN")
                 .contains(textLine),
             qPrintable(plain));
    QVERIFY2(page.contains("Odesílá: Hotel Šumava &lt;<a href=\"mailto:info@hotel.example\">"),
             qPrintable(page));
    QVERIFY2(page.contains(reason.isEmpty() ? shownReason : reason.toHtmlEscaped()),
             qPrintable(page));
    QVERIFY2(withoutTokens(page)
                 .replace(QRegularExpression("email=[A-Za-z0-9_-]{40,}"), "email=TOKEN")
                 .contains(htmlLink),
             qPrintable(page));
    QVERIFY2(!plain.contains("kontrola") && !page.contains("kontrola%40"), qPrintable(plain));
    // The picture's alt text is the subject.
    QVERIFY2(page.contains("alt=\"" + MailingDir::subject().toHtmlEscaped() + "\""),
             qPrintable(page));
    if (templates) QVERIFY2(plain.startsWith("Ahoj \n"), qPrintable(plain));
    // The headers stay as they were.
    const Part top = parsePart(data);
    // (A long line is folded before the address: the blank of the fold stays.)
    // The service's address with the token, then the mailto: one; an older mailto: alone.
    const QString header =
        withoutTokens(QString::fromLatin1(top.header("list-unsubscribe")))
            .replace(QRegularExpression("email=[A-Za-z0-9_-]{40,}"), "email=TOKEN")
            .trimmed();
    if (unsubscribe.isEmpty())
        QCOMPARE(header, QString());
    else if (unsubscribe.startsWith("mailto:"))
        QCOMPARE(header, "<" + unsubscribe + ">");
    else
        QCOMPARE(header, "<" +
                             (unsubscribe.contains("{email}")
                                  ? QString(unsubscribe).replace("{email}", "TOKEN")
                                  : unsubscribe + "&t=TOKEN") +
                             ">, <mailto:info@hotel.example>");
    QCOMPARE(top.header("list-unsubscribe-post"), unsubscribe.startsWith("https:")
                                                      ? QByteArray("List-Unsubscribe=One-Click")
                                                      : QByteArray());
}

void TestMailer::unsubscribeLinksCarryTokens() {
    // Each guest's message offers the service's one-click address with a token of that
    // guest (opened with the installation's key of the database: the address and the
    // campaign; one changed character opens to nothing; the address itself never shows),
    // and the mailto: address of OdhlaseniEmail; the footer links the same address, and
    // the signature covers both headers.
    freshDatabase();
    testdb::exec("drop table if exists emladr_tajemstvi");
    addRecipient("anna@example.com");
    addRecipient("Bohus.Novak@example.com");
    QTemporaryDir keys;
    const QString key = keys.filePath("dkim.pem");
    QCOMPARE(QProcess::execute("openssl", {"genrsa", "-out", key, "2048"}), 0);
    QProcess pub;
    pub.start("openssl", {"rsa", "-in", key, "-pubout", "-outform", "DER"});
    QVERIFY(pub.waitForFinished(10000));
    const QByteArray publicKey = pub.readAllStandardOutput().toBase64();
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Aiosmtpd));
    MailingDir dir;
    dir.useServer(server);
    dir.set("Smtp", "OdhlaseniEmail", "odhlaseni@hotel.example");
    dir.set("DKIM", "Domena", "hotel.example");
    dir.set("DKIM", "Selektor", "leden2027");
    dir.set("DKIM", "Klic", key);
    QCOMPARE(dir.run().exitCode, 0);
    // The first run made the installation's key.
    Connection db;
    testdb::configure(db);
    const std::optional<unsubscribe::TokenKey> tokens = unsubscribe::loadKey(db);
    QVERIFY(tokens);
    const QList<SmtpServer::Stored> stored = server.messages();
    QCOMPARE(stored.size(), 2);
    const QRegularExpression link("<(https://hotel\\.example/odhlasit\\?t=([A-Za-z0-9_-]+))>");
    for (const SmtpServer::Stored& m : stored) {
        const Part top = parsePart(m.data);
        const QString header = QString::fromLatin1(top.header("list-unsubscribe"));
        const QRegularExpressionMatch found = link.match(header);
        QVERIFY2(found.hasMatch(), qPrintable(header));
        QVERIFY2(header.endsWith(", <mailto:odhlaseni@hotel.example>"), qPrintable(header));
        QCOMPARE(top.header("list-unsubscribe-post"), "List-Unsubscribe=One-Click");
        const QString token = found.captured(2);
        QVERIFY2(!header.contains(m.recipient.section('@', 0, 0), Qt::CaseInsensitive),
                 qPrintable(header));
        const auto opened = tokens->open(token);
        QVERIFY(opened);
        QCOMPARE(opened->address, m.recipient.toLower());
        QCOMPARE(opened->campaign, QString::fromUtf8(kLabel));
        // Any one character changed, anywhere in the token: no guest at all.
        for (qsizetype i = 0; i < token.size(); ++i) {
            QString changed = token;
            changed[i] = changed[i] == 'A' ? QChar('B') : QChar('A');
            QVERIFY2(!tokens->open(changed), qPrintable(changed));
        }
        QVERIFY(!unsubscribe::TokenKey::ephemeral().open(token));
        const auto [plain, page] = bodiesOf(m.data);
        QVERIFY2(plain.contains("Odhlášení: " + found.captured(1) +
                                " | napište na adresu odhlaseni@hotel.example"),
                 qPrintable(plain));
        QVERIFY2(page.contains("<a href=\"" + found.captured(1) + "\">"), qPrintable(page));
        // Signed over both headers, and the signature holds.
        const QByteArray signature = top.header("dkim-signature");
        QVERIFY2(QString::fromLatin1(signature)
                     .remove(QRegularExpression("\\s"))
                     .contains("List-Unsubscribe:List-Unsubscribe-Post", Qt::CaseInsensitive),
                 signature.constData());
        QProcess verify;
        verify.start("/usr/bin/python3",
                     {"-c",
                      "import sys, dkim\n"
                      "key = sys.argv[1].encode()\n"
                      "dns = lambda name, timeout=5: b'v=DKIM1; k=rsa; p=' + key\n"
                      "ok = dkim.verify(sys.stdin.buffer.read(), dnsfunc=dns)\n"
                      "print('OK' if ok else 'FAIL')\n",
                      QString::fromLatin1(publicKey)});
        QVERIFY(verify.waitForStarted(5000));
        verify.write(m.data);
        verify.closeWriteChannel();
        QVERIFY(verify.waitForFinished(30000));
        QVERIFY2(verify.readAllStandardOutput().trimmed() == "OK",
                 qPrintable(verify.readAllStandardError() + m.data.left(1500)));
    }
    // Anna presses "unsubscribe" in her mail program: its one-click request goes to the
    // service (the resort's web server passes it on) with the token of her message.
    const QString annasLink =
        link.match(QString::fromLatin1(parsePart(stored[0].recipient == "anna@example.com"
                                                     ? stored[0].data
                                                     : stored[1].data)
                                           .header("list-unsubscribe")))
            .captured(1);
    QTemporaryDir state;
    const QString ini = state.filePath("hotelemailing.INI");
    QVERIFY(QFile::copy(dir.programSettings(), ini));
    const int port =
        loopback::freePort(36300 + SmtpServer::portOffset(), 36400 + SmtpServer::portOffset());
    QProcess service;
    service.setProcessChannelMode(QProcess::ForwardedChannels);
    service.start(EMAILING_UNSUBSCRIBE_EXE, {"--nastaveni", ini, "--port", QString::number(port),
                                             "--denik", state.filePath("denik")});
    QVERIFY(service.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(loopback::portAccepts(port), 5000);
    QTcpSocket http;
    http.connectToHost("127.0.0.1", quint16(port));
    QVERIFY(http.waitForConnected(3000));
    const QByteArray body = "List-Unsubscribe=One-Click";
    http.write("POST " +
               QUrl(annasLink).toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toLatin1() +
               " HTTP/1.1\r\nHost: hotel.example\r\nContent-Type: "
               "application/x-www-form-urlencoded\r\nContent-Length: " +
               QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    QVERIFY(http.waitForDisconnected(10000) || http.bytesAvailable() > 0);
    QVERIFY2(http.readAll().startsWith("HTTP/1.1 200"), "the service refused the request");
    service.terminate();
    QVERIFY(service.waitForFinished(10000));
    QCOMPARE(testdb::scalar("select duvod from emladr_odhlaseno where email = 'anna@example.com'"),
             "odhlaseni");
    // The next campaign skips her; the key stays the first one's.
    const QString secret = testdb::scalar("select hodnota from emladr_tajemstvi");
    QCOMPARE(secret.size(), 64);
    server.clear();
    dir.set("Kampan", "Nazev", "Druhá");
    const RunResult next = dir.run();
    QCOMPARE(next.exitCode, 0);
    QVERIFY2(next.log.contains("POTLAČENO \"anna@example.com\""), qPrintable(next.log));
    QCOMPARE(server.messages().size(), 1);
    QCOMPARE(server.messages()[0].recipient, "bohus.novak@example.com");
    QCOMPARE(testdb::scalar("select hodnota from emladr_tajemstvi"), secret);
    QCOMPARE(testdb::scalar("select count(*) from emladr_tajemstvi"), "1");
}

void TestMailer::noKeyOfTheLinksSendsNothing() {
    // A user who may not make the installation's key of the unsubscribe links (no CREATE)
    // sends nothing the links of which no service could take; once the key is there, the
    // same user sends with it.
    freshDatabase();
    testdb::exec("drop table if exists emladr_tajemstvi");
    addRecipient("anna@example.com");
    testdb::exec(
        "alter table emladr_odeslano add column stav varchar(12) not null default 'odeslano'");
    testdb::exec(contract::suppression::createStatement());
    const QStringList hosts{"%", "localhost", "127.0.0.1"};
    for (const QString& host : hosts) {
        testdb::exec("drop user if exists 'bezklice'@'" + host + "'");
        testdb::exec("create user 'bezklice'@'" + host + "' identified by 'heslo1'");
        testdb::exec("grant select, insert, update, delete on hotel.* to 'bezklice'@'" + host +
                     "'");
    }
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Aiosmtpd));
    MailingDir dir;
    dir.useServer(server);
    dir.setProgram("MySql", "User", "bezklice");
    dir.setProgram("MySql", "Password", "heslo1");
    const RunResult refused = dir.run();
    QCOMPARE(refused.exitCode, 3);
    QCOMPARE(server.messages().size(), 0);
    QCOMPARE(sentLogRows(), 0);
    QVERIFY2(dir.result()["Zprava"].contains("emladr_tajemstvi"),
             qPrintable(dir.result()["Zprava"]));
    // The administrator's program (here the test) made the key.
    Connection admin;
    testdb::configure(admin);
    const unsubscribe::TokenKey key = unsubscribe::loadOrCreateKey(admin);
    const RunResult sent = dir.run();
    for (const QString& host : hosts) testdb::exec("drop user if exists 'bezklice'@'" + host + "'");
    QVERIFY2(sent.exitCode == 0, qPrintable(dir.result()["Zprava"]));
    QCOMPARE(server.messages().size(), 1);
    const QString header =
        QString::fromLatin1(parsePart(server.messages()[0].data).header("list-unsubscribe"));
    const auto token = QRegularExpression("\\?t=([A-Za-z0-9_-]+)").match(header);
    QVERIFY2(token.hasMatch(), qPrintable(header));
    const auto opened = key.open(token.captured(1));
    QVERIFY(opened);
    QCOMPARE(opened->address, "anna@example.com");
}

void TestMailer::suppressedAddressesAreNeverMailed() {
    freshDatabase();
    // The list is created by the mailer when missing; entries differing from the
    // recipient table in letter case or blanks stand for the same person.
    testdb::exec("drop table if exists emladr_odhlaseno");
    addRecipient("anna@example.com");
    addRecipient(" ANNA@example.com");
    addRecipient("bohus@example.com");
    addRecipient("cyril@example.com");
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Sink));
    MailingDir dir;
    dir.useServer(server);
    // A first campaign creates the list.
    dir.set("Kampan", "Nazev", "Prvni");
    QCOMPARE(dir.run().exitCode, 0);
    QVERIFY(mailer::SuppressionList::tableExists(testdb::admin()));
    QCOMPARE(server.deliveries().size(), 3);
    testdb::exec(
        "insert into emladr_odhlaseno (email, kdy, duvod) values "
        "(' Anna@Example.COM ', now(), 'rucne'), ('CYRIL@example.com', now(), "
        "'odhlaseni')");

    dir.set("Kampan", "Nazev", kLabel);
    const RunResult r = dir.run();
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(server.deliveries(),
             (QMap<QString, int>{
                 {"anna@example.com", 1}, {"bohus@example.com", 2}, {"cyril@example.com", 1}}));
    QCOMPARE(sentStatus(), (QMap<QString, QString>{{"[anna@example.com]", "potlaceno"},
                                                   {"[ ANNA@example.com]", "potlaceno"},
                                                   {"[bohus@example.com]", "odeslano"},
                                                   {"[cyril@example.com]", "potlaceno"}}));
    QVERIFY2(r.log.contains("POTLAČENO \"cyril@example.com\" je na seznamu emladr_odhlaseno"),
             qPrintable(r.log));
    QVERIFY2(r.log.contains("odesláno 1, odmítnuto 0, přeskočeno 0, potlačeno 2"),
             qPrintable(r.log));
    auto result = dir.result();
    QCOMPARE(result["Kod"], "0");
    QCOMPARE(result["Celkem"], "3");
    QCOMPARE(result["Odeslano"], "1");
    QCOMPARE(result["Potlaceno"], "2");
    QCOMPARE(result["Neodeslano"], "0");

    // A test run reads the list the same way.
    dir.set("Kampan", "Nazev", "Zkouska");
    QCOMPARE(dir.run({"/TEST"}).exitCode, 0);
    QCOMPARE(QDir(dir.path() + "/test").entryList(QDir::Files),
             QStringList({"00001-bohus@example.com.eml"}));

    // A control run to a listed address sends nothing.
    const RunResult control = dir.run({"/EML=Cyril@EXAMPLE.com"});
    QCOMPARE(control.exitCode, 2);
    result = dir.result();
    QVERIFY2(result["Zprava"].contains("Cyril@EXAMPLE.com je na seznamu odhlášených adres"),
             qPrintable(result["Zprava"]));
    QCOMPARE(result["Potlaceno"], "1");
    QCOMPARE(server.deliveries().value("cyril@example.com"), 1);
}

void TestMailer::mailboxListsUnsubscribesAndBounces() {
    freshDatabase();
    testdb::exec("drop table if exists emladr_odhlaseno");
    for (const char* a : {"anna@example.com", "bohus@example.com", "cyril@example.com",
                          "dana@example.com", "eva@example.com", "frantisek@example.com"})
        addRecipient(a);
    // An earlier campaign mailed everybody: its messages' ids are in the sent log.
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Sink));
    MailingDir dir;
    dir.useServer(server);
    dir.set("Kampan", "Nazev", "Jaro");
    QCOMPARE(dir.run().exitCode, 0);
    auto idOf = [](const QString& email) {
        return testdb::scalar(
            "select message_id from emladr_odeslano where kampan = 'Jaro' and "
            "email = " +
            Connection::quote(email));
    };
    QVERIFY(idOf("bohus@example.com").startsWith('<'));
    QFile::remove(dir.path() + "/vysledek.ini");  // reading the mailbox writes none

    PrivateDovecot imap;
    QVERIFY(imap.start());
    imap.deliver("1.unsubscribe",
                 mailboxMessage("From: =?UTF-8?B?QW5uYSBOb3bDoWtvdsOh?= <Anna@Example.com>\r\n"
                                "To: odhlasit@hotel.example\r\n"
                                "Subject: =?utf-8?q?Odhl=C3=A1sit?=\r\n",
                                "Prosím odhlásit.\r\n"));
    // About the message sent to Bohus: counts.
    imap.deliver("2.bounce",
                 reportAbout({"bohus@example.com"}, "5.1.1", idOf("bohus@example.com")));
    // Naming Cyril, returning the message sent to Bohus: anyone can write such a thing.
    imap.deliver("3.stranger",
                 reportAbout({"cyril@example.com"}, "5.1.1", idOf("bohus@example.com")));
    // About a message this program never sent.
    imap.deliver("4.unknown", reportAbout({"dana@example.com"}, "5.1.1", "<jina@mx.example>"));
    // 200 recipients, one of them Eva, returning her message: only she counts.
    QStringList many;
    for (int i = 0; i < 199; ++i) many << QString("host%1@example.net").arg(i);
    many.insert(100, "eva@example.com");
    imap.deliver("5.many", reportAbout(many, "5.2.1", idOf("eva@example.com")));
    imap.deliver("6.autoreply",
                 mailboxMessage("From: frantisek@example.com\r\nTo: odhlasit@hotel.example\r\n"
                                "Auto-Submitted: auto-replied\r\nSubject: Nepřítomen\r\n",
                                "Jsem na dovolené.\r\n"));
    imap.deliver("7.delay", deliveryReport("cyril@example.com", "delayed", "4.2.2"));
    imap.deliver("8.question", mailboxMessage("From: eva@example.com\r\nTo: info@hotel.example\r\n"
                                              "Subject: Dotaz na pokoj\r\n",
                                              "Máte volno?\r\n"));
    dir.set("Smtp", "Odhlaseni", "mailto:odhlasit@hotel.example?subject=odhlasit");
    dir.set("Odhlaseni", "Server", "127.0.0.1");
    dir.set("Odhlaseni", "Port", QString::number(imap.port()));
    dir.set("Odhlaseni", "Uzivatel", "hotel");
    dir.set("Odhlaseni", "Heslo", "spatne");
    // The test's dovecot speaks without TLS: the password goes in clear, allowed so.
    dir.set("Odhlaseni", "HesloBezSifrovani", "ano");

    // A refused login: exit 3 and why.
    RunResult r = dir.run({"/ODHLASENI"});
    QCOMPARE(r.exitCode, 3);
    QVERIFY2(r.log.contains("CHYBA Schránku IMAP 127.0.0.1:"), qPrintable(r.log));

    dir.set("Odhlaseni", "Heslo", "heslo");
    r = dir.run({"/odhlaseni"});
    QVERIFY2(r.exitCode == 0, qPrintable(r.log + imap.log()));
    const auto listed = [] {
        QMap<QString, QString> rows;
        const ResultSet rs = testdb::admin().select("select email, duvod from emladr_odhlaseno");
        for (int i = 0; i < rs.rowCount(); ++i) rows[rs.value(i, 0)] = rs.value(i, 1);
        return rows;
    };
    const QMap<QString, QString> expected{{"anna@example.com", "odhlaseni"},
                                          {"bohus@example.com", "trvala_chyba"},
                                          {"eva@example.com", "trvala_chyba"}};
    QCOMPARE(listed(), expected);
    QVERIFY2(r.log.contains("ODHLÁŠENO anna@example.com (žádost o odhlášení): e-mail na "
                            "odhlasit@hotel.example: Odhlásit"),
             qPrintable(r.log));
    QVERIFY2(r.log.contains("ODHLÁŠENO bohus@example.com (trvalá chyba doručení): Status 5.1.1"),
             qPrintable(r.log));
    QVERIFY2(r.log.contains("VRÁCENO bohus@example.com (kampaň \"Jaro\", emailing_ostatni)"),
             qPrintable(r.log));
    QVERIFY2(r.log.contains("NEROZPOZNÁNO hlášení o nedoručení pro cyril@example.com (zpráva " +
                            idOf("bohus@example.com") + " byla poslána jiné adrese)"),
             qPrintable(r.log));
    QVERIFY2(r.log.contains("NEROZPOZNÁNO hlášení o nedoručení pro dana@example.com (zpráva "
                            "<jina@mx.example> nebyla tímto programem zaznamenána)"),
             qPrintable(r.log));
    QVERIFY2(r.log.contains("AUTOMATICKÁ ODPOVĚĎ od frantisek@example.com (Auto-Submitted: "
                            "auto-replied): Nepřítomen"),
             qPrintable(r.log));
    QVERIFY2(r.out.contains("přečteno zpráv 8, nově na seznamu 3"), qPrintable(r.out));
    // The campaign's records of the bounced messages, and nobody else's.
    QCOMPARE(sentStatus("Jaro"), (QMap<QString, QString>{{"[anna@example.com]", "odeslano"},
                                                         {"[bohus@example.com]", "vraceno"},
                                                         {"[cyril@example.com]", "odeslano"},
                                                         {"[dana@example.com]", "odeslano"},
                                                         {"[eva@example.com]", "vraceno"},
                                                         {"[frantisek@example.com]", "odeslano"}}));
    QCOMPARE(testdb::scalar("select poznamka from emladr_odeslano where kampan = 'Jaro' and "
                            "email = 'bohus@example.com'"),
             "Status 5.1.1");
    // Handled messages are read; the others are only marked, and left unread for people.
    for (const char* name : {"1.unsubscribe", "2.bounce", "5.many"})
        QVERIFY2(imap.flags(name).contains('S'), name);
    for (const char* name : {"3.stranger", "4.unknown", "6.autoreply", "7.delay", "8.question"}) {
        QVERIFY2(!imap.flags(name).contains('S'), name);
        QVERIFY2(imap.flags(name) != "?", name);
    }
    QVERIFY(!QFile::exists(dir.path() + "/vysledek.ini"));

    // A second run reads nothing again.
    r = dir.run({"/ODHLASENI"});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains("přečteno zpráv 0, nově na seznamu 0"), qPrintable(r.out));
    QCOMPARE(listed(), expected);

    // A campaign reads the mailbox first: Dana's unsubscribe, come since, counts at once.
    imap.deliver("9.unsubscribe", mailboxMessage("From: dana@example.com\r\n"
                                                 "Delivered-To: odhlasit@hotel.example\r\n"
                                                 "Subject: odhlasit\r\n",
                                                 ""));
    server.clear();
    dir.set("Kampan", "Nazev", "Léto");
    r = dir.run();
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(server.deliveries(),
             (QMap<QString, int>{{"cyril@example.com", 1}, {"frantisek@example.com", 1}}));
    QVERIFY2(r.log.contains("SCHRÁNKA odhlášení: přečteno zpráv 1, nově na seznamu 1"),
             qPrintable(r.log));
    QCOMPARE(dir.result()["Potlaceno"], "4");
    QCOMPARE(dir.result()["Vraceno"], "0");
    QCOMPARE(sentStatus("Léto").value("[dana@example.com]"), "potlaceno");
    // The earlier campaign's result counts its messages that came back.
    dir.set("Kampan", "Nazev", "Jaro");
    r = dir.run();
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(dir.result()["Vraceno"], "2");
}

QTEST_GUILESS_MAIN(TestMailer)
namespace {

// A file of `size` bytes that starts as its kind does (the rest random, every byte value).
QByteArray fileOfKind(const QByteArray& start, qsizetype size) {
    QByteArray data = start;
    QByteArray rest(std::max<qsizetype>(0, size - start.size()), Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(rest.data()),
                                          rest.size() / qsizetype(sizeof(quint32)));
    return data + rest;
}

// The attachments of a message as Python's `email` package reads them, one line each:
// the file name, the type, the size and the SHA-256 of the decoded data (the name read
// under both of its policies, the old and the current one, which must agree).
QStringList attachmentsByPython(const QByteArray& message) {
    QProcess python;
    python.start("/usr/bin/python3",
                 {"-c",
                  "import sys, email, email.policy, hashlib\n"
                  "raw = sys.stdin.buffer.read()\n"
                  "old = email.message_from_bytes(raw)\n"
                  "new = email.message_from_bytes(raw, policy=email.policy.default)\n"
                  "names = [p.get_filename() for p in new.walk()\n"
                  "         if p.get_content_disposition() == 'attachment']\n"
                  "i = 0\n"
                  "for p in old.walk():\n"
                  "    if p.get_content_disposition() != 'attachment': continue\n"
                  "    data = p.get_payload(decode=True)\n"
                  "    same = 'same' if names[i] == p.get_filename() else 'differs'\n"
                  "    i += 1\n"
                  "    print('%s|%s|%d|%s|%s' % (p.get_filename(), p.get_content_type(),\n"
                  "          len(data), hashlib.sha256(data).hexdigest(), same))\n"});
    if (!python.waitForStarted(5000)) return {"python3 missing"};
    python.write(message);
    python.closeWriteChannel();
    if (!python.waitForFinished(30000)) return {"python3 timed out"};
    const QString err = QString::fromUtf8(python.readAllStandardError());
    if (!err.isEmpty()) return {err};
    return QString::fromUtf8(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

QString pythonLine(const QString& name, const char* type, const QByteArray& data) {
    return QString("%1|%2|%3|%4|same")
        .arg(name, QLatin1String(type))
        .arg(data.size())
        .arg(QString::fromLatin1(
            QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex()));
}

}  // namespace

void TestMailer::attachmentsGoWithEveryMessage_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("pdfBytes");
    QTest::addColumn<bool>("warned");
    QTest::newRow("campaign, 300 kB") << QStringList() << 300 * 1024 << false;
    QTest::newRow("control e-mail, 300 kB")
        << QStringList{"/EML=kontrola@example.com"} << 300 * 1024 << false;
    // Above 5 MB the run goes on, with a warning in the log and on standard error.
    QTest::newRow("campaign, 6 MB: warned") << QStringList() << 6 * 1024 * 1024 << true;
}

void TestMailer::attachmentsGoWithEveryMessage() {
    // Every message carries the files byte for byte, each under its own name with its
    // diacritics (RFC 2231, as Python's email reads it back), a PDF and a PNG with their
    // types, and the DKIM signature still verifies over the whole message.
    QFETCH(QStringList, args);
    QFETCH(int, pdfBytes);
    QFETCH(bool, warned);
    freshDatabase();
    addRecipient("anna@example.com");
    addRecipient("bohus@example.com");
    QTemporaryDir keys;
    const QString key = keys.filePath("dkim.pem");
    QCOMPARE(QProcess::execute("openssl", {"genrsa", "-out", key, "2048"}), 0);
    QProcess pub;
    pub.start("openssl", {"rsa", "-in", key, "-pubout", "-outform", "DER"});
    QVERIFY(pub.waitForFinished(10000));
    const QByteArray publicKey = pub.readAllStandardOutput().toBase64();
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Aiosmtpd));
    MailingDir dir;
    dir.useServer(server);
    dir.set("DKIM", "Domena", "hotel.example");
    dir.set("DKIM", "Selektor", "leden2027");
    dir.set("DKIM", "Klic", key);
    // A long Czech name, continued over several lines, and a plain one given by an
    // absolute path elsewhere.
    const QString pdfName =
        QStringLiteral("Ceník – léto 2027, pokoje a wellness (ceny včetně snídaně a DPH).pdf");
    const QByteArray pdf = fileOfKind("%PDF-1.7\n", pdfBytes);
    dir.writeFile(pdfName, pdf);
    QTemporaryDir elsewhere;
    const QByteArray png = fileOfKind("\x89PNG\r\n\x1a\n", 20000);
    {
        QFile f(elsewhere.filePath("mapa.png"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(png);
    }
    dir.set("Email", "Prilohy", pdfName + " ; \"" + elsewhere.filePath("mapa.png") + "\"");
    const RunResult r = dir.run(args);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.log.contains("POZOR přílohy mají celkem 6,0 MB"), warned);
    QCOMPARE(r.err.contains("POZOR přílohy mají celkem 6,0 MB"), warned);
    const QList<SmtpServer::Stored> stored = server.messages();
    QCOMPARE(stored.size(), args.isEmpty() ? 2 : 1);
    for (const SmtpServer::Stored& m : stored) {
        // The picture stays inline, in its related part, before the files.
        const Part top = parsePart(m.data);
        QVERIFY2(top.header("content-type").startsWith("multipart/mixed"), m.data.left(600));
        QCOMPARE(top.parts.size(), 3);
        QVERIFY(top.parts[0].header("content-type").startsWith("multipart/related"));
        QCOMPARE(content(top.parts[0].parts[1]), dir.picture());
        QCOMPARE(attachmentsByPython(m.data),
                 QStringList({pythonLine(pdfName, "application/pdf", pdf),
                              pythonLine("mapa.png", "image/png", png)}));
        // No header line longer than 78 characters, but for the unsubscribe service's
        // address with its token, which cannot be folded and stands on a line of its own.
        for (const QByteArray& line : m.data.left(m.data.indexOf("\r\n\r\n")).split('\n'))
            QVERIFY2(line.size() <= 79 || line.startsWith(" <https:"), line.constData());
        QVERIFY(m.data.contains("\r\n filename*0*=UTF-8''Cen%C3%ADk%20%E2%80%93%20l%C3%A9to"));
        QProcess verify;
        verify.start("/usr/bin/python3",
                     {"-c",
                      "import sys, dkim\n"
                      "key = sys.argv[1].encode()\n"
                      "dns = lambda name, timeout=5: b'v=DKIM1; k=rsa; p=' + key\n"
                      "ok = dkim.verify(sys.stdin.buffer.read(), dnsfunc=dns)\n"
                      "print('OK' if ok else 'FAIL')\n",
                      QString::fromLatin1(publicKey)});
        QVERIFY(verify.waitForStarted(5000));
        verify.write(m.data);
        verify.closeWriteChannel();
        QVERIFY(verify.waitForFinished(60000));
        QVERIFY2(verify.readAllStandardOutput().trimmed() == "OK",
                 qPrintable(verify.readAllStandardError()));
    }
}

void TestMailer::attachmentFaultsSendNothing_data() {
    QTest::addColumn<QStringList>("files");  // name=size in bytes (0: no file, -1: a folder)
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("why");  // said after the message's start
    QTest::newRow("missing") << QStringList{"cenik.pdf=1000", "chybí.pdf=0"}
                             << "CHYBA Přílohu chybí.pdf nelze přečíst"
                             << "soubor neexistuje";
    QTest::newRow("a folder") << QStringList{"podklady=-1"}
                              << "CHYBA Přílohu podklady nelze přečíst ("
                              << "není to soubor";
    QTest::newRow("not a PDF, JPG or PNG")
        << QStringList{"cenik.docx=1000"} << "CHYBA Příloha cenik.docx"
        << "není soubor PDF, JPG ani PNG";
    QTest::newRow("over 10 MB together")
        << QStringList{"cenik.pdf=6291456", "mapa.pdf=5242880"}
        << "CHYBA Přílohy mají celkem 11,0 MB, víc než povolených 10,0 MB"
        << "nic nebylo";
}

void TestMailer::attachmentFaultsSendNothing() {
    // An attachment that cannot go ends the run before its first message, with its own
    // cause for the window program, for the control e-mail and the campaign alike.
    QFETCH(QStringList, files);
    QFETCH(QString, message);
    QFETCH(QString, why);
    freshDatabase();
    addRecipient("anna@example.com");
    TestSmtp server;
    QVERIFY(server.start(SmtpServer::Aiosmtpd));
    MailingDir dir;
    dir.useServer(server);
    QStringList names;
    for (const QString& file : files) {
        const QString name = file.section('=', 0, 0);
        const qsizetype size = file.section('=', 1).toLongLong();
        if (size < 0) QDir(dir.path()).mkdir(name);
        if (size > 0)
            dir.writeFile(name,
                          fileOfKind(name.endsWith(".pdf") ? "%PDF-1.4\n" : "PK\x03\x04", size));
        names << name;
    }
    dir.set("Email", "Prilohy", names.join(";"));
    for (const QStringList& args : {QStringList{"/EML=kontrola@example.com"}, QStringList()}) {
        const RunResult r = dir.run(args);
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.log.contains(message), qPrintable(r.log));
        QVERIFY2(r.log.contains(why), qPrintable(r.log));
        QCOMPARE(dir.result().value("Pricina"), QString("priloha"));
        QVERIFY(dir.result().value("Zprava").contains("nic nebylo odesláno"));
        QCOMPARE(server.messages().size(), 0);
    }
}

#include "tst_mailer.moc"
