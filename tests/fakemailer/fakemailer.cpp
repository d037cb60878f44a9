// Stands in for the mailer in the mailing dialog's tests. Each run appends one JSON
// line to the file named by FAKEMAILER_LOG: its arguments, its current directory and
// the campaign label its settings file held at the time. For a campaign run (no /EML=
// argument) with FAKEMAILER_RECORD=1 it records the recipients of Data/Tabulka that
// match Data/Podminka in emladr_odeslano under the Kampan keys, as the mailer does,
// one row at a time with FAKEMAILER_DELAY_MS between rows; FAKEMAILER_LIMIT stops
// after that many rows.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <cstdio>

#include "database.h"
#include "profile.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The settings file next to the program as invoked.
    const QString ini = QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath() + "/emailing.ini";

    bool control = false;
    QJsonArray jsonArgs;
    for (int i = 1; i < args.size(); ++i) {
        jsonArgs.append(args.at(i));
        if (args.at(i).startsWith(QLatin1String("/EML="), Qt::CaseInsensitive)) control = true;
    }
    QJsonObject run;
    run["args"] = jsonArgs;
    run["cwd"] = QDir::currentPath();
    run["kampan"] = profile::readRawValue(ini, "Kampan", "Nazev").value_or(QString());

    const QString logPath = qEnvironmentVariable("FAKEMAILER_LOG");
    if (!logPath.isEmpty()) {
        QFile log(logPath);
        if (log.open(QIODevice::Append)) {
            log.write(QJsonDocument(run).toJson(QJsonDocument::Compact) + '\n');
        }
    }

    if (control || qEnvironmentVariable("FAKEMAILER_RECORD") != QLatin1String("1")) return 0;

    try {
        Connection db;
        db.setHost(qEnvironmentVariable("EMAILING_TEST_DB_HOST"));
        db.setPort(qEnvironmentVariable("EMAILING_TEST_DB_PORT").toInt());
        db.setUser(qEnvironmentVariable("EMAILING_TEST_DB_USER"));
        db.setPassword(qEnvironmentVariable("EMAILING_TEST_DB_PASSWORD"));
        db.setDatabase("hotel");
        const QString nazev = profile::readRawValue(ini, "Kampan", "Nazev").value_or(QString());
        const QString typ = profile::readString(ini, "Kampan", "Typ", QString());
        const QString vlozeno = profile::readString(ini, "Kampan", "Vlozeno", QString());
        const QString table = profile::readString(ini, "Data", "Tabulka", QString());
        const QString condition = profile::readString(ini, "Data", "Podminka", QString());
        const int delay = qEnvironmentVariableIntValue("FAKEMAILER_DELAY_MS");
        bool limited = false;
        const int limit = qEnvironmentVariableIntValue("FAKEMAILER_LIMIT", &limited);
        const ResultSet rows =
            db.select("select email from " + table + " where " + condition + " order by id");
        for (int i = 0; i < rows.rowCount() && (!limited || i < limit); ++i) {
            if (delay > 0) QThread::msleep(delay);
            db.execute("insert into emladr_odeslano set kampan = " + Connection::quote(nazev) +
                       ", typ = " + Connection::quote(typ) +
                       ", vlozeno = " + Connection::quote(vlozeno) +
                       ", email = " + Connection::quote(rows.value(i, 0)));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fakemailer: %s\n", e.what());
        return 3;
    }
    return 0;
}
