/*
 * Asks isatty about each stream separately, so redirecting one leaves the other's answer
 * unchanged.
 */
#include <unistd.h>

#include "platform/terminal.h"

namespace kelvora {
namespace sf {

bool StandardOutputIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}
bool StandardErrorIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}

}  // namespace sf
}  // namespace kelvora
