#include <signal.h>

#include <initializer_list>

#include "platform/interruption.h"

namespace kelvora {
namespace sf {

namespace {

sigset_t held;

bool IsIgnored(int signal) {
    struct sigaction action {};
    return sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

}  // namespace

void HoldInterruptions() {
    // Blocked, not caught: a handler would interrupt the HID library's waits (EINTR) and cost a
    // chunk an attempt; a blocked signal waits, pending, until the update asks for it.
    sigemptyset(&held);
    for (int signal : {SIGINT, SIGTERM}) {
        if (!IsIgnored(signal)) sigaddset(&held, signal);
    }
    sigprocmask(SIG_BLOCK, &held, nullptr);
}

bool InterruptionRequested() {
    sigset_t pending;
    if (sigpending(&pending) != 0) return false;
    for (int signal : {SIGINT, SIGTERM}) {
        if (sigismember(&held, signal) == 1 && sigismember(&pending, signal) == 1) return true;
    }
    return false;
}

}  // namespace sf
}  // namespace kelvora
