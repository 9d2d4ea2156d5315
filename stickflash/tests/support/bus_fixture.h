#pragma once
// Unit tests of the device layer run against the virtual dongle bus, on a clock that jumps to
// the next event instead of sleeping: time-outs cost no wall time and nothing depends on load.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "vdongle/scenario.h"
#include "vdongle/virtual_dongle.h"

namespace vdongle = kelvora::sf::vdongle;

class JumpingClock : public vdongle::TimeSource {
 public:
    vdongle::Clock::time_point Now() override { return now_; }
    void SleepUntil(vdongle::Clock::time_point when) override {
        if (when > now_) now_ = when;
    }

 private:
    vdongle::Clock::time_point now_{};
};

inline std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// An input report as the BG21 bridge sends it: length byte, payload, zero padding to 64 bytes.
inline std::string LengthReport(const std::string& payload) {
    std::string report(1, static_cast<char>(payload.size()));
    report += payload;
    report.resize(64, '\0');
    return report;
}

// A dongle without firmware: the test reads what was written and supplies every report.
inline vdongle::DongleSetup BareDongle(std::uint16_t vendor = 0x1A86,
                                       std::uint16_t product = 0xE429) {
    vdongle::DongleSetup setup;
    setup.firmware = false;
    setup.vendorId = vendor;
    setup.productId = product;
    return setup;
}

class BusTest : public ::testing::Test {
 protected:
    void SetUp() override { vdongle::SetTimeSource(std::make_shared<JumpingClock>()); }
    void TearDown() override {
        vdongle::Configure(vdongle::Scenario{});
        vdongle::SetTimeSource(nullptr);
    }

    static void UseDongles(std::vector<vdongle::DongleSetup> dongles,
                           vdongle::WriteCount writeCount = vdongle::WriteCount::Handed) {
        vdongle::Scenario s;
        s.dongles = std::move(dongles);
        s.writeCount = writeCount;
        vdongle::Configure(s);
    }
};
