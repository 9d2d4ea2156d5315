#pragma once
// The command line as UTF-8 texts, the program name first.
#include <string>
#include <vector>

namespace kelvora {
namespace sf {

// On Windows main() receives its arguments in the ANSI code page, which cannot spell every file
// name; there they are read from the wide command line instead. Elsewhere they pass unchanged.
std::vector<std::string> ProgramArguments(int argc, char** argv);

}  // namespace sf
}  // namespace kelvora
