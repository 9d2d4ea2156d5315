/*
 * Copies the arguments into strings of their own; a null entry becomes an empty string, so
 * positions still match argv.
 */
#include "platform/program_arguments.h"

namespace kelvora {
namespace sf {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
    return arguments;
}

}  // namespace sf
}  // namespace kelvora
