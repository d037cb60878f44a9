/*
 * Forwards TCP connections from a loopback port to another loopback port, so that a test can cut
 * and restore access to a server. start binds the listener and hands it to a thread running run;
 * stop raises stopping_ and joins that thread. run pairs each accepted client socket with a fresh
 * connection to target_ and copies bytes between the two until either side closes. When it leaves
 * its loop, run closes every pair and the listener.
 */
#include "tcpproxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace {

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

}  // namespace

bool TcpProxy::start(int port) {
    // Joins any thread left from an earlier start, so two threads never share stopping_.
    stop();
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return false;
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener, 16) != 0) {
        ::close(listener);
        return false;
    }
    // Cleared before the thread starts; otherwise a start after stop would leave run at once.
    stopping_ = false;
    thread_ = std::thread([this, listener] { run(listener); });
    return true;
}

void TcpProxy::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

void TcpProxy::run(int listener) {
    struct Pair {
        int a;
        int b;
    };
    std::vector<Pair> pairs;
    char buffer[65536];
    while (!stopping_) {
        std::vector<pollfd> fds{{listener, POLLIN, 0}};
        for (const Pair& p : pairs) {
            fds.push_back({p.a, POLLIN, 0});
            fds.push_back({p.b, POLLIN, 0});
        }
        // The 50 ms timeout bounds how long stop waits: stopping_ is checked at least that often.
        if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
        if (fds[0].revents & POLLIN) {
            const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            // A client whose target cannot be reached is closed at once, so it sees the connection
            // accepted and then ended.
            const int server = client >= 0 ? connectTo(target_) : -1;
            if (server >= 0)
                pairs.push_back({client, server});
            else if (client >= 0)
                ::close(client);
        }
        std::vector<Pair> kept;
        for (size_t i = 0; i < pairs.size(); ++i) {
            bool open = true;
            for (int side = 0; side < 2 && open; ++side) {
                const pollfd& f = fds[1 + i * 2 + side];
                if (!(f.revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const int from = side == 0 ? pairs[i].a : pairs[i].b;
                const int to = side == 0 ? pairs[i].b : pairs[i].a;
                const ssize_t n = ::read(from, buffer, sizeof buffer);
                // Data is read up to 64 KiB at a time. End of stream, a read error or a short send
                // marks the pair closed. MSG_NOSIGNAL turns a send to a vanished peer into an
                // error instead of SIGPIPE.
                if (n <= 0 || ::send(to, buffer, size_t(n), MSG_NOSIGNAL) != n) open = false;
            }
            if (open) {
                kept.push_back(pairs[i]);
            } else {
                ::close(pairs[i].a);
                ::close(pairs[i].b);
            }
        }
        pairs.swap(kept);
    }
    for (const Pair& p : pairs) {
        ::close(p.a);
        ::close(p.b);
    }
    ::close(listener);
}
