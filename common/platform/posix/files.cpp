// Files and the user on a POSIX system.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

#include "platform.h"

namespace platform {

bool syncFile(int handle) {
    return ::fsync(handle) == 0;
}

void syncDirectory(const QString& path) {
    // O_DIRECTORY makes the open fail on anything but a folder, and any failure of the open or of
    // fsync is ignored.
    const int dirFd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

void giveOwnership(int handle, uint ownerId, uint groupId) {
    // fchown is only attempted when the ids differ from this process's effective ones; its result
    // is discarded on purpose.
    if (ownerId != ::geteuid() || groupId != ::getegid())
        (void)!::fchown(handle, uid_t(ownerId), gid_t(groupId));
}

QString writeAll(int handle, QByteArrayView data) {
    const char* p = data.data();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(handle, p, size_t(left));
        // A write interrupted by a signal is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        // Nothing written without an error: the disk is full.
        if (n <= 0) return QString::fromLocal8Bit(std::strerror(n < 0 ? errno : ENOSPC));
        // Short writes advance through the rest of the buffer until every byte is written.
        p += n;
        left -= n;
    }
    return {};
}

QString accountName() {
    // The effective uid is used, so a setuid program reports the account it acts as.
    if (const passwd* pw = ::getpwuid(::geteuid())) return QString::fromLocal8Bit(pw->pw_name);
    return {};
}

}  // namespace platform
