// The lines the device layer logs. Without init_logging every line goes to the console:
// Info to standard output, Error to standard error.
#include <regex>

#include "hid/bg21_device.h"
#include "bus_fixture.h"
#include "hid/hid_device.h"

using namespace kelvora::sf;

namespace {

// One complete log line of `function` with exactly `message`.
std::string LineOf(const std::string& function, const std::string& message) {
    return R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} )" + function + R"(:\d+\] )" +
           std::regex_replace(message, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + "\n";
}

class DeviceLogTest : public BusTest {
 protected:
    template <typename Device>
    void Connect(Device& device, std::uint16_t vendor, std::uint16_t product) {
        UseDongles({BareDongle(vendor, product)});
        ASSERT_EQ(device.Open(), kResultOk);
        device.BeginTransfer();
    }
    static std::string Report(const std::string& payload) { return LengthReport(payload); }
};

TEST_F(DeviceLogTest, HidDeviceLogsTheLastReportOfAWriteAndOfARead) {
    HidDevice device;
    Connect(device, 0x1915, 0x520A);
    ::testing::internal::CaptureStdout();
    device.OnWrite(std::string(129, 'm'));
    device.OnWrite("short");
    std::string text = "line\n";
    text.resize(64, '\0');
    vdongle::PushInputReport(0, text);
    Message reply;
    device.OnRead(reply, 100);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::regex_match(out, std::regex(LineOf("HidDevice::OnWrite", "Send msg byte:2") +
                                                 LineOf("HidDevice::OnWrite", "Send msg byte:5") +
                                                 LineOf("HidDevice::OnRead", "Reciv msg byte:64"))))
        << out;
}

TEST_F(DeviceLogTest, BG21DeviceLogsEachMessageOnce) {
    BG21Device device;
    Connect(device, 0x1A86, 0xE429);
    vdongle::PushInputReport(0, Report(std::string(63, 'a')));
    vdongle::PushInputReport(0, Report("b\n"));
    vdongle::PushInputReport(0, Report(Bytes({0x20, 0x02, 0x00, 0x02, 0x00, 0x00})));
    ::testing::internal::CaptureStdout();
    device.OnWrite(std::string(100, 'x'));
    Message reply;
    device.OnRead(reply, 100);
    device.bootloader_mode = true;
    device.OnRead(reply, 100);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::regex_match(
        out, std::regex(LineOf("BG21Device::OnWrite", "write msg byte:102") +
                        LineOf("BG21Device::OnRead", "recv msg byte size:65 success") +
                        LineOf("BG21Device::OnRead", "recv byte size:6"))))
        << out;
}

TEST_F(DeviceLogTest, AMalformedReportIsLoggedAsAnError) {
    BG21Device device;
    Connect(device, 0x1A86, 0xE429);
    std::string report(64, 'r');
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
