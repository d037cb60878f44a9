#include "mailer.h"

#include <curl/curl.h>
#include <mysql.h>
#include <signal.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "database.h"
#include "mailersettings.h"
#include "message.h"
#include "sentlog.h"
#include "smtpclient.h"

namespace mailer {

namespace {

std::atomic<bool> g_stop{false};

extern "C" void onStopSignal(int) {
    g_stop.store(true);
}

// Waits between the attempts at one message: 1, 2, 4, 8 and 16 seconds.
constexpr int kRetries = 5;
constexpr int kFirstDelayMs = 1000;
// Messages in a row given up after all attempts that end the run: a server that
// keeps answering 4xx to everybody would otherwise hold it for half a minute each.
constexpr int kGiveUpsInARow = 5;

// emailing.log in the mailing directory: one line per event, UTF-8.
class EventLog {
public:
    explicit EventLog(const QString& path) : file_(path) {
        opened_ = file_.open(QIODevice::WriteOnly | QIODevice::Append);
    }
    void write(const QString& text) {
        const QByteArray line = (QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss") +
                                 " " + escapeControls(text) + "\n")
                                    .toUtf8();
        std::lock_guard lock(mutex_);
        if (opened_) {
            file_.write(line);
            file_.flush();
        }
    }
    bool opened() const { return opened_; }

private:
    std::mutex mutex_;
    QFile file_;
    bool opened_ = false;
};

void say(std::FILE* out, const QString& text) {
    std::fputs((text + "\n").toUtf8().constData(), out);
    std::fflush(out);
}

// Sleeps in short steps; false when a stop was asked for meanwhile.
bool sleepUntil(std::chrono::steady_clock::time_point until, const std::atomic<bool>& fatal) {
    while (std::chrono::steady_clock::now() < until) {
        if (stopRequested() || fatal.load()) return false;
        const auto step = std::min<std::chrono::steady_clock::duration>(
            until - std::chrono::steady_clock::now(), std::chrono::milliseconds(50));
        if (step > std::chrono::steady_clock::duration::zero()) std::this_thread::sleep_for(step);
    }
    return !stopRequested() && !fatal.load();
}

// Spreads the messages of all connections evenly over the minute.
class RateLimiter {
public:
    explicit RateLimiter(int perMinute)
        : interval_(perMinute > 0 ? std::chrono::microseconds(60'000'000LL / perMinute)
                                  : std::chrono::microseconds(0)) {}
    bool wait(const std::atomic<bool>& fatal) {
        if (interval_.count() == 0) return true;
        std::chrono::steady_clock::time_point slot;
        {
            std::lock_guard lock(mutex_);
            const auto now = std::chrono::steady_clock::now();
            if (next_ < now) next_ = now;
            slot = next_;
            next_ += interval_;
        }
        return sleepUntil(slot, fatal);
    }

private:
    std::mutex mutex_;
    std::chrono::microseconds interval_;
    std::chrono::steady_clock::time_point next_{};
};

bool isConnectionError(const SqlError& e) {
    const int code = e.code();
    return code == 0 || (code >= 2000 && code < 3000) || code == 1040 || code == 1044 ||
           code == 1045 || code == 1049 || code == 1129 || code == 1130 || code == 1203;
}

QString fileSafe(const QString& address) {
    QString out;
    for (QChar c : address) {
        const bool ok = (c.unicode() < 0x80 && c.isLetterOrNumber()) || c == '@' || c == '.' ||
                        c == '-' || c == '_' || c == '+';
        out += ok ? c : QChar('_');
    }
    return out;
}

// Why an attempt failed: the server's refusal, else what broke off (the last reply
// may be the success of an earlier command, such as "250 2.1.0 Ok" to MAIL FROM).
QString failureReason(const SendResult& r) {
    if (r.reply.startsWith('4') || r.reply.startsWith('5')) return r.reply;
    if (!r.error.isEmpty()) return r.error;
    return r.reply.isEmpty() ? QStringLiteral("spojení přerušeno bez odpovědi") : r.reply;
}

struct Run {
    Run(const MailerSettings& s, const MessageTemplate& m, EventLog& l)
        : settings(s), message(m), log(l), limiter(s.perMinute) {}

    const MailerSettings& settings;
    const MessageTemplate& message;
    EventLog& log;
    bool capture = false;  // /TEST
    bool record = false;   // campaign run: write the sent log
    bool control = false;
    std::vector<QString> recipients;
    std::atomic<size_t> next{0};
    std::atomic<int> sent{0};
    std::atomic<int> refused{0};
    std::atomic<int> giveUpsInARow{0};
    std::atomic<bool> fatal{false};
    std::mutex fatalMutex;
    int fatalCode = kExitAllSent;
    QString fatalMessage;
    RateLimiter limiter;

    void fail(int code, const QString& text) {
        {
            std::lock_guard lock(fatalMutex);
            if (fatal.load()) return;
            fatalCode = code;
            fatalMessage = text;
            fatal.store(true);
        }
        log.write("CHYBA " + text);
    }
};

// One SMTP connection working through the shared list of recipients.
class Worker {
public:
    Worker(Run& run, Connection* db) : run_(run) {
        if (run_.record)
            sentLog_ = std::make_unique<SentLog>(*db, run_.settings.campaign, run_.settings.type,
                                                 run_.settings.inserted);
    }

    void work() {
        try {
            SmtpClient client(run_.settings.smtp, run_.message, run_.capture);
            while (!stopRequested() && !run_.fatal.load()) {
                const size_t i = run_.next.fetch_add(1);
                if (i >= run_.recipients.size()) break;
                if (!run_.capture && !run_.limiter.wait(run_.fatal)) break;
                sendOne(client, i, run_.recipients[i]);
            }
            if (sentLog_ && !sentLog_->settle()) recordFailed();
        } catch (const std::exception& e) {
            run_.fail(kExitUnusable, QString::fromUtf8(e.what()));
        }
    }

private:
    void recordFailed() {
        run_.fail(kExitUnusable, "Záznam do emladr_odeslano se nepodařil (" +
                                     sentLog_->pendingAddress() +
                                     " byl odeslán, ale nemusí být zapsán): " + sentLog_->error());
    }

    void saveCopy(size_t index, const QString& address, const QByteArray& data) {
        const QDir dir(QDir(run_.settings.mailingDir).filePath("test"));
        if (!dir.exists() && !QDir().mkpath(dir.path()))
            throw std::runtime_error(("Nelze vytvořit adresář " + dir.path()).toStdString());
        const QString name = QString("%1-%2.eml")
                                 .arg(qulonglong(index + 1), 5, 10, QChar('0'))
                                 .arg(fileSafe(address));
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(data) != data.size() || !file.flush())
            throw std::runtime_error(("Nelze zapsat " + file.fileName()).toStdString());
    }

    // A message the server took (or may have taken): counted and recorded.
    void accepted(size_t index, const QString& address, const SendResult& r) {
        run_.giveUpsInARow.store(0);
        run_.sent.fetch_add(1);
        if (run_.capture) saveCopy(index, address, r.message);
        if (run_.control)
            run_.log.write("ODESLÁNO kontrolní e-mail na " + address +
                           (run_.capture ? " (zkušební běh)" : ""));
        if (!sentLog_) return;
        try {
            sentLog_->record(address);
        } catch (const SqlError& e) {
            run_.fail(kExitUnusable, "Záznam do emladr_odeslano se nepodařil (" + address +
                                         " byl odeslán, ale není zapsán): " + e.message());
        }
    }

    void sendOne(SmtpClient& client, size_t index, const QString& address) {
        for (int attempt = 1;; ++attempt) {
            bool recordLost = false;
            const auto beforeEnd = [this, &recordLost] {
                if (!sentLog_ || sentLog_->settle()) return true;
                recordLost = true;
                return false;
            };
            const SendResult r = client.send(address, beforeEnd);
            if (!recordLost && sentLog_ && !sentLog_->settle()) recordLost = true;
            if (recordLost) {
                recordFailed();
                return;
            }
            const QString reply = failureReason(r);
            if (r.outcome == Outcome::ConnectionLost && r.bodySent) {
                // The server may have taken the message and only its answer was lost:
                // sending it again could mail the guest twice, so it counts as sent.
                run_.log.write("NEJISTÉ " + address +
                               ": spojení přerušeno po odeslání celé zprávy (" + reply +
                               "); znovu se neposílá a adresa se zapisuje jako odeslaná");
                client.disconnect();
                accepted(index, address, r);
                return;
            }
            switch (r.outcome) {
                case Outcome::Accepted:
                    accepted(index, address, r);
                    return;
                case Outcome::Refused:
                    run_.giveUpsInARow.store(0);
                    run_.refused.fetch_add(1);
                    run_.log.write("ODMÍTNUTO " + address + ": " + reply);
                    return;
                case Outcome::Unusable:
                    run_.fail(kExitUnusable, "Server SMTP " + run_.settings.smtp.server +
                                                 " nelze použít: " + reply);
                    return;
                case Outcome::Aborted:
                    run_.fail(kExitUnusable, "Odesílání na " + address + " přerušeno: " + reply);
                    return;
                case Outcome::Unreachable:
                    if (run_.sent.load() == 0 && attempt == 1) {
                        run_.fail(kExitUnusable, QString("Server SMTP %1:%2 je nedostupný: %3")
                                                     .arg(run_.settings.smtp.server)
                                                     .arg(run_.settings.smtp.port)
                                                     .arg(reply));
                        return;
                    }
                    [[fallthrough]];
                case Outcome::TemporaryFailure:
                case Outcome::ConnectionLost:
                    break;
            }
            if (attempt > kRetries) {
                if (r.outcome == Outcome::TemporaryFailure) {
                    run_.refused.fetch_add(1);
                    run_.log.write("ODMÍTNUTO " + address + " (dočasně, po " +
                                   QString::number(attempt) + " pokusech): " + reply);
                    if (run_.giveUpsInARow.fetch_add(1) + 1 >= kGiveUpsInARow)
                        run_.fail(kExitUnusable,
                                  QString("Server SMTP odmítá dočasně %1 adresátů po sobě: %2")
                                      .arg(kGiveUpsInARow)
                                      .arg(reply));
                } else {
                    run_.fail(kExitUnusable, "Server SMTP neodpovídá ani po " +
                                                 QString::number(attempt) + " pokusech: " + reply);
                }
                return;
            }
            const int delayMs = kFirstDelayMs << (attempt - 1);
            run_.log.write(QString("OPAKOVÁNÍ %1 (pokus %2 z %3 za %4 s): %5")
                               .arg(address)
                               .arg(attempt + 1)
                               .arg(kRetries + 1)
                               .arg(delayMs / 1000)
                               .arg(reply));
            client.disconnect();
            if (!sleepUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs),
                            run_.fatal))
                return;
        }
    }

    Run& run_;
    std::unique_ptr<SentLog> sentLog_;
};

QByteArray readPicture(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SettingsError("Obrázek " + path + " nelze přečíst: " + file.errorString());
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw SettingsError("Obrázek " + path + " nelze přečíst: " + file.errorString());
    if (!looksLikeJpeg(data)) throw SettingsError("Obrázek " + path + " není JPEG.");
    if (const QString fault = jpegStructureFault(data); !fault.isEmpty())
        throw SettingsError("Obrázek " + path + " je poškozený JPEG: " + fault + ".");
    return data;
}

struct Recipients {
    std::vector<QString> addresses;
    int matching = 0;     // distinct addresses that match the condition
    int alreadySent = 0;  // of those, recorded under the label already
    int unusable = 0;     // not usable as addresses
};

Recipients selectRecipients(Connection& db, const MailerSettings& s, bool excludeSent,
                            EventLog& log) {
    // No alias for the recipient table: the condition may name its columns through it.
    const QString& t = s.table;
    const QString base = "from " + t + " where (" + s.condition + ") and " + t +
                         ".email is not null and " + t + ".email <> ''";
    const QString sentBefore =
        "exists (select 1 from emladr_odeslano as sent_log where "
        "sent_log.kampan = " +
        Connection::quote(s.campaign) + " and sent_log.email = " + t + ".email)";
    Recipients r;
    if (excludeSent) {
        const ResultSet done = db.select("select count(distinct " + t + ".email) as pocet " + base +
                                         " and " + sentBefore);
        r.alreadySent = done.rowCount() ? done.value(0, 0).toInt() : 0;
    }
    // Trailing blanks do not count when the database compares addresses, so a group may
    // stand for "a@b.cz" and "a@b.cz "; the address is sent without them.
    const ResultSet rows = db.select("select rtrim(" + t + ".email) as email " + base +
                                     (excludeSent ? " and not " + sentBefore : QString()) +
                                     " group by " + t + ".email order by " + t + ".email");
    r.matching = rows.rowCount() + r.alreadySent;
    r.addresses.reserve(size_t(rows.rowCount()));
    for (int i = 0; i < rows.rowCount(); ++i) {
        const QString address = rows.value(i, 0);
        if (isUsableAddress(address)) {
            r.addresses.push_back(address);
        } else {
            ++r.unusable;
            log.write("NEPLATNÁ ADRESA \"" + address + "\" přeskočena");
        }
    }
    return r;
}

int finish(Run& run, std::FILE* out, const QString& what, int skipped) {
    const size_t total = run.recipients.size();
    const int sent = run.sent.load();
    const int refused = run.refused.load();
    const int left = int(total) - sent - refused;
    QString summary = QString("KONEC %1: odesláno %2, odmítnuto %3, přeskočeno %4")
                          .arg(what)
                          .arg(sent)
                          .arg(refused)
                          .arg(skipped);
    if (left > 0) summary += QString(", neodesláno %1").arg(left);
    int code = refused > 0 ? kExitSomeRefused : kExitAllSent;
    if (run.fatal.load()) {
        code = run.fatalCode;
        std::fputs(("emailing: " + run.fatalMessage + "\n").toUtf8().constData(), stderr);
    } else if (left > 0 && stopRequested()) {
        summary += " (přerušeno signálem)";
        code = kExitInterrupted;
    }
    run.log.write(summary);
    say(out, summary);
    return code;
}

}  // namespace

void installSignalHandlers() {
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

void requestStop() {
    g_stop.store(true);
}
bool stopRequested() {
    return g_stop.load();
}

int run(const QString& mailingDir, const QStringList& arguments, std::FILE* out) {
    static std::once_flag initOnce;
    std::call_once(initOnce, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        mysql_library_init(0, nullptr, nullptr);
    });

    EventLog log(QDir(mailingDir).filePath("emailing.log"));
    if (!log.opened())
        std::fputs(("emailing: " + QDir(mailingDir).filePath("emailing.log") +
                    " nelze otevřít pro zápis\n")
                       .toUtf8()
                       .constData(),
                   stderr);
    auto stop = [&](int code, const QString& text) {
        log.write("CHYBA " + text);
        std::fputs(("emailing: " + text + "\n").toUtf8().constData(), stderr);
        say(out, "KONEC: " + text);
        return code;
    };

    Arguments args;
    MailerSettings settings;
    MessageContent content;
    try {
        args = parseArguments(arguments);
        if (args.help) {
            say(out, usageText());
            return kExitAllSent;
        }
        settings = loadSettings(mailingDir, args);
        content.picture = readPicture(settings.picturePath);
    } catch (const SettingsError& e) {
        return stop(kExitBadSettings, e.message());
    }
    content.subject = settings.subject;
    content.clickUrl = settings.clickUrl;
    content.pictureName = settings.picturePath;
    content.senderAddress = settings.smtp.sender;
    content.senderName = settings.senderName;
    content.replyTo = settings.replyTo;
    content.unsubscribe = settings.unsubscribe;
    const MessageTemplate message(content);

    Run run(settings, message, log);
    run.capture = args.test;
    const QString testNote = args.test ? " (zkušební běh, zprávy do test/)" : "";

    if (args.control) {
        run.control = true;
        run.recipients.push_back(args.controlAddress);
        log.write("START kontrolní e-mail na " + args.controlAddress + testNote);
        Worker(run, nullptr).work();
        return finish(run, out, "kontrolní e-mail", 0);
    }

    Connection db;
    db.setHost(settings.dbHost);
    db.setPort(settings.dbPort);
    db.setUser(settings.dbUser);
    db.setPassword(settings.dbPassword);
    db.setDatabase("hotel");
    Recipients recipients;
    try {
        db.ensureOpen();
    } catch (const SqlError& e) {
        return stop(kExitUnusable, QString("Databázi %1:%2 nelze použít: %3")
                                       .arg(settings.dbHost)
                                       .arg(settings.dbPort)
                                       .arg(e.message()));
    }
    try {
        bool haveLog = true;
        if (args.test)
            haveLog = SentLog::tableExists(db);
        else
            SentLog::ensureTable(db, settings.table);
        recipients = selectRecipients(db, settings, haveLog, log);
    } catch (const SqlError& e) {
        if (isConnectionError(e))
            return stop(kExitUnusable, "Databázi nelze použít: " + e.message());
        return stop(kExitBadSettings,
                    "Příjemce nelze vybrat (zkontrolujte Data/Tabulka a "
                    "Data/Podminka): " +
                        e.message());
    }
    run.recipients = std::move(recipients.addresses);
    run.record = !args.test;
    const int skipped = recipients.alreadySent + recipients.unusable;
    const QString label = "kampaň \"" + settings.campaign + "\"";
    const QString start =
        QString(
            "START %1 (typ %2, vloženo %3): vyhovuje %4, již odesláno %5, neplatných %6, "
            "k odeslání %7%8")
            .arg(label, settings.type, settings.inserted)
            .arg(recipients.matching)
            .arg(recipients.alreadySent)
            .arg(recipients.unusable)
            .arg(run.recipients.size())
            .arg(testNote);
    log.write(start);
    say(out, start);

    const int connections =
        args.test ? 1
                  : std::max(1, std::min<int>(settings.connections, int(run.recipients.size())));
    if (connections <= 1) {
        Worker(run, &db).work();
    } else {
        // Each further connection to the SMTP server has its own database connection
        // for its records.
        std::vector<std::unique_ptr<Connection>> extra;
        std::vector<std::unique_ptr<Worker>> workers;
        workers.push_back(std::make_unique<Worker>(run, &db));
        for (int i = 1; i < connections; ++i) {
            auto c = std::make_unique<Connection>();
            c->setHost(settings.dbHost);
            c->setPort(settings.dbPort);
            c->setUser(settings.dbUser);
            c->setPassword(settings.dbPassword);
            c->setDatabase("hotel");
            try {
                c->ensureOpen();  // before anything is sent that it would have to record
            } catch (const SqlError& e) {
                return stop(kExitUnusable, "Databázi nelze použít: " + e.message());
            }
            workers.push_back(std::make_unique<Worker>(run, c.get()));
            extra.push_back(std::move(c));
        }
        std::vector<std::thread> threads;
        for (auto& w : workers) threads.emplace_back([&w] { w->work(); });
        for (auto& t : threads) t.join();
    }
    return finish(run, out, label, skipped);
}

}  // namespace mailer
