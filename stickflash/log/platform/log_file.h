#pragma once
// The log file as the system holds it: opened for appending and shared with other runs, each
// line handed over in one call, so that runs writing to the same file never split a line.
#include <cstdint>
#include <filesystem>
#include <string>

namespace kelvora {
namespace sf {

class LogFile {
 public:
    LogFile() = default;
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Creates the file when it does not exist; false, with the system's reason, when it cannot
    // be opened for writing.
    bool Open(const std::filesystem::path& path, std::string& reason);
    bool IsOpen() const;
    // Appends `text` in one write; false, with the system's reason, when not all of it went out.
    bool Append(const std::string& text, std::string& reason);
    void Close();

 private:
    std::intptr_t handle_ = -1;
};

}  // namespace sf
}  // namespace kelvora
