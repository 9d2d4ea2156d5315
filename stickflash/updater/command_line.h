#pragma once
// The switches that act before anything else: help and logging.

namespace kelvora {
namespace sf {

struct Switches {
    bool log = false;
    bool help = false;  // the scan stopped at a help switch
};

// Exact matches only: "--log"/"-l" and "--help"/"-h". The scan ends at the first help switch.
Switches ScanSwitches(int argc, const char* const* argv);

// Written to standard output, followed by one more line feed.
extern const char kHelpText[];

}  // namespace sf
}  // namespace kelvora
