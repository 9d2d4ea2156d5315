// HidDevice: discovery, the lazy handle and the 64-byte report framing.
#include "hid/hid_device.h"

#include "hid/bg21_device.h"
#include "bus_fixture.h"

using namespace kelvora::sf;

namespace {

// A null manufacturer means that the dongle reports none, which is a different case from reporting
// another name. The path is what tells otherwise equal dongles apart in the checks.
vdongle::DongleSetup Named(const std::string& path, const wchar_t* manufacturer) {
    vdongle::DongleSetup d = BareDongle(0x1915, 0x520A);
    d.path = path;
    if (manufacturer == nullptr)
        d.hasManufacturer = false;
    else
        d.manufacturer = manufacturer;
    return d;
}

class HidDeviceTest : public BusTest {
 protected:
    HidDevice device;
};

// Result and path are separate expectations because a failed Open can still leave a descriptor
// behind, as the case with an unopenable first dongle shows.
struct DiscoveryCase {
    const char* name;
    std::vector<vdongle::DongleSetup> dongles;
    std::int32_t result;
    const char* chosenPath;  // nullptr: no descriptor afterwards
};

// gtest prints the case by its name, in failure messages and in the test list.
void PrintTo(const DiscoveryCase& c, std::ostream* os) {
    *os << c.name;
}

class HidDiscoveryTest : public BusTest, public ::testing::WithParamInterface<DiscoveryCase> {};

TEST_P(HidDiscoveryTest, OpenFindsTheFirstDongleWithTheExactManufacturer) {
    UseDongles(GetParam().dongles);
    HidDevice device;
    EXPECT_EQ(device.Open(), GetParam().result);
    if (GetParam().chosenPath == nullptr) {
        EXPECT_EQ(device.DongleInfo(), nullptr);
    } else {
        // A fatal check, since the next line dereferences the descriptor.
        ASSERT_NE(device.DongleInfo(), nullptr);
        EXPECT_EQ(device.DongleInfo()->path, GetParam().chosenPath);
    }
    // Open only tries the dongle and closes it again. The handle used for transfers comes later,
    // from BeginTransfer, so none may remain here whatever the result was.
    EXPECT_FALSE(device.HandleOpen());
    EXPECT_EQ(vdongle::OpenHandleCount(), 0u);
}

vdongle::DongleSetup Unopenable(vdongle::DongleSetup d) {
    d.openable = false;
    return d;
}

vdongle::DongleSetup WithIds(vdongle::DongleSetup d, std::uint16_t vendor, std::uint16_t product) {
    d.vendorId = vendor;
    d.productId = product;
    return d;
}

// The manufacturer must match in full and in case, and the ids must match as well. The search
// stops at the first match: if that dongle cannot be opened, a usable second one is not tried, and
// the descriptor stays on "a" although the result is kDongleNotFound.
INSTANTIATE_TEST_SUITE_P(
    Cases, HidDiscoveryTest,
    ::testing::Values(
        DiscoveryCase{"none", {}, kDongleNotFound, nullptr},
        DiscoveryCase{"one", {Named("a", L"Kelvora")}, kResultOk, "a"},
        DiscoveryCase{"longer_name", {Named("a", L"Kelvora Ltd")}, kDongleNotFound, nullptr},
        DiscoveryCase{"shorter_name", {Named("a", L"Kelvor")}, kDongleNotFound, nullptr},
        DiscoveryCase{"lower_case", {Named("a", L"kelvora")}, kDongleNotFound, nullptr},
        DiscoveryCase{"no_manufacturer", {Named("a", nullptr)}, kDongleNotFound, nullptr},
        DiscoveryCase{"other_ids",
                      {WithIds(Named("a", L"Kelvora"), 0x1A86, 0xE429)},
                      kDongleNotFound,
                      nullptr},
        DiscoveryCase{
            "second_matches", {Named("a", L"Other"), Named("b", L"Kelvora")}, kResultOk, "b"},
        DiscoveryCase{
            "first_of_two", {Named("a", L"Kelvora"), Named("b", L"Kelvora")}, kResultOk, "a"},
        DiscoveryCase{"first_cannot_open_second_untried",
                      {Unopenable(Named("a", L"Kelvora")), Named("b", L"Kelvora")},
                      kDongleNotFound,
                      "a"}),
    [](const auto& test) { return std::string(test.param.name); });

// Unlike a dongle that has a path but cannot be opened, one with an empty path leaves no
// descriptor at all.
TEST_F(HidDeviceTest, ADongleWithoutAPathIsNotKept) {
    UseDongles({Named("", L"Kelvora")});
    EXPECT_EQ(device.Open(), kDongleNotFound);
    EXPECT_EQ(device.DongleInfo(), nullptr);
}

// The new scenario offers only "b", so a descriptor still showing "a" proves that Open gave up
// before it cleared or replaced anything. A search that runs and finds nothing does clear the
// descriptor.
TEST_F(HidDeviceTest, InitFailureChangesNothing) {
    UseDongles({Named("a", L"Kelvora")});
    ASSERT_EQ(device.Open(), kResultOk);
    vdongle::Scenario broken;
    broken.initFails = true;
    broken.dongles = {Named("b", L"Kelvora")};
    vdongle::Configure(broken);
    EXPECT_EQ(device.Open(), kHidInitFailed);
    ASSERT_NE(device.DongleInfo(), nullptr);
    EXPECT_EQ(device.DongleInfo()->path, "a");
}

// The wide strings are stored as UTF-8: U+00E9 becomes the two bytes C3 A9 and U+2603 the three
// bytes E2 98 83.
TEST_F(HidDeviceTest, DescriptorRecordsWhatWasFound) {
    vdongle::DongleSetup d = Named("/dev/hidraw7", L"Kelvora");
    d.serial = L"S\u00e9rie-1";
    d.product = L"Dongle \u2603";
    UseDongles({d});
    ASSERT_EQ(device.Open(), kResultOk);
    const auto info = device.DongleInfo();
    EXPECT_EQ(info->path, "/dev/hidraw7");
    EXPECT_EQ(info->serialNumber, "S\xC3\xA9rie-1");
    EXPECT_EQ(info->product, "Dongle \xE2\x98\x83");
    EXPECT_EQ(info->manufacturer, "Kelvora");
    EXPECT_EQ(info->vendorId, 0x1915);
    EXPECT_EQ(info->productId, 0x520A);
}

// Both dongles carry the right manufacturer, so only the ids can make the search pass over "a".
TEST_F(HidDeviceTest, TheBG21DeviceLooksForItsOwnIds) {
    UseDongles({Named("a", L"Kelvora"), WithIds(Named("b", L"Kelvora"), 0x1A86, 0xE429)});
    BG21Device bg21;
    EXPECT_EQ(bg21.VendorId(), 0x1A86);
    EXPECT_EQ(bg21.ProductId(), 0xE429);
    ASSERT_EQ(bg21.Open(), kResultOk);
    EXPECT_EQ(bg21.DongleInfo()->path, "b");
}

TEST_F(HidDeviceTest, BeginTransferOpensOnceAndCloseReleases) {
    UseDongles({Named("a", L"Kelvora")});
    EXPECT_EQ(device.BeginTransfer(), kResultOk);  // nothing found yet: nothing to open
    EXPECT_FALSE(device.HandleOpen());
    ASSERT_EQ(device.Open(), kResultOk);
    // Open has already opened the dongle for its trial, so the count is taken after it and the
    // test measures BeginTransfer alone.
    const std::size_t trialOpens = vdongle::OpenCalls();
    device.BeginTransfer();
    // The second call finds the handle open and keeps it. EndTransfer keeps it too, so one handle
    // serves many transfers until Close.
    device.BeginTransfer();
    EXPECT_EQ(device.EndTransfer(), kResultOk);
    EXPECT_TRUE(device.HandleOpen());
    EXPECT_EQ(vdongle::OpenCalls(), trialOpens + 1);
    device.Close();
    EXPECT_FALSE(device.HandleOpen());
    EXPECT_EQ(device.DongleInfo(), nullptr);
    EXPECT_EQ(vdongle::OpenHandleCount(), 0u);
    device.Close();  // closing a closed device does nothing
}

// The failed Open left a descriptor, so BeginTransfer does have a path to try. Without a handle
// both transfer calls answer 0 and not a negative error, which a caller cannot tell from an empty
// write or a timed-out read.
TEST_F(HidDeviceTest, BeginTransferOnADongleThatCannotOpenLeavesNoHandle) {
    UseDongles({Unopenable(Named("a", L"Kelvora"))});
    EXPECT_EQ(device.Open(), kDongleNotFound);
    device.BeginTransfer();
    EXPECT_FALSE(device.HandleOpen());
    EXPECT_EQ(device.OnWrite("x"), 0);
    Message reply = "kept";
    EXPECT_EQ(device.OnRead(reply, 10), 0);
    EXPECT_EQ(reply, "kept");
}

// Finding the dongle again drops the old handle, so BeginTransfer must be called once more before
// the next transfer.
TEST_F(HidDeviceTest, ReopeningClosesTheTransferHandleWhileTheDongleIsThere) {
    UseDongles({Named("a", L"Kelvora")});
    ASSERT_EQ(device.Open(), kResultOk);
    device.BeginTransfer();
    ASSERT_EQ(vdongle::OpenHandleCount(), 1u);
    EXPECT_EQ(device.Open(), kResultOk);
    EXPECT_FALSE(device.HandleOpen());
    EXPECT_EQ(vdongle::OpenHandleCount(), 0u);
}

// Here the search finds nothing, which clears the descriptor but leaves the handle. A null
// descriptor therefore does not mean that no handle is held.
TEST_F(HidDeviceTest, ReopeningKeepsTheTransferHandleWhenTheDongleIsGone) {
    vdongle::DongleSetup d = Named("a", L"Kelvora");
    d.faults.unplugAfterWrites = 1;
    UseDongles({d});
    ASSERT_EQ(device.Open(), kResultOk);
    device.BeginTransfer();
    EXPECT_GT(device.OnWrite("first"), 0);
    EXPECT_LT(device.OnWrite("second"), 0);  // unplugged now
    EXPECT_EQ(device.Open(), kDongleNotFound);
    EXPECT_EQ(device.DongleInfo(), nullptr);
    EXPECT_TRUE(device.HandleOpen());
}

struct WriteCase {
    std::size_t length;
    // Sizes include the report number, so they can add up to more than the message length.
    std::vector<std::size_t> reports;  // lengths handed to hid_write
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.length << " bytes";
}

class HidWriteTest : public BusTest, public ::testing::WithParamInterface<WriteCase> {};

// The first report takes up to 64 bytes straight from the message, whose own leading zero serves
// as the report number. Each later report gets an added zero in front of up to 64 more bytes. A
// message of 129 bytes thus goes out as 64, then 1 + 64 = 65, then 1 + 1 = 2.
TEST_P(HidWriteTest, CutsMessagesInto64ByteReports) {
    UseDongles({Named("a", L"Kelvora")});
    HidDevice device;
    ASSERT_EQ(device.Open(), kResultOk);
    device.BeginTransfer();
    std::string message(GetParam().length, '\0');
    // Byte 0 stays zero as the report number. The rest are letters, so a lost, repeated or moved
    // byte shows up and an added zero cannot be mistaken for content.
    for (std::size_t i = 1; i < message.size(); ++i) message[i] = static_cast<char>('a' + i % 26);
    // The result is the size of the first report, not the total: 64 for a message of 129 bytes.
    EXPECT_EQ(device.OnWrite(message), static_cast<std::int32_t>(GetParam().reports.front()));
    const auto written = vdongle::WrittenReports(0);
    ASSERT_EQ(written.size(), GetParam().reports.size());
    // The first report is taken whole because its zero belongs to the message; later ones lose
    // their first byte.
    std::string carried = written[0];
    for (std::size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(written[i].size(), GetParam().reports[i]);
        if (i > 0) {
            EXPECT_EQ(written[i][0], '\0');  // report number of a later report
            carried += written[i].substr(1);
        }
    }
    EXPECT_EQ(carried, message);
}

// The lengths sit on both sides of each boundary. At 64 and 128 the last report is exactly full,
// and no empty one may follow.
INSTANTIATE_TEST_SUITE_P(Lengths, HidWriteTest,
                         ::testing::Values(WriteCase{1, {1}}, WriteCase{63, {63}},
                                           WriteCase{64, {64}}, WriteCase{65, {64, 2}},
                                           WriteCase{128, {64, 65}}, WriteCase{129, {64, 65, 2}}),
                         [](const auto& test) {
                             return std::to_string(test.param.length) + "_bytes";
                         });

TEST_F(HidDeviceTest, WriteOfAnEmptyMessageSendsNothing) {
    UseDongles({Named("a", L"Kelvora")});
    ASSERT_EQ(device.Open(), kResultOk);
    device.BeginTransfer();
    EXPECT_EQ(device.OnWrite(""), 0);
    EXPECT_TRUE(vdongle::WrittenReports(0).empty());
}

// 100 bytes would need reports of 64 and 37 bytes. An empty list shows that the second was not
// sent after the first had failed.
TEST_F(HidDeviceTest, AFailedFirstReportEndsTheMessage) {
    vdongle::DongleSetup d = Named("a", L"Kelvora");
    d.faults.failWrite = 1;
    UseDongles({d});
    ASSERT_EQ(device.Open(), kResultOk);
    device.BeginTransfer();
    EXPECT_LT(device.OnWrite(std::string(100, 'x')), 0);
    EXPECT_TRUE(vdongle::WrittenReports(0).empty());
}

// The text must be shorter than 64 bytes to keep its end, because resize also cuts.
std::string TextReport(const std::string& text) {
    std::string report = text;
    report.resize(64, '\0');
    return report;
}

// Reports queued before one OnRead, and what that read answers. A message ends at the line feed
// of the first or second report; a report that ends no message leaves the reply as it was.
struct ReadCase {
    const char* name;
    std::vector<std::string> reports;  // texts, each padded to one 64-byte report
    // 64 is the size of one report even when two were joined, so it is not the length of the
    // reply. 0 means that no message was completed.
    std::int32_t result;
    std::string reply;  // the reply afterwards; it starts as "kept"
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class HidReadTest : public HidDeviceTest, public ::testing::WithParamInterface<ReadCase> {
 protected:
    void SetUp() override {
        // The base SetUp must be called by hand, since this override replaces it. A fatal failure
        // in SetUp keeps gtest from running the test body.
        HidDeviceTest::SetUp();
        UseDongles({Named("a", L"Kelvora")});
        ASSERT_EQ(device.Open(), kResultOk);
        device.BeginTransfer();
    }
};

TEST_P(HidReadTest, JoinsAtMostTwoReportsUpToTheLineFeed) {
    // All reports are queued before the single read, so the outcome depends on their order and not
    // on timing.
    for (const std::string& text : GetParam().reports)
        vdongle::PushInputReport(0, TextReport(text));
    Message reply = "kept";
    EXPECT_EQ(device.OnRead(reply, 100), GetParam().result);
    EXPECT_EQ(reply, GetParam().reply);
}

// The zero padding of a report does not reach the reply, which is why two short texts join without
// a gap. Incomplete input never shows: with "a" and "b" the two reads are used up, and the reply
// keeps its old text even though data had arrived.
INSTANTIATE_TEST_SUITE_P(
    Reports, HidReadTest,
    ::testing::Values(
        ReadCase{"line_feed_in_the_first_report_completes_the_message",
                 {"{\"ok\":1}\n"},
                 64,
                 "{\"ok\":1}\n"},
        ReadCase{"two_reports_are_joined", {"first half ", "second\n"}, 64, "first half second\n"},
        ReadCase{"line_feed_in_the_third_report_is_too_late", {"a", "b", "c\n"}, 0, "kept"},
        ReadCase{"empty_report_counts_as_one_of_the_two_reads", {"", "x", "\n"}, 0, "kept"},
        ReadCase{"time_out_leaves_the_reply_alone", {"no end"}, 0, "kept"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
