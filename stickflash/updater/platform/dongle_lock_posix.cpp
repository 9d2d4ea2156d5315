#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/dongle_lock.h"

namespace kelvora {
namespace sf {

namespace {

// The user's runtime directory when the session has one (private, on tmpfs), else /tmp, which
// every user shares: there the file stays readable by all so that any user's run sees the lock.
std::string LockDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        struct stat info {};
        if (stat(runtime, &info) == 0 && S_ISDIR(info.st_mode)) return runtime;
    }
    return "/tmp";
}

int OpenLockFile(const std::string& path) {
    // No symbolic link is followed and a FIFO planted under the name cannot block the open.
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    int fd = ::open(path.c_str(), flags | O_CREAT, 0644);
    // In a sticky directory the kernel may refuse O_CREAT on another user's file (the
    // protected_regular setting); opening it as it is still gives the lock.
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), flags);
    return fd;
}

}  // namespace

DongleLock::~DongleLock() {
    Release();
}

LockOutcome DongleLock::Take(const std::string& dongleKey, std::string& reason) {
    Release();
    const std::string path = LockDirectory() + "/" + dongleKey + ".lock";
    const int fd = OpenLockFile(path);
    if (fd < 0) {
        reason = path + ": " + std::strerror(errno);
        return LockOutcome::Unavailable;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        reason = path + ": not a regular file";
        return LockOutcome::Unavailable;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return LockOutcome::Busy;
        reason = path + ": " + std::strerror(error);
        return LockOutcome::Unavailable;
    }
    handle_ = fd;
    return LockOutcome::Taken;
}

void DongleLock::Release() {
    if (handle_ < 0) return;
    // The file stays: removing it could let a third run lock a new file while a second still
    // waits on the old one.
    ::close(static_cast<int>(handle_));
    handle_ = -1;
}

}  // namespace sf
}  // namespace kelvora
