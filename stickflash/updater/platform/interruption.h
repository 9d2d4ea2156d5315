#pragma once
// Ctrl-C, Ctrl-Break and SIGTERM during an update: they never cut a bootloader packet in two.
// The update asks between chunks whether one came and then stops on its own.

namespace kelvora {
namespace sf {

// From now on SIGINT and SIGTERM (Ctrl-C and Ctrl-Break on a Windows console) are held instead
// of ending the process. A signal the parent set to be ignored stays ignored.
void HoldInterruptions();

// Whether one of those arrived since HoldInterruptions.
bool InterruptionRequested();

}  // namespace sf
}  // namespace kelvora
