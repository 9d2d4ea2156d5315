#pragma once
// One update per dongle at a time, across processes: an advisory lock on a lock file per dongle
// on POSIX, a named mutex on Windows. The system releases it when the process ends, however.
#include <cstdint>
#include <string>

namespace kelvora {
namespace sf {

enum class LockOutcome { Taken, Busy, Unavailable };

class DongleLock {
 public:
    DongleLock() = default;
    ~DongleLock();
    DongleLock(const DongleLock&) = delete;
    DongleLock& operator=(const DongleLock&) = delete;

    // Never waits. Unavailable (with the system's reason) when no lock can be made at all.
    LockOutcome Take(const std::string& dongleKey, std::string& reason);
    void Release();

 private:
    std::intptr_t handle_ = -1;
};

// A name for the dongle's lock, the same in every process: "stickflash-" and 16 hex digits of a
// hash of the dongle's path and serial (a path may hold any byte; a file name may not).
std::string DongleLockName(const std::string& path, const std::string& serial);

}  // namespace sf
}  // namespace kelvora
