// The lines the device layer logs. Without init_logging every line goes to the console:
// Info to standard output, Error to standard error.
#include <functional>
#include <initializer_list>
#include <regex>
#include <utility>

#include "hid/bg21_device.h"
#include "bus_fixture.h"
#include "hid/hid_device.h"

using namespace kelvora::sf;

namespace {

// One complete log line of `function` with exactly `message`.
std::string LineOf(const std::string& function, const std::string& message) {
    // The time and the source line number vary, so they are matched as digits only. The message is
    // literal text: each regex metacharacter in it gets a backslash, turning "a.b" into "a\.b".
    // The function name goes in unescaped and must not contain such characters.
    return R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} )" + function + R"(:\d+\] )" +
           std::regex_replace(message, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + "\n";
}

class DeviceLogTest : public BusTest {
 protected:
    // Runs before the output is captured, so nothing logged while opening can reach the expected
    // lines. The ids must be the ones the device type looks for, or Open finds no dongle and the
    // assertion fails.
    template <typename Device>
    void Connect(Device& device, std::uint16_t vendor, std::uint16_t product) {
        UseDongles({BareDongle(vendor, product)});
        ASSERT_EQ(device.Open(), kResultOk);
        device.BeginTransfer();
    }
    static std::string Report(const std::string& payload) { return LengthReport(payload); }
};

// Exactly these lines, (function, message) in this order, and nothing else.
std::regex LinesOf(std::initializer_list<std::pair<const char*, const char*>> lines) {
    std::string pattern;
    // The patterns are joined without gaps. Callers need regex_match, which covers the whole
    // output; a search would let extra lines pass.
    for (const auto& [function, message] : lines) pattern += LineOf(function, message);
    return std::regex(pattern);
}

// What `act` writes to standard output.
std::string OutputOf(const std::function<void()>& act) {
    ::testing::internal::CaptureStdout();
    act();
    return ::testing::internal::GetCapturedStdout();
}

TEST_F(DeviceLogTest, HidDeviceLogsTheLastReportOfAWriteAndOfARead) {
    HidDevice device;
    Connect(device, 0x1915, 0x520A);
    std::string text = "line\n";
    text.resize(64, '\0');
    const std::string out = OutputOf([&] {
        // 129 bytes leave as reports of 64, 65 and 2 bytes, and only the last length is logged.
        device.OnWrite(std::string(129, 'm'));
        device.OnWrite("short");
        // The read logs 64, the padded report size, although the text has five bytes.
        vdongle::PushInputReport(0, text);
        Message reply;
        device.OnRead(reply, 100);
    });
    EXPECT_TRUE(std::regex_match(out, LinesOf({{"HidDevice::OnWrite", "Send msg byte:2"},
                                               {"HidDevice::OnWrite", "Send msg byte:5"},
                                               {"HidDevice::OnRead", "Reciv msg byte:64"}})))
        << out;
}

TEST_F(DeviceLogTest, BG21DeviceLogsEachMessageOnce) {
    BG21Device device;
    Connect(device, 0x1A86, 0xE429);
    // The first read joins two reports, 63 + 2 = 65 payload bytes, and logs one line for both. It
    // stops at the line feed, which leaves the third report for the second read.
    vdongle::PushInputReport(0, Report(std::string(63, 'a')));
    vdongle::PushInputReport(0, Report("b\n"));
    vdongle::PushInputReport(0, Report(Bytes({0x20, 0x02, 0x00, 0x02, 0x00, 0x00})));
    const std::string out = OutputOf([&] {
        device.OnWrite(std::string(100, 'x'));
        Message reply;
        device.OnRead(reply, 100);
        // Must be set between the two reads: the six bytes left hold no line feed, yet in this
        // mode they complete a read.
        device.bootloader_mode = true;
        device.OnRead(reply, 100);
    });
    EXPECT_TRUE(
        std::regex_match(out, LinesOf({{"BG21Device::OnWrite", "write msg byte:102"},
                                       {"BG21Device::OnRead", "recv msg byte size:65 success"},
                                       {"BG21Device::OnRead", "recv byte size:6"}})))
        << out;
}

TEST_F(DeviceLogTest, AMalformedReportIsLoggedAsAnError) {
    BG21Device device;
    Connect(device, 0x1A86, 0xE429);
    std::string report(64, 'r');
    // Byte 0 is the payload length. Only 63 bytes follow it in a 64-byte report, so 64 cannot fit
    // and the read returns -1.
    report[0] = 64;
    vdongle::PushInputReport(0, report);
    ::testing::internal::CaptureStderr();
    Message reply;
    EXPECT_EQ(device.OnRead(reply, 100), -1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_match(
        err, std::regex(LineOf("BG21Device::OnRead", "reciv byte size:64 pack len: 64"))))
        << err;
}

TEST_F(DeviceLogTest, AFailedWriteLogsNothing) {
    vdongle::DongleSetup d = BareDongle();
    // Set before UseDongles, which receives a copy of the setup. Connect is not used here because
    // it would install a dongle without the fault.
    d.faults.failWrite = 1;
    UseDongles({d});
    BG21Device device;
    ASSERT_EQ(device.Open(), kResultOk);
    device.BeginTransfer();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(device.OnWrite("x"), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
