#include "system/files.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace framescout::platform {
namespace {

// A model is a protobuf message, which cannot exceed 2 GiB; a larger file is no model and is
// not read into memory.
constexpr off_t kMaxFileBytes = (off_t{1} << 31) - 1;

Error errnoError(const std::string& path, const char* what) {
    return Error{path + ": " + what + ": " + std::strerror(errno)};
}

class Descriptor {
 public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

 private:
    int fd_;
};

// Reads to the end of the file, which may have grown or shrunk since its size was taken.
Result<std::vector<char>> readAll(int fd, const std::string& path, off_t expected) {
    std::vector<char> bytes;
    try {
        bytes.resize(static_cast<std::size_t>(expected));
        std::size_t filled = 0;
        char more[4096];
        for (;;) {
            const bool inPlace = filled < bytes.size();
            char* target = inPlace ? bytes.data() + filled : more;
            const std::size_t room = inPlace ? bytes.size() - filled : sizeof more;
            const ssize_t n = read(fd, target, room);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return errnoError(path, "read");
            if (n == 0) break;
            if (!inPlace) bytes.insert(bytes.end(), more, more + n);
            filled += static_cast<std::size_t>(n);
            if (filled > static_cast<std::size_t>(kMaxFileBytes)) {
                return Error{path + ": larger than 2 GiB"};
            }
        }
        bytes.resize(filled);
    } catch (const std::bad_alloc&) {
        return Error{path + ": not enough memory to read it"};
    }
    return bytes;
}

std::string parentFolder(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

bool fileExists(const std::string& path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0;
}

Result<std::vector<char>> readRegularFile(const std::string& path) {
    // Looked at before opening, so that no fifo or device is ever opened; looked at again once
    // open (without blocking), in case something else was put there in between.
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return errnoError(path, "cannot open");
    if (!S_ISREG(info.st_mode)) return Error{path + " is not a regular file"};
    Descriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return errnoError(path, "cannot open");
    if (fstat(fd.get(), &info) != 0) return errnoError(path, "cannot open");
    if (!S_ISREG(info.st_mode)) return Error{path + " is not a regular file"};
    if (info.st_size > kMaxFileBytes) return Error{path + ": larger than 2 GiB"};
    return readAll(fd.get(), path, info.st_size);
}

std::string appendingPathComponent(const std::string& dir, const std::string& component) {
    if (dir.empty()) return component;
    if (dir.back() == '/') return dir + component;
    return dir + "/" + component;
}

std::string bundleFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&bundleFolder), &info) != 0 &&
        info.dli_fname != nullptr && info.dli_fname[0] == '/') {
        return parentFolder(info.dli_fname);
    }
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return ".";
    return parentFolder(std::string(exe, static_cast<std::size_t>(n)));
}

}  // namespace framescout::platform
