#pragma once
// A TCP forwarder on loopback for tests: a program pointed at its port reaches the real
// server only while the forwarder runs, so that a test can take "the database" away and
// bring it back without touching the server the other tests share. Its own thread copies
// the bytes both ways (poll), so the test may wait on anything meanwhile.
#include <atomic>
#include <thread>

class TcpProxy {
public:
    explicit TcpProxy(int targetPort) : target_(targetPort) {}
    ~TcpProxy() { stop(); }
    TcpProxy(const TcpProxy&) = delete;
    TcpProxy& operator=(const TcpProxy&) = delete;

    // Listens on the port (127.0.0.1) and forwards each connection; false when it cannot.
    bool start(int port);
    // Stops listening and cuts every forwarded connection.
    void stop();

private:
    void run(int listener);
    int target_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};
