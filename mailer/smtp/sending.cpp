#include "sending.h"

#include <curl/curl.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <thread>

#include "database.h"
#include "platform.h"
#include "sentlog.h"
#include "smtpclient.h"
#include "stop.h"

namespace mailer {

namespace {

// A wait for recipients refused for now longer than this closes the SMTP connection.
constexpr std::chrono::seconds kLongWait{10};
// A control run's last attempt at a recipient refused for now comes this long before
// its deadline, so that the server's answer comes in time.
constexpr std::chrono::seconds kControlLastTry{2};
// A control run waits at most this long for a server that does not answer (less when
// LimitKontroly is less), however long its limit for a greylisting server is.
constexpr int kControlAnswerSeconds = 30;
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

// A permanent refusal whose enhanced status code (RFC 3463) says that the mailbox or the
// domain does not exist: X.1.1 bad destination mailbox, X.1.2 bad destination system,
// X.1.10 no mail accepted by the domain (RFC 7505). Policy refusals (5.7.x) and bare
// codes say nothing about the address.
bool mailboxDoesNotExist(const QString& reply) {
    static const QRegularExpression status(QStringLiteral("^5\\d\\d[ -]5\\.1\\.(1|2|10)(\\s|$)"));
    return status.match(reply).hasMatch();
}

QString causeOf(const QString& recordError) {
    return recordError.contains(QStringLiteral("denied"), Qt::CaseInsensitive)
               ? cause::kDatabaseAccess
               : cause::kDatabaseLost;
}

// A copy of a test run's message that could not be written.
class FileWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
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
            while (std::optional<Run::Turn> turn =
                       run_.nextTurn([&client] { client.disconnect(); })) {
                const bool go = run_.capture || run_.limiter.wait(run_.fatal);
                if (go) sendOne(client, *turn, run_.recipients.at(turn->index));
                run_.endTurn();
                if (!go) break;
            }
        } catch (const FileWriteError& e) {
            run_.fail(kExitUnusable, cause::kWrite, QString::fromUtf8(e.what()));
        } catch (const std::exception& e) {
            run_.fail(kExitUnusable, QString(),
                      QString::fromUtf8("Rozesílání skončilo chybou programu: ") +
                          QString::fromUtf8(e.what()));
        }
        // Whatever ended the work, the record of the last message is waited for, so that
        // a failed one is reported.
        if (sentLog_ && !sentLog_->settle()) recordFailed();
        try {
            flushRefusals();
        } catch (const std::exception& e) {
            run_.fail(kExitUnusable, QString(), QString::fromUtf8(e.what()));
        }
    }

private:
    void recordFailed() {
        const bool stopped = stopRequested();
        {
            std::lock_guard lock(run_.mutex);
            run_.unconfirmed << sentLog_->pendingAddress();
            if (run_.unconfirmedReason.isEmpty()) run_.unconfirmedReason = sentLog_->error();
        }
        if (stopped)
            run_.fail(kExitInterrupted, cause::kStopped,
                      "Zastaveno během čekání na databázi: " + sentLog_->pendingAddress() +
                          " byl odeslán, ale jeho záznam v emladr_odeslano nebyl potvrzen (" +
                          sentLog_->error() + ").");
        else
            run_.fail(kExitUnusable,
                      sentLog_->errorKind() == SqlError::Kind::Duplicate
                          ? cause::kRunsElsewhere
                          : causeOf(sentLog_->error()),
                      "Záznam do emladr_odeslano se nepodařil (" + sentLog_->pendingAddress() +
                          " byl odeslán, ale nemusí být zapsán): " + sentLog_->error());
    }

    // Refusals wait for the next message the server takes: a refusal that turns out to
    // be the start of a run of refusals (which ends the run) is not recorded.
    void flushRefusals() {
        if (pendingRefusals_.empty() || run_.fatal.load()) return;
        std::vector<SentRow> rows;
        for (const Refusal& refusal : pendingRefusals_) appendRows(rows, refusal);
        if (sentLog_) {
            try {
                sentLog_->write(rows);
            } catch (const SqlError& e) {
                run_.fail(
                    stopRequested() ? kExitInterrupted : kExitUnusable,
                    stopRequested() ? cause::kStopped : cause::kDatabaseLost,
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
            throw FileWriteError(("Nelze vytvořit adresář " + dir.path()).toStdString());
        const QString name = QString("%1-%2.eml")
                                 .arg(qulonglong(index + 1), 5, 10, QChar('0'))
                                 .arg(fileSafe(address));
        QFile file(dir.filePath(name));
        QString error;
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            error = file.errorString();
        } else {
            // Written straight to the file: a full disk shows as what it is.
            error = platform::writeAll(file.handle(), data);
            file.close();
        }
        if (!error.isEmpty()) {
            // A copy that could not be written whole is no copy.
            QFile::remove(file.fileName());
            throw FileWriteError(
                ("Zkušební kopii zprávy nelze zapsat (" + file.fileName() + "): " + error)
                    .toStdString());
        }
    }

    // A message the server took (or may have taken): counted and recorded, together
    // with the refusals that waited for it. A test run's copy is written first: a
    // message whose copy could not be written is not counted.
    void taken(size_t index, const Recipient& r, const SendResult& result, const QString& status) {
        if (run_.capture) saveCopy(index, r.address, result.message);
        run_.refusalsInARow.store(0);
        if (status == kStatusSent) {
            run_.uncertainInARow.store(0);
            run_.sent.fetch_add(1);
        } else {
            run_.uncertain.fetch_add(1);
            std::lock_guard lock(run_.mutex);
            run_.uncertainAddresses << r.address;
        }
        run_.done.fetch_add(1);
        if (run_.control)
            run_.log.write("ODESLÁNO kontrolní e-mail na " + r.address +
                           (run_.capture ? " (zkušební běh)" : ""));
        std::vector<SentRow> rows = rowsOf(r, status);
        for (SentRow& row : rows) {
            row.messageId = result.messageId;
            if (status != kStatusSent) row.note = failureReason(result);
        }
        for (const Refusal& refusal : pendingRefusals_) appendRows(rows, refusal);
        // A failed write shows when the next message, or the end, waits for it.
        if (sentLog_) sentLog_->record(rows, r.address);
        run_.refused.fetch_add(int(pendingRefusals_.size()));
        pendingRefusals_.clear();
    }

    // Seconds left of a control run's time for an answer (by `answerBy`, and by the run's
    // deadline), or nothing when there is no limit.
    std::optional<int> secondsLeft(std::optional<Run::Clock::time_point> answerBy) const {
        if (!run_.deadline) return std::nullopt;
        const auto by = answerBy ? std::min(*answerBy, *run_.deadline) : *run_.deadline;
        const auto left =
            std::chrono::duration_cast<std::chrono::seconds>(by - std::chrono::steady_clock::now());
        return std::max<int>(0, int(left.count()));
    }

    void sendOne(SmtpClient& client, Run::Turn turn, const Recipient& recipient) {
        const QString& address = recipient.address;
        const QString server =
            QString("%1:%2").arg(run_.settings.smtp.server).arg(run_.settings.smtp.port);
        // A control run's answer comes soon from every turn: a server that answered
        // "later" before is still asked again.
        std::optional<Run::Clock::time_point> answerBy;
        if (run_.deadline)
            answerBy = Run::Clock::now() + std::chrono::seconds(run_.controlAnswerSeconds());
        for (int attempt = 1;; ++attempt) {
            if (const std::optional<int> left = secondsLeft(answerBy)) {
                if (*left <= 0) {
                    run_.fail(kExitUnusable, cause::kSmtpTimeout,
                              QString("Server SMTP %1 neodpověděl do %2 s.")
                                  .arg(server)
                                  .arg(run_.controlAnswerSeconds()));
                    return;
                }
                client.setTimeLimit(*left);
            }
            bool recordLost = false;
            bool runEnded = false;
            const auto beforeEnd = [this, &recordLost, &runEnded] {
                if (sentLog_ && !sentLog_->settle()) {
                    recordLost = true;
                    return false;
                }
                // A run that ended meanwhile (its campaign lock lost, a fault of another
                // connection) completes no further message.
                if (run_.fatal.load()) {
                    runEnded = true;
                    return false;
                }
                return true;
            };
            run_.step(client.connected() || run_.capture ? Step{Step::Kind::Sending, address}
                                                         : Step{Step::Kind::Connecting, server});
            const SendResult r = client.send(address, {recipient.name, recipient.guest}, beforeEnd);
            if (!recordLost && sentLog_ && !sentLog_->settle()) recordLost = true;
            if (recordLost) {
                // The message was withheld before its end: not delivered.
                recordFailed();
                return;
            }
            if (runEnded) return;  // withheld before its end: not delivered, not recorded
            const QString reply = failureReason(r);
            if (r.outcome == Outcome::ConnectionLost && r.endMayHaveArrived) {
                // The final "." can have reached the server and only its answer was
                // lost: sending it again could mail the guest twice.
                run_.log.write("NEJISTÉ " + address +
                               ": spojení přerušeno po odeslání celé zprávy (" + reply +
                               "); znovu se neposílá, zapisuje se jako nejisté");
                client.disconnect();
                taken(turn.index, recipient, r, kStatusUncertain);
                if (run_.uncertainInARow.fetch_add(1) + 1 >= kUncertainInARow)
                    run_.fail(kExitUnusable, cause::kSmtpUnreachable,
                              QString("Spojení se serverem SMTP %1 se %2× po sobě přerušilo po "
                                      "odeslání celé zprávy: %3")
                                  .arg(run_.settings.smtp.server)
                                  .arg(kUncertainInARow)
                                  .arg(reply));
                return;
            }
            switch (r.outcome) {
                case Outcome::Accepted:
                    taken(turn.index, recipient, r, kStatusSent);
                    return;
                case Outcome::Refused:
                    run_.log.write("ODMÍTNUTO " + address + ": " + reply);
                    pendingRefusals_.push_back(
                        {recipient, r.messageId, reply, mailboxDoesNotExist(reply)});
                    run_.done.fetch_add(1);
                    if (run_.refusalsInARow.fetch_add(1) + 1 >= kRefusalsInARow)
                        run_.fail(kExitUnusable, cause::kSmtpRefuses,
                                  QString("Server SMTP %1 odmítl %2 adresátů po sobě (%3); "
                                          "odmítnutí se nezapisují")
                                      .arg(run_.settings.smtp.server)
                                      .arg(kRefusalsInARow)
                                      .arg(reply));
                    return;
                case Outcome::Unusable:
                    run_.fail(kExitUnusable, causeOf(r),
                              "Server SMTP " + run_.settings.smtp.server +
                                  " nelze použít: " + unusableText(run_.settings, r));
                    return;
                case Outcome::Aborted:
                    run_.fail(kExitUnusable, cause::kSmtpUnreachable,
                              "Odesílání na " + address + " přerušeno: " + reply);
                    return;
                case Outcome::Unreachable:
                    if (run_.sent.load() == 0 && run_.uncertain.load() == 0 && attempt == 1) {
                        run_.fail(kExitUnusable, cause::kSmtpUnreachable,
                                  QString("Server SMTP %1 není dostupný: %2").arg(server, reply));
                        return;
                    }
                    break;
                case Outcome::TemporaryFailure:
                    // 421: the server closes the connection (busy, shutting down): as a
                    // broken connection. Any other 4xx is about this recipient or message
                    // for now (greylisting): it waits at the back of the run, in a
                    // control run until its time limit.
                    if (r.code != 421) {
                        if (run_.control)
                            deferControl(turn, address, server, reply);
                        else
                            deferOrGiveUp(turn, address, reply);
                        return;
                    }
                    break;
                case Outcome::ConnectionLost:
                    break;
            }
            const std::vector<int>& waits = run_.settings.reconnectWaitsMs;
            if (attempt > int(waits.size())) {
                if (r.outcome == Outcome::TemporaryFailure) {
                    giveUp(address, attempt, reply);
                } else {
                    run_.fail(kExitUnusable, causeOf(r),
                              "Server SMTP " + server + " neodpovídá ani po " +
                                  QString::number(attempt) + " pokusech: " + reply);
                }
                return;
            }
            const int delayMs = waits[size_t(attempt - 1)];
            if (const std::optional<int> left = secondsLeft(answerBy);
                left && *left * 1000 <= delayMs) {
                run_.fail(kExitUnusable, causeOf(r),
                          QString("Server SMTP %1 neodpověděl do %2 s: %3")
                              .arg(server)
                              .arg(run_.controlAnswerSeconds())
                              .arg(reply));
                return;
            }
            run_.log.write(QString("OPAKOVÁNÍ %1 (pokus %2 z %3 za %4 s): %5")
                               .arg(address)
                               .arg(attempt + 1)
                               .arg(waits.size() + 1)
                               .arg(delayMs % 1000 ? QString::number(delayMs / 1000.0, 'f', 1)
                                                   : QString::number(delayMs / 1000))
                               .arg(reply));
            client.disconnect();
            const auto until =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
            run_.step({Step::Kind::NextTry, address, {}, until});
            if (!sleepUntil(until, run_.fatal)) return;
        }
    }

    void deferOrGiveUp(Run::Turn turn, const QString& address, const QString& reply) {
        const std::vector<int> waits = run_.retrySeconds();
        if (turn.deferrals >= int(waits.size())) {
            giveUp(address, turn.deferrals + 1, reply);
            return;
        }
        const int wait = waits[size_t(turn.deferrals)];
        run_.log.write(QString("ODLOŽENO %1 (pokus %2 z %3, další za %4): %5")
                           .arg(address)
                           .arg(turn.deferrals + 1)
                           .arg(waits.size() + 1)
                           .arg(wait >= 60 && wait % 60 == 0 ? QString("%1 min").arg(wait / 60)
                                                             : QString("%1 s").arg(wait))
                           .arg(reply));
        run_.defer(turn);
    }

    // A control e-mail refused for now: tried again after a short wait as long as the time
    // limit allows, then the run ends with a cause of its own (the server is there and
    // answers; it asks to try later).
    void deferControl(Run::Turn turn, const QString& address, const QString& server,
                      const QString& reply) {
        if (const std::optional<Run::Clock::time_point> due = run_.defer(turn)) {
            const auto wait = std::chrono::ceil<std::chrono::seconds>(*due - Run::Clock::now());
            run_.log.write(QString("ODLOŽENO kontrolní e-mail na %1 (pokus %2, server žádá o "
                                   "pozdější doručení, další pokus za %3 s): %4")
                               .arg(address)
                               .arg(turn.deferrals + 1)
                               .arg(std::max<qint64>(0, wait.count()))
                               .arg(reply));
            return;
        }
        run_.fail(kExitUnusable, cause::kSmtpGreylisted,
                  QString("Server SMTP %1 odmítal kontrolní e-mail na %2 dočasně (žádá o "
                          "pozdější doručení, greylisting) po celý limit %3 s ([Smtp] "
                          "LimitKontroly), %4 pokusů: %5")
                      .arg(server, address)
                      .arg(run_.settings.controlTimeLimit)
                      .arg(turn.deferrals + 1)
                      .arg(reply));
    }

    void giveUp(const QString& address, int attempts, const QString& reply) {
        run_.gaveUp.fetch_add(1);
        run_.done.fetch_add(1);
        run_.log.write("ODMÍTNUTO " + address + " (dočasně, po " + QString::number(attempts) +
                       " pokusech; nezapisuje se, zkusí se příště): " + reply);
    }

    Run& run_;
    std::unique_ptr<SentLog> sentLog_;
    // A refused recipient waiting for its record; `suppress` not empty when the server
    // said the mailbox or domain does not exist (its reply).
    struct Refusal {
        Recipient recipient;
        QString messageId;
        QString reply;
        bool suppress = false;
    };
    static void appendRows(std::vector<SentRow>& rows, const Refusal& refusal) {
        for (SentRow row : rowsOf(refusal.recipient, kStatusRefused)) {
            row.messageId = refusal.messageId;
            row.note = refusal.reply;
            if (refusal.suppress) row.suppressNote = refusal.reply;
            rows.push_back(std::move(row));
        }
    }
    std::vector<Refusal> pendingRefusals_;
};

}  // namespace

// The cause of an SMTP failure that ends the run.
QString causeOf(const SendResult& r) {
    switch (r.curlCode) {
        case CURLE_LOGIN_DENIED:
            return cause::kSmtpLogin;
        case CURLE_OPERATION_TIMEDOUT:
            return cause::kSmtpTimeout;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
            return cause::kSmtpUnreachable;
        default:
            break;
    }
    switch (r.problem) {
        case Problem::CertificateUntrusted:
            return cause::kSmtpCertificateAuthority;
        case Problem::CertificateName:
            return cause::kSmtpCertificateName;
        case Problem::CertificateExpired:
            return cause::kSmtpCertificateExpired;
        case Problem::TlsRequired:
            return cause::kSmtpTlsRequired;
        case Problem::NoStartTls:
            return cause::kSmtpNoStartTls;
        case Problem::LoginRefused:
            return cause::kSmtpLogin;
        case Problem::ClearPassword:
            return cause::kSmtpClearPassword;
        case Problem::None:
            break;
    }
    if (r.outcome == Outcome::Unusable && r.code == 0) return cause::kSmtpTls;
    if (r.outcome == Outcome::Unusable) return cause::kSmtpRefuses;
    return cause::kSmtpUnreachable;
}

QString unusableText(const MailerSettings& settings, const SendResult& r) {
    const SmtpSettings& smtp = settings.smtp;
    const auto key = [](const QString& name) { return "[Smtp] " + name; };
    QString what;
    switch (r.problem) {
        case Problem::CertificateUntrusted:
            what = QString(
                       "jeho certifikát nevydala autorita, které program důvěřuje (certifikát "
                       "jiné autority nebo podepsaný sám sebou). Zkontrolujte %1: soubor PEM "
                       "s certifikátem autority, která certifikát serveru vydala%2.")
                       .arg(key(contract::smtp::caFile),
                            smtp.caFile.isEmpty() ? QString(" (nyní prázdné: jen autority systému)")
                                                  : " (nyní " + smtp.caFile + ")");
            break;
        case Problem::CertificateName:
            what = QString(
                       "jeho certifikát zní na jiné jméno serveru, než je v %1 (%2). "
                       "Zkontrolujte %1: musí to být jméno, na které certifikát serveru zní.")
                       .arg(key(contract::smtp::server), smtp.server);
            break;
        case Problem::CertificateExpired:
            what = QString::fromUtf8(
                "jeho certifikát už neplatí (vypršel) nebo ještě neplatí. Obraťte se na správce "
                "serveru, ať certifikát obnoví; nastavení rozesílání za to nemůže.");
            break;
        case Problem::TlsRequired:
            what = QString(
                       "server vyžaduje šifrované spojení (STARTTLS), ale %1 je prázdné nebo "
                       "none. Zkontrolujte %1: starttls (obvykle port 587), nebo tls (port "
                       "465).")
                       .arg(key(contract::smtp::security));
            break;
        case Problem::NoStartTls:
            what = QString(
                       "server na portu %1 nenabízí šifrování STARTTLS, které žádá %2 = "
                       "starttls. Zkontrolujte %2 a %3: tls pro port 465, starttls pro port "
                       "587.")
                       .arg(smtp.port)
                       .arg(key(contract::smtp::security), key(contract::smtp::port));
            break;
        case Problem::LoginRefused:
            what = QString(smtp.user.isEmpty()
                               ? "server vyžaduje přihlášení, ale %1 je prázdné. Zkontrolujte %1 "
                                 "a %2."
                               : "server odmítl přihlášení. Zkontrolujte %1 a %2.")
                       .arg(key(contract::smtp::user), key(contract::smtp::password));
            break;
        case Problem::ClearPassword:
            what = QString(
                       "heslo by šlo po síti nešifrované (%1 je prázdné nebo none), proto se "
                       "program nepřihlásil a nic neposlal. Zkontrolujte %1 (starttls nebo "
                       "tls); jen pokud má heslo opravdu jít nešifrované, nastavte %2=%3.")
                       .arg(key(contract::smtp::security), key(contract::smtp::clearPassword),
                            contract::smtp::yes);
            break;
        case Problem::None:
            return failureReason(r);
    }
    return what + " Technicky: " + failureReason(r);
}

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

void Run::fail(int code, const QString& causeName, const QString& text) {
    {
        std::lock_guard lock(mutex);
        if (fatal.load()) return;
        fatalCode = code;
        fatalCause = causeName;
        fatalMessage = text;
        fatal.store(true);
    }
    queueChanged_.notify_all();
    log.write("CHYBA " + text);
}

std::vector<int> Run::retrySeconds() const {
    return settings.retrySeconds;
}

int Run::controlRetrySeconds(int deferrals) {
    // Greylisting servers take a sender after one to five minutes, counted from its
    // first attempt: early attempts catch the short delays, a minute apart the long ones.
    static constexpr int kWaits[] = {5, 10, 15, 30};
    return deferrals < int(std::size(kWaits)) ? kWaits[deferrals] : 60;
}

int Run::controlAnswerSeconds() const {
    return std::min(settings.controlTimeLimit, kControlAnswerSeconds);
}

std::optional<Run::Turn> Run::nextTurn(const std::function<void()>& beforeLongWait) {
    std::unique_lock lock(queueMutex_);
    bool waitedLong = false;
    for (;;) {
        if (stopRequested() || fatal.load()) return std::nullopt;
        // New recipients first (`next` changes only here, under the lock).
        const size_t i = next.load();
        if (i < recipients.size()) {
            next.store(i + 1);
            ++inTurn_;
            return Turn{i, 0};
        }
        const auto now = Clock::now();
        if (!deferred_.empty()) {
            const auto earliest = std::min_element(
                deferred_.begin(), deferred_.end(),
                [](const Deferred& a, const Deferred& b) { return a.due < b.due; });
            if (earliest->due <= now) {
                const Turn turn = earliest->turn;
                deferred_.erase(earliest);
                ++inTurn_;
                return turn;
            }
            step({control ? Step::Kind::Greylisted : Step::Kind::Deferred,
                  QString(),
                  {},
                  earliest->due,
                  int(deferred_.size())});
            if (!waitedLong && earliest->due - now > kLongWait) {
                waitedLong = true;
                lock.unlock();
                if (beforeLongWait) beforeLongWait();
                lock.lock();
                continue;
            }
            // Woken by a change, and at least every 50 ms to notice a stop.
            queueChanged_.wait_until(lock,
                                     std::min(earliest->due, now + std::chrono::milliseconds(50)));
            continue;
        }
        if (inTurn_ == 0) return std::nullopt;  // nobody can put a recipient back any more
        queueChanged_.wait_for(lock, std::chrono::milliseconds(50));
    }
}

void Run::endTurn() {
    {
        std::lock_guard lock(queueMutex_);
        --inTurn_;
    }
    queueChanged_.notify_all();
}

std::optional<Run::Clock::time_point> Run::defer(Turn turn) {
    const auto now = Clock::now();
    Clock::time_point due;
    if (control) {
        due = now + std::chrono::seconds(controlRetrySeconds(turn.deferrals));
        if (deadline) {
            const Clock::time_point last = *deadline - kControlLastTry;
            if (now >= last) return std::nullopt;
            due = std::min(due, last);
        }
    } else {
        const std::vector<int> waits = retrySeconds();
        if (turn.deferrals >= int(waits.size())) return std::nullopt;
        due = now + std::chrono::seconds(waits[size_t(turn.deferrals)]);
    }
    {
        std::lock_guard lock(queueMutex_);
        deferred_.push_back({Turn{turn.index, turn.deferrals + 1}, due});
    }
    queueChanged_.notify_all();
    return due;
}

std::pair<int, Run::Clock::time_point> Run::waiting() {
    std::lock_guard lock(queueMutex_);
    Clock::time_point earliest{};
    for (const Deferred& d : deferred_)
        if (earliest == Clock::time_point{} || d.due < earliest) earliest = d.due;
    return {int(deferred_.size()), earliest};
}

void sendThroughOneConnection(Run& run, SentLogWriter* writer) {
    Worker(run, writer).work();
}

}  // namespace mailer
