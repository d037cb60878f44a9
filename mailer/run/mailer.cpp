#include "mailer.h"

#include <curl/curl.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "claim.h"
#include "database.h"
#include "dbwatch.h"
#include "eventlog.h"
#include "greetingcorrections.h"
#include "languagetable.h"
#include "mailbox.h"
#include "mailersettings.h"
#include "message.h"
#include "probe.h"
#include "report.h"
#include "secret.h"
#include "selection.h"
#include "sending.h"
#include "sentlog.h"
#include "smtpclient.h"
#include "stop.h"
#include "suppression.h"
#include "worklock.h"

namespace mailer {

namespace {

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

void configureDatabase(Connection& c, const MailerSettings& s) {
    c.setHost(s.dbHost);
    c.setPort(s.dbPort);
    c.setUser(s.dbUser);
    c.setPassword(s.dbPassword);
    c.setTls(s.dbTls, s.dbCaFile);
    c.setDatabase("hotel");
    // A stalled server or a lock held elsewhere ends in an error, not in a wait of a
    // day: the server gives up a lock wait after a minute, the client an answer after
    // a minute and a half.
    // The run's campaign lock lives as long as its connection: a campaign that waits
    // for hours (greylisting, a rate limit) must not lose it to the server's idle timeout.
    // The server refuses values that do not fit a column instead of cutting them down (a
    // label or an address recorded shorter would no longer match its campaign or guest).
    c.setTimeouts(10, 90, 30);
    c.setInitCommand(
        "set session innodb_lock_wait_timeout = 60, lock_wait_timeout = 60, "
        "wait_timeout = 31536000, "
        "sql_mode = 'STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,"
        "NO_ENGINE_SUBSTITUTION'");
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
        result = collectFromMailbox(m, db, settings.unsubscribeRequests, [&](const QString& line) {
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

// A campaign's writer of the sent log, its lock and its claim, given up in this order: the
// writer's thread ends (what is queued written), the claim's heartbeat ends and its row goes,
// then the lock goes, on the writer's connection.
struct CampaignRecords {
    std::unique_ptr<SentLogWriter> writer;
    std::optional<WorkLock> lock;
    std::optional<CampaignClaim> claim;
    std::unique_ptr<ClaimHeartbeat> heartbeat;
    CampaignRecords() = default;
    CampaignRecords(const CampaignRecords&) = delete;
    CampaignRecords& operator=(const CampaignRecords&) = delete;
    ~CampaignRecords() {
        if (writer) writer->finish();
        // On a stop the row stays (a frozen server could hold the stop up): the next run
        // finds its session gone and takes the campaign over at once.
        if (heartbeat) heartbeat->finish(!stopRequested());
        // On a stop the lock is not given back by a statement, which a frozen server
        // could hold up: it goes with the writer's connection.
        if (lock && stopRequested()) lock->abandon();
        lock.reset();
    }
};

// The cause of a database failure, for the result file.
QString databaseCause(const SqlError& e) {
    switch (e.kind()) {
        case SqlError::Kind::CannotConnect:
            if (e.code() == sqlerror::ER_DBACCESS_DENIED_ERROR ||
                e.code() == sqlerror::ER_ACCESS_DENIED_ERROR ||
                e.code() == sqlerror::ER_ACCESS_DENIED_NO_PASSWORD_ERROR)
                return cause::kDatabaseAccess;
            return e.code() == sqlerror::ER_BAD_DB_ERROR ? cause::kDatabaseUnknown
                                                         : cause::kDatabaseUnreachable;
        case SqlError::Kind::AccessDenied:
            return cause::kDatabaseAccess;
        case SqlError::Kind::UnknownObject:
            return cause::kDatabaseUnknown;
        default:
            return cause::kDatabaseLost;
    }
}

const QString kCauseReadOnly = contract::causeKey(contract::Cause::databaseReadOnly);
const QString kCauseEngine = contract::causeKey(contract::Cause::databaseEngine);

// A right the database user lacks (errors 1142 and 1143 name the statement, the user and
// the table), told with the statement by which the database's administrator grants it;
// the server's message as it is otherwise.
QString explained(const SqlError& e) {
    if (e.code() != sqlerror::ER_TABLEACCESS_DENIED_ERROR &&
        e.code() != sqlerror::ER_COLUMNACCESS_DENIED_ERROR)
        return e.message();
    static const QRegularExpression denied(
        R"(^(\w+) command denied to user '([^']*)'@'([^']*)' for (?:column '([^']*)' in )?table [`']?([^`'.]*)[`']?(?:\.[`']?([^`']*)[`']?)?)");
    const QRegularExpressionMatch m = denied.match(e.serverText());
    if (!m.hasMatch()) return e.message();
    const QString right = m.captured(1).toUpper();
    const QString user = "'" + m.captured(2) + "'@'" + m.captured(3) + "'";
    // "for table `hotel`.`emladr_odeslano`", or "for column 'email' in table 'emladr_ost'".
    const QString table = m.captured(6).isEmpty() ? "hotel`.`" + m.captured(5)
                                                  : m.captured(5) + "`.`" + m.captured(6);
    const QString column = m.captured(4);
    return e.message() + QString::fromUtf8(
                             " — databázový uživatel %1 nemá právo %2 na %3 `%4`; "
                             "správce databáze mu ho dá příkazem: GRANT %2%5 ON "
                             "`%4` TO %1;")
                             .arg(user, right,
                                  column.isEmpty() ? QString::fromUtf8("tabulku")
                                                   : QString::fromUtf8("sloupec ") + column +
                                                         QString::fromUtf8(" tabulky"),
                                  table, column.isEmpty() ? QString() : " (`" + column + "`)");
}

// How a run ends: its result file and its exit code, a stop's text in the log, on
// standard error and in the summary.
class Ending {
public:
    Ending(const QString& mailingDir, EventLog& log, std::FILE* out, bool noResult)
        : mailingDir_(mailingDir), log_(log), out_(out), noResult_(noResult) {}

    Report report;

    // Every run ends here: the result file, the exit code. A result file that cannot be
    // written is told on standard error, which the window program shows then, and makes
    // the run a failure: the window would not learn what happened.
    int done(const Report& r) {
        if (noResult_) return r.code;
        QString error;
        if (writeResult(mailingDir_, r, &error)) return r.code;
        const QString text = "Výsledek běhu (vysledek.ini) nelze zapsat do " + mailingDir_ + ": " +
                             error + ". " + (r.message.isEmpty() ? QString() : r.message + " ") +
                             QString("Odesláno %1 z %2.").arg(r.sent).arg(r.total);
        log_.write("CHYBA " + text);
        std::fputs(("emailing: " + text + "\n").toUtf8().constData(), stderr);
        return r.code < kExitUnusable ? int(kExitUnusable) : r.code;
    }

    // The run ends before it sends (more): the code, its cause and what to tell.
    int stop(int code, const QString& cause, const QString& text) {
        log_.write("CHYBA " + text);
        std::fputs(("emailing: " + text + "\n").toUtf8().constData(), stderr);
        say(out_, "KONEC: " + text);
        report.code = code;
        report.cause = cause;
        report.message = text;
        return done(report);
    }

    // A database failure before the first message: a stop's, or the database's.
    int databaseStop(const SqlError& e, const QString& where) {
        if (stopRequested())
            return stop(kExitInterrupted, cause::kStopped,
                        "Zastaveno během čekání na databázi, nic nebylo odesláno: " + e.message());
        return stop(kExitUnusable, databaseCause(e),
                    "Databázi " + where + " nelze použít: " + explained(e));
    }

    // What keeps the run from writing its log or its result file in the mailing folder
    // (a full disk, no right to write); empty when nothing does.
    QString folderFault() const {
        QString error;
        if (log_.failed())
            return "V adresáři " + mailingDir_ + " nelze zapisovat do emailing.log (" +
                   log_.error() + "); nic nebylo odesláno.";
        if (!canWriteResult(mailingDir_, &error))
            return "V adresáři " + mailingDir_ + " nelze zapsat výsledek běhu vysledek.ini (" +
                   error + "); nic nebylo odesláno.";
        return QString();
    }

private:
    QString mailingDir_;
    EventLog& log_;
    std::FILE* out_;
    bool noResult_;
};

// A failure that the caller stops the run on (a stop, a lost connection, a lock wait),
// where the step itself would otherwise go on or name its own cause.
bool endsTheRun(const SqlError& e) {
    return stopRequested() || e.connectionFailed() || e.kind() == SqlError::Kind::LockWait;
}

// What every message of the run carries: the settings' texts, the picture and the
// templates (SettingsError when they cannot be read).
MessageContent contentOf(const MailerSettings& settings, const QString& mailingDir) {
    MessageContent content;
    content.picture = readPicture(settings.picturePath);
    content.attachments = readAttachments(settings.attachmentPaths);
    if (!settings.textTemplatePath.isEmpty())
        content.textTemplate = loadTemplate(settings.textTemplatePath);
    if (!settings.htmlTemplatePath.isEmpty())
        content.htmlTemplate = loadTemplate(settings.htmlTemplatePath);
    content.subject = settings.subject;
    content.clickUrl = settings.clickUrl;
    content.pictureName = settings.picturePath;
    content.senderAddress = settings.smtp.sender;
    content.senderName = settings.senderName;
    content.replyTo = settings.replyTo;
    content.unsubscribe = settings.unsubscribe;
    content.unsubscribeMail = settings.unsubscribeMail;
    content.campaign = settings.campaign;
    content.reason = settings.reason;
    content.greeting = settings.greeting;
    for (const LanguageSettings& ls : settings.languages) {
        LanguageContent& l = content.languages.emplace_back();
        l.language = ls.language;
        l.subject = ls.subject;
        l.greeting = ls.greeting;
        l.reason = ls.reason;
        if (!ls.textTemplatePath.isEmpty()) l.textTemplate = loadTemplate(ls.textTemplatePath);
        if (!ls.htmlTemplatePath.isEmpty()) l.htmlTemplate = loadTemplate(ls.htmlTemplatePath);
    }
    // One list per mailing type, named by the sender's domain.
    content.listId =
        QString(settings.type.isEmpty() ? QFileInfo(mailingDir).fileName() : settings.type)
            .replace(QRegularExpression("[^A-Za-z0-9_-]"), "-") +
        "." + QString::fromStdString(domainOf(settings.smtp.sender));
    return content;
}

// "JAZYKY cs 120, de 30, pl 4 (bez vlastních textů, dostanou český e-mail: pl 4)": how
// many recipients get the e-mail in which language, and how many of a language without
// texts of its own get the Czech one; empty when all of them are Czech.
QString languageLine(const MessageTemplate& message, const RecipientList& recipients) {
    std::map<int, int> byLanguage;
    std::map<int, int> fellBack;
    for (size_t i = 0; i < recipients.size(); ++i) {
        const Recipient r = recipients.at(i);
        const Language language = message.languageOf(r.address);
        ++byLanguage[int(language)];
        if (message.textLanguageOf(r.address) != language) ++fellBack[int(language)];
    }
    if (byLanguage.empty() || (byLanguage.size() == 1 && byLanguage.count(int(Language::Czech))))
        return QString();
    QStringList parts;
    for (const auto& [language, count] : byLanguage)
        parts << languageCode(Language(language)) + ' ' + QString::number(count);
    QString line = "JAZYKY " + parts.join(", ");
    if (!fellBack.empty()) {
        QStringList back;
        int total = 0;
        for (const auto& [language, count] : fellBack) {
            back << languageCode(Language(language)) + ' ' + QString::number(count);
            total += count;
        }
        line += QString(" (bez vlastních textů, dostanou český e-mail: %1; celkem %2)")
                    .arg(back.join(", "))
                    .arg(total);
    }
    return line;
}

// emailing /NAHLED: the message exactly as the guest with this address and name gets it,
// written where the window program shows it.
int writePreview(const QString& mailingDir, const MessageTemplate& message, const Arguments& args,
                 std::FILE* out) {
    const QString path = QDir(mailingDir).filePath(contract::file::preview);
    const MessageBytes m = message.render(args.previewAddress, args.previewName);
    QFile file(path + ".novy");
    const QByteArray bytes = m.joined();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size() || !file.flush()) {
        const QString text = "Náhled nelze zapsat (" + path + "): " + file.errorString();
        std::fputs(("emailing: " + text + "\n").toUtf8().constData(), stderr);
        return kExitUnusable;
    }
    file.close();
    QFile::remove(path);
    if (!QFile::rename(path + ".novy", path)) {
        std::fputs(("emailing: náhled nelze zapsat: " + path + "\n").toUtf8().constData(), stderr);
        return kExitUnusable;
    }
    say(out, "NÁHLED " + path);
    return kExitAllSent;
}

// One run of the mailer, from its arguments to its result file: what its steps share
// (the settings, the database connection and its watcher, the log, the progress file,
// the ending and the summary's output) and the steps, in the order run() takes them.
// The parts come into being in that order, as the steps need them, and go in the
// reverse order.
class MailerRun {
public:
    MailerRun(const QString& mailingDir, const QStringList& arguments, std::FILE* out);
    MailerRun(const MailerRun&) = delete;
    MailerRun& operator=(const MailerRun&) = delete;

    // Each step gives the exit code when the run ends with it.
    // The arguments and the settings; the help, and the mailbox of unsubscribes, end here.
    std::optional<int> readSettings();
    // The message with its picture, templates and signature; a preview ends here.
    std::optional<int> prepareMessage();
    // The state of the sending, the progress file and the watcher of database waits.
    void startRun();
    std::optional<int> connectDatabase();
    // A campaign's writer of the sent log and its lock (none in a test run or for the
    // control e-mail).
    std::optional<int> takeCampaign();
    bool sendsControl() const { return args_.control; }
    int sendControl();
    std::optional<int> prepareCampaign();
    // The installation's key of the unsubscribe links (emladr_tajemstvi, made when there
    // is none) for messages that carry the service's address; a test run only reads it
    // and otherwise keeps a key of its own.
    std::optional<int> useUnsubscribeKey();
    std::optional<int> recordBeforeSending();
    // The run's first line, once nothing keeps it from saying what it did.
    std::optional<int> announceCampaign();
    int sendCampaign();

private:
    // Addresses that can never be sent: invalid, or not carried by the database's
    // character set.
    int invalid() const { return int(selection_.invalid.size()) + selection_.unconvertible; }
    void sendOverConnections(int connections);
    int countBounced();

    const QString mailingDir_;
    const QStringList arguments_;
    std::FILE* const out_;
    EventLog log_;
    Ending end_;
    Arguments args_;
    MailerSettings settings_;
    std::optional<MessageTemplate> message_;
    std::unique_ptr<DkimSigner> signer_;
    std::optional<Run> run_;
    QString testNote_;
    std::optional<ProgressFile> progress_;
    // Long database waits are logged, and a stop cuts them short.
    std::optional<DbWatch> watch_;
    Connection db_;
    QString where_;       // the database, as failures name it
    ClaimServer server_;  // what the database server is (a Galera node, a replica)
    CampaignRecords records_;
    Selection selection_;
    QString label_;
};

// Whether the arguments ask for nothing but the mailbox or a preview, which leave no
// result file.
bool leavesNoResult(const QStringList& arguments) {
    for (const QString& a : arguments) {
        if (a.compare(contract::argument::mailbox, Qt::CaseInsensitive) == 0 ||
            a.startsWith(contract::argument::preview, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

MailerRun::MailerRun(const QString& mailingDir, const QStringList& arguments, std::FILE* out)
    : mailingDir_(mailingDir),
      arguments_(arguments),
      out_(out),
      log_(QDir(mailingDir).filePath(contract::file::log)),
      end_(mailingDir, log_, out, leavesNoResult(arguments)) {
    if (!log_.opened())
        std::fputs(("emailing: " + QDir(mailingDir).filePath(contract::file::log) +
                    " nelze otevřít pro zápis (" + log_.error() + ")\n")
                       .toUtf8()
                       .constData(),
                   stderr);
    for (const QString& a : arguments)
        if (a.startsWith(contract::argument::control, Qt::CaseInsensitive))
            end_.report.control = true;
}

std::optional<int> MailerRun::readSettings() {
    try {
        args_ = parseArguments(arguments_);
        if (args_.help) {
            say(out_, usageText());
            return kExitAllSent;
        }
        end_.report.control = args_.control;
        end_.report.total = int(args_.controlAddresses.size());
        end_.report.probe = !args_.probe.isEmpty();
        settings_ = loadSettings(mailingDir_, args_);
        if (args_.mailbox) return readMailbox(settings_, log_, out_);
        if (end_.report.probe) {
            Report report = probeConnection(settings_, args_, log_, out_);
            return end_.done(report);
        }
        if (args_.control) loadDatabaseSettings(settings_);  // for the suppression list
    } catch (const SettingsError& e) {
        return end_.stop(kExitBadSettings, cause::kSettings, e.message());
    }
    return std::nullopt;
}

std::optional<int> MailerRun::prepareMessage() {
    MessageContent content;
    try {
        content = contentOf(settings_, mailingDir_);
    } catch (const AttachmentError& e) {
        return end_.stop(kExitBadSettings, contract::causeKey(contract::Cause::attachment),
                         e.message());
    } catch (const SettingsError& e) {
        return end_.stop(kExitBadSettings, cause::kFile, e.message());
    }
    if (const QString warning = attachmentSizeWarning(content.attachments); !warning.isEmpty()) {
        log_.write("POZOR " + warning);
        std::fputs(("emailing: POZOR " + warning + "\n").toUtf8().constData(), stderr);
    }
    message_.emplace(content);
    if (settings_.dkim.configured()) {
        try {
            signer_ = std::make_unique<DkimSigner>(settings_.dkim);
        } catch (const std::exception& e) {
            return end_.stop(kExitBadSettings, cause::kFile, QString::fromUtf8(e.what()));
        }
        message_->setSigner(signer_.get());
    }
    message_->setLanguage(args_.language);
    if (args_.preview) {
        if (!args_.previewGreeting.isEmpty())
            message_->setCorrectedGreetings(
                {{contract::greeting::key(args_.previewAddress), args_.previewGreeting}});
        return writePreview(mailingDir_, *message_, args_, out_);
    }
    return std::nullopt;
}

void MailerRun::startRun() {
    Run& run = run_.emplace(settings_, *message_, log_);
    run.capture = args_.test;
    testNote_ = args_.test ? " (zkušební běh, zprávy do test/)" : "";
    // A log that cannot be written any more ends the run (the messages are recorded in
    // the sent log all the same).
    log_.setFailureHandler([&run](const QString& error) {
        run.fail(kExitUnusable, cause::kWrite, "Do emailing.log nelze zapisovat (" + error + ").");
    });
    // What the run does right now, for the window program.
    run.progress = &progress_.emplace(mailingDir_, args_.control, [&run] {
        Figures f;
        f.total = run.total.load();
        f.done = run.done.load();
        f.sent = run.sent.load();
        const auto [waiting, next] = run.waiting();
        f.deferred = waiting;
        f.nextTry = next;
        return f;
    });
    watch_.emplace([this](const QString& text) { log_.write(text); }, &stopRequested);
}

std::optional<int> MailerRun::connectDatabase() {
    configureDatabase(db_, settings_);
    progress_->setText("připojování k databázi " + settings_.dbHost);
    where_ = QString("%1:%2 (podle %3)")
                 .arg(settings_.dbHost)
                 .arg(settings_.dbPort)
                 .arg(QFileInfo(settings_.dbSource).fileName());
    try {
        db_.ensureOpen();
        server_ = ClaimServer::of(db_);
        // On a cluster the recipients are read after the node has applied what the other
        // nodes committed before (the sent log of a run on another node): a node that lags
        // behind would otherwise take a guest for not yet sent.
        if (server_.galera) db_.execute("set session wsrep_sync_wait = 1");
    } catch (const SqlError& e) {
        return end_.stop(kExitUnusable, databaseCause(e),
                         "Databázi " + where_ + " nelze použít: " + explained(e));
    }
    if (server_.galera) log_.write("DATABÁZE uzel clusteru Galera " + server_.node);
    // A campaign records every message it sends: a server that takes no writes (a replica)
    // would let the run mail guests it cannot record, and mail them again next time.
    if (server_.readOnly && !args_.test && !args_.control)
        return end_.stop(kExitUnusable, kCauseReadOnly,
                         "Databázový server " + where_ + " (" + server_.node +
                             ") je jen pro čtení (read_only, nejspíš replika): kampaň na něm "
                             "nelze zaznamenat do emladr_odeslano, nic nebylo odesláno. Zadejte "
                             "v nastavení hlavní server, na který lze zapisovat.");
    return std::nullopt;
}

// A campaign's records go to the sent log over a database connection of their own, which
// also holds the campaign's lock: one run per campaign, whichever computer or folder
// starts it (a second run would select the same recipients and mail them all again). The
// server gives the lock back when that connection ends, also when the mailer is killed.
// The lock is one server's: the campaign's claim (CampaignClaim), a row committed before
// the first message and kept alive by a heartbeat, holds across the nodes of a cluster,
// and lets a run take over from a holder that fell silent (a computer without power).
std::optional<int> MailerRun::takeCampaign() {
    // A test run records nothing and takes no lock.
    if (args_.control || args_.test) return std::nullopt;
    records_.writer = std::make_unique<SentLogWriter>(
        [this](Connection& c) { configureDatabase(c, settings_); }, &*watch_, &stopRequested,
        SentCampaign{settings_.campaign, settings_.type, settings_.inserted});
    records_.lock.emplace(
        // By the label alone, as the selection skips what was sent under it whatever the
        // mailing type: two runs of one label under two types would mail the same guests.
        records_.writer->connection(), "kampan\n" + settings_.campaign,
        QString::fromUtf8("kampaň „%1“ (%2)").arg(settings_.campaign, settings_.type), "emailing");
    const auto refuse = [this](const QString& holder) {
        return end_.stop(kExitBadSettings, cause::kRunsElsewhere,
                         "Kampaň „" + settings_.campaign + "“ (" + settings_.type +
                             ") právě rozesílá jiný běh programu emailing (" +
                             (holder.isEmpty() ? QString::fromUtf8("neznámo kde") : holder) +
                             "). Dva běhy jedné kampaně by poslaly e-maily dvakrát; počkejte, "
                             "až skončí, nebo ho zastavte. Nic nebylo odesláno.");
    };
    const std::chrono::seconds silence = CampaignClaim::silenceLimit();
    Connection& connection = records_.writer->connection();
    records_.claim.emplace(WorkLock::serverName("kampan\n" + settings_.campaign),
                           settings_.campaign, settings_.type);
    CampaignClaim& claim = *records_.claim;
    bool ended = false;  // the silent holder's session was ended
    try {
        const WatchedCall call(&*watch_, connection, "zámek kampaně");
        if (!records_.lock->take(0)) {
            // The lock's holder may be a computer that lost its power: the server keeps
            // its session (and the lock) for hours. Its claim tells: a heartbeat silent
            // for longer than the limit is a dead holder's, whose session is ended.
            ClaimHolder h;
            try {
                h = claim.holder(connection);
            } catch (const SqlError& e) {
                if (e.code() != sqlerror::ER_NO_SUCH_TABLE) throw;
            }
            const bool silent = h.present && h.connection == records_.lock->holder().connection &&
                                h.silentSeconds > silence.count();
            if (!silent) return refuse(records_.lock->holder().describe());
            ended = CampaignClaim::endSession(connection, server_, h);
            if (!records_.lock->take(10)) return refuse(records_.lock->holder().describe());
        }
        // The claim that holds on a cluster, whose nodes each have their own named locks.
        CampaignClaim::Outcome outcome = CampaignClaim::Outcome::Claimed;
        try {
            outcome = claim.claim(connection, server_, silence);
        } catch (const SqlError& e) {
            // On one server the named lock suffices, as it did before the claim: a user
            // without the right to make or write its table still sends.
            if (server_.galera || e.kind() != SqlError::Kind::AccessDenied) throw;
            log_.write(
                "POZOR nárok na kampaň (emladr_kampan_drzitel) nelze zapsat, kampaň "
                "hlídá jen zámek serveru: " +
                explained(e));
            records_.claim.reset();
        }
        switch (outcome) {
            case CampaignClaim::Outcome::Claimed:
                break;
            case CampaignClaim::Outcome::HeldElsewhere:
                return refuse(claim.previous().present ? claim.previous().describe() : QString());
            case CampaignClaim::Outcome::TakenOver: {
                const ClaimHolder& old = claim.previous();
                if (!ended) ended = CampaignClaim::endSession(connection, server_, old);
                const QString text =
                    QString::fromUtf8("Kampaň převzata od běhu, který se %1 s neozval (%2); %3")
                        .arg(old.silentSeconds)
                        .arg(old.describe(),
                             ended
                                 ? QString::fromUtf8("jeho spojení s databází č. %1 bylo ukončeno")
                                       .arg(old.connection)
                                 : QString::fromUtf8("jeho spojení s databází už neběží nebo "
                                                     "patří jinému serveru clusteru"));
                end_.report.takenOver = text;
                log_.write("PŘEVZETÍ " + text);
                say(out_, "PŘEVZETÍ " + text);
                break;
            }
        }
    } catch (const SqlError& e) {
        return end_.databaseStop(e, where_);
    }
    WorkLock& lock = *records_.lock;
    Run& run = *run_;
    CampaignClaim* const claimed = records_.claim ? &*records_.claim : nullptr;
    if (claimed)
        records_.heartbeat = std::make_unique<ClaimHeartbeat>(
            *claimed, [this](Connection& c) { configureDatabase(c, settings_); },
            CampaignClaim::heartbeatInterval(silence),
            [&run] {
                run.fail(kExitUnusable, cause::kRunsElsewhere,
                         QString::fromUtf8("Kampaň mezitím převzal jiný běh programu "
                                           "emailing (tento běh se delší dobu neozval); "
                                           "tento běh končí před další zprávou."));
            });
    // The lock went with a connection that broke off: taken again over the new one, unless
    // another run took it meanwhile, which ends this run.
    records_.writer->setAfterReconnect([&lock, &run, claimed] {
        try {
            // Both the lock and the claim: on a cluster the lock is the node's alone.
            if (lock.takeBack() && (!claimed || claimed->beat(lock.connection()))) return;
            run.fail(kExitUnusable, cause::kRunsElsewhere,
                     "Spojení s databází se přerušilo a kampaň mezitím začal rozesílat jiný "
                     "běh (" +
                         lock.holder().describe() + "); tento běh končí.");
        } catch (const SqlError& e) {
            run.fail(kExitUnusable, cause::kDatabaseLost,
                     "Zámek kampaně nelze po přerušení spojení s databází "
                     "znovu získat: " +
                         e.message());
        }
    });
    return std::nullopt;
}

// The control e-mail: one to each control address, none when one of them is on the
// suppression list. Each shows the greeting and fields of another guest of the list,
// when the list is given, so that a test sent to colleagues shows several greetings.
std::optional<int> MailerRun::useUnsubscribeKey() {
    if (!settings_.unsubscribe.startsWith("https:", Qt::CaseInsensitive)) return std::nullopt;
    try {
        const WatchedCall call(&*watch_, db_, "tajemství odkazů odhlášení emladr_tajemstvi");
        if (args_.test) {
            if (const auto key = unsubscribe::loadKey(db_)) message_->setUnsubscribeKey(*key);
        } else {
            message_->setUnsubscribeKey(unsubscribe::loadOrCreateKey(db_));
        }
    } catch (const SqlError& e) {
        if (endsTheRun(e)) return end_.databaseStop(e, where_);
        return end_.stop(kExitUnusable, databaseCause(e),
                         "Tajemství odkazů odhlášení (emladr_tajemstvi) nelze přečíst ani "
                         "založit (uživatel " +
                             settings_.dbUser +
                             " potřebuje právo CREATE a INSERT): " + e.message());
    } catch (const std::exception& e) {
        return end_.stop(kExitUnusable, cause::kDatabaseAccess, QString::fromUtf8(e.what()));
    }
    return std::nullopt;
}

int MailerRun::sendControl() {
    const QStringList& addresses = args_.controlAddresses;
    std::vector<Recipient> guests;
    try {
        const WatchedCall call(&*watch_, db_, "seznam odhlášených adres emladr_odhlaseno");
        const QSet<QString> suppressed = SuppressionList::load(db_);
        for (const QString& address : addresses) {
            if (!suppressed.contains(suppressionKey(address))) continue;
            end_.report.suppressed = 1;
            return end_.stop(kExitBadSettings, cause::kSettings,
                             "Adresa kontrolního e-mailu " + address +
                                 " je na seznamu odhlášených adres (emladr_odhlaseno); e-mail "
                                 "se na ni neposílá.");
        }
        if (message_->usesGreeting()) {
            const WatchedCall greetings(&*watch_, db_, "opravená oslovení emladr_osloveni");
            message_->setCorrectedGreetings(loadGreetingCorrections(db_));
        }
        // Each control e-mail in its guest's language, unless one was asked for.
        if (!args_.language && !settings_.languages.empty()) {
            const WatchedCall languages(&*watch_, db_, "jazyky adres emladr_jazyk");
            message_->setLanguages(loadLanguages(db_));
        }
    } catch (const SqlError& e) {
        return end_.stop(kExitUnusable, databaseCause(e),
                         "Databázi " + where_ + " nelze použít: " + e.message());
    }
    if (const auto ended = useUnsubscribeKey()) return *ended;
    try {
        const WatchedCall call(&*watch_, db_, "hosté seznamu pro kontrolní e-mail");
        guests = controlGuests(db_, settings_, int(addresses.size()));
    } catch (const SqlError& e) {
        if (stopRequested())
            return end_.stop(
                kExitInterrupted, cause::kStopped,
                "Zastaveno během čekání na databázi, nic nebylo odesláno: " + e.message());
        // The control e-mail goes all the same, without a guest's fields.
        log_.write(
            "POZOR hosty seznamu pro kontrolní e-mail nelze vybrat (Data/Tabulka, "
            "Data/Podminka): " +
            e.message());
    }
    Run& run = *run_;
    run.control = true;
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        Recipient r{addresses[i], {addresses[i]}, {}};
        if (size_t(i) < guests.size()) {
            r.name = guests[size_t(i)].name;
            r.guest = guests[size_t(i)].address;
        }
        run.recipients.append(r);
    }
    run.total.store(int(addresses.size()));
    end_.report.total = int(addresses.size());
    // The verdict comes within the time limit, also from a server that never answers.
    run.deadline = Run::Clock::now() + std::chrono::seconds(settings_.controlTimeLimit);
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        const QString guest =
            size_t(i) < guests.size()
                ? " (oslovení hosta " +
                      (guests[size_t(i)].name.isEmpty()
                           ? guests[size_t(i)].address
                           : guests[size_t(i)].name + " <" + guests[size_t(i)].address + ">") +
                      ")"
                : QString();
        log_.write("START kontrolní e-mail na " + addresses[i] + guest + testNote_);
    }
    if (const QString fault = end_.folderFault(); !fault.isEmpty())
        return end_.stop(kExitUnusable, cause::kWrite, fault);
    sendThroughOneConnection(run, nullptr);
    progress_->finish("kontrolní e-mail: hotovo");
    return end_.done(finish(run, out_, "kontrolní e-mail", {}));
}

// The campaign's tables made ready (the sent log, the suppression list), the mailbox's
// unsubscribes and bounces taken in, the recipients selected and the sent log tried for
// writing. Gives the exit code when the run ends here.
std::optional<int> MailerRun::prepareCampaign() {
    SentLogWriter* const sentLog = records_.writer.get();
    try {
        std::optional<WatchedCall> call;
        call.emplace(&*watch_, db_, "příprava kampaně (emladr_odeslano, výběr příjemců)");
        sentlogschema::SentLogShape shape;
        if (args_.test) {
            shape = sentlogschema::shape(db_);
        } else {
            try {
                for (const QString& warning : sentlogschema::ensureTable(db_, settings_.table))
                    log_.write("POZOR " + warning);
            } catch (const SqlError& e) {
                if (endsTheRun(e)) throw;
                return end_.stop(
                    kExitUnusable, databaseCause(e),
                    "Tabulku emladr_odeslano nelze připravit (založit ji nebo přidat "
                    "sloupec stav; uživatel " +
                        settings_.dbUser +
                        " potřebuje právo CREATE a ALTER), nic nebylo odesláno: " + explained(e));
            }
        }
        // A cluster replicates InnoDB tables only: a sent log of another engine stays on
        // this node, and a run on another node would mail its guests again.
        if (server_.galera && !args_.test) {
            const QString engine =
                db_.select(
                       "select engine from information_schema.tables where table_schema = "
                       "database() and table_name = " +
                       Connection::quote(contract::sentlog::table))
                    .value(0, 0);
            if (!engine.isEmpty() && engine.compare("InnoDB", Qt::CaseInsensitive) != 0)
                return end_.stop(
                    kExitUnusable, kCauseEngine,
                    "Tabulka emladr_odeslano je typu " + engine +
                        ", který cluster Galera nereplikuje: ostatní uzly by nevěděly, komu "
                        "už bylo posláno. Nic nebylo odesláno. Správce databáze ji převede "
                        "příkazem: ALTER TABLE hotel.emladr_odeslano ENGINE=InnoDB;");
        }
        // The suppression list: a missing table is an empty list, so a user without the
        // right to create it still sends (and nobody is on it).
        if (!args_.test) {
            try {
                SuppressionList::ensureTable(db_);
            } catch (const SqlError& e) {
                if (endsTheRun(e)) throw;
                log_.write("POZOR tabulku emladr_odhlaseno nelze založit: " + e.message());
            }
        }
        if (sentLog) {
            sentLog->setWithMessageId(sentlogschema::hasMessageIdColumn(db_));
            sentLog->setWithNote(sentlogschema::hasNoteColumn(db_));
            sentLog->setWithSuppressionList(SuppressionList::tableExists(db_));
        }
        // Unsubscribes and bounces that arrived since the last run are listed before the
        // recipients are chosen. A mailbox that cannot be read does not stop the campaign.
        // The mailbox's waits are not the database's.
        call.reset();
        if (!args_.test && settings_.mailbox.configured()) {
            try {
                const MailboxResult r =
                    collectFromMailbox(settings_.mailbox, db_, settings_.unsubscribeRequests,
                                       [this](const QString& line) { log_.write(line); });
                log_.write(QString("SCHRÁNKA odhlášení: přečteno zpráv %1, nově na seznamu %2")
                               .arg(r.read)
                               .arg(r.added));
            } catch (const SqlError& e) {
                log_.write("POZOR schránku odhlášení nelze zpracovat (databáze): " + e.message());
            } catch (const std::exception& e) {
                log_.write("POZOR " + QString::fromUtf8(e.what()) + "; kampaň pokračuje");
            }
        }
        call.emplace(&*watch_, db_, "výběr příjemců");
        const QSet<QString> suppressed = SuppressionList::load(db_);
        // The greetings corrected by hand, once for the whole run.
        if (message_->usesGreeting()) message_->setCorrectedGreetings(loadGreetingCorrections(db_));
        // The language of each address, once for the whole run (also without texts in
        // another language: the log tells how many guests get the Czech e-mail instead).
        message_->setLanguages(loadLanguages(db_));
        try {
            selection_ = selectRecipients(db_, settings_, shape, suppressed, log_);
            end_.report.total = int(selection_.recipients.size() + selection_.invalid.size() +
                                    selection_.suppressed.size()) +
                                selection_.unconvertible;
            end_.report.suppressed = int(selection_.suppressed.size());
        } catch (const SqlError& e) {
            if (stopRequested()) throw;
            if (e.connectionFailed()) throw;
            return end_.stop(kExitBadSettings,
                             e.kind() == SqlError::Kind::UnknownObject ? cause::kDatabaseUnknown
                                                                       : cause::kCondition,
                             "Příjemce nelze vybrat (zkontrolujte Data/Tabulka a "
                             "Data/Podminka): " +
                                 e.message());
        }
        if (sentLog) {
            try {
                const WatchedCall writable(&*watch_, sentLog->connection(),
                                           "zkouška zápisu do emladr_odeslano");
                sentLog->checkWritable();
            } catch (const SqlError& e) {
                if (endsTheRun(e)) throw;
                return end_.stop(
                    kExitUnusable, cause::kDatabaseAccess,
                    "Do emladr_odeslano nelze zapisovat (uživatel " + settings_.dbUser +
                        " potřebuje právo INSERT), nic nebylo odesláno: " + explained(e));
            }
        }
    } catch (const SqlError& e) {
        return end_.databaseStop(e, where_);
    }
    return useUnsubscribeKey();
}

// Forms of people recorded before under another form, and addresses that can never be
// sent, are recorded before the first message.
std::optional<int> MailerRun::recordBeforeSending() {
    if (SentLogWriter* const sentLog = records_.writer.get()) {
        try {
            std::vector<SentRow> rows = selection_.completions;
            for (const Recipient& r : selection_.invalid) {
                const auto more = rowsOf(r, kStatusInvalid);
                rows.insert(rows.end(), more.begin(), more.end());
            }
            for (const Recipient& r : selection_.suppressed) {
                const auto more = rowsOf(r, kStatusSuppressed);
                rows.insert(rows.end(), more.begin(), more.end());
            }
            for (size_t i = 0; i < rows.size(); i += 500)
                sentLog->writeBeforeSending(std::vector<SentRow>(
                    rows.begin() + std::ptrdiff_t(i),
                    rows.begin() + std::ptrdiff_t(std::min(rows.size(), i + 500))));
        } catch (const SqlError& e) {
            if (stopRequested())
                return end_.stop(
                    kExitInterrupted, cause::kStopped,
                    "Zastaveno během čekání na databázi, nic nebylo odesláno: " + e.message());
            return end_.stop(
                kExitUnusable, databaseCause(e),
                "Záznam do emladr_odeslano se nepodařil, nic nebylo odesláno: " + e.message());
        }
    }
    for (const SentRow& row : selection_.completions)
        log_.write("JIŽ ODESLÁNO pod jinou podobou adresy: zapsána i \"" + row.email + "\" (" +
                   row.status + ")");
    return std::nullopt;
}

std::optional<int> MailerRun::announceCampaign() {
    Run& run = *run_;
    run.recipients = std::move(selection_.recipients);
    run.record = !args_.test;
    label_ = "kampaň \"" + settings_.campaign + "\"";
    const QString start =
        QString(
            "START %1 (typ %2, vloženo %3): vyhovuje %4, již odesláno %5, neplatných %6, "
            "%7k odeslání %8%9")
            .arg(label_, settings_.type, settings_.inserted)
            .arg(selection_.matching)
            .arg(selection_.alreadySent)
            .arg(invalid())
            .arg(selection_.suppressed.empty()
                     ? QString()
                     : QString("potlačeno %1, ").arg(selection_.suppressed.size()))
            .arg(run.recipients.size())
            .arg(testNote_);
    log_.write(start);
    say(out_, start);
    if (const QString languages = languageLine(*message_, run.recipients); !languages.isEmpty())
        log_.write(languages);
    // Nothing is sent when the run could not say what it did.
    if (const QString fault = end_.folderFault(); !fault.isEmpty())
        return end_.stop(kExitUnusable, cause::kWrite, fault);
    run.total.store(int(run.recipients.size()) + invalid() + int(selection_.suppressed.size()));
    run.done.store(invalid() + int(selection_.suppressed.size()));
    return std::nullopt;
}

int MailerRun::sendCampaign() {
    Run& run = *run_;
    const int connections =
        args_.test ? 1
                   : std::max(1, std::min<int>(settings_.connections, int(run.recipients.size())));
    // The connections' records go to the database together where they come within a
    // millisecond of each other (a message takes about two on its connection): a third of
    // the commits, for the same pace of sending.
    if (SentLogWriter* const sentLog = records_.writer.get())
        sentLog->setGathering(connections, std::chrono::milliseconds(1));
    sendOverConnections(connections);
    progress_->finish("zápis výsledku");
    Report rep = finish(run, out_, label_,
                        {selection_.alreadySent, invalid(), int(selection_.suppressed.size())});
    if (!args_.test && db_.isOpen()) rep.bounced = countBounced();
    rep.takenOver = end_.report.takenOver;
    return end_.done(rep);
}

// The campaign's messages over its connections (one in a test run).
void MailerRun::sendOverConnections(int connections) {
    Run& run = *run_;
    SentLogWriter* const sentLog = records_.writer.get();
    if (connections <= 1) {
        sendThroughOneConnection(run, sentLog);
    } else {
        // The connections' records share one database connection (see SentLogWriter).
        std::vector<std::thread> threads;
        for (int i = 0; i < connections; ++i)
            threads.emplace_back([&run, sentLog] { sendThroughOneConnection(run, sentLog); });
        for (auto& t : threads) t.join();
    }
    if (!sentLog) return;
    // Where a slow campaign's time went: a database that commits slowly shows here.
    const SentLogWriter::Stats st = sentLog->stats();
    log_.write(QString("ZÁPISY do emladr_odeslano: %1 příkazů insert, %2 řádků, trvaly %3 s; "
                       "spojení SMTP (%4) čekala na jejich potvrzení celkem %5 s")
                   .arg(st.inserts)
                   .arg(st.rows)
                   .arg(st.writingSeconds, 0, 'f', 3)
                   .arg(connections)
                   .arg(st.waitingSeconds, 0, 'f', 3));
}

// Messages of the campaign that came back later (read from the mailbox, this run or an
// earlier one): what a sender watches besides the refusals.
int MailerRun::countBounced() {
    try {
        const WatchedCall call(&*watch_, db_, "počet vrácených zpráv");
        return db_
            .select("select count(*) from " + contract::sentlog::table +
                    " where typ = " + Connection::quote(settings_.type) +
                    " and kampan = " + Connection::quote(settings_.campaign) +
                    " and stav = " + Connection::quote(kStatusBounced))
            .value(0, 0)
            .toInt();
    } catch (const SqlError& e) {
        log_.write("POZOR počet vrácených zpráv nelze zjistit: " + e.message());
        return 0;
    }
}

}  // namespace

int run(const QString& mailingDir, const QStringList& arguments, std::FILE* out) {
    static std::once_flag initOnce;
    std::call_once(initOnce, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        Connection::initLibrary();
    });
    setStopFile(QDir(mailingDir).filePath(contract::file::stop));

    MailerRun r(mailingDir, arguments, out);
    if (const auto ended = r.readSettings()) return *ended;
    if (const auto ended = r.prepareMessage()) return *ended;
    r.startRun();
    if (const auto ended = r.connectDatabase()) return *ended;
    if (const auto ended = r.takeCampaign()) return *ended;
    if (r.sendsControl()) return r.sendControl();
    if (const auto ended = r.prepareCampaign()) return *ended;
    if (const auto ended = r.recordBeforeSending()) return *ended;
    if (const auto ended = r.announceCampaign()) return *ended;
    return r.sendCampaign();
}

}  // namespace mailer
