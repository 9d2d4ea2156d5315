#pragma once

namespace kelvora {
namespace sf {

// What the process does when the reader of its standard output or error goes away, as in
// `stickflash ... | head -c 50`.

// From now on a write to a console stream whose reader is gone fails (and is ignored by the
// log sink) instead of ending the process, so that the update is never cut off half way.
void KeepRunningWhenTheConsoleGoes();

}  // namespace sf
}  // namespace kelvora
