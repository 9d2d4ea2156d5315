#pragma once
// The console streams the log sink falls back to when no log file is open.
#include <ostream>

namespace kelvora {
namespace sf {

std::ostream& ConsoleOutput();
std::ostream& ConsoleError();

}  // namespace sf
}  // namespace kelvora
