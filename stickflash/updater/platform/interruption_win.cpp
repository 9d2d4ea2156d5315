#include <windows.h>

#include <atomic>

#include "platform/interruption.h"

namespace kelvora {
namespace sf {

namespace {

std::atomic<bool> requested{false};

// Runs on a thread of its own that the system starts for the console event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    requested = true;
    return TRUE;  // handled: the process is not ended
}

}  // namespace

void HoldInterruptions() {
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool InterruptionRequested() {
    return requested;
}

}  // namespace sf
}  // namespace kelvora
