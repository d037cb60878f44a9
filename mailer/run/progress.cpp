/*
 * Keeps the progress file current from a worker thread, so the sending thread only hands over its
 * current step. The constructor starts the thread. setStep stores the step under mutex_. loop
 * takes a copy of the step, asks figures_ for the counts with the lock released, renders the line,
 * and writes only when the line or a count changed, then waits up to kInterval. finish and the
 * destructor set ending_ and join the thread, and finish then writes a last time with its own
 * text, so figures_ is called from both threads. write builds CRLF INI text, encodes it as cp1250
 * into the aside file and renames it over prubeh.ini.
 */
#include "progress.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdio>

#include "mailercontract.h"
#include "textcodec.h"

namespace mailer {

namespace {

using Clock = std::chrono::steady_clock;

// A wait is shown with its length once it has lasted this long.
constexpr std::chrono::seconds kShowWaitAfter{3};
constexpr std::chrono::milliseconds kInterval{500};

// Rounds up to whole seconds, so 2.2 s left reads 3 s (2200 ms + 999 ms = 3199 ms → 3). A moment
// already passed reads 0.
qint64 secondsBetween(Clock::time_point from, Clock::time_point to) {
    if (to <= from) return 0;
    return std::chrono::duration_cast<std::chrono::seconds>(to - from +
                                                            std::chrono::milliseconds(999))
        .count();
}

// A time to wait, not a clock time ("v 00:10" read as ten past midnight).
QString waitText(qint64 seconds) {
    // For example 3725 s gives "1 h 2 min" (3725/3600 = 1, remainder 125/60 = 2), and 125 s gives
    // "2 min 5 s". Seconds are dropped once hours show.
    if (seconds >= 3600)
        return QStringLiteral("%1 h %2 min").arg(seconds / 3600).arg(seconds % 3600 / 60);
    if (seconds >= 60) return QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60);
    return QStringLiteral("%1 s").arg(seconds);
}

// CR, LF, tab and other control characters become spaces, so the Krok value cannot break into a
// second INI line.
QString stepLine(QString text) {
    for (QChar& c : text)
        if (c.unicode() < 0x20) c = QLatin1Char(' ');
    return text;
}

}  // namespace

// The aside name carries the process id, so two runs in one folder never write the same temporary
// file.
ProgressFile::ProgressFile(const QString& mailingDir, bool control,
                           std::function<Figures()> figures)
    : path_(QDir(mailingDir).filePath(contract::file::progress)),
      aside_(path_ + QLatin1Char('.') + QString::number(QCoreApplication::applicationPid()) +
             QStringLiteral(".novy")),
      control_(control),
      figures_(std::move(figures)) {
    // The start time is set before the thread starts, because the thread's first render measures
    // from it.
    step_.since = Clock::now();
    thread_ = std::thread([this] { loop(); });
}

// After finish, ending_ is already set and the thread already joined, so joinable() is false and
// nothing is joined twice.
ProgressFile::~ProgressFile() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ProgressFile::setStep(Step step) {
    // A default time_point means "starting now".
    if (step.since == Clock::time_point{}) step.since = Clock::now();
    {
        std::lock_guard lock(mutex_);
        // The same step again keeps the moment it began.
        if (step.kind == step_.kind && step.text == step_.text &&
            step.kind != Step::Kind::NextTry && step.kind != Step::Kind::Deferred &&
            step.kind != Step::Kind::Greylisted)
            step.since = step_.since;
        // Keeping since matters for Connecting and Sending, whose shown seconds count from it.
        // Setting the same server again does not restart the count at 0.
        step_ = std::move(step);
        dirty_ = true;
    }
    changed_.notify_all();
}

void ProgressFile::finish(const QString& text) {
    {
        std::lock_guard lock(mutex_);
        // A second finish returns without writing, so the final line is written once.
        if (ending_) return;
        ending_ = true;
    }
    changed_.notify_all();
    // The join comes before the write so the thread and finish never write the shared aside file
    // at the same time.
    if (thread_.joinable()) thread_.join();
    write(text, figures_());
}

// The figures are not used in the line. Waited seconds are truncated, so 4.7 s into Sending reads
// "čekání na odpověď serveru SMTP (4 s)", while under 3 s it reads just "odesílání".
QString ProgressFile::render(const Step& step, const Figures&, Clock::time_point now) {
    const qint64 waited =
        std::chrono::duration_cast<std::chrono::seconds>(now - step.since).count();
    const bool long_ = now - step.since >= kShowWaitAfter;
    switch (step.kind) {
        case Step::Kind::Text:
            return step.text;
        case Step::Kind::Connecting:
            return QStringLiteral("připojování k serveru SMTP ") + step.text +
                   (long_ ? QStringLiteral(" (%1 s)").arg(waited) : QString());
        case Step::Kind::Sending:
            return long_ ? QStringLiteral("čekání na odpověď serveru SMTP (%1 s)").arg(waited)
                         : QStringLiteral("odesílání");
        case Step::Kind::NextTry:
            return QStringLiteral("další pokus za %1 s").arg(secondsBetween(now, step.until));
        case Step::Kind::Deferred:
            return QStringLiteral("čeká na opakování: %1, další pokus za %2")
                .arg(step.waiting)
                .arg(waitText(secondsBetween(now, step.until)));
        case Step::Kind::Greylisted:
            // The server is there and answers; it only wants the message later.
            return QStringLiteral(
                       "server požádal o pozdější doručení (greylisting), další pokus za %1…")
                .arg(waitText(secondsBetween(now, step.until)));
    }
    return step.text;
}

// The first pass always writes. After that, an unchanged line and unchanged counts skip the disk,
// and a countdown's changing line causes one write per second.
void ProgressFile::loop() {
    QString lastLine;
    Figures last;
    bool first = true;
    std::unique_lock lock(mutex_);
    while (!ending_) {
        const Step step = step_;
        dirty_ = false;
        // The lock is released while figures_ runs and the file is written, so setStep never waits
        // for them.
        lock.unlock();
        const Figures f = figures_();
        const QString line = render(step, f, Clock::now());
        if (first || line != lastLine || f.done != last.done || f.sent != last.sent ||
            f.deferred != last.deferred || f.total != last.total) {
            write(line, f);
            lastLine = line;
            last = f;
            first = false;
        }
        // The predicate ends the wait early only for ending_. A new step from setStep therefore
        // shows at the next tick, within 500 ms.
        lock.lock();
        // At most twice a second; a countdown changes once a second anyway.
        changed_.wait_for(lock, kInterval, [this] { return ending_; });
    }
}

void ProgressFile::write(const QString& line, const Figures& f) {
    QString nextTry;
    // Dalsi pokus stays empty unless recipients are deferred, and otherwise holds the rounded-up
    // seconds until f.nextTry.
    if (f.deferred > 0) nextTry = QString::number(secondsBetween(Clock::now(), f.nextTry));
    namespace key = contract::progress;
    const QList<std::pair<QString, QString>> values = {
        {key::beh, control_ ? contract::result::control : contract::result::campaign},
        {key::pid, QString::number(QCoreApplication::applicationPid())},
        {key::krok, stepLine(line)},
        {key::celkem, QString::number(f.total)},
        {key::zpracovano, QString::number(f.done)},
        {key::odeslano, QString::number(f.sent)},
        {key::odlozeno, QString::number(f.deferred)},
        {key::dalsiPokus, nextTry},
    };
    // The section header and CRLF line ends give the INI layout the window program reads.
    QString text = '[' + key::section + QStringLiteral("]\r\n");
    for (const auto& [name, value] : values) text += name + '=' + value + QStringLiteral("\r\n");
    QFile file(aside_);
    // The progress is for the eye only: a file that cannot be written is left out (the
    // log and the result file report a folder that cannot be written).
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    const QByteArray bytes = cp1250::encode(text);
    // A short write or failed flush counts as failure, and the file is not renamed.
    const bool ok = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    // On any failure the aside file is removed, and prubeh.ini keeps its previous content.
    if (!ok || std::rename(QFile::encodeName(aside_).constData(),
                           QFile::encodeName(path_).constData()) != 0)
        QFile::remove(aside_);
}

}  // namespace mailer
