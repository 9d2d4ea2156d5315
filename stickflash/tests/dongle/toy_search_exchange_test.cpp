// The toy search step by step against a scripted wire: which message goes out when, how long
// each read may wait, and which failures end the search or are only recorded.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "scripted_device.h"
#include "toys/toy_info.h"

using namespace kelvora::sf;

namespace {

using Events = std::vector<std::string>;
using Timeouts = std::vector<std::int32_t>;

const std::string kStatus = std::string(1, '\0') + R"({"type":"toy","func":"statuss"})" + "\r\n";
const std::string kSearch = std::string(1, '\0') + R"({"type":"usb","func":"search"})" + "\r\n";
std::string DeviceType(const std::string& id) {
    return std::string(1, '\0') + R"({"type":"toy","func":"command","id":")" + id +
           R"(","cmd":"DeviceType;"})" + "\r\n";
}
std::string StopSearch() {
    return std::string(1, '\0') + R"({"type":"usb","func":"stopSearch"})" + "\r\n";
}

const std::string kAck = R"({"type":"usb","func":"stopSearch","result":200})"
                         "\n";
const std::string kSearchOver = R"({"type":"usb","func":"search","result":206})"
                                "\n";
std::string StatusLine(const std::string& id, int status) {
    return R"({"type":"toy","func":"status","result":200,"data":{"id":")" + id + R"(","status":)" +
           std::to_string(status) + "}}\r\n";
}
std::string ToyData(const std::string& id) {
    return R"({"type":"toy","func":"toyData","result":200,"data":{"id":")" + id +
           R"(","data":"X:11:)" + id +
           R"(;"}})"
           "\n";
}
std::string SearchLine(const std::string& id) {
    return R"({"type":"usb","func":"search","result":200,"data":{"id":")" + id +
           R"(","name":"Nora"}})";
}

class ToySearchExchangeTest : public ::testing::Test {
 protected:
    std::int32_t Search(StopRequest shouldStop = nullptr) {
        return device.SearchToys([this](std::shared_ptr<CToyInfo> toy) { found.push_back(toy); },
                                 std::move(shouldStop));
    }
    std::vector<std::string> FoundIds() const {
        std::vector<std::string> ids;
        for (const auto& toy : found) ids.push_back(toy->GetId());
        return ids;
    }

    ScriptedDevice device;
    std::vector<std::shared_ptr<CToyInfo>> found;
};

TEST_F(ToySearchExchangeTest, EachReadWaitsAsLongAsItsStepAllows) {
    device.QueueReply(kAck);                                            // after the first stop
    device.QueueReply(StatusLine("ab12", 202));                         // status, pass 1
    for (int pass = 2; pass <= 5; ++pass) device.QueueTimeout();        // status, passes 2 to 5
    device.QueueReply(ToyData("ab12"));                                 // the DeviceType answer
    device.QueueReply(SearchLine("cd34") + "\n" + SearchLine("ef56"));  // search, pass 1
    device.QueueReply(kSearchOver);                                     // search, pass 2
    EXPECT_EQ(Search(), kResultOk);
    EXPECT_EQ(device.readTimeouts, (Timeouts{100, 200, 200, 200, 200, 200, 500, 1000, 1000}));
    EXPECT_EQ(device.writes,
              (std::vector<Message>{StopSearch(), kStatus, DeviceType("ab12"), kSearch}));
    EXPECT_EQ(FoundIds(), (std::vector<std::string>{"ab12", "cd34", "ef56"}));
    EXPECT_TRUE(found[0]->IsFromToyData());
    EXPECT_EQ(device.events.front(), "begin");
    EXPECT_EQ(device.events.back(), "end");
}

TEST_F(ToySearchExchangeTest, ASilentSearchIsReadFiftyNineTimes) {
    device.QueueReply(kAck);
    EXPECT_EQ(Search(), kResultOk);
    Timeouts expected{100, 200, 200, 200, 200, 200};
    expected.insert(expected.end(), 59, 1000);
    EXPECT_EQ(device.readTimeouts, expected);
}

// A failed read while collecting status replies ends only the collection: what was kept is
// still asked about, the search still runs, and the failure is the result.
TEST_F(ToySearchExchangeTest, StatusRepliesKeptBeforeAReadFailureAreStillUsed) {
    device.QueueReply(kAck);
    device.QueueReply(StatusLine("ab12", 202) + StatusLine("cd34", 201));
    device.QueueReadFailure();
    device.QueueReply(ToyData("ab12"));
    device.QueueReply(kSearchOver);
    EXPECT_EQ(Search(), kReadFailed);
    EXPECT_EQ(device.readTimeouts, (Timeouts{100, 200, 200, 500, 1000}));
    EXPECT_EQ(device.writes,
              (std::vector<Message>{StopSearch(), kStatus, DeviceType("ab12"), kSearch}));
    EXPECT_EQ(FoundIds(), (std::vector<std::string>{"ab12"}));
}

// A DeviceType read that fails skips the rest of that status reply, not the next one.
TEST_F(ToySearchExchangeTest, AFailedDeviceTypeReadMovesOnToTheNextStatusReply) {
    device.QueueReply(kAck);
    device.QueueReply(StatusLine("ab12", 202) + StatusLine("cd34", 202));
    device.QueueReply(StatusLine("ef56", 202));
    for (int pass = 3; pass <= 5; ++pass) device.QueueTimeout();
    device.QueueReadFailure();           // DeviceType of ab12: cd34 is skipped
    device.QueueReply(ToyData("ef56"));  // DeviceType of ef56
    device.QueueReply(kSearchOver);
    EXPECT_EQ(Search(), kReadFailed);
    EXPECT_EQ(device.writes, (std::vector<Message>{StopSearch(), kStatus, DeviceType("ab12"),
                                                   DeviceType("ef56"), kSearch}));
    EXPECT_EQ(FoundIds(), (std::vector<std::string>{"ef56"}));
}

TEST_F(ToySearchExchangeTest, AFailedFirstReadEndsTheSearchAtOnce) {
    device.QueueReadFailure();
    EXPECT_EQ(Search(), kReadFailed);
    EXPECT_EQ(device.writes, (std::vector<Message>{StopSearch()}));
    EXPECT_EQ(device.events, (Events{"begin", "write", "read 100", "end"}));
}

TEST_F(ToySearchExchangeTest, AFailedSearchReadEndsTheSearch) {
    device.QueueReply(kAck);
    for (int pass = 1; pass <= 5; ++pass) device.QueueTimeout();
    device.QueueReply(SearchLine("cd34"));
    device.QueueReadFailure();
    device.QueueReply(SearchLine("never"));
    EXPECT_EQ(Search(), kReadFailed);
    EXPECT_EQ(FoundIds(), (std::vector<std::string>{"cd34"}));
    EXPECT_EQ(device.readTimeouts.size(), 8u);
}

// A search message that sends nothing (0) skips the search without a failure; a negative
// result is a failed write.
TEST_F(ToySearchExchangeTest, ASearchMessageThatSendsNothingSkipsTheSearch) {
    for (const std::int32_t written : {0, -1}) {
        ScriptedDevice wire;
        wire.QueueReply(kAck);
        wire.QueueWriteResults({1, 1, written});  // stop-search, status, search
        EXPECT_EQ(wire.SearchToys(nullptr, nullptr), written == 0 ? kResultOk : kWriteFailed);
        EXPECT_EQ(wire.writes.size(), 3u);
        EXPECT_EQ(wire.readTimeouts, (Timeouts{100, 200, 200, 200, 200, 200})) << written;
    }
}

TEST_F(ToySearchExchangeTest, AStopAtTheEndIsFollowedByOneShortRead) {
    device.QueueReply(kAck);
    int asked = 0;
    // The first question comes after the first stop-search; every later one answers yes.
    EXPECT_EQ(Search([&asked] { return ++asked > 1; }), kResultOk);
    EXPECT_EQ(device.writes, (std::vector<Message>{StopSearch(), kStatus, StopSearch()}));
    EXPECT_EQ(device.readTimeouts, (Timeouts{100, 100}));
}

}  // namespace
