#include <windows.h>

#include "platform/dongle_lock.h"

namespace kelvora {
namespace sf {

namespace {

HANDLE AsHandle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

DongleLock::~DongleLock() {
    Release();
}

LockOutcome DongleLock::Take(const std::string& dongleKey, std::string& reason) {
    Release();
    // Global: runs in other sessions (another user, a service) see the same mutex.
    const std::wstring name =
        L"Global\\kelvora-" + std::wstring(dongleKey.begin(), dongleKey.end());
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex == nullptr) {
        reason = "CreateMutex failed, system error " + std::to_string(GetLastError());
        return LockOutcome::Unavailable;
    }
    // An abandoned mutex (its owner ended without releasing it) is ours now.
    const DWORD waited = WaitForSingleObject(mutex, 0);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        handle_ = reinterpret_cast<std::intptr_t>(mutex);
        return LockOutcome::Taken;
    }
    CloseHandle(mutex);
    if (waited == WAIT_TIMEOUT) return LockOutcome::Busy;
    reason = "waiting for the mutex failed, system error " + std::to_string(GetLastError());
    return LockOutcome::Unavailable;
}

void DongleLock::Release() {
    if (handle_ == -1) return;
    ReleaseMutex(AsHandle(handle_));
    CloseHandle(AsHandle(handle_));
    handle_ = -1;
}

}  // namespace sf
}  // namespace kelvora
