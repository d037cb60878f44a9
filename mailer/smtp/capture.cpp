/*
 * Runs a one-connection SMTP responder on a thread that the constructor starts. run accepts one
 * connection, answers each command, gathers the DATA lines up to the lone dot into message_, and
 * stops at QUIT or when reading ends. The destructor shuts the server down before joining, while
 * finish only joins.
 */
#include "capture.h"

#include <QCoreApplication>
#include <atomic>
#include <cstring>

namespace mailer {

namespace {

// The process id plus a per-process counter keeps the names of several receivers apart.
std::string uniqueName() {
    static std::atomic<int> serial{0};
    return "emailing-capture-" + std::to_string(QCoreApplication::applicationPid()) + "-" +
           std::to_string(++serial);
}

}  // namespace

CaptureReceiver::CaptureReceiver() : server_(uniqueName()) {
    thread_ = std::thread([this] { run(); });
}

// Shutting down first makes a run blocked in accept or read return, so the join can finish.
CaptureReceiver::~CaptureReceiver() {
    server_.shutdown();
    if (thread_.joinable()) thread_.join();
}

void CaptureReceiver::finish() {
    if (thread_.joinable()) thread_.join();
}

bool CaptureReceiver::readLine(QByteArray& line) {
    for (;;) {
        // Bytes after the newline stay in buffer_ for the next call. A partial line left when
        // reading ends is dropped.
        const qsizetype nl = buffer_.indexOf('\n');
        if (nl >= 0) {
            line = buffer_.left(nl + 1);
            buffer_.remove(0, nl + 1);
            return true;
        }
        char chunk[65536];
        const qint64 n = server_.read(chunk, sizeof chunk);
        if (n <= 0) return false;
        buffer_.append(chunk, n);
    }
}

void CaptureReceiver::reply(const char* text) {
    server_.send(text, qint64(std::strlen(text)));
}

void CaptureReceiver::run() {
    if (!server_.accept()) return;
    reply("220 capture ESMTP\r\n");
    QByteArray line;
    while (readLine(line)) {
        // The first four bytes are upper-cased, so "ehlo x" matches EHLO. MAIL, RCPT and others
        // get the generic 250.
        const QByteArray cmd = line.left(4).toUpper();
        if (cmd == "EHLO" || cmd == "HELO") {
            reply("250 capture\r\n");
        } else if (cmd == "DATA") {
            reply("354 go ahead\r\n");
            QByteArray data;
            while (readLine(line)) {
                if (line == ".\r\n" || line == ".\n") break;
                // Undoes dot-stuffing, so "..x\r\n" becomes ".x\r\n".
                if (line.startsWith('.')) line.remove(0, 1);
                data += line;
            }
            message_ = data;
            reply("250 2.0.0 captured\r\n");
        } else if (cmd == "QUIT") {
            reply("221 bye\r\n");
            return;
        } else {
            reply("250 ok\r\n");
        }
    }
}

}  // namespace mailer
