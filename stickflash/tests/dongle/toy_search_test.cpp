// The toy search against the virtual dongle, on a virtual clock: a search that waits 59 times
// one second takes no wall time.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "hid/bg21_device.h"
#include "toys/toy_info.h"
#include "vdongle/scenario.h"
#include "vdongle/toys.h"
#include "vdongle/virtual_clock.h"
#include "vdongle/virtual_dongle.h"

using namespace kelvora::sf;

namespace {

using Lines = std::vector<std::string>;

const std::string kStopSearch = R"({"type":"usb","func":"stopSearch"})";
// The request says "statuss" while the replies carry "status". Lines are compared as exact text,
// so the spelling matters.
const std::string kStatus = R"({"type":"toy","func":"statuss"})";
const std::string kSearch = R"({"type":"usb","func":"search"})";
std::string DeviceType(const std::string& id) {
    return R"({"type":"toy","func":"command","id":")" + id + R"(","cmd":"DeviceType;"})";
}

vdongle::VirtualToy Toy(const std::string& id, const std::string& name, int status) {
    vdongle::VirtualToy toy;
    toy.id = id;
    toy.name = name;
    toy.status = status;
    return toy;
}

// The command lines the dongle received, rebuilt from the reports as written.
Lines WrittenLines() {
    // Payloads are joined before the text is cut into lines, because one command can span several
    // reports, as DeviceType does.
    std::string stream;
    for (const std::string& report : vdongle::WrittenReports(0)) {
        // A report this short has no length byte, and substr would throw for a start beyond its
        // end.
        if (report.size() < 2) continue;
        // Byte 1 holds the payload length and the payload starts at byte 2. Without the cast, a
        // length above 127 could turn negative and become a huge count.
        stream += report.substr(2, static_cast<unsigned char>(report[1]));
    }
    Lines lines;
    std::size_t start = 0;
    for (std::size_t end; (end = stream.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(stream.substr(start, end - start));
    // An unterminated rest is kept as a line, so a command that was cut off shows up in the
    // comparison.
    if (start < stream.size()) lines.push_back(stream.substr(start));
    return lines;
}

struct Found {
    std::string id;
    std::string name;
    std::string fullName;
    bool fromToyData;
};

// Runs searches on a virtual dongle whose clock, scenario and toys are global settings. SetUp
// therefore installs all three for each test and TearDown puts defaults back.
class ToySearchTest : public ::testing::Test {
 protected:
    void SetUp() override {
        clock_ = std::make_shared<vdongle::VirtualClock>();
        vdongle::SetTimeSource(clock_);
        UseDongle(vdongle::Faults{});
        vdongle::ConfigureToys(vdongle::DefaultToyScenario());
    }
    void TearDown() override {
        vdongle::Configure(vdongle::Scenario{});
        vdongle::ConfigureToys(vdongle::DefaultToyScenario());
        vdongle::SetTimeSource(nullptr);
    }

    // Replaces the dongle set up before, so a test that wants faults calls this before opening its
    // device. The write-failure loop also relies on the record of written reports starting afresh.
    static void UseDongle(const vdongle::Faults& faults) {
        vdongle::Scenario scenario;
        scenario.latencyMs = 1;
        vdongle::DongleSetup dongle;
        dongle.faults = faults;
        scenario.dongles = {dongle};
        vdongle::Configure(scenario);
    }

    std::int32_t Search(StopRequest shouldStop = nullptr) {
        BG21Device device;
        // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
        // function that returns a result.
        EXPECT_EQ(device.Open(), kResultOk);
        // Taken after Open, so that searchTime_ covers the search alone.
        const auto before = clock_->Elapsed();
        const std::int32_t result = device.SearchToys(
            [this](std::shared_ptr<CToyInfo> toy) {
                found_.push_back(
                    {toy->GetId(), toy->GetName(), toy->GetFullName(), toy->IsFromToyData()});
            },
            std::move(shouldStop));
        searchTime_ = clock_->Elapsed() - before;
        return result;
    }

    Lines FoundIds() const {
        Lines ids;
        for (const Found& toy : found_) ids.push_back(toy.id);
        return ids;
    }

    std::shared_ptr<vdongle::VirtualClock> clock_;
    std::vector<Found> found_;
    vdongle::Clock::duration searchTime_{};
};

}  // namespace

TEST_F(ToySearchTest, CallerStoppingFromTheStartOnlySendsStopSearchTwice) {
    int asked = 0;
    // The first question comes only after the opening stop-search has gone out. Answering yes to
    // it skips the status and search messages and leads straight to the closing stop-search.
    EXPECT_EQ(Search([&asked] { return ++asked > 0; }), kResultOk);
    EXPECT_EQ(WrittenLines(), (Lines{kStopSearch, kStopSearch}));
    EXPECT_TRUE(found_.empty());
}

TEST_F(ToySearchTest, KnownToysThenSearchedToys) {
    EXPECT_EQ(Search(), kResultOk);
    // Exactly one DeviceType exchange: only ab12 has status 202.
    EXPECT_EQ(WrittenLines(), (Lines{kStopSearch, kStatus, DeviceType("ab12"), kSearch}));
    // ab12 is reported twice, first from its DeviceType answer and then from its search line,
    // since the search does not merge duplicates. The first has no name of its own and the
    // catalogue is empty, hence "Unknown".
    ASSERT_EQ(found_.size(), 3u);
    EXPECT_EQ(found_[0].id, "ab12");
    EXPECT_EQ(found_[0].name, "Unknown");
    EXPECT_EQ(found_[0].fullName, "KVR-Unknown11");
    EXPECT_TRUE(found_[0].fromToyData);
    EXPECT_EQ(found_[1].id, "ab12");
    EXPECT_EQ(found_[1].name, "Nora");
    EXPECT_FALSE(found_[1].fromToyData);
    EXPECT_EQ(found_[2].id, "cd34");
    EXPECT_EQ(found_[2].name, "Lush");
}

TEST_F(ToySearchTest, EndOfSearchEndsTheLoopEarly) {
    EXPECT_EQ(Search(), kResultOk);
    // Virtual time: without the reply that ends the search, the reads would add up to nearly a
    // minute.
    EXPECT_LT(searchTime_, std::chrono::seconds(5));
}

TEST_F(ToySearchTest, SilentDongleIsReadFiftyNineTimes) {
    vdongle::ToyScenario toys = vdongle::DefaultToyScenario();
    // Holds back the closing reply with result 206, so only the limit on reads ends the search.
    toys.searchEnds = false;
    vdongle::ConfigureToys(toys);
    EXPECT_EQ(Search(), kResultOk);
    EXPECT_EQ(FoundIds(), (Lines{"ab12", "ab12", "cd34"}));
    // 59 reads of one second each; the replies that did come cut their reads short.
    EXPECT_GE(searchTime_, std::chrono::seconds(57));
    // The reads before the search may wait 100 + 5 x 200 + 500 ms at most, 1.6 seconds in all, so
    // 59 seconds of searching stay below this bound.
    EXPECT_LT(searchTime_, std::chrono::seconds(62));
    // Running out of reads sends no closing stop-search; that is sent when the caller asks to
    // stop.
    EXPECT_EQ(WrittenLines().back(), kSearch);
}

TEST_F(ToySearchTest, ThreeSearchLinesInOneReplyGiveThreeToysInOrder) {
    vdongle::ToyScenario toys;
    // Status 0 keeps these toys from being asked for their DeviceType, so each is reported once,
    // from its search line.
    toys.toys = {Toy("t1", "One", 0), Toy("t2", "Two", 0), Toy("t3", "Three", 0)};
    toys.toysPerSearchReply = 3;
    vdongle::ConfigureToys(toys);
    EXPECT_EQ(Search(), kResultOk);
    EXPECT_EQ(FoundIds(), (Lines{"t1", "t2", "t3"}));
    EXPECT_EQ(WrittenLines(), (Lines{kStopSearch, kStatus, kSearch}));
}

TEST_F(ToySearchTest, EmptyToyHandlerRunsTheSameSearch) {
    BG21Device device;
    ASSERT_EQ(device.Open(), kResultOk);
    EXPECT_EQ(device.SearchToys(nullptr, nullptr), kResultOk);
    // DeviceType is still asked although nobody receives the toy.
    EXPECT_EQ(WrittenLines(), (Lines{kStopSearch, kStatus, DeviceType("ab12"), kSearch}));
}

TEST_F(ToySearchTest, BothCallablesAreReleasedBeforeItReturns) {
    BG21Device device;
    ASSERT_EQ(device.Open(), kResultOk);
    auto token = std::make_shared<int>(1);
    std::weak_ptr<int> watch = token;
    ToyHandler onToy = [token](std::shared_ptr<CToyInfo>) {};
    StopRequest shouldStop = [token] { return false; };
    // From here on only the two callables own the int, so it expires once both are gone.
    token.reset();
    // Checked within the calling expression: the argument objects themselves only go away at
    // its end, so the token can only be gone here if SearchToys let both callables go.
    const bool released =
        (device.SearchToys(std::move(onToy), std::move(shouldStop)), watch.expired());
    EXPECT_TRUE(released);
}

TEST_F(ToySearchTest, CallerStoppingMidSearchSendsStopSearchAtTheEnd) {
    vdongle::ToyScenario toys = vdongle::DefaultToyScenario();
    toys.searchEnds = false;
    vdongle::ConfigureToys(toys);
    // Two toys are reached with the first search line, as ab12 was already reported from its
    // DeviceType answer. The search then stops before cd34.
    EXPECT_EQ(Search([this] { return found_.size() >= 2; }), kResultOk);
    EXPECT_EQ(FoundIds(), (Lines{"ab12", "ab12"}));
    EXPECT_EQ(WrittenLines(),
              (Lines{kStopSearch, kStatus, DeviceType("ab12"), kSearch, kStopSearch}));
    EXPECT_LT(searchTime_, std::chrono::seconds(5));
}

TEST_F(ToySearchTest, ReadFailureWhileCollectingStatusStillSearches) {
    vdongle::Faults faults;
    faults.badLengthReport = 2;  // the first report of the status reply
    UseDongle(faults);
    // The search itself goes well, but the earlier failure is still what the caller gets.
    EXPECT_EQ(Search(), kReadFailed);
    // No DeviceType is sent, because the failed read left no status reply to work from. Both toys
    // then come from the search lines alone.
    EXPECT_EQ(WrittenLines(), (Lines{kStopSearch, kStatus, kSearch}));
    EXPECT_EQ(FoundIds(), (Lines{"ab12", "cd34"}));
}

TEST_F(ToySearchTest, WriteFailureAtEachStep) {
    // Reports written in a full run: stopSearch 1, statuss 2, DeviceType 3 and 4, search 5.
    const struct {
        // Counts reports, not messages. Failure of the third costs only the DeviceType answer and
        // the search still follows, whereas failure of the first, second or fifth ends the run.
        int failingWrite;
        Lines written;
        Lines found;
    } cases[] = {
        {1, {}, {}},
        {2, {kStopSearch}, {}},
        {3, {kStopSearch, kStatus, kSearch}, {"ab12", "cd34"}},
        {5, {kStopSearch, kStatus, DeviceType("ab12")}, {"ab12"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("failing write " + std::to_string(c.failingWrite));
        vdongle::Faults faults;
        faults.failWrite = c.failingWrite;
        UseDongle(faults);
        // The fixture lives through the whole loop, so toys from the previous case would otherwise
        // be counted again.
        found_.clear();
        EXPECT_EQ(Search(), kWriteFailed);
        EXPECT_EQ(WrittenLines(), c.written);
        EXPECT_EQ(FoundIds(), c.found);
    }
}

TEST_F(ToySearchTest, FailedFinalStopSearchIsNotAwaited) {
    vdongle::Faults faults;
    // As the caller stops at once, the second write is the closing stop-search.
    faults.failWrite = 2;
    UseDongle(faults);
    // Failure of that last message does not change the result, which stays kResultOk.
    EXPECT_EQ(Search([] { return true; }), kResultOk);
    EXPECT_EQ(WrittenLines(), (Lines{kStopSearch}));
    // The one read belongs to the opening stop-search; with nothing sent at the end, there is no
    // answer to wait for.
    EXPECT_EQ(vdongle::ReadCalls(), 1u);
}

TEST(ToyScenarioText, ParsesToysAndSettings) {
    vdongle::ToyScenario scenario;
    std::string error;
    ASSERT_TRUE(
        vdongle::ParseToyScenario("# two toys\n"
                                  "toy id=ab12 name=Nora status=202 model=X version=11\n"
                                  "toy id=cd34 name=Lush status=0 device_type=no advertising=yes\n"
                                  "search_ends=no\n"
                                  "toys_per_search_reply=2   # batched\n",
                                  scenario, error))
        << error;
    ASSERT_EQ(scenario.toys.size(), 2u);
    EXPECT_EQ(scenario.toys[0].status, 202);
    EXPECT_EQ(scenario.toys[1].status, 0);
    EXPECT_FALSE(scenario.toys[1].answersDeviceType);
    EXPECT_FALSE(scenario.searchEnds);
    EXPECT_EQ(scenario.toysPerSearchReply, 2);

    for (const std::string bad : {"toy name=NoId", "toy id=a colour=red", "search_ends=maybe",
                                  "status_delay_ms=-1", "unknown=1"}) {
        EXPECT_FALSE(vdongle::ParseToyScenario("\n" + bad, scenario, error)) << bad;
        EXPECT_EQ(error, "line 2: " + bad);
    }
}
