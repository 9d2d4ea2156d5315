#pragma once

namespace kelvora {
namespace sf {

// Whether a person may be watching: the console streams are terminals rather than files or
// pipes read by another program.
bool StandardOutputIsTerminal();
bool StandardErrorIsTerminal();

}  // namespace sf
}  // namespace kelvora
