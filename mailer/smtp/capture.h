#pragma once
// The receiving end of a test run (/TEST): a small SMTP server inside the mailer on a
// local socket of this process (an abstract one on Linux). It answers the SMTP dialogue
// of one connection and keeps the message's data, with the dot-stuffing undone, so that
// a test run hands every message over through the same libcurl code as a real run, and
// nothing leaves the machine.
#include <QByteArray>
#include <string>
#include <thread>

#include "platform.h"

namespace mailer {

class CaptureReceiver {
public:
    // Listens at once; throws std::runtime_error when the socket cannot be made.
    CaptureReceiver();
    ~CaptureReceiver();
    CaptureReceiver(const CaptureReceiver&) = delete;
    CaptureReceiver& operator=(const CaptureReceiver&) = delete;

    // Where libcurl connects: an abstract socket's name (CURLOPT_ABSTRACT_UNIX_SOCKET),
    // else a socket file's path (CURLOPT_UNIX_SOCKET_PATH).
    const std::string& name() const { return server_.address(); }
    bool nameIsAbstract() const { return server_.addressIsAbstract(); }
    // Waits until the connection has ended.
    void finish();
    // The data of the message received.
    const QByteArray& message() const { return message_; }

private:
    bool readLine(QByteArray& line);
    void reply(const char* text);
    void run();

    platform::LocalServer server_;  // its connection cut by the destructor
    QByteArray buffer_;
    QByteArray message_;
    std::thread thread_;
};

}  // namespace mailer
