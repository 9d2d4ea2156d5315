#include "platform/broken_pipe.h"

namespace kelvora {
namespace sf {

void KeepRunningWhenTheConsoleGoes() {
    // Nothing to do: a write to a pipe without a reader fails with ERROR_NO_DATA and raises no
    // signal.
}

}  // namespace sf
}  // namespace kelvora
