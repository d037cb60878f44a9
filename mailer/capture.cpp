/*
 * Runs a one-connection SMTP receiver on an abstract Unix socket. The constructor binds and
 * listens, then starts a thread in run() that accepts one client, answers each command line with a
 * fixed reply and stores the dot-unstuffed DATA body in message_. readLine buffers socket reads
 * and hands out one line at a time, newline included, and reply writes a whole string or stops at
 * the first send error. The destructor shuts both sockets down so that a blocked accept or read
 * returns, and joins the thread before closing them.
 */
#include "capture.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <stdexcept>

namespace mailer {

CaptureReceiver::CaptureReceiver() {
    static std::atomic<int> serial{0};
    // The process id plus a counter shared by the whole process gives each receiver in the process
    // its own socket name.
    name_ = "emailing-capture-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Abstract name: a leading NUL byte, no file in the file system.
    std::memcpy(addr.sun_path + 1, name_.data(), name_.size());
    // The length counts the leading NUL and the name but no terminator, because an abstract name
    // is not NUL-terminated and its length alone marks where it ends.
    const socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name_.size());
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listenFd_, 1) != 0) {
        ::close(listenFd_);
        throw std::runtime_error("capture socket failed");
    }
    thread_ = std::thread([this] { run(); });
}

CaptureReceiver::~CaptureReceiver() {
    ::shutdown(listenFd_, SHUT_RDWR);
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    ::close(listenFd_);
}

void CaptureReceiver::finish() {
    if (thread_.joinable()) thread_.join();
}

bool CaptureReceiver::readLine(QByteArray& line) {
    for (;;) {
        const qsizetype nl = buffer_.indexOf('\n');
        if (nl >= 0) {
            line = buffer_.left(nl + 1);
            buffer_.remove(0, nl + 1);
            return true;
        }
        char chunk[65536];
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n <= 0) return false;
        buffer_.append(chunk, n);
    }
}

void CaptureReceiver::reply(const char* text) {
    const size_t len = std::strlen(text);
    size_t done = 0;
    while (done < len) {
        const ssize_t n = ::send(fd_, text + done, len - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += size_t(n);
    }
}

void CaptureReceiver::run() {
    fd_ = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd_ < 0) return;
    reply("220 capture ESMTP\r\n");
    QByteArray line;
    while (readLine(line)) {
        // Commands are matched by their first four bytes, case-insensitively; any other command,
        // such as MAIL or RCPT, gets "250 ok".
        const QByteArray cmd = line.left(4).toUpper();
        if (cmd == "EHLO" || cmd == "HELO") {
            reply("250 capture\r\n");
        } else if (cmd == "DATA") {
            reply("354 go ahead\r\n");
            QByteArray data;
            while (readLine(line)) {
                // A lone dot ends DATA; on any other line a leading dot was doubled by the sender,
                // so one is removed.
                if (line == ".\r\n" || line == ".\n") break;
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
