#pragma once
// Answers the program's message boxes and file dialogs in tests, and records them.
#include <QList>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>

#include "uiseam.h"

class Responder {
public:
    struct Message {
        ui::MessageRequest::Source source;
        ui::DialogKind kind;
        QString title;
        QString text;
        QStringList captions;
    };

    Responder();  // installs itself as the seam's handler
    ~Responder();  // and removes itself
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    // Results for the coming questions (AskWithButtons), in order. A question without a
    // queued answer is answered with its escape result (as Esc would).
    std::deque<int> answers;
    // Files for the coming file dialogs, in order; nothing = the user cancels. A dialog
    // without a queued answer is cancelled.
    std::deque<std::optional<QString>> files;
    // Called for every message before it is answered (e.g. to look at the windows).
    std::function<void(const ui::MessageRequest&)> onMessage;

    QList<Message> messages;
    QList<ui::FileRequest> fileRequests;

    QStringList texts() const;
    // Messages of one kind (Info, Error, Ask or Failure).
    QStringList texts(ui::MessageRequest::Source source) const;
    void clear();
};
