#include "platform/broken_pipe.h"

#include <csignal>

namespace kelvora {
namespace sf {

void KeepRunningWhenTheConsoleGoes() {
    // SIGPIPE's default action ends the process at the first write after the reader closed.
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace sf
}  // namespace kelvora
