/*
 * Installs two handlers on the ui seam that record each request and answer it from queues the test
 * has filled; the destructor removes both handlers.
 */
#include "responder.h"

Responder::Responder() {
    ui::setMessageHandler([this](const ui::MessageRequest& r) {
        QStringList captions;
        for (const auto& b : r.buttons) captions << b.caption;
        messages.append({r.source, r.kind, r.title, r.text, captions});
        // onMessage runs after the request is recorded and before any answer is taken from the
        // queue.
        if (onMessage) onMessage(r);
        // Only Ask requests take a queued answer; every other source returns its defaultResult and
        // leaves the queue untouched.
        if (r.source == ui::MessageRequest::Source::Ask) {
            if (answers.empty()) return r.escapeResult;
            const int a = answers.front();
            answers.pop_front();
            return a;
        }
        return r.defaultResult;
    });
    ui::setFileHandler([this](const ui::FileRequest& r) -> std::optional<QString> {
        fileRequests.append(r);
        if (files.empty()) return std::nullopt;
        // A queued nullopt still takes one entry and cancels that dialog, so the queue stays in
        // step with the order of the dialogs.
        const bool picked = files.front().has_value();
        const QString path = picked ? *files.front() : QString();
        files.pop_front();
        if (!picked) return std::nullopt;
        return path;
    });
}

Responder::~Responder() {
    ui::setMessageHandler({});
    ui::setFileHandler({});
}

QStringList Responder::texts() const {
    QStringList t;
    for (const auto& m : messages) t << m.text;
    return t;
}

QStringList Responder::texts(ui::MessageRequest::Source source) const {
    QStringList t;
    for (const auto& m : messages) {
        if (m.source == source) t << m.text;
    }
    return t;
}

// Also drops unused queued answers and files, but leaves onMessage in place.
void Responder::clear() {
    messages.clear();
    fileRequests.clear();
    answers.clear();
    files.clear();
}
