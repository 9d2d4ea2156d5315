#include "command_line.h"

#include <cstring>

namespace kelvora {
namespace sf {

const char kHelpText[] =
    "--help,\t\t -h:\t\tget list of available commands.\n\n"
    "--log,\t\t -l:\t\topen log file.\n"
    "--file=$path$,\t -f=$path$:\tupdate firmware file path: $path$.\n";

Switches ScanSwitches(int argc, const char* const* argv) {
    Switches s;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i] != nullptr ? argv[i] : "";
        if (std::strcmp(arg, "--log") == 0 || std::strcmp(arg, "-l") == 0) {
            s.log = true;
        } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            s.help = true;
            break;
        }
    }
    return s;
}

}  // namespace sf
}  // namespace kelvora
