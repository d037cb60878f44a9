#include "sending.h"

#include <QDir>
#include <QFile>
#include <memory>
#include <thread>

#include "database.h"
#include "sentlog.h"
#include "smtpclient.h"
#include "stop.h"

namespace mailer {

namespace {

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

}  // namespace

bool RateLimiter::wait(const std::atomic<bool>& fatal) {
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

void Run::fail(int code, const QString& text) {
    {
        std::lock_guard lock(mutex);
        if (fatal.load()) return;
        fatalCode = code;
        fatalMessage = text;
        fatal.store(true);
    }
    log.write("CHYBA " + text);
}

void sendThroughOneConnection(Run& run, SentLogWriter* writer) {
    Worker(run, writer).work();
}

}  // namespace mailer
