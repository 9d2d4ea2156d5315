#include "platform/broken_pipe.h"

#include <csignal>

void KeepRunningWhenTheConsoleGoes() {
    // SIGPIPE's default action ends the process at the first write after the reader closed.
    std::signal(SIGPIPE, SIG_IGN);
}
