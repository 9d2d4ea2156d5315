// The switches that act before anything else.
#include "command_line.h"

#include <gtest/gtest.h>

#include <vector>

#include "case_name.h"

using namespace kelvora::sf;

namespace {

using kelvora::sf::ScanSwitches;

// Runs ScanSwitches over a table of argument lists and compares the log and help flags it returns.
// Each row becomes one test: the body puts a program name in front of the row's arguments, scans
// the result and checks both flags, so a switch that sets the wrong flag fails too.
struct SwitchCase {
    std::vector<const char*> args;
    bool log;
    bool help;
};

// gtest finds this overload through the namespace of SwitchCase; without it a failing case would
// be shown as raw bytes.
void PrintTo(const SwitchCase& c, std::ostream* os) {
    *os << ArgumentText(c.args);
}

class SwitchTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchTest, OnlyExactSwitchesCount) {
    // Argument 0 is the program name, so the row without arguments still scans a list of one.
    std::vector<const char*> argv{"stickflash"};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    const auto s = ScanSwitches(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(s.log, GetParam().log);
    EXPECT_EQ(s.help, GetParam().help);
}

// Near misses such as "--log=1", "-lx" and "--LOG" must set nothing: a switch counts only as a
// whole argument in its exact case.
INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchTest,
    ::testing::Values(SwitchCase{{}, false, false}, SwitchCase{{"--log"}, true, false},
                      SwitchCase{{"-l"}, true, false}, SwitchCase{{"--log=1"}, false, false},
                      SwitchCase{{"-log"}, false, false}, SwitchCase{{"--LOG"}, false, false},
                      SwitchCase{{"-lx"}, false, false}, SwitchCase{{"--help"}, false, true},
                      SwitchCase{{"-h"}, false, true}, SwitchCase{{"--helpme"}, false, false},
                      SwitchCase{{"-hx"}, false, false},
                      SwitchCase{{"--log", "--help"}, true, true},
                      // the scan ends at the help switch: a later --log is never seen
                      SwitchCase{{"--help", "--log"}, false, true},
                      SwitchCase{{"--file=x", "-l"}, true, false}),
    [](const auto& test) { return CaseName(test.index, test.param.args); });

}  // namespace
