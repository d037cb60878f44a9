// Sockets on a POSIX system (Linux: SIOCOUTQ and the abstract socket namespace).
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/sockios.h>
#endif

#include <atomic>
#include <cstddef>
#include <cstring>
#include <stdexcept>

#include "platform.h"

namespace platform {

void shutdownSocket(Socket socket) {
    ::shutdown(int(socket), SHUT_RDWR);
}

int closeSocket(Socket socket) {
    return ::close(int(socket));
}

std::optional<qint64> unacknowledgedBytes(Socket socket) {
#ifdef SIOCOUTQ
    int unacked = 0;
    // On Linux, SIOCOUTQ reports the bytes still in the socket's send queue; where it is not
    // defined, nothing is reported.
    if (::ioctl(int(socket), SIOCOUTQ, &unacked) == 0) return unacked;
#else
    Q_UNUSED(socket);
#endif
    return std::nullopt;
}

struct LocalServer::Data {
    int listenFd = -1;
    std::atomic<int> fd{-1};  // set by accept(), cut by shutdown() from another thread
};

LocalServer::LocalServer(const std::string& name) : address_(name), d_(std::make_unique<Data>()) {
    d_->listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (d_->listenFd < 0) throw std::runtime_error("socket failed");
    // The zero initialization leaves sun_path[0] as the NUL byte that marks an abstract name.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Abstract name: a leading NUL byte, no file in the file system.
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    // The length counts only the name's bytes, with no terminating NUL, so the abstract name is
    // exactly those bytes.
    const socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(d_->listenFd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(d_->listenFd, 1) != 0) {
        ::close(d_->listenFd);
        // The listening socket is closed before throwing, because a constructor that throws leaves
        // no destructor to run.
        throw std::runtime_error("capture socket failed");
    }
}

LocalServer::~LocalServer() {
    if (d_->fd >= 0) ::close(d_->fd);
    ::close(d_->listenFd);
}

bool LocalServer::addressIsAbstract() const {
    // Always true: the constructor binds only abstract names.
    return true;
}

bool LocalServer::accept() {
    // Once shutdown() has shut the listening socket down, accept4 fails and accept() returns
    // false.
    d_->fd = ::accept4(d_->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    return d_->fd >= 0;
}

qint64 LocalServer::read(char* buffer, qint64 size) {
    // The raw read result: 0 at the client's end of stream, -1 on failure, for example after
    // shutdown().
    return ::read(d_->fd, buffer, size_t(size));
}

void LocalServer::send(const char* data, qint64 size) {
    qint64 done = 0;
    while (done < size) {
        // MSG_NOSIGNAL makes a vanished client fail the send with an error instead of raising
        // SIGPIPE.
        const ssize_t n = ::send(d_->fd, data + done, size_t(size - done), MSG_NOSIGNAL);
        if (n <= 0) return;
        done += n;
    }
}

void LocalServer::shutdown() {
    ::shutdown(d_->listenFd, SHUT_RDWR);
    // The client socket is shut down only when accept() has set one.
    if (d_->fd >= 0) ::shutdown(d_->fd, SHUT_RDWR);
}

}  // namespace platform
