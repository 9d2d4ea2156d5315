// BG21Device: length-prefixed reports in text mode and in bootloader mode.
#include "hid/bg21_device.h"

#include "bus_fixture.h"
#include "device/command_messages.h"

using namespace kelvora::sf;

namespace {

// Runs BG21Device against a virtual dongle and checks the framing in both directions. Start puts
// the dongle on the bus before it opens the device and begins the transfer; a test then writes
// messages and compares what Payloads extracts from the recorded reports, or pushes input reports
// and reads them back. A written report holds a zero report number, a length byte and at most 63
// payload bytes. Text mode works in terminated lines, while bootloader mode takes each report as
// one packet.
class BG21DeviceTest : public BusTest {
 protected:
    void Start(vdongle::WriteCount count = vdongle::WriteCount::Handed,
               vdongle::Faults faults = {}) {
        vdongle::DongleSetup d = BareDongle();
        d.faults = faults;
        UseDongles({d}, count);
        // A failed ASSERT leaves only this helper, not the test body that called it.
        ASSERT_EQ(device.Open(), kResultOk);
        device.BeginTransfer();
    }

    // The payloads of the reports written, each checked for report number and length byte.
    static std::vector<std::string> Payloads() {
        std::vector<std::string> out;
        for (const std::string& r : vdongle::WrittenReports(0)) {
            // Number, length byte and at least one payload byte: an empty report must not be
            // written. These are EXPECT checks because gtest's ASSERT macros cannot be used in a
            // function that returns a value.
            EXPECT_GE(r.size(), 3u);
            EXPECT_EQ(r[0], '\0');
            // A full report of 65 bytes has the length byte 63. The cast keeps a large length from
            // turning negative where char is signed.
            EXPECT_EQ(static_cast<std::size_t>(static_cast<unsigned char>(r[1])), r.size() - 2);
            out.push_back(r.substr(2));
        }
        return out;
    }

    BG21Device device;
};

// The result counts payload bytes over all reports, including an added terminator but not the
// report number, the length byte or a dropped leading zero.
struct FramingCase {
    const char* name;
    bool bootloader;
    std::string message;
    std::vector<std::string> payloads;
    std::int32_t result;
};

// gtest prints the case by its name, in failure messages and in the test list.
void PrintTo(const FramingCase& c, std::ostream* os) {
    *os << c.name;
}

class BG21WriteFramingTest : public BG21DeviceTest,
                             public ::testing::WithParamInterface<FramingCase> {};

TEST_P(BG21WriteFramingTest, FramesTheMessage) {
    Start();
    device.bootloader_mode = GetParam().bootloader;
    EXPECT_EQ(device.OnWrite(GetParam().message), GetParam().result);
    EXPECT_EQ(Payloads(), GetParam().payloads);
}

const std::string kDfuBody = "{\"type\":\"usb\",\"func\":\"DFU\"}";
// Longer than the 63 payload bytes of one report, so it has to be split.
const std::string kHundred(100, 'h');

// Text mode drops a leading zero byte and adds CR LF unless the message already ends in a line
// feed or has a carriage return just before its last byte; a lone line feed still gets one. The
// terminator counts towards the split: 100 + 2 bytes go out as 63 + 39, 61 + 2 fill one report,
// and 62 + 2 push the line feed into a second. Bootloader mode adds nothing but still drops the
// leading zero. If nothing is left, no report is written and the result is 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, BG21WriteFramingTest,
    ::testing::Values(
        FramingCase{
            "dfu_switch", false, std::string(1, '\0') + kDfuBody + "\r\n", {kDfuBody + "\r\n"}, 29},
        FramingCase{"hundred_bytes_get_a_terminator",
                    false,
                    kHundred,
                    {kHundred.substr(0, 63), kHundred.substr(63) + "\r\n"},
                    102},
        FramingCase{"lone_line_feed", false, "\n", {"\n\r\n"}, 3},
        FramingCase{"ends_in_line_feed", false, "ab\n", {"ab\n"}, 3},
        FramingCase{"carriage_return_then_any", false, "ab\rX", {"ab\rX"}, 4},
        FramingCase{"sixty_three_exactly",
                    false,
                    std::string(61, 's'),
                    {std::string(61, 's') + "\r\n"},
                    63},
        FramingCase{"sixty_four_needs_two",
                    false,
                    std::string(62, 's'),
                    {std::string(62, 's') + "\r", "\n"},
                    64},
        FramingCase{"only_a_zero_byte", false, std::string(1, '\0'), {}, 0},
        FramingCase{"empty", false, "", {}, 0},
        FramingCase{"packet_raw", true, "0123456789", {"0123456789"}, 10},
        FramingCase{"packet_loses_leading_zero",
                    true,
                    std::string("\0\x20\x00", 3),
                    {std::string("\x20\x00", 2)},
                    2}),
    [](const auto& test) { return std::string(test.param.name); });

// Start is not called, so the device was never opened. A failed read must leave the caller's
// message alone.
TEST_F(BG21DeviceTest, WithoutAHandleBothDirectionsFail) {
    UseDongles({BareDongle()});
    Message reply = "kept";
    EXPECT_EQ(device.OnWrite("x"), -1);
    EXPECT_EQ(device.OnRead(reply, 10), -1);
    EXPECT_EQ(reply, "kept");
}

// The second chunk has only 39 payload bytes. Advancing by a padded count would give a wrong
// total, so the result must still be 102.
TEST_F(BG21DeviceTest, ALibraryThatPadsTo65BytesStillSendsEveryChunkOnce) {
    Start(vdongle::WriteCount::Padded);
    EXPECT_EQ(device.OnWrite(kHundred), 102);
    EXPECT_EQ(Payloads(),
              (std::vector<std::string>{kHundred.substr(0, 63), kHundred.substr(63) + "\r\n"}));
}

TEST_F(BG21DeviceTest, AWriteThatMovesNoPayloadIsAFailureNotALoop) {
    Start(vdongle::WriteCount::Short);
    EXPECT_EQ(device.OnWrite(kHundred), -1);
    // One report shows that the device gave up after the first write instead of sending the same
    // chunk again.
    EXPECT_EQ(vdongle::WrittenReports(0).size(), 1u);
}

TEST_F(BG21DeviceTest, AFailedReportAbandonsTheRestOfTheMessage) {
    vdongle::Faults f;
    // Writes are counted from 1. The 202 bytes need four reports; the second fails, is not
    // recorded, and the last two are not tried.
    f.failWrite = 2;
    Start(vdongle::WriteCount::Handed, f);
    EXPECT_EQ(device.OnWrite(std::string(200, 'z')), -1);
    EXPECT_EQ(vdongle::WrittenReports(0).size(), 1u);
}

// Opens the device in SetUp, so that a failed open keeps gtest from running the test body.
class BG21ReadTest : public BG21DeviceTest {
 protected:
    void SetUp() override {
        BG21DeviceTest::SetUp();
        Start();
    }
};

TEST_F(BG21ReadTest, TextSpreadOverThreeReportsIsJoined) {
    vdongle::PushInputReport(0, LengthReport(std::string(63, 'a')));
    vdongle::PushInputReport(0, LengthReport(std::string(63, 'b')));
    vdongle::PushInputReport(0, LengthReport("c\n"));
    Message reply;
    // 63 + 63 + 2 bytes. The line feed in the third report completes the message; the 100 is a
    // waiting time and does not limit the size.
    EXPECT_EQ(device.OnRead(reply, 100), 128);
    EXPECT_EQ(reply, std::string(63, 'a') + std::string(63, 'b') + "c\n");
}

// A zero length byte neither ends the read nor counts as a time-out.
TEST_F(BG21ReadTest, EmptyReportsAreSkipped) {
    vdongle::PushInputReport(0, LengthReport(""));
    vdongle::PushInputReport(0, LengthReport(""));
    vdongle::PushInputReport(0, LengthReport("ok\n"));
    Message reply;
    EXPECT_EQ(device.OnRead(reply, 100), 3);
    EXPECT_EQ(reply, "ok\n");
}

// The packets have no line feed, and the second is already queued during the first read, so
// joining them would give 10 bytes instead of 6.
TEST_F(BG21ReadTest, InBootloaderModeOneReportIsOnePacket) {
    device.bootloader_mode = true;
    vdongle::PushInputReport(0, LengthReport(Bytes({0x20, 0x02, 0x00, 0x02, 0x00, 0x00})));
    vdongle::PushInputReport(0, LengthReport(Bytes({0x20, 0x00, 0x00, 0x04})));
    Message reply;
    EXPECT_EQ(device.OnRead(reply, 100), 6);
    EXPECT_EQ(reply, Bytes({0x20, 0x02, 0x00, 0x02, 0x00, 0x00}));
    EXPECT_EQ(device.OnRead(reply, 100), 4);
    EXPECT_EQ(reply, Bytes({0x20, 0x00, 0x00, 0x04}));
}

TEST_F(BG21ReadTest, ATimeOutDropsAPartialLine) {
    vdongle::PushInputReport(0, LengthReport("half"));
    Message reply = "kept";
    EXPECT_EQ(device.OnRead(reply, 100), 0);
    EXPECT_EQ(reply, "kept");
    // Pushed only after the first read has timed out. A result of 6, not 10, shows that "half" was
    // not kept for this read.
    vdongle::PushInputReport(0, LengthReport("whole\n"));
    EXPECT_EQ(device.OnRead(reply, 100), 6);
    EXPECT_EQ(reply, "whole\n");
}

// The report size includes the length byte but no report number, so the largest length that fits
// is one less than the size.
struct LengthByteCase {
    std::size_t reportSize;
    int lengthByte;
    std::int32_t result;
};

void PrintTo(const LengthByteCase& c, std::ostream* os) {
    *os << c.reportSize << " bytes read, length byte " << c.lengthByte;
}

class BG21LengthByteTest : public BG21DeviceTest,
                           public ::testing::WithParamInterface<LengthByteCase> {};

// The report is built by hand because its length byte has to be able to disagree with its size.
// Bootloader mode lets a payload without a line feed count as complete.
TEST_P(BG21LengthByteTest, TheLengthByteMustFitTheBytesRead) {
    Start();
    device.bootloader_mode = true;
    std::string report(GetParam().reportSize, 'p');
    // 200 does not fit a signed char, so the device has to read this byte as unsigned to see that
    // it exceeds the report.
    report[0] = static_cast<char>(GetParam().lengthByte);
    vdongle::PushInputReport(0, report);
    Message reply = "kept";
    EXPECT_EQ(device.OnRead(reply, 100), GetParam().result);
    if (GetParam().result < 0)
        EXPECT_EQ(reply, "kept");
    else
        EXPECT_EQ(reply, std::string(GetParam().lengthByte, 'p'));
}

// Sizes 65 and 64 are each tried with the largest length that fits and with one more. The name is
// built from both numbers because gtest needs unique names.
INSTANTIATE_TEST_SUITE_P(Cases, BG21LengthByteTest,
                         ::testing::Values(LengthByteCase{65, 64, 64}, LengthByteCase{65, 65, -1},
                                           LengthByteCase{64, 63, 63}, LengthByteCase{64, 64, -1},
                                           LengthByteCase{10, 200, -1}),
                         [](const auto& test) {
                             return "read_" + std::to_string(test.param.reportSize) + "_length_" +
                                    std::to_string(test.param.lengthByte);
                         });

TEST_F(BG21ReadTest, AReadFailureIsPassedOn) {
    vdongle::Scenario s;  // the dongle vanishes from the bus: its handle fails
    // The new scenario replaces the one the device was opened on. The read must then give -1,
    // which a caller can tell from the 0 of a time-out.
    vdongle::Configure(s);
    Message reply = "kept";
    EXPECT_EQ(device.OnRead(reply, 100), -1);
    EXPECT_EQ(device.OnWrite("x"), -1);
}

}  // namespace
