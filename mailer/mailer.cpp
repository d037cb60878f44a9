#include "mailer.h"

#include <curl/curl.h>
#include <signal.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "collation.h"
#include "database.h"
#include "dbwatch.h"
#include "mailbox.h"
#include "mailersettings.h"
#include "message.h"
#include "profile.h"
#include "sentlog.h"
#include "smtpclient.h"
#include "suppression.h"

namespace mailer {

namespace {

std::atomic<bool> g_signalled{false};
std::atomic<bool> g_stopFileSeen{false};
// The stop file of the running campaign (set once by run(), before any thread starts).
QString g_stopFile;

extern "C" void onStopSignal(int) {
    g_signalled.store(true);
}

// Waits between the attempts at one message: 1, 2, 4, 8 and 16 seconds.
constexpr int kRetries = 5;
constexpr int kFirstDelayMs = 1000;
// Messages in a row given up after all attempts that end the run: a server that
// keeps answering 4xx to everybody would otherwise hold it for half a minute each.
constexpr int kGiveUpsInARow = 5;
// Permanent refusals in a row that end the run: a server that refuses everybody
// (a relay ban, a refused sender or content) says nothing about the recipients, so
// such refusals are not recorded and the recipients are tried again on resume.
constexpr int kRefusalsInARow = 5;
// Connections lost in a row after a whole message had left: the server is in trouble.
constexpr int kUncertainInARow = 3;
// Uncertain addresses listed in the result file.
constexpr int kListedUncertain = 20;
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

// One recipient: one person, whose address may be stored in several forms that differ
// only in letter case or surrounding blanks. One message goes to `address`; every
// stored form is recorded.
struct Recipient {
    QString address;     // the address the message goes to (no surrounding blanks)
    QStringList stored;  // every form as stored in the recipient table, exactly
    QString name;        // jmeno of the row, when the table has it
};

std::vector<SentRow> rowsOf(const Recipient& r, const QString& status) {
    std::vector<SentRow> rows;
    for (const QString& s : r.stored) rows.push_back({s, status});
    return rows;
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
    std::vector<Recipient> recipients;
    std::atomic<size_t> next{0};
    std::atomic<int> sent{0};
    std::atomic<int> refused{0};    // recorded (or, in a test run, would be) as refused
    std::atomic<int> uncertain{0};  // recorded as uncertain
    std::atomic<int> deferred{0};   // given up after 4xx replies: left for a later run
    std::atomic<int> giveUpsInARow{0};
    std::atomic<int> refusalsInARow{0};
    std::atomic<int> uncertainInARow{0};
    std::atomic<bool> fatal{false};
    std::mutex mutex;
    QStringList uncertainAddresses;
    int fatalCode = kExitAllSent;
    QString fatalMessage;
    RateLimiter limiter;

    void fail(int code, const QString& text) {
        {
            std::lock_guard lock(mutex);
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
    Worker(Run& run, SentLogWriter* writer) : run_(run) {
        if (run_.record && writer) sentLog_ = std::make_unique<SentLog>(*writer);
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
            flushRefusals();
        } catch (const std::exception& e) {
            run_.fail(kExitUnusable, QString::fromUtf8(e.what()));
        }
    }

private:
    void recordFailed() {
        if (stopRequested())
            run_.fail(kExitInterrupted,
                      "Zastaveno během čekání na databázi: " + sentLog_->pendingAddress() +
                          " byl odeslán, ale jeho záznam v emladr_odeslano nebyl potvrzen (" +
                          sentLog_->error() + ").");
        else
            run_.fail(kExitUnusable,
                      "Záznam do emladr_odeslano se nepodařil (" + sentLog_->pendingAddress() +
                          " byl odeslán, ale nemusí být zapsán): " + sentLog_->error());
    }

    // Refusals wait for the next message the server takes: a refusal that turns out to
    // be the start of a run of refusals (which ends the run) is not recorded.
    void flushRefusals() {
        if (pendingRefusals_.empty() || run_.fatal.load()) return;
        std::vector<SentRow> rows;
        for (const Recipient* r : pendingRefusals_) {
            const auto more = rowsOf(*r, kStatusRefused);
            rows.insert(rows.end(), more.begin(), more.end());
        }
        if (sentLog_) {
            try {
                sentLog_->write(rows);
            } catch (const SqlError& e) {
                run_.fail(
                    stopRequested() ? kExitInterrupted : kExitUnusable,
                    "Záznam odmítnutých adres do emladr_odeslano se nepodařil: " + e.message());
                return;
            }
        }
        run_.refused.fetch_add(int(pendingRefusals_.size()));
        pendingRefusals_.clear();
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

    // A message the server took (or may have taken): counted and recorded, together
    // with the refusals that waited for it.
    void taken(size_t index, const Recipient& r, const SendResult& result, const QString& status) {
        run_.giveUpsInARow.store(0);
        run_.refusalsInARow.store(0);
        if (status == kStatusSent) {
            run_.uncertainInARow.store(0);
            run_.sent.fetch_add(1);
        } else {
            run_.uncertain.fetch_add(1);
            std::lock_guard lock(run_.mutex);
            run_.uncertainAddresses << r.address;
        }
        if (run_.capture) saveCopy(index, r.address, result.message);
        if (run_.control)
            run_.log.write("ODESLÁNO kontrolní e-mail na " + r.address +
                           (run_.capture ? " (zkušební běh)" : ""));
        std::vector<SentRow> rows = rowsOf(r, status);
        for (const Recipient* p : pendingRefusals_) {
            const auto more = rowsOf(*p, kStatusRefused);
            rows.insert(rows.end(), more.begin(), more.end());
        }
        // A failed write shows when the next message, or the end, waits for it.
        if (sentLog_) sentLog_->record(rows, r.address);
        run_.refused.fetch_add(int(pendingRefusals_.size()));
        pendingRefusals_.clear();
    }

    void sendOne(SmtpClient& client, size_t index, const Recipient& recipient) {
        const QString& address = recipient.address;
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
                // The message was withheld before its end: not delivered.
                recordFailed();
                return;
            }
            const QString reply = failureReason(r);
            if (r.outcome == Outcome::ConnectionLost && r.endMayHaveArrived) {
                // The final "." can have reached the server and only its answer was
                // lost: sending it again could mail the guest twice.
                run_.log.write("NEJISTÉ " + address +
                               ": spojení přerušeno po odeslání celé zprávy (" + reply +
                               "); znovu se neposílá, zapisuje se jako nejisté");
                client.disconnect();
                taken(index, recipient, r, kStatusUncertain);
                if (run_.uncertainInARow.fetch_add(1) + 1 >= kUncertainInARow)
                    run_.fail(kExitUnusable,
                              QString("Spojení se serverem SMTP %1 se %2× po sobě přerušilo po "
                                      "odeslání celé zprávy: %3")
                                  .arg(run_.settings.smtp.server)
                                  .arg(kUncertainInARow)
                                  .arg(reply));
                return;
            }
            switch (r.outcome) {
                case Outcome::Accepted:
                    taken(index, recipient, r, kStatusSent);
                    return;
                case Outcome::Refused:
                    run_.giveUpsInARow.store(0);
                    run_.log.write("ODMÍTNUTO " + address + ": " + reply);
                    pendingRefusals_.push_back(&recipient);
                    if (run_.refusalsInARow.fetch_add(1) + 1 >= kRefusalsInARow)
                        run_.fail(kExitUnusable,
                                  QString("Server SMTP %1 odmítl %2 adresátů po sobě (%3); "
                                          "odmítnutí se nezapisují")
                                      .arg(run_.settings.smtp.server)
                                      .arg(kRefusalsInARow)
                                      .arg(reply));
                    return;
                case Outcome::Unusable:
                    run_.fail(kExitUnusable, "Server SMTP " + run_.settings.smtp.server +
                                                 " nelze použít: " + reply);
                    return;
                case Outcome::Aborted:
                    run_.fail(kExitUnusable, "Odesílání na " + address + " přerušeno: " + reply);
                    return;
                case Outcome::Unreachable:
                    if (run_.sent.load() == 0 && run_.uncertain.load() == 0 && attempt == 1) {
                        run_.fail(kExitUnusable, QString("Server SMTP %1:%2 není dostupný: %3")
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
                    run_.deferred.fetch_add(1);
                    run_.log.write("ODMÍTNUTO " + address + " (dočasně, po " +
                                   QString::number(attempt) +
                                   " pokusech; nezapisuje se, zkusí se příště): " + reply);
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
    std::vector<const Recipient*> pendingRefusals_;
};

QByteArray readPicture(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SettingsError("Obrázek " + name + " nelze přečíst (" + path +
                            "): " + file.errorString());
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw SettingsError("Obrázek " + name + " nelze přečíst (" + path +
                            "): " + file.errorString());
    if (!looksLikeJpeg(data)) throw SettingsError("Obrázek " + name + " není platný JPEG.");
    if (const QString fault = jpegStructureFault(data); !fault.isEmpty())
        throw SettingsError("Obrázek " + name + " je poškozený JPEG: " + fault + ".");
    return data;
}

struct Selection {
    std::vector<Recipient> recipients;  // to send to
    std::vector<Recipient> invalid;     // can never be sent
    std::vector<Recipient> suppressed;  // on the suppression list: never sent
    std::vector<SentRow> completions;   // further forms of people already recorded
    int matching = 0;                   // people (not rows) that match the condition
    int alreadySent = 0;                // of those, recorded under the label already
};

Selection selectRecipients(Connection& db, const MailerSettings& s, bool haveLog, bool haveStatus,
                           const QSet<QString>& suppressed, EventLog& log) {
    // No alias for the recipient table: the condition may name its columns through it.
    const QString& t = s.table;
    QString columns = t + ".email as email";
    QString from = t;
    if (haveLog) {
        // The label's rows of the sent log, once per address as the recipient table
        // compares addresses (the sent log may be of another collation or character set,
        // which the server would refuse to compare; an address that does not convert
        // matches nobody), joined by key: one pass over each table however long both are.
        // The derived table's columns bear names that no recipient table uses, so that
        // the condition's column names stay unambiguous.
        const ColumnCollation recipientEmail = ColumnCollationOf(db, t, "email");
        const ColumnCollation loggedEmail = ColumnCollationOf(db, "emladr_odeslano", "email");
        const QString keep = SurvivesConversion("email", loggedEmail, recipientEmail);
        from +=
            " left join (select " + ComparedAs("email", loggedEmail, recipientEmail) +
            " as odeslano_email, " + (haveStatus ? QString("min(stav)") : QString("'odeslano'")) +
            " as odeslano_stav from emladr_odeslano where kampan = " +
            Connection::quote(s.campaign) + (keep.isEmpty() ? QString() : " and " + keep) +
            " group by odeslano_email) as sent_log on sent_log.odeslano_email = " + t + ".email";
        columns +=
            ", sent_log.odeslano_email is not null as hotovo, sent_log.odeslano_stav as stav";
    } else {
        columns += ", 0 as hotovo, '' as stav";
    }
    // The name for the message's {jmeno}, when the table has one (the table name has
    // been checked: a name, or a quoted name, optionally with its database).
    const bool haveName = db.select("show columns from " + t + " like 'jmeno'").rowCount() > 0;
    columns += haveName ? ", " + t + ".jmeno as jmeno" : QString(", '' as jmeno");
    const ResultSet rows =
        db.select("select " + columns + " from " + from + " where (" + s.condition + ") and " + t +
                  ".email is not null and " + t + ".email <> ''");
    // One person per address without regard to letter case and surrounding blanks.
    struct Person {
        std::map<QString, int> forms;  // address without blanks -> rows
        QStringList stored;            // every stored form, exactly
        QStringList unrecorded;        // stored forms without a row under the label
        bool recorded = false;
        QString status;
        QString name;
    };
    std::map<QString, Person> people;
    for (int i = 0; i < rows.rowCount(); ++i) {
        const QString value = rows.value(i, 0);
        const QString address = value.trimmed();
        if (address.isEmpty()) continue;
        Person& p = people[address.toLower()];
        ++p.forms[address];
        if (!p.stored.contains(value)) p.stored << value;
        if (p.name.isEmpty()) p.name = rows.value(i, 3).trimmed();
        if (rows.value(i, 1).toInt() != 0) {
            p.recorded = true;
            if (p.status.isEmpty()) p.status = rows.value(i, 2);
        } else if (!p.unrecorded.contains(value)) {
            p.unrecorded << value;
        }
    }
    Selection r;
    r.matching = int(people.size());
    for (auto& [key, p] : people) {
        if (p.recorded) {
            ++r.alreadySent;
            // Sent under another form of the address: the remaining forms are recorded
            // with the same outcome, so that every form counts as done.
            for (const QString& form : p.unrecorded)
                r.completions.push_back({form, p.status.isEmpty() ? kStatusSent : p.status});
            continue;
        }
        // The form stored most often (the first of them) receives the message.
        QString chosen;
        int most = 0;
        for (const auto& [form, n] : p.forms) {
            if (n > most) {
                most = n;
                chosen = form;
            }
        }
        Recipient recipient{chosen, p.stored, p.name};
        if (suppressed.contains(key)) {
            log.write("POTLAČENO \"" + chosen + "\" je na seznamu emladr_odhlaseno, neposílá se");
            r.suppressed.push_back(std::move(recipient));
        } else if (isUsableAddress(chosen)) {
            r.recipients.push_back(std::move(recipient));
        } else {
            log.write("NEPLATNÁ ADRESA \"" + chosen + "\" se nedá poslat");
            r.invalid.push_back(std::move(recipient));
        }
    }
    return r;
}

void configureDatabase(Connection& c, const MailerSettings& s) {
    c.setHost(s.dbHost);
    c.setPort(s.dbPort);
    c.setUser(s.dbUser);
    c.setPassword(s.dbPassword);
    c.setDatabase("hotel");
    // A stalled server or a lock held elsewhere ends in an error, not in a wait of a
    // day: the server gives up a lock wait after a minute, the client an answer after
    // a minute and a half.
    c.setTimeouts(10, 90, 30);
    c.setInitCommand("set session innodb_lock_wait_timeout = 60, lock_wait_timeout = 60");
}

// What one run did, for the summary line and the result file.
struct Report {
    bool control = false;
    int code = kExitAllSent;
    int total = 0;
    int sent = 0;
    int refused = 0;
    int invalid = 0;
    int uncertain = 0;
    int suppressed = 0;
    QStringList uncertainAddresses;
    QString message;
};

QString oneLine(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) out += (c.unicode() < 0x20 || c.unicode() == 0x7f) ? QChar(' ') : c;
    return out;
}

// vysledek.ini in the mailing directory, written aside and renamed over the old one.
void writeResult(const QString& mailingDir, const Report& r, EventLog& log) {
    const QString path = QDir(mailingDir).filePath("vysledek.ini");
    const QString aside = path + ".novy";
    QFile::remove(aside);
    const int left =
        std::max(0, r.total - r.sent - r.refused - r.invalid - r.uncertain - r.suppressed);
    QStringList listed = r.uncertainAddresses.mid(0, kListedUncertain);
    QString addresses = listed.join(", ");
    if (r.uncertainAddresses.size() > kListedUncertain) addresses += QString::fromUtf8(", …");
    const QList<std::pair<const char*, QString>> keys = {
        {"Kod", QString::number(r.code)},
        {"Beh", r.control ? "kontrola" : "kampan"},
        {"Celkem", QString::number(r.total)},
        {"Odeslano", QString::number(r.sent)},
        {"Odmitnuto", QString::number(r.refused)},
        {"Neplatne", QString::number(r.invalid)},
        {"Nejiste", QString::number(r.uncertain)},
        {"Potlaceno", QString::number(r.suppressed)},
        {"Neodeslano", QString::number(left)},
        {"NejisteAdresy", oneLine(addresses)},
        {"Zprava", oneLine(r.message)},
    };
    try {
        for (const auto& [key, value] : keys)
            profile::writeString(aside, "Vysledek", QString::fromLatin1(key), value);
    } catch (const std::exception& e) {
        log.write("CHYBA vysledek.ini nelze zapsat: " + QString::fromUtf8(e.what()));
        QFile::remove(aside);
        return;
    }
    if (std::rename(QFile::encodeName(aside).constData(), QFile::encodeName(path).constData()) !=
        0) {
        log.write("CHYBA vysledek.ini nelze zapsat: " + path);
        QFile::remove(aside);
    }
}

QString stopReason() {
    return g_stopFileSeen.load() ? QString::fromUtf8("zastaveno souborem emailing.stop")
                                 : QString::fromUtf8("přerušeno signálem");
}

// The end of a run that got to sending: summary line, exit code.
Report finish(Run& run, std::FILE* out, const QString& what, int alreadySent, int invalid,
              int suppressed = 0) {
    Report rep;
    rep.control = run.control;
    rep.total = int(run.recipients.size()) + invalid + suppressed;
    rep.suppressed = suppressed;
    rep.sent = run.sent.load();
    rep.refused = run.refused.load();
    rep.invalid = invalid;
    rep.uncertain = run.uncertain.load();
    {
        std::lock_guard lock(run.mutex);
        rep.uncertainAddresses = run.uncertainAddresses;
    }
    const int left =
        rep.total - rep.sent - rep.refused - rep.invalid - rep.uncertain - rep.suppressed;
    QString summary = QString("KONEC %1: odesláno %2, odmítnuto %3, přeskočeno %4")
                          .arg(what)
                          .arg(rep.sent)
                          .arg(rep.refused)
                          .arg(alreadySent);
    if (rep.invalid > 0) summary += QString(", neplatných %1").arg(rep.invalid);
    if (rep.suppressed > 0) summary += QString(", potlačeno %1").arg(rep.suppressed);
    if (rep.uncertain > 0) summary += QString(", nejistých %1").arg(rep.uncertain);
    if (left > 0) summary += QString(", neodesláno %1").arg(left);
    rep.code = rep.refused + rep.invalid + rep.uncertain + run.deferred.load() > 0
                   ? kExitSomeRefused
                   : kExitAllSent;
    if (run.fatal.load()) {
        rep.code = run.fatalCode;
        rep.message = run.fatalMessage;
        std::fputs(("emailing: " + run.fatalMessage + "\n").toUtf8().constData(), stderr);
    } else if (left > 0 && stopRequested()) {
        summary += " (" + stopReason() + ")";
        rep.code = kExitInterrupted;
        rep.message = QString::fromUtf8("Odesílání zastaveno (%1); neodesláno %2.")
                          .arg(g_stopFileSeen.load() ? QString::fromUtf8("soubor emailing.stop")
                                                     : QString::fromUtf8("signál"))
                          .arg(left);
    }
    run.log.write(summary);
    say(out, summary);
    return rep;
}

// emailing /ODHLASENI: the mailbox of unsubscribes and bounces read into the
// suppression list, nothing sent.
int readMailbox(const MailerSettings& settings, EventLog& log, std::FILE* out) {
    const MailboxSettings& m = settings.mailbox;
    const QString where = QString("%1@%2:%3/%4").arg(m.user, m.server).arg(m.port).arg(m.folder);
    log.write("START schránka odhlášení " + where);
    auto fail = [&](const QString& text) {
        log.write("CHYBA " + text);
        std::fputs(("emailing: " + text + "\n").toUtf8().constData(), stderr);
        say(out, "KONEC: " + text);
        return int(kExitUnusable);
    };
    const DbWatch watch([&log](const QString& text) { log.write(text); }, &stopRequested);
    Connection db;
    configureDatabase(db, settings);
    MailboxResult result;
    try {
        db.ensureOpen();
        result = collectFromMailbox(m, db, settings.unsubscribe, [&](const QString& line) {
            log.write(line);
            say(out, line);
        });
    } catch (const SqlError& e) {
        return fail("Databázi " + settings.dbHost +
                    " nelze použít (emladr_odhlaseno): " + e.message());
    } catch (const std::exception& e) {
        return fail(QString::fromUtf8(e.what()));
    }
    const QString summary =
        QString("KONEC schránka odhlášení: přečteno zpráv %1, nově na seznamu %2")
            .arg(result.read)
            .arg(result.added);
    log.write(summary);
    say(out, summary);
    return kExitAllSent;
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
    g_signalled.store(true);
}

bool stopRequested() {
    if (g_signalled.load() || g_stopFileSeen.load()) return true;
    if (!g_stopFile.isEmpty() && QFileInfo::exists(g_stopFile)) {
        g_stopFileSeen.store(true);
        return true;
    }
    return false;
}

int run(const QString& mailingDir, const QStringList& arguments, std::FILE* out) {
    static std::once_flag initOnce;
    std::call_once(initOnce, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        Connection::initLibrary();
    });
    g_stopFile = QDir(mailingDir).filePath("emailing.stop");

    EventLog log(QDir(mailingDir).filePath("emailing.log"));
    if (!log.opened())
        std::fputs(("emailing: " + QDir(mailingDir).filePath("emailing.log") +
                    " nelze otevřít pro zápis\n")
                       .toUtf8()
                       .constData(),
                   stderr);
    Report report;
    bool mailboxRun = false;  // reads the mailbox only: no result file
    for (const QString& a : arguments) {
        if (a.startsWith("/EML=", Qt::CaseInsensitive)) report.control = true;
        if (a.compare("/ODHLASENI", Qt::CaseInsensitive) == 0) mailboxRun = true;
    }
    // Every run ends here: the result file, the exit code.
    auto done = [&](const Report& r) {
        if (!mailboxRun) writeResult(mailingDir, r, log);
        return r.code;
    };
    auto stop = [&](int code, const QString& text) {
        log.write("CHYBA " + text);
        std::fputs(("emailing: " + text + "\n").toUtf8().constData(), stderr);
        say(out, "KONEC: " + text);
        report.code = code;
        report.message = text;
        return done(report);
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
        report.control = args.control;
        report.total = args.control ? 1 : 0;
        settings = loadSettings(mailingDir, args);
        if (args.mailbox) return readMailbox(settings, log, out);
        if (args.control) loadDatabaseSettings(settings);  // for the suppression list
        content.picture = readPicture(settings.picturePath);
        if (!settings.textTemplatePath.isEmpty())
            content.textTemplate = loadTemplate(settings.textTemplatePath);
        if (!settings.htmlTemplatePath.isEmpty())
            content.htmlTemplate = loadTemplate(settings.htmlTemplatePath);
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
    content.reason = settings.reason;
    MessageTemplate message(content);

    Run run(settings, message, log);
    run.capture = args.test;
    const QString testNote = args.test ? " (zkušební běh, zprávy do test/)" : "";

    // Long database waits are logged, and a stop cuts them short.
    const DbWatch watch([&log](const QString& text) { log.write(text); }, &stopRequested);
    Connection db;
    configureDatabase(db, settings);
    const QString where = QString("%1:%2 (podle %3)")
                              .arg(settings.dbHost)
                              .arg(settings.dbPort)
                              .arg(QFileInfo(settings.dbSource).fileName());
    try {
        db.ensureOpen();
    } catch (const SqlError& e) {
        return stop(kExitUnusable, "Databázi " + where + " nelze použít: " + e.message());
    }

    // Unsubscribes and bounces that arrived since the last run are listed before the
    // recipients are chosen. A mailbox that cannot be read does not stop the campaign.
    if (!args.control && !args.test && settings.mailbox.configured()) {
        try {
            const MailboxResult r =
                collectFromMailbox(settings.mailbox, db, settings.unsubscribe,
                                   [&log](const QString& line) { log.write(line); });
            log.write(QString("SCHRÁNKA odhlášení: přečteno zpráv %1, nově na seznamu %2")
                          .arg(r.read)
                          .arg(r.added));
        } catch (const SqlError& e) {
            log.write("POZOR schránku odhlášení nelze zpracovat (databáze): " + e.message());
        } catch (const std::exception& e) {
            log.write("POZOR " + QString::fromUtf8(e.what()) + "; kampaň pokračuje");
        }
    }

    if (args.control) {
        // The control address is checked against the suppression list too.
        try {
            const WatchedCall call(db, "seznam odhlášených adres emladr_odhlaseno");
            if (SuppressionList::load(db).contains(suppressionKey(args.controlAddress))) {
                report.suppressed = 1;
                return stop(kExitBadSettings,
                            "Adresa kontrolního e-mailu " + args.controlAddress +
                                " je na seznamu odhlášených adres (emladr_odhlaseno); e-mail "
                                "se na ni neposílá.");
            }
        } catch (const SqlError& e) {
            return stop(kExitUnusable, "Databázi " + where + " nelze použít: " + e.message());
        }
        run.control = true;
        run.recipients.push_back({args.controlAddress, {args.controlAddress}, {}});
        log.write("START kontrolní e-mail na " + args.controlAddress + testNote);
        Worker(run, nullptr).work();
        return done(finish(run, out, "kontrolní e-mail", 0, 0));
    }
    Selection selection;
    std::unique_ptr<SentLogWriter> sentLog;
    if (!args.test)
        sentLog = std::make_unique<SentLogWriter>(db, settings.campaign, settings.type,
                                                  settings.inserted);
    try {
        const WatchedCall call(db, "příprava kampaně (emladr_odeslano, výběr příjemců)");
        bool haveLog = true;
        bool haveStatus = true;
        if (args.test) {
            haveLog = SentLog::tableExists(db);
            haveStatus = haveLog && SentLog::hasStatusColumn(db);
        } else {
            try {
                SentLog::ensureTable(db, settings.table);
            } catch (const SqlError& e) {
                if (stopRequested() || isConnectionError(e) || e.code() == 1205) throw;
                return stop(
                    kExitUnusable,
                    "Tabulku emladr_odeslano nelze připravit (založit ji nebo přidat "
                    "sloupec stav; uživatel " +
                        settings.dbUser +
                        " potřebuje právo CREATE a ALTER), nic nebylo odesláno: " + e.message());
            }
        }
        // The suppression list: a missing table is an empty list, so a user without the
        // right to create it still sends (and nobody is on it).
        if (!args.test) {
            try {
                SuppressionList::ensureTable(db);
            } catch (const SqlError& e) {
                if (stopRequested() || isConnectionError(e) || e.code() == 1205) throw;
                log.write("POZOR tabulku emladr_odhlaseno nelze založit: " + e.message());
            }
        }
        const QSet<QString> suppressed = SuppressionList::load(db);
        try {
            selection = selectRecipients(db, settings, haveLog, haveStatus, suppressed, log);
            report.total = int(selection.recipients.size() + selection.invalid.size() +
                               selection.suppressed.size());
            report.suppressed = int(selection.suppressed.size());
        } catch (const SqlError& e) {
            if (stopRequested()) throw;
            if (isConnectionError(e)) throw;
            return stop(kExitBadSettings,
                        "Příjemce nelze vybrat (zkontrolujte Data/Tabulka a "
                        "Data/Podminka): " +
                            e.message());
        }
        if (sentLog) {
            try {
                sentLog->checkWritable();
            } catch (const SqlError& e) {
                if (stopRequested() || isConnectionError(e) || e.code() == 1205) throw;
                return stop(kExitUnusable,
                            "Do emladr_odeslano nelze zapisovat (uživatel " + settings.dbUser +
                                " potřebuje právo INSERT), nic nebylo odesláno: " + e.message());
            }
        }
    } catch (const SqlError& e) {
        if (stopRequested())
            return stop(kExitInterrupted,
                        "Zastaveno během čekání na databázi, nic nebylo odesláno: " + e.message());
        return stop(kExitUnusable, "Databázi " + where + " nelze použít: " + e.message());
    }
    // Forms of people recorded before under another form, and addresses that can
    // never be sent, are recorded before the first message.
    const int invalid = int(selection.invalid.size());
    if (sentLog) {
        try {
            std::vector<SentRow> rows = selection.completions;
            for (const Recipient& r : selection.invalid) {
                const auto more = rowsOf(r, kStatusInvalid);
                rows.insert(rows.end(), more.begin(), more.end());
            }
            for (const Recipient& r : selection.suppressed) {
                const auto more = rowsOf(r, kStatusSuppressed);
                rows.insert(rows.end(), more.begin(), more.end());
            }
            for (size_t i = 0; i < rows.size(); i += 500)
                sentLog->write(std::vector<SentRow>(
                    rows.begin() + std::ptrdiff_t(i),
                    rows.begin() + std::ptrdiff_t(std::min(rows.size(), i + 500))));
        } catch (const SqlError& e) {
            if (stopRequested())
                return stop(
                    kExitInterrupted,
                    "Zastaveno během čekání na databázi, nic nebylo odesláno: " + e.message());
            return stop(
                kExitUnusable,
                "Záznam do emladr_odeslano se nepodařil, nic nebylo odesláno: " + e.message());
        }
    }
    for (const SentRow& row : selection.completions)
        log.write("JIŽ ODESLÁNO pod jinou podobou adresy: zapsána i \"" + row.email + "\" (" +
                  row.status + ")");
    run.recipients = std::move(selection.recipients);
    {
        std::map<QString, QString> names;
        for (const Recipient& r : run.recipients)
            if (!r.name.isEmpty()) names[r.address] = r.name;
        message.setNames(std::move(names));
    }
    run.record = !args.test;
    const QString label = "kampaň \"" + settings.campaign + "\"";
    const QString start =
        QString(
            "START %1 (typ %2, vloženo %3): vyhovuje %4, již odesláno %5, neplatných %6, "
            "%7k odeslání %8%9")
            .arg(label, settings.type, settings.inserted)
            .arg(selection.matching)
            .arg(selection.alreadySent)
            .arg(invalid)
            .arg(selection.suppressed.empty()
                     ? QString()
                     : QString("potlačeno %1, ").arg(selection.suppressed.size()))
            .arg(run.recipients.size())
            .arg(testNote);
    log.write(start);
    say(out, start);

    const int connections =
        args.test ? 1
                  : std::max(1, std::min<int>(settings.connections, int(run.recipients.size())));
    if (connections <= 1) {
        Worker(run, sentLog.get()).work();
    } else {
        // The connections' records share one database connection (see SentLogWriter).
        std::vector<std::unique_ptr<Worker>> workers;
        for (int i = 0; i < connections; ++i)
            workers.push_back(std::make_unique<Worker>(run, sentLog.get()));
        std::vector<std::thread> threads;
        for (auto& w : workers) threads.emplace_back([&w] { w->work(); });
        for (auto& t : threads) t.join();
    }
    if (sentLog) {
        // Where a slow campaign's time went: a database that commits slowly shows here.
        const SentLogWriter::Stats st = sentLog->stats();
        log.write(QString("ZÁPISY do emladr_odeslano: %1 příkazů insert, %2 řádků, trvaly %3 s; "
                          "spojení SMTP (%4) čekala na jejich potvrzení celkem %5 s")
                      .arg(st.inserts)
                      .arg(st.rows)
                      .arg(st.writingSeconds, 0, 'f', 3)
                      .arg(connections)
                      .arg(st.waitingSeconds, 0, 'f', 3));
    }
    return done(
        finish(run, out, label, selection.alreadySent, invalid, int(selection.suppressed.size())));
}

}  // namespace mailer
