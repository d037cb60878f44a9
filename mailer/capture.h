#pragma once
// The receiving end of a test run (/TEST): a small SMTP server inside the mailer on an
// abstract local socket of this process. It answers the SMTP dialogue of one connection
// and keeps the message's data, with the dot-stuffing undone, so that a test run hands
// every message over through the same libcurl code as a real run, and nothing leaves the
// machine.
#include <QByteArray>
#include <atomic>
#include <string>
#include <thread>

namespace mailer {

class CaptureReceiver {
public:
    // Listens at once; throws std::runtime_error when the socket cannot be made.
    CaptureReceiver();
    ~CaptureReceiver();
    CaptureReceiver(const CaptureReceiver&) = delete;
    CaptureReceiver& operator=(const CaptureReceiver&) = delete;

    // The abstract socket's name (CURLOPT_ABSTRACT_UNIX_SOCKET).
    const std::string& name() const { return name_; }
    // Waits until the connection has ended.
    void finish();
    // The data of the message received.
    const QByteArray& message() const { return message_; }

private:
    bool readLine(QByteArray& line);
    void reply(const char* text);
    void run();

    std::string name_;
    int listenFd_ = -1;
    std::atomic<int> fd_{-1};  // set by the receiver's thread, cut by the destructor
    QByteArray buffer_;
    QByteArray message_;
    std::thread thread_;
};

}  // namespace mailer
