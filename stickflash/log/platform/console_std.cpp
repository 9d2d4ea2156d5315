/*
 * Hands out the standard library's own stream objects, so callers share their state.
 */
#include "platform/console.h"

#include <iostream>

namespace kelvora {
namespace sf {

std::ostream& ConsoleOutput() {
    return std::cout;
}
std::ostream& ConsoleError() {
    return std::cerr;
}

}  // namespace sf
}  // namespace kelvora
