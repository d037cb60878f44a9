#pragma once
// The progress file prubeh.ini in the mailing directory, which the window program reads
// a few times a second while the mailer runs: what the mailer does right now, in one
// Czech line, and how far the run got. A thread of its own rewrites the file (aside,
// then renamed over it) when something changed, at most twice a second, so that the
// sending never waits for the disk.
#include <QString>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace mailer {

// What one step of the run is, for the line shown.
struct Step {
    enum class Kind {
        Text,        // the text as it is
        Connecting,  // to the SMTP server `text`; after a few seconds with the time waited
        Sending,     // after a few seconds: waiting for the server's answer
        NextTry,     // a quick retry after a broken connection: "další pokus za N s"
        Deferred,    // recipients refused for now wait for their next attempt
        Greylisted,  // a control e-mail refused for now waits for its next attempt
    };
    Kind kind = Kind::Text;
    QString text;
    std::chrono::steady_clock::time_point since{};
    std::chrono::steady_clock::time_point until{};  // NextTry, Deferred, Greylisted
    int waiting = 0;                                // Deferred, Greylisted: how many wait
};

// The figures of the run at one moment.
struct Figures {
    int total = 0;     // recipients of the run
    int done = 0;      // dealt with: sent, refused, invalid, uncertain, suppressed, given up
    int sent = 0;      // accepted by the server
    int deferred = 0;  // refused for now, waiting for a later attempt
    std::chrono::steady_clock::time_point nextTry{};  // of the deferred ones
};

class ProgressFile {
public:
    // `figures` is asked for the run's numbers whenever the file is written.
    ProgressFile(const QString& mailingDir, bool control, std::function<Figures()> figures);
    ~ProgressFile();
    ProgressFile(const ProgressFile&) = delete;
    ProgressFile& operator=(const ProgressFile&) = delete;

    void setStep(Step step);
    void setText(const QString& text) { setStep({Step::Kind::Text, text}); }
    // Writes the file now and stops the thread (also at destruction).
    void finish(const QString& text);

    // The line for a step at a moment (for the file, and for tests).
    static QString render(const Step& step, const Figures& figures,
                          std::chrono::steady_clock::time_point now);

private:
    void loop();
    void write(const QString& line, const Figures& f);

    QString path_;
    QString aside_;
    bool control_;
    std::function<Figures()> figures_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Step step_;
    bool ending_ = false;
    bool dirty_ = true;
    std::thread thread_;
};

}  // namespace mailer
