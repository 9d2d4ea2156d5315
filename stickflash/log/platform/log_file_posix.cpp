#include "platform/log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelvora {
namespace sf {

LogFile::~LogFile() {
    Close();
}

bool LogFile::Open(const std::filesystem::path& path, std::string& reason) {
    Close();
    if (path.empty()) return false;
    // O_APPEND moves to the end and writes in one step, whoever else appends meanwhile.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    handle_ = fd;
    return true;
}

bool LogFile::IsOpen() const {
    return handle_ >= 0;
}

bool LogFile::Append(const std::string& text, std::string& reason) {
    const ssize_t written = ::write(static_cast<int>(handle_), text.data(), text.size());
    if (written == static_cast<ssize_t>(text.size())) return true;
    // A short write means the file system ran out of room part way through the line.
    reason = written < 0 ? std::strerror(errno) : std::strerror(ENOSPC);
    return false;
}

void LogFile::Close() {
    if (handle_ < 0) return;
    ::close(static_cast<int>(handle_));
    handle_ = -1;
}

}  // namespace sf
}  // namespace kelvora
