// The virtual dongle's scenario file.
#include <gtest/gtest.h>

#include "vdongle/scenario.h"

using namespace kelvora::sf;

namespace {

// Feeds literal scenario texts to ParseScenario and checks its result, the Scenario it fills in
// and, for bad input, the error text. Keys ahead of the first [dongle] line set values for the
// whole bus. Each [dongle] line opens one more entry, and the keys after it belong to that entry.
TEST(Scenario, ReadsBusKeysAndOneSectionPerDongle) {
    const char* text =
        "# two dongles\n"
        "latency_ms = 1\n"
        "write_count = 65\n"
        "[dongle]\n"
        "manufacturer = Other\n"
        "[dongle]\n"
        "path = /dev/hidraw3\n"
        "vendor = 0x1915\n"
        "start = bootloader   # already updating\n"
        "refuse_chunk = 4, 2\n"
        "no_boot_event = yes\n"
        "boot_version = 0x02020000\n"
        "state_file = s.txt\n";
    vdongle::Scenario s;
    std::string error;
    ASSERT_TRUE(vdongle::ParseScenario(text, s, error)) << error;
    EXPECT_EQ(s.latencyMs, 1);
    EXPECT_EQ(s.writeCount, vdongle::WriteCount::Padded);
    // The size is asserted because the lines below index both entries, and a short list would be
    // read out of range.
    ASSERT_EQ(s.dongles.size(), 2u);
    EXPECT_EQ(s.dongles[0].manufacturer, L"Other");
    // The first section gives no path key, yet its entry ends up with a path of its own.
    EXPECT_EQ(s.dongles[0].path, "vdongle-0");
    const auto& d = s.dongles[1];
    EXPECT_EQ(d.path, "/dev/hidraw3");
    EXPECT_EQ(d.vendorId, 0x1915);
    EXPECT_EQ(d.start, vdongle::StartMode::Bootloader);
    // One key fills two fields: "4, 2" gives chunk index 4 and 2 refusals.
    EXPECT_EQ(d.faults.refuseChunkIndex, 4);
    EXPECT_EQ(d.faults.refuseChunkTimes, 2);
    EXPECT_TRUE(d.faults.noBootEvent);
    EXPECT_EQ(d.faults.bootVersion, 0x02020000u);
    EXPECT_EQ(d.stateFile, "s.txt");
}

TEST(Scenario, AnEmptyFileIsABusWithoutDongles) {
    // Starts from the default scenario, not a blank one, so any dongles in it must be gone after
    // the parse.
    vdongle::Scenario s = vdongle::DefaultScenario();
    std::string error;
    ASSERT_TRUE(vdongle::ParseScenario("", s, error));
    EXPECT_TRUE(s.dongles.empty());
}

TEST(Scenario, MistakesNameTheirLine) {
    // One mistake per text: a bus key inside a section, an unknown key, an unknown start mode, one
    // number where two are needed, a negative latency, and a key without a value.
    for (const char* text :
         {"[dongle]\nlatency_ms = 1\n", "colour = red\n", "[dongle]\nstart = up\n",
          "[dongle]\nrefuse_chunk = 4\n", "latency_ms = -1\n", "[dongle]\nopenable\n"}) {
        vdongle::Scenario s;
        std::string error;
        EXPECT_FALSE(vdongle::ParseScenario(text, s, error)) << text;
        EXPECT_NE(error.find("scenario line"), std::string::npos);
    }
}

TEST(Scenario, NoManufacturerIsSpelledOut) {
    vdongle::Scenario s;
    std::string error;
    ASSERT_TRUE(vdongle::ParseScenario("[dongle]\nmanufacturer = (none)\n", s, error));
    EXPECT_FALSE(s.dongles[0].hasManufacturer);
}

}  // namespace
