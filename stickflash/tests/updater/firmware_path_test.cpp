// The firmware path option and the usability check.
#include "firmware_path.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <vector>

#include "case_name.h"

using namespace kelvora::sf;

namespace {

using kelvora::sf::IsUsableFirmwarePath;
using kelvora::sf::TakeFirmwarePath;

// Checks two steps on the firmware path: TakeFirmwarePath picks it out of the arguments, and
// IsUsableFirmwarePath tells whether something exists there. The first is driven by a table of
// argument lists and never needs the files it names. The second runs against a temporary directory
// that the fixture creates and removes around each test.
struct PathCase {
    std::vector<const char*> args;  // after the program name
    const char* path;
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << ArgumentText(c.args);
}

class FirmwarePathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(FirmwarePathTest, TakesThePathOfTheLastWellFormedOption) {
    std::vector<const char*> argv{"stickflash"};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    // Compared as text, so an empty string stands both for no option found and for an option with
    // an empty value.
    EXPECT_EQ(TakeFirmwarePath(static_cast<int>(argv.size()), argv.data()).string(),
              GetParam().path);
}

// The name may run on after "--file" or "-f", but "--fil" is too short. Blanks at the end of an
// argument are dropped, while those right after the equals sign stay. With "--file=one.gbl" first,
// a later "--file=" still counts and empties the path, whereas "--file=a=b" has a second equals
// sign, is passed over and leaves "one.gbl".
INSTANTIATE_TEST_SUITE_P(
    Cases, FirmwarePathTest,
    ::testing::Values(PathCase{{"--file=fw.gbl"}, "fw.gbl"}, PathCase{{"-f=fw.gbl"}, "fw.gbl"},
                      PathCase{{"--filename=fw.gbl"}, "fw.gbl"}, PathCase{{"-fx=fw.gbl"}, "fw.gbl"},
                      PathCase{{"--file", "fw.gbl"}, ""}, PathCase{{"--file=a=b"}, ""},
                      PathCase{{"--fil=fw.gbl"}, ""}, PathCase{{"file=fw.gbl"}, ""},
                      PathCase{{"--file=  spaced.gbl"}, "  spaced.gbl"},
                      PathCase{{" \t--file=fw.gbl \r\n"}, ""},  // does not begin with --file
                      PathCase{{"-f=trailing.gbl \t\n"}, "trailing.gbl"},
                      PathCase{{"--file=one.gbl", "--file=two.gbl"}, "two.gbl"},
                      PathCase{{"--file=one.gbl", "--file="}, ""},
                      PathCase{{"--file=one.gbl", "--file=a=b"}, "one.gbl"},
                      PathCase{{"--log", "-f=x", "--help"}, "x"}, PathCase{{}, ""}),
    [](const auto& test) { return CaseName(test.index, test.param.args); });

class UsablePathTest : public ::testing::Test {
 protected:
    void SetUp() override {
        // Process id and test name keep runs side by side out of each other's directory.
        dir = std::filesystem::temp_directory_path() /
              ("sf-path-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "fw.gbl") << "x";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

TEST_F(UsablePathTest, AnyExistingEntryIsUsable) {
    EXPECT_TRUE(IsUsableFirmwarePath(dir / "fw.gbl"));
    // A directory passes too: the check asks for existence, not for a readable file.
    EXPECT_TRUE(IsUsableFirmwarePath(dir));
    EXPECT_FALSE(IsUsableFirmwarePath(dir / "missing.gbl"));
    EXPECT_FALSE(IsUsableFirmwarePath(""));
    // A regular file in the middle of the path must give a plain false, not an exception.
    EXPECT_FALSE(IsUsableFirmwarePath(dir / "fw.gbl" / "below-a-file"));
}

}  // namespace
