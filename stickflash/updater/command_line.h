#pragma once
// The switches that act before anything else (help and logging) and the choices beside the
// firmware path: which dongle, listing the dongles, the program's version.
#include <string>
#include <vector>

namespace kelvora {
namespace sf {

struct Switches {
    bool log = false;
    bool help = false;     // the scan stopped at a help switch
    bool version = false;  // "--version" or "-V"
    bool list = false;     // "--list" or "-L"
    // "--serial=S" and "--path=P" choose the dongle; empty: no choice (the first is taken).
    std::string serial;
    std::string path;
    // Arguments that mean nothing to the program, in the order given.
    std::vector<std::string> ignored;
};

// Exact matches only: "--log"/"-l", "--help"/"-h", "--version"/"-V", "--list"/"-L"; the last
// "--serial="/"--path=" with a text after the "=" wins. The scan ends at the first help switch.
// An argument beginning with "--file" or "-f" belongs to the firmware path and is never ignored.
Switches ScanSwitches(int argc, const char* const* argv);

// Written to standard output, followed by one more line feed.
extern const char kHelpText[];
// On a terminal the help goes on with the choices and where the manual is.
extern const char kHelpMoreText[];

}  // namespace sf
}  // namespace kelvora
