#pragma once
// What the program and the mailer ask of the operating system beyond Qt Core: the few
// calls Qt has no portable form of. This header is the same on every system; the
// functions are implemented once per system in a folder of their own (posix/ here), so
// that a port to another system implements them anew and changes nothing else.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// ---- Files

// Flushes what was written to the open file (QFileDevice::handle()) to the disk.
// False when the system reports that it could not.
bool syncFile(int handle);

// Flushes the folder's own entries to the disk, e.g. a file just renamed into it, so
// that the new name survives a power cut. Failures are ignored (not every file system
// can do it).
void syncDirectory(const QString& path);

// Gives the open file the owner and group (as QFileInfo::ownerId and groupId report
// them) of the file it replaces, where they differ from this program's own; on a
// system without file owners, or without the right to give them, it does nothing.
void giveOwnership(int handle, uint ownerId, uint groupId);

// Writes all the bytes to the open file straight, without any buffer between, so that
// a full disk is reported at once. Empty when all was written, else the system's
// message for the failure.
QString writeAll(int handle, QByteArrayView data);

// ---- The user

// The account name of the user this program runs as, as the system names it; empty
// when the system does not know it.
QString accountName();

// ---- Programs started by this one

// A program started with this program's environment and current folder. Destroying
// the object does not end the program.
class ChildProcess {
public:
    ChildProcess();
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the program args[0] (looked for on the search path when its name has no
    // folder) with the other items as its arguments. With catchErrorOutput, what it
    // writes to its standard error goes to a private temporary file instead (see
    // errorOutputTail and passErrorOutputOn). False when it could not be started.
    bool start(const QStringList& args, bool catchErrorOutput);
    // Its process id, -1 before it started.
    qint64 pid() const;

    // Waits until it has ended: its exit code (128 + the signal's number when a signal
    // ended it, as a shell reports it), or nothing when it cannot be waited for.
    std::optional<int> wait();
    enum class State { Running, Ended, Lost };
    // Looks without waiting; with Ended, exitCode (when given) receives the exit code as
    // wait() gives it. Lost: it cannot be waited for.
    State poll(int* exitCode);
    // Nobody waits for it: it is reaped in the background when it ends, so that it
    // leaves nothing behind.
    void detach();

    // The last bytes (at most maxBytes) of what it wrote to its standard error; cut
    // tells whether earlier bytes were left out. Empty without caught output.
    QByteArray errorOutputTail(qint64 maxBytes, bool* cut) const;
    // Copies what it wrote to its standard error to this program's standard error.
    void passErrorOutputOn() const;

private:
    struct Data;
    std::unique_ptr<Data> d_;
};

// ---- Sockets

// A socket as libcurl and MariaDB Connector/C hand it out.
using Socket = qintptr;

// Ends the socket's connection in both directions at once: a read or write waiting on
// it (in another thread, in libcurl or in the database client) returns with a failure.
// The socket itself stays open for its owner to close.
void shutdownSocket(Socket socket);
// Closes the socket: 0, or -1 when the system reports a failure.
int closeSocket(Socket socket);
// The bytes written to the connected socket that the peer has not acknowledged yet;
// nothing where the system cannot tell.
std::optional<qint64> unacknowledgedBytes(Socket socket);

// A listening socket that only this machine reaches (the mailer's receiver of a test
// run), for one connection at a time.
class LocalServer {
public:
    // Listens at once under the name; throws std::runtime_error when it cannot.
    explicit LocalServer(const std::string& name);
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    // Where a client connects: with addressIsAbstract, a name without a file (libcurl's
    // CURLOPT_ABSTRACT_UNIX_SOCKET), else the path of a local socket file
    // (CURLOPT_UNIX_SOCKET_PATH).
    const std::string& address() const { return address_; }
    bool addressIsAbstract() const;

    // Waits for a client; false when none came (the server was shut down meanwhile).
    bool accept();
    // Reads what the client sent: the number of bytes, 0 or less at the end.
    qint64 read(char* buffer, qint64 size);
    // Sends all the bytes to the client, up to the first failure; a client that went away
    // does not end the program.
    void send(const char* data, qint64 size);
    // Makes a waiting accept() or read() return at once (from another thread).
    void shutdown();

private:
    struct Data;
    std::string address_;
    std::unique_ptr<Data> d_;
};

// ---- Stopping

// Calls handler when the user or the system asks the program to end (SIGTERM, SIGINT:
// a terminal's Ctrl+C, a service stop). It runs at any moment between any two
// instructions, on any thread: it may only set an atomic flag.
void onStopRequest(void (*handler)());
// Writing to a connection that the peer has closed fails as an error instead of ending
// the program.
void ignoreBrokenConnections();

}  // namespace platform
