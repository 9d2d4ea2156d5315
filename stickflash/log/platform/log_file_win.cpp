#include "platform/log_file.h"

#include <windows.h>

namespace kelvora {
namespace sf {

namespace {

HANDLE AsHandle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

std::string SystemMessage(DWORD code) {
    char text[256] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, text, sizeof text, nullptr);
    std::string message(text, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? "system error " + std::to_string(code) : message;
}

}  // namespace

LogFile::~LogFile() {
    Close();
}

bool LogFile::Open(const std::filesystem::path& path, std::string& reason) {
    Close();
    if (path.empty()) return false;
    // Append-only access: the system puts every write at the end of the file as one piece,
    // whoever else appends meanwhile.
    const HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        reason = SystemMessage(GetLastError());
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    return true;
}

bool LogFile::IsOpen() const {
    return handle_ != -1;
}

bool LogFile::Append(const std::string& text, std::string& reason) {
    // A text file of the system: lines end in CR LF, as a stream in text mode writes them.
    std::string lines;
    lines.reserve(text.size() + 2);
    for (const char c : text) {
        if (c == '\n') lines += '\r';
        lines += c;
    }
    DWORD written = 0;
    const BOOL ok = WriteFile(AsHandle(handle_), lines.data(), static_cast<DWORD>(lines.size()),
                              &written, nullptr);
    if (ok && written == lines.size()) return true;
    // A short write means the disk ran out of room part way through the line.
    reason = SystemMessage(ok ? ERROR_DISK_FULL : GetLastError());
    return false;
}

void LogFile::Close() {
    if (handle_ == -1) return;
    CloseHandle(AsHandle(handle_));
    handle_ = -1;
}

}  // namespace sf
}  // namespace kelvora
