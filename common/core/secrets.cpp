/*
 * Keeps passwords under a name, in the Secret Service through QtKeychain when a probe shows the
 * keyring answers, and otherwise in a percent-encoded file. Whether the keyring answers is asked
 * once and cached in keyringState until useKeyringForTesting resets it. Every keyring call waits
 * for its job in run(), under an ApplicationWhileAsking, so a program without a Qt application
 * object still has one. Reads try the keyring, then the file; writes fall back to the file when
 * the keyring fails or is too slow. The file is always rewritten whole, by setInFile through
 * readFile and writeFile.
 */
#include "secrets.h"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <memory>
#include <utility>
#include <vector>

#include "failure.h"

namespace secrets {
namespace {

const QString kService = QStringLiteral("Emailing");
// How long the keyring may take to answer before the file is used instead.
constexpr int kKeyringWaitMs = 5000;

// Not means the keyring has not been probed yet; Yes and No are the cached answer that
// keyringAvailable gives until useKeyringForTesting sets Not again.
enum class Asked { Not, Yes, No };
Asked keyringState = Asked::Not;
bool keyringLeftOut = false;

// answered stays false when the time limit ran out first; error then keeps OtherError.
struct Outcome {
    QKeychain::Error error = QKeychain::OtherError;
    QString text;
    bool answered = false;
};

// Runs the job and waits for its end, or for the time limit; a job that did not end in
// time deletes itself when it ends.
Outcome run(std::unique_ptr<QKeychain::Job> job, QString* password = nullptr) {
    Outcome out;
    QEventLoop loop;
    QObject::connect(job.get(), &QKeychain::Job::finished, &loop, [&](QKeychain::Job* j) {
        out.answered = true;
        out.error = j->error();
        if (password)
            if (auto* reader = qobject_cast<QKeychain::ReadPasswordJob*>(j))
                *password = reader->textData();
        loop.quit();
    });
    QTimer::singleShot(kKeyringWaitMs, &loop, &QEventLoop::quit);
    // While the caller waits, the unique_ptr owns the job; a self-deleting job would be freed
    // after finished and then deleted a second time by the unique_ptr.
    job->setAutoDelete(false);
    job->start();
    // A job that already finished inside start() needs no loop.
    if (!out.answered) loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!out.answered) {
        // The lambda captures out, password and loop, which end with this call, so a late finished
        // signal must no longer reach it.
        QObject::disconnect(job.get(), nullptr, &loop, nullptr);
        // From here on the job frees itself when it ends; release() keeps the unique_ptr from
        // deleting a job that is still running.
        job->setAutoDelete(true);
        (void)job.release();
    }
    return out;
}

// EntryNotFound also counts: for the probe, "no such entry" still shows that the keyring answers.
bool usable(const Outcome& o) {
    return o.answered && (o.error == QKeychain::NoError || o.error == QKeychain::EntryNotFound);
}

// The file: one line per password, its name and its UTF-8 bytes, each percent-encoded,
// a tab between them.
using Entries = std::vector<std::pair<QString, QString>>;

Entries readFile() {
    Entries entries;
    QFile f(fileStore());
    // A missing or unreadable file reads as no entries.
    if (!f.open(QIODevice::ReadOnly)) return entries;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const qsizetype tab = line.indexOf('\t');
        // Skips lines without a tab or with an empty name, among them the empty piece after the
        // last '\n'.
        if (tab <= 0) continue;
        entries.emplace_back(
            QString::fromUtf8(QByteArray::fromPercentEncoding(line.left(tab))),
            QString::fromUtf8(QByteArray::fromPercentEncoding(line.mid(tab + 1).trimmed())));
    }
    return entries;
}

void writeFile(const Entries& entries) {
    const QString path = fileStore();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) throw WriteError(path);
    // The folder too is the user's alone: no other user sees the file even for the
    // moment a new one is written.
    QFile::setPermissions(folder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QByteArray data;
    for (const auto& [name, password] : entries)
        data +=
            name.toUtf8().toPercentEncoding() + '\t' + password.toUtf8().toPercentEncoding() + '\n';
    // QSaveFile writes to a temporary file that commit() renames over the old one, so a failed
    // write leaves the old file whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw WriteError(path);
    const bool ok = file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                    file.write(data) == data.size();
    // Cancelling makes commit() fail and discard the temporary file.
    if (!ok) file.cancelWriting();
    if (!file.commit() || !ok) throw WriteError(path);
    // Sets the final file's mode again, as the committed file is the one other users would see.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// Keeps the first entry of the name (with the new password) and erases every other entry of it; a
// nullopt password erases them all. Example: [a,x],[b,y],[a,z] with a=p becomes [a,p],[b,y].
void setInFile(const QString& name, const std::optional<QString>& password) {
    Entries entries = readFile();
    bool found = false;
    for (auto it = entries.begin(); it != entries.end();) {
        if (it->first == name) {
            if (password && !found) {
                it->second = *password;
                found = true;
                ++it;
                continue;
            }
            it = entries.erase(it);
        } else {
            ++it;
        }
    }
    if (password && !found) entries.emplace_back(name, *password);
    // Nothing to remove and no file yet: the file is not created just to stay empty.
    if (!password && !found && !QFile::exists(fileStore())) return;
    writeFile(entries);
}

}  // namespace

// Trimming the user and server and lowering the server make " Mail.Resort.CZ" and "mail.resort.cz"
// one name; the last arg() fills %4.
QString name(const QString& kind, const QString& user, const QString& server, int port) {
    return QStringLiteral("%1/%2@%3:%4")
        .arg(kind, user.trimmed(), server.trimmed().toLower())
        .arg(port);
}

QString fileStore() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the XDG rules require.
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(config).filePath(QStringLiteral("emailing/hesla"));
}

void useKeyringForTesting(bool on) {
    keyringLeftOut = !on;
    // Forgets the cached answer, so the next keyringAvailable probes again.
    keyringState = Asked::Not;
}

// A program without an application object (the mailer) has one while the keyring is
// asked: the keyring's jobs need its event loop.
class ApplicationWhileAsking {
public:
    ApplicationWhileAsking() {
        if (!QCoreApplication::instance()) app_ = std::make_unique<QCoreApplication>(argc_, argv_);
    }
    ApplicationWhileAsking(const ApplicationWhileAsking&) = delete;
    ApplicationWhileAsking& operator=(const ApplicationWhileAsking&) = delete;

private:
    // QCoreApplication keeps references to argc and argv, so these fields are declared before
    // app_: they are built before it and outlive it.
    int argc_ = 1;
    char name_[9] = "emailing";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> app_;
};

bool keyringAvailable() {
    if (keyringLeftOut) return false;
    if (keyringState == Asked::Not) {
        // Without a session bus there is no Secret Service to ask.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
            keyringState = Asked::No;
        } else {
            // Kept alive for the probe only; it is destroyed when this block ends.
            const ApplicationWhileAsking app;
            auto probe = std::make_unique<QKeychain::ReadPasswordJob>(kService);
            // A read of a fixed key; an answer of any kind, found or not, is what the probe looks
            // for.
            probe->setKey(QStringLiteral("zkouska"));
            keyringState = usable(run(std::move(probe))) ? Asked::Yes : Asked::No;
        }
    }
    return keyringState == Asked::Yes;
}

std::optional<QString> read(const QString& name) {
    if (keyringAvailable()) {
        const ApplicationWhileAsking app;
        auto job = std::make_unique<QKeychain::ReadPasswordJob>(kService);
        job->setKey(name);
        QString password;
        const Outcome o = run(std::move(job), &password);
        // Any other outcome, a missing entry or a timeout among them, falls through to the file.
        if (o.answered && o.error == QKeychain::NoError) return password;
    }
    for (const auto& [entry, password] : readFile())
        if (entry == name) return password;
    return std::nullopt;
}

Store write(const QString& name, const QString& password) {
    if (password.isEmpty()) {
        remove(name);
        // Gives the store that a password would now go to.
        return keyringAvailable() ? Store::Keyring : Store::File;
    }
    if (keyringAvailable()) {
        const ApplicationWhileAsking app;
        auto job = std::make_unique<QKeychain::WritePasswordJob>(kService);
        job->setKey(name);
        job->setTextData(password);
        const Outcome o = run(std::move(job));
        if (o.answered && o.error == QKeychain::NoError) {
            // Not left behind in the file, where an earlier save without a keyring put it.
            setInFile(name, std::nullopt);
            return Store::Keyring;
        }
    }
    // Reached without a keyring or when the keyring refused or did not answer in time; setInFile
    // may throw WriteError.
    setInFile(name, password);
    return Store::File;
}

void remove(const QString& name) {
    if (keyringAvailable()) {
        const ApplicationWhileAsking app;
        auto job = std::make_unique<QKeychain::DeletePasswordJob>(kService);
        job->setKey(name);
        // The keyring's outcome is not looked at; the file is cleaned either way.
        run(std::move(job));
    }
    setInFile(name, std::nullopt);
}

}  // namespace secrets
