/*
 * Sorts the arguments into a Switches value in one pass and holds the two help texts. Nothing is
 * refused: what fits no known form is collected in ignored for the caller to report. File options
 * are recognised only to keep them off that list; their path is not read here.
 */
#include "command_line.h"

#include <cstring>

namespace kelvora {
namespace sf {

namespace {

bool IsOneOf(const char* arg, const char* longForm, const char* shortForm) {
    return std::strcmp(arg, longForm) == 0 || std::strcmp(arg, shortForm) == 0;
}

// The text after `prefix` ("--serial="), when `arg` begins with it and something follows.
bool TakeValue(const char* arg, const char* prefix, std::string& value) {
    const std::size_t n = std::strlen(prefix);
    // Reading arg[n] is within bounds because the comparison before it has matched n characters.
    // On false, value is untouched: after "--serial=A", a bare "--serial=" leaves A chosen.
    if (std::strncmp(arg, prefix, n) != 0 || arg[n] == '\0') return false;
    value = arg + n;
    return true;
}

// A prefix test, so "-foo" and "--files" count as file options too.
bool IsFileOption(const char* arg) {
    return std::strncmp(arg, "--file", 6) == 0 || std::strncmp(arg, "-f", 2) == 0;
}

}  // namespace

const char kHelpText[] =
    "--help,\t\t -h:\t\tget list of available commands.\n\n"
    "--log,\t\t -l:\t\topen log file.\n"
    "--file=$path$,\t -f=$path$:\tupdate firmware file path: $path$.\n";

const char kHelpMoreText[] =
    "--list,\t\t -L:\t\tlist the dongles: path, serial, manufacturer, mode.\n"
    "--serial=$serial$:\t\tupdate the dongle with this serial.\n"
    "--path=$path$:\t\tupdate the dongle with this system path.\n"
    "--version,\t -V:\t\tprint the program's version.\n"
    "\nThe options, exit statuses and recovery: man stickflash\n";

Switches ScanSwitches(int argc, const char* const* argv) {
    Switches s;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i] != nullptr ? argv[i] : "";
        if (IsOneOf(arg, "--log", "-l")) {
            s.log = true;
        } else if (IsOneOf(arg, "--help", "-h")) {
            s.help = true;
            break;
        } else if (IsOneOf(arg, "--version", "-V")) {
            s.version = true;
        } else if (IsOneOf(arg, "--list", "-L")) {
            s.list = true;
        } else if (!TakeValue(arg, "--serial=", s.serial) && !TakeValue(arg, "--path=", s.path) &&
                   !IsFileOption(arg)) {
            // A bare "--serial=" or "--path=" ends up here, as neither TakeValue accepts it.
            s.ignored.emplace_back(arg);
        }
    }
    return s;
}

}  // namespace sf
}  // namespace kelvora
