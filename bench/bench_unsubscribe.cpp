// Speed of the unsubscribe service: one-click requests per second on loopback, each a
// new address listed in emladr_odhlaseno (counted until the last answered request's row
// is committed), against a plain server of
// the same library (libmicrohttpd, the same threading) answering the same requests with a
// fixed page, in the same run. Both are driven by the same clients: kClients connections
// kept open, each sending its next request once the answer to the last came.
//
//   bench_unsubscribe [rounds] [seconds]   (database from EMAILING_TEST_DB_*; the median
//                                           of the rounds' ratios, default 5 rounds of 3 s,
//                                           after a round of 1 s not counted)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "database.h"
#include "mailercontract.h"
#include "result.h"
#include "secret.h"
#include "service.h"
#include "testdb.h"

namespace {

constexpr int kClients = 32;
// Every request of the run is a new guest; the rows go again at the end.
const QString kPrefix = QStringLiteral("odhl-bench-");

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

[[noreturn]] void die(const char* text) {
    std::fprintf(stderr, "bench_unsubscribe: %s\n", text);
    std::exit(1);
}

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        die("no connection");
    return fd;
}

// Reads one answer (headers and a body of Content-Length); its status, 0 when the
// connection ended.
int readAnswer(int fd, std::string& buffer) {
    for (;;) {
        const size_t end = buffer.find("\r\n\r\n");
        if (end != std::string::npos) {
            size_t length = 0;
            const size_t at = buffer.find("Content-Length: ");
            if (at != std::string::npos && at < end) length = std::stoul(buffer.substr(at + 16));
            if (buffer.size() >= end + 4 + length) {
                const int status = std::atoi(buffer.c_str() + 9);
                buffer.erase(0, end + 4 + length);
                return status;
            }
        }
        char chunk[8192];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) return 0;
        buffer.append(chunk, size_t(n));
    }
}

struct Driven {
    size_t answered = 0;
    double seconds = 0;
};

// Requests answered with 200 within `seconds`; requests[i] is the i-th request.
// With `wrap`, the requests are sent again after the last (a plain server takes any).
Driven drive(int port, const std::vector<std::string>& requests, double seconds,
             std::atomic<size_t>& next, bool wrap = false) {
    std::atomic<size_t> answered{0};
    std::atomic<bool> failed{false};
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::thread> clients;
    const auto start = std::chrono::steady_clock::now();
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&] {
            const int fd = connectTo(port);
            std::string buffer;
            while (std::chrono::steady_clock::now() < until) {
                size_t i = next++;
                if (wrap) i %= requests.size();
                if (i >= requests.size()) break;
                const std::string& r = requests[i];
                if (::send(fd, r.data(), r.size(), MSG_NOSIGNAL) != ssize_t(r.size()) ||
                    readAnswer(fd, buffer) != 200) {
                    failed = true;
                    break;
                }
                ++answered;
            }
            ::close(fd);
        });
    }
    for (std::thread& t : clients) t.join();
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (failed) die("a request was not answered with 200");
    return {answered.load(), elapsed};
}

int listedNow() {
    return testdb::scalar("select count(*) from emladr_odhlaseno where email like '" + kPrefix +
                          "%'")
        .toInt();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const double seconds = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    Connection::initLibrary();
    testdb::exec(contract::suppression::createStatement());
    testdb::exec("delete from emladr_odhlaseno where email like '" + kPrefix + "%'");
    Connection db;
    testdb::configure(db);
    const unsubscribe::TokenKey key = unsubscribe::loadOrCreateKey(db);
    // Enough requests for the fastest of the servers: made before the clock runs.
    const size_t count = size_t(60000 * (seconds * rounds + 1));
    std::vector<std::string> requests;
    requests.reserve(count);
    const std::string body = "List-Unsubscribe=One-Click";
    for (size_t i = 0; i < count; ++i)
        requests.push_back(
            "POST /?t=" +
            key.make(kPrefix + QString::number(i) + "@example.com", "Benchmark").toStdString() +
            " HTTP/1.1\r\nHost: hotel.example\r\nContent-Type: "
            "application/x-www-form-urlencoded\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body);

    QTemporaryDir state;
    unsubscribe::ServiceSettings settings;
    settings.port = 0;
    settings.dbHost = qEnvironmentVariable("EMAILING_TEST_DB_HOST", "127.0.0.1");
    settings.dbPort = qEnvironmentVariableIntValue("EMAILING_TEST_DB_PORT");
    settings.dbUser = qEnvironmentVariable("EMAILING_TEST_DB_USER", "root");
    settings.dbPassword = qEnvironmentVariable("EMAILING_TEST_DB_PASSWORD");
    settings.journal = state.filePath("denik");
    settings.connectionLimit = kClients * 2;
    unsubscribe::Service service(settings);
    QString error;
    if (!service.start(&error)) die(qPrintable(error));
    const unsubscribe::StaticServer plain(kClients * 2);
    if (!plain.port()) die("the plain server does not listen");

    std::vector<double> ratios, served, baseline;
    std::atomic<size_t> next{0};
    std::atomic<size_t> plainNext{0};
    // A first round of each, not counted: the database's caches and the table's first pages
    // make the first seconds of writes slower than any after.
    drive(plain.port(), requests, 1, plainNext, true);
    drive(service.port(), requests, 1, next);
    for (int r = 0; r < rounds; ++r) {
        const Driven p = drive(plain.port(), requests, seconds, plainNext, true);
        const double b = double(p.answered) / p.seconds;
        // The service's figure counts until the last answered request's row is committed.
        const int before = listedNow();
        const auto start = std::chrono::steady_clock::now();
        const Driven d = drive(service.port(), requests, seconds, next);
        while (listedNow() < before + int(d.answered))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const double written =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double s = double(d.answered) / written;
        std::printf(
            "round %d: service %.0f requests/s written (answered %.0f/s, the last row %.2f s "
            "after the last answer), plain server %.0f requests/s\n",
            r + 1, s, double(d.answered) / d.seconds, written - d.seconds, b);
        std::fflush(stdout);
        served.push_back(s);
        baseline.push_back(b);
        ratios.push_back(s / b);
    }
    service.stop();
    const int listed = listedNow();
    std::printf("listed %d addresses (%zu requests answered 200)\n", listed, size_t(next.load()));
    if (size_t(listed) + size_t(kClients) < next.load()) die("requests answered but not listed");
    testdb::exec("delete from emladr_odhlaseno where email like '" + kPrefix + "%'");
    const double ratio = median(ratios);
    bench::printResult("unsubscribe_requests_per_s", QString::number(median(served), 'f', 0) + "/s",
                       QString::number(median(baseline), 'f', 0) + "/s", ratio, ">=0.5",
                       ratio >= 0.5);
    return 0;
}
