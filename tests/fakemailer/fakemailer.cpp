// Stands in for the mailer in the mailing dialog's tests. Each run appends one JSON
// line to the file named by FAKEMAILER_LOG: its arguments, its current directory, the
// campaign label its settings file held at the time, and whether a result file or a
// stop file lay in its directory when it started.
//
// A campaign run (no /EML= argument) with FAKEMAILER_RECORD=1 records the recipients
// of Data/Tabulka that match Data/Podminka and are not yet recorded under the label
// in emladr_odeslano under the Kampan keys, as the mailer does, one row at a time
// with FAKEMAILER_DELAY_MS before each row; FAKEMAILER_LIMIT stops after that many
// rows. Addresses listed (comma-separated) in FAKEMAILER_REFUSED, FAKEMAILER_INVALID
// and FAKEMAILER_UNCERTAIN are recorded with the status odmitnuto, neplatna and
// nejiste. The file emailing.stop in the current directory stops the run before the
// next row (exit 4). With /TEST nothing is recorded (the rows count as written).
//
// Every run writes vysledek.ini (every key of [Vysledek], as the mailer writes it) in its
// current directory, unless FAKEMAILER_NO_RESULT is 1 (no run writes it) or names the run
// ("kontrola", "kampan") that does not write it. FAKEMAILER_CONTROL_EXIT and
// FAKEMAILER_EXIT choose the exit code of the control and the campaign run (a
// control run that fails sends nothing); FAKEMAILER_MESSAGE is written as Zprava and
// FAKEMAILER_CAUSE as Pricina.
//
// With FAKEMAILER_PROGRESS=1 every run keeps prubeh.ini ([Prubeh]: Beh, Pid, Krok,
// Celkem, Zpracovano, Odeslano, Odlozeno, DalsiPokus) in its current directory, as the
// mailer does: a control run says "připojování k serveru SMTP <Smtp/Server>:<Port>",
// then "čekání na odpověď serveru SMTP (N s)" while it waits; a campaign run says
// "odesílání" with its counts before each row. FAKEMAILER_CONTROL_WAIT_MS keeps a
// control run waiting that long (as for a server that does not answer); the stop file
// ends the wait at once (exit 4, Pricina "zastaveno"). FAKEMAILER_STDERR is written to
// standard error before the run ends ("|" separates its lines).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <cstdio>

#include "database.h"
#include "mailercontract.h"
#include "profile.h"
#include "resultfile.h"

namespace {

// The result file's values; the uncertain addresses as a list until it is written.
struct Outcome : contract::ResultFile {
    QStringList uncertainAddresses;
};

void writeResult(int code, Outcome o) {
    const QString noResult = qEnvironmentVariable("FAKEMAILER_NO_RESULT");
    if (noResult == QLatin1String("1") || noResult == o.beh) return;
    const QString path = QDir::current().filePath(contract::file::result);
    const QString aside = path + ".novy";
    QFile::remove(aside);
    o.kod = code;
    o.nejisteAdresy = o.uncertainAddresses.join(", ");
    o.write(aside);
    std::rename(QFile::encodeName(aside).constData(), QFile::encodeName(path).constData());
}

void writeProgress(const QString& beh, const QString& krok, qlonglong celkem, qlonglong zpracovano,
                   qlonglong odeslano) {
    if (qEnvironmentVariable("FAKEMAILER_PROGRESS") != QLatin1String("1")) return;
    const QString path = QDir::current().filePath(contract::file::progress);
    const QString aside =
        path + "." + QString::number(QCoreApplication::applicationPid()) + ".novy";
    QFile::remove(aside);
    const QString s = contract::progress::section;
    profile::writeString(aside, s, contract::progress::beh, beh);
    profile::writeString(aside, s, contract::progress::pid,
                         QString::number(QCoreApplication::applicationPid()));
    profile::writeString(aside, s, contract::progress::krok, krok);
    profile::writeString(aside, s, contract::progress::celkem, QString::number(celkem));
    profile::writeString(aside, s, contract::progress::zpracovano, QString::number(zpracovano));
    profile::writeString(aside, s, contract::progress::odeslano, QString::number(odeslano));
    profile::writeString(aside, s, contract::progress::odlozeno, "0");
    profile::writeString(aside, s, contract::progress::dalsiPokus, "");
    std::rename(QFile::encodeName(aside).constData(), QFile::encodeName(path).constData());
}

void writeStderr() {
    const QString text = qEnvironmentVariable("FAKEMAILER_STDERR");
    if (text.isEmpty()) return;
    for (const QString& line : text.split('|'))
        std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
}

QStringList listFromEnv(const char* name) {
    QStringList list;
    for (const QString& a : qEnvironmentVariable(name).split(',', Qt::SkipEmptyParts))
        list << a.trimmed().toLower();
    return list;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The settings file next to the program as invoked.
    const QString ini =
        QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath() + '/' + contract::file::settings;

    bool control = false;
    bool dry = false;
    QJsonArray jsonArgs;
    for (int i = 1; i < args.size(); ++i) {
        jsonArgs.append(args.at(i));
        if (args.at(i).startsWith(contract::argument::control, Qt::CaseInsensitive)) control = true;
        if (args.at(i).compare(contract::argument::test, Qt::CaseInsensitive) == 0) dry = true;
    }
    QJsonObject run;
    run["args"] = jsonArgs;
    run["cwd"] = QDir::currentPath();
    run["kampan"] =
        profile::readRawValue(ini, contract::settings::kampan, contract::settings::nazev)
            .value_or(QString());
    run["resultAtStart"] = QFile::exists(contract::file::result);
    run["stopAtStart"] = QFile::exists(contract::file::stop);

    const QString logPath = qEnvironmentVariable("FAKEMAILER_LOG");
    if (!logPath.isEmpty()) {
        QFile log(logPath);
        if (log.open(QIODevice::Append)) {
            log.write(QJsonDocument(run).toJson(QJsonDocument::Compact) + '\n');
        }
    }

    Outcome o;
    o.zprava = qEnvironmentVariable("FAKEMAILER_MESSAGE");
    o.pricina = qEnvironmentVariable("FAKEMAILER_CAUSE");
    bool exitChosen = false;
    if (control) {
        int code = qEnvironmentVariableIntValue("FAKEMAILER_CONTROL_EXIT");
        o.beh = contract::result::control;
        o.celkem = 1;
        namespace smtp = contract::smtp;
        const QString server = profile::readString(ini, smtp::section, smtp::server, QString()) +
                               ":" + profile::readString(ini, smtp::section, smtp::port, QString());
        writeProgress(o.beh, "připojování k serveru SMTP " + server, 1, 0, 0);
        const int wait = qEnvironmentVariableIntValue("FAKEMAILER_CONTROL_WAIT_MS");
        if (wait > 0) QThread::msleep(300);  // connecting takes a moment
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < wait) {
            if (QFile::exists(contract::file::stop)) {
                code = contract::kExitInterrupted;
                o.pricina = contract::causeKey(contract::Cause::stopped);
                o.zprava = "Odesílání zastaveno (soubor emailing.stop); neodesláno 1.";
                break;
            }
            writeProgress(
                o.beh,
                QString("čekání na odpověď serveru SMTP (%1 s)").arg(waited.elapsed() / 1000), 1, 0,
                0);
            QThread::msleep(50);
        }
        o.odeslano = code == contract::kExitAllSent ? 1 : 0;
        o.neodeslano = 1 - o.odeslano;
        writeStderr();
        writeResult(code, o);
        return code;
    }

    o.beh = contract::result::campaign;
    const int chosen = qEnvironmentVariableIntValue("FAKEMAILER_EXIT", &exitChosen);
    if (qEnvironmentVariable("FAKEMAILER_RECORD") != QLatin1String("1")) {
        const int code = exitChosen ? chosen : 0;
        writeStderr();
        writeResult(code, o);
        return code;
    }

    bool stopped = false;
    try {
        Connection db;
        db.setHost(qEnvironmentVariable("EMAILING_TEST_DB_HOST"));
        db.setPort(qEnvironmentVariable("EMAILING_TEST_DB_PORT").toInt());
        db.setUser(qEnvironmentVariable("EMAILING_TEST_DB_USER"));
        db.setPassword(qEnvironmentVariable("EMAILING_TEST_DB_PASSWORD"));
        db.setDatabase("hotel");
        db.execute("alter table " + contract::sentlog::table +
                   " add column if not exists stav varchar(12) not null "
                   "default 'odeslano'");
        const QString nazev =
            profile::readRawValue(ini, contract::settings::kampan, contract::settings::nazev)
                .value_or(QString());
        const QString typ = profile::readString(ini, contract::settings::kampan,
                                                contract::settings::typ, QString());
        const QString vlozeno = profile::readString(ini, contract::settings::kampan,
                                                    contract::settings::vlozeno, QString());
        const QString table = profile::readString(ini, contract::settings::data,
                                                  contract::settings::tabulka, QString());
        const QString condition = profile::readString(ini, contract::settings::data,
                                                      contract::settings::podminka, QString());
        const int delay = qEnvironmentVariableIntValue("FAKEMAILER_DELAY_MS");
        bool limited = false;
        const int limit = qEnvironmentVariableIntValue("FAKEMAILER_LIMIT", &limited);
        const QStringList refused = listFromEnv("FAKEMAILER_REFUSED");
        const QStringList invalid = listFromEnv("FAKEMAILER_INVALID");
        const QStringList uncertain = listFromEnv("FAKEMAILER_UNCERTAIN");
        const ResultSet rows =
            db.select("select email from " + table + " where (" + condition +
                      ") and email not in (select email from " + contract::sentlog::table +
                      " where kampan = " + Connection::quote(nazev) + ") order by id");
        o.celkem = rows.rowCount();
        int i = 0;
        for (; i < rows.rowCount() && (!limited || i < limit); ++i) {
            writeProgress(o.beh, "odesílání", o.celkem, i, o.odeslano);
            if (delay > 0) QThread::msleep(delay);
            if (QFile::exists(contract::file::stop)) {
                stopped = true;
                break;
            }
            const QString email = rows.value(i, 0);
            QString stav = contract::sentlog::sent;
            if (refused.contains(email.toLower())) {
                stav = contract::sentlog::refused;
                ++o.odmitnuto;
            } else if (invalid.contains(email.toLower())) {
                stav = contract::sentlog::invalid;
                ++o.neplatne;
            } else if (uncertain.contains(email.toLower())) {
                stav = contract::sentlog::uncertain;
                ++o.nejiste;
                o.uncertainAddresses << email;
            } else {
                ++o.odeslano;
            }
            if (dry) continue;
            db.execute("insert into " + contract::sentlog::table + " set kampan = " +
                       Connection::quote(nazev) + ", typ = " + Connection::quote(typ) +
                       ", vlozeno = " + Connection::quote(vlozeno) + ", email = " +
                       Connection::quote(email) + ", stav = " + Connection::quote(stav));
        }
        o.neodeslano = o.celkem - i;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fakemailer: %s\n", e.what());
        o.zprava = QString::fromUtf8(e.what());
        writeResult(contract::kExitUnusable, o);
        return contract::kExitUnusable;
    }
    writeStderr();
    if (stopped) {
        o.pricina = contract::causeKey(contract::Cause::stopped);
        o.zprava =
            QString("Odesílání zastaveno (soubor emailing.stop); neodesláno %1.").arg(o.neodeslano);
    }
    int code = o.odmitnuto + o.neplatne > 0 ? contract::kExitSomeRefused : contract::kExitAllSent;
    if (stopped && o.neodeslano > 0) code = contract::kExitInterrupted;
    if (exitChosen) code = chosen;
    writeResult(code, o);
    return code;
}
