// The bootloader command channel: packets, exact response matching and the switch.
#include "hid/bg21_device.h"
#include "bus_fixture.h"
#include "device/device_result_codes.h"

using namespace kelvora::sf;

namespace {

// Checks how BG21Device sends bootloader commands, judges the responses, and enters and leaves
// bootloader mode. The fixture opens the device on a virtual dongle; a test queues input reports,
// calls one operation, and compares its result code, the mode flag and the packets written.
// Responses are queued before the call because the call itself waits for them, and their delay
// decides whether they count as old or new. StartBare suits scripted responses, while StartDongle
// lets the virtual dongle take part in the switch.
const std::string kAnnouncement = Bytes({0x20, 0x00, 0x00, 0x04});
// The fourth byte is the number of the command answered, 2 here and 3 in kFinishTaken.
const std::string kUploadTaken = Bytes({0x20, 0x02, 0x00, 0x02, 0x00, 0x00});
// Differs from kUploadTaken only in its fifth byte, which is 0 on success.
const std::string kUploadRefused = Bytes({0x20, 0x02, 0x00, 0x02, 0x46, 0x00});
const std::string kFinishTaken = Bytes({0x20, 0x02, 0x00, 0x03, 0x00, 0x00});
// Does not begin with 0x20 as the responses do, so a command waiting for its answer passes over
// it.
const std::string kBootEvent = Bytes({0xA0, 0x04, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02});

// A report pushed with this delay arrives after the request that follows; one pushed without is
// already waiting when the request goes out.
constexpr std::chrono::milliseconds kAfterTheRequest(1);

class BootloaderChannelTest : public BusTest {
 protected:
    // Sets the mode by hand, so no switch traffic appears in Packets. The bare dongle answers
    // nothing by itself; a test has to push each response.
    void StartBare() {
        UseDongles({BareDongle()});
        Connect();
        device.bootloader_mode = true;
    }
    // Leaves the mode flag alone, so that EnterBootloader has the switch still to do.
    void StartDongle(vdongle::DongleSetup setup) {
        UseDongles({setup});
        Connect();
    }
    // The dongles must be on the bus before this runs.
    void Connect() {
        ASSERT_EQ(device.Open(), kResultOk);
        device.BeginTransfer();
    }
    // The packets written, without report number and length byte.
    static std::vector<std::string> Packets() {
        std::vector<std::string> out;
        // Drops the report number and the length byte unchecked.
        for (const std::string& r : vdongle::WrittenReports(0)) out.push_back(r.substr(2));
        return out;
    }

    BG21Device device;
};

TEST_F(BootloaderChannelTest, FortyEightBytesGoOutAsA53BytePacket) {
    StartBare();
    vdongle::PushInputReport(0, LengthReport(kUploadTaken), kAfterTheRequest);
    const std::string data(48, '\xAB');
    EXPECT_EQ(device.SendBootloaderDFUCmd(2, data, 300), kResultOk);
    ASSERT_EQ(Packets().size(), 1u);
    // The second byte counts what follows the fourth: 0x31 is 49, one size byte and 48 data bytes.
    // The fourth is the command and the fifth the data size, 0x30 for 48. The 5 + 48 bytes fit in
    // one report.
    EXPECT_EQ(Packets()[0], Bytes({0x20, 0x31, 0x00, 0x02, 0x30}) + data);
}

TEST_F(BootloaderChannelTest, FinishIsAFourBytePacket) {
    StartBare();
    vdongle::PushInputReport(0, LengthReport(kFinishTaken), kAfterTheRequest);
    // Without data the size byte is left out too, so the count is 0. The 10000 is only an upper
    // limit for the wait; the answer arrives after 1 ms.
    EXPECT_EQ(device.SendBootloaderDFUCmd(3, "", 10000), kResultOk);
    EXPECT_EQ(Packets(), std::vector<std::string>{Bytes({0x20, 0x00, 0x00, 0x03})});
}

struct RefusedCommand {
    const char* name;
    std::uint32_t command;
    std::size_t dataSize;
    std::int32_t result;
};

// gtest prints the case by its name, in failure messages and in the test list.
void PrintTo(const RefusedCommand& c, std::ostream* os) {
    *os << c.name;
}

class BootloaderArgumentsTest : public BootloaderChannelTest,
                                public ::testing::WithParamInterface<RefusedCommand> {};

TEST_P(BootloaderArgumentsTest, BadArgumentsSendNothing) {
    StartBare();
    EXPECT_EQ(
        device.SendBootloaderDFUCmd(GetParam().command, std::string(GetParam().dataSize, 'd'), 300),
        GetParam().result);
    // Arguments are checked before anything is written, so the dongle never sees a bad command.
    EXPECT_TRUE(Packets().empty());
}

// 49 is one byte over the largest data size, and 4 is a command number that is not accepted. The
// last case has both errors and fixes the order: the size is checked first.
INSTANTIATE_TEST_SUITE_P(Cases, BootloaderArgumentsTest,
                         ::testing::Values(RefusedCommand{"data_49", 2, 49, kTooMuchCommandData},
                                           RefusedCommand{"command_4", 4, 1, kBadCommandNumber},
                                           RefusedCommand{"data_49_and_command_4", 4, 49,
                                                          kTooMuchCommandData}),
                         [](const auto& test) { return std::string(test.param.name); });

struct ResponseCase {
    const char* name;
    std::vector<std::string> stale;     // waiting before the request goes out
    std::vector<std::string> messages;  // arriving after the request, in this order
    std::int32_t result;
};

// gtest prints the case by its name, in failure messages and in the test list.
void PrintTo(const ResponseCase& c, std::ostream* os) {
    *os << c.name;
}

class BootloaderResponseTest : public BootloaderChannelTest,
                               public ::testing::WithParamInterface<ResponseCase> {};

// The command is 2 in each case, which makes kFinishTaken an answer to another command.
TEST_P(BootloaderResponseTest, OnlyTheExactSuccessResponseToTheCommandSentCounts) {
    StartBare();
    for (const std::string& m : GetParam().stale) vdongle::PushInputReport(0, LengthReport(m));
    // These share one delay, so they arrive in the order of the list.
    for (const std::string& m : GetParam().messages)
        vdongle::PushInputReport(0, LengthReport(m), kAfterTheRequest);
    EXPECT_EQ(device.SendBootloaderDFUCmd(2, "chunk", 300), GetParam().result);
}

// A message is first matched to the command, then compared in full. One that is too long, too
// short or has a nonzero result still answers command 2 and gives kBadResponse at once; an event
// or an answer to command 3 is passed over, and the wait ends in kNoResponse if nothing else
// comes. The case with two stale successes shows that the whole queue is emptied before the
// request, not just one message.
INSTANTIATE_TEST_SUITE_P(
    Cases, BootloaderResponseTest,
    ::testing::Values(
        ResponseCase{"success", {}, {kUploadTaken}, kResultOk},
        ResponseCase{
            "nonzero_result", {}, {Bytes({0x20, 0x02, 0x00, 0x02, 0x01, 0x00})}, kBadResponse},
        ResponseCase{"image_refused", {}, {kUploadRefused}, kBadResponse},
        ResponseCase{"longer", {}, {kUploadTaken + '\0'}, kBadResponse},
        ResponseCase{"shorter", {}, {Bytes({0x20, 0x02, 0x00, 0x02, 0x00})}, kBadResponse},
        ResponseCase{"none", {}, {}, kNoResponse},
        // Only an answer to the command sent is taken; anything else is passed over.
        ResponseCase{"answer_to_another_command", {}, {kFinishTaken}, kNoResponse},
        ResponseCase{"an_event", {}, {kBootEvent}, kNoResponse},
        ResponseCase{"an_event_then_success", {}, {kBootEvent, kUploadTaken}, kResultOk},
        ResponseCase{
            "another_answer_then_refusal", {}, {kFinishTaken, kUploadRefused}, kBadResponse},
        ResponseCase{"an_announcement_then_success", {}, {kAnnouncement, kUploadTaken}, kResultOk},
        // A message waiting before the request went out answers an earlier one.
        ResponseCase{"stale_success_only", {kUploadTaken}, {}, kNoResponse},
        ResponseCase{"stale_refusal_then_success", {kUploadRefused}, {kUploadTaken}, kResultOk},
        ResponseCase{"stale_success_then_refusal",
                     {kUploadTaken, kUploadTaken},
                     {kUploadRefused},
                     kBadResponse}),
    [](const auto& test) { return std::string(test.param.name); });

// An answer that comes 10 ms after its time-out is on its way when the next attempt goes out.
// It answers the attempt that gave up on it, not the next one, which takes its own answer.
TEST_F(BootloaderChannelTest, ALateAnswerIsNotTakenForTheNextOne) {
    StartBare();
    // Due 10 ms after the first call gives up at 300.
    vdongle::PushInputReport(0, LengthReport(kUploadTaken), std::chrono::milliseconds(310));
    EXPECT_EQ(device.SendBootloaderDFUCmd(2, "chunk", 300), kNoResponse);
    // Comes 10 ms behind the late success, within the second call's wait. A refusal tells the two
    // apart: taking the late answer would give kResultOk.
    vdongle::PushInputReport(0, LengthReport(kUploadRefused), std::chrono::milliseconds(20));
    EXPECT_EQ(device.SendBootloaderDFUCmd(2, "chunk", 300), kBadResponse);
    EXPECT_EQ(Packets().size(), 2u);
}

// The device is never opened, and each operation reports the failure with its own code.
TEST_F(BootloaderChannelTest, AClosedDeviceFailsEveryOperation) {
    UseDongles({BareDongle()});
    EXPECT_EQ(device.EnterBootloader(), kSwitchWriteFailed);
    EXPECT_FALSE(device.bootloader_mode);
    EXPECT_EQ(device.SendBootloaderDFUCmd(2, "x", 300), kCommandWriteFailed);
    // Set by hand, because only a flag that is true can show that the failed restart did not clear
    // it.
    device.bootloader_mode = true;
    EXPECT_EQ(device.RestartFromBootloader(), kNoResponse);
    EXPECT_TRUE(device.bootloader_mode);  // unchanged by a failed restart
}

TEST_F(BootloaderChannelTest, AnAnnouncedBootloaderGetsItsAnswer) {
    StartBare();
    // Undoes what StartBare set, so that a true flag afterwards is the work of EnterBootloader.
    device.bootloader_mode = false;
    vdongle::PushInputReport(0, LengthReport(kAnnouncement));
    EXPECT_EQ(device.EnterBootloader(), kResultOk);
    EXPECT_TRUE(device.bootloader_mode);
    // The announcement was already waiting, so the device answers it and does not send the text
    // command that asks for the switch.
    EXPECT_EQ(Packets(), std::vector<std::string>{Bytes({0x20, 0x00, 0x00, 0x05})});
}

TEST_F(BootloaderChannelTest, AFiveByteAnnouncementIsNotOne) {
    StartBare();
    device.bootloader_mode = false;
    // One extra byte breaks the exact match, so EnterBootloader goes on with the text command and
    // waits for a boot event.
    vdongle::PushInputReport(0, LengthReport(kAnnouncement + '\0'));
    EXPECT_EQ(device.EnterBootloader(), kNoBootEvent);  // the bare dongle sends no boot event
    EXPECT_FALSE(device.bootloader_mode);
    const std::string body = "{\"type\":\"usb\",\"func\":\"DFU\"}\r\n";
    EXPECT_EQ(Packets(), std::vector<std::string>{body});
}

TEST_F(BootloaderChannelTest, TheApplicationSwitchesAndTheBootEventArrives) {
    StartDongle(vdongle::DongleSetup{});
    EXPECT_EQ(device.EnterBootloader(), kResultOk);
    EXPECT_TRUE(device.bootloader_mode);
    // Checks the dongle's side of the switch; the line before checks the device's own flag.
    EXPECT_TRUE(vdongle::State(0).bootloader);
}

TEST_F(BootloaderChannelTest, ADongleStartingInItsBootloaderIsRecognised) {
    vdongle::DongleSetup d;
    d.start = vdongle::StartMode::Bootloader;
    StartDongle(d);
    EXPECT_EQ(device.EnterBootloader(), kResultOk);
    // The virtual dongle announces itself here. A single packet shows that no text command was
    // sent to a bootloader.
    EXPECT_EQ(Packets(), std::vector<std::string>{Bytes({0x20, 0x00, 0x00, 0x05})});
}

struct SwitchFault {
    const char* name;
    vdongle::Faults faults;
    std::int32_t result;
};

// gtest prints the case by its name, in failure messages and in the test list.
void PrintTo(const SwitchFault& c, std::ostream* os) {
    *os << c.name;
}

vdongle::Faults NoBootEvent() {
    vdongle::Faults f;
    f.noBootEvent = true;
    return f;
}

// A boot event with another version than the expected one counts as no boot event.
vdongle::Faults BootVersion(std::uint32_t v) {
    vdongle::Faults f;
    f.bootVersion = v;
    return f;
}

// Writes are counted from 1, and the first one to an application is the text command for the
// switch.
vdongle::Faults FirstWriteFails() {
    vdongle::Faults f;
    f.failWrite = 1;
    return f;
}

class BootloaderSwitchFaultTest : public BootloaderChannelTest,
                                  public ::testing::WithParamInterface<SwitchFault> {};

// Whatever the cause, a failed switch must leave the flag false, or later text would go out as raw
// packets without a terminator.
TEST_P(BootloaderSwitchFaultTest, FailsWithItsCodeAndLeavesTextMode) {
    vdongle::DongleSetup d;
    d.faults = GetParam().faults;
    StartDongle(d);
    EXPECT_EQ(device.EnterBootloader(), GetParam().result);
    EXPECT_FALSE(device.bootloader_mode);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BootloaderSwitchFaultTest,
    ::testing::Values(SwitchFault{"no_boot_event", NoBootEvent(), kNoBootEvent},
                      SwitchFault{"other_boot_version", BootVersion(0x02020000), kNoBootEvent},
                      SwitchFault{"switch_write_fails", FirstWriteFails(), kSwitchWriteFailed}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(BootloaderChannelTest, AFailedAnnouncementAnswerIs1102) {
    vdongle::DongleSetup d;
    d.start = vdongle::StartMode::Bootloader;
    // The same fault as in FirstWriteFails, but here the first write is the answer to the
    // announcement, so the code is kCommandWriteFailed instead of kSwitchWriteFailed.
    d.faults.failWrite = 1;
    StartDongle(d);
    EXPECT_EQ(device.EnterBootloader(), kCommandWriteFailed);
    EXPECT_FALSE(device.bootloader_mode);
}

TEST_F(BootloaderChannelTest, RestartWritesItsPacketAndLeavesBootloaderMode) {
    StartBare();
    // No response is queued and the result is still kResultOk, so a restart succeeds once its
    // packet is written.
    EXPECT_EQ(device.RestartFromBootloader(), kResultOk);
    EXPECT_FALSE(device.bootloader_mode);
    // The second byte is 1 for the single byte after the fourth, as in the packets of the other
    // commands.
    EXPECT_EQ(Packets(), std::vector<std::string>{Bytes({0x20, 0x01, 0x01, 0x00, 0x00})});
}

}  // namespace
