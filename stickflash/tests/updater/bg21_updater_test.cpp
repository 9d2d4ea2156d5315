// The update procedure in process, against the simulated dongle on a jumping clock.
#include "bg21_updater.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <regex>

#include "hid/bg21_device.h"
#include "platform/dongle_lock.h"
#include "bus_fixture.h"
#include "gbl_image.h"
#include "update_faults.h"
#include "update_result_codes.h"

namespace {

using namespace kelvora::sf;

// The BG21 device as the updater drives it, noting how long each read may wait and letting a
// test act on every message that goes out.
class WatchedDevice : public BG21Device {
 public:
    std::int32_t OnRead(Message& reply, std::int32_t timeout) override {
        timeouts.push_back(timeout);
        if (onRead) onRead(timeout);
        return BG21Device::OnRead(reply, timeout);
    }
    std::int32_t OnWrite(const Message& message) override {
        const std::int32_t result = BG21Device::OnWrite(message);
        if (onWrite) onWrite(message);
        return result;
    }

    std::vector<std::int32_t> timeouts;
    std::function<void(std::int32_t timeout)> onRead;  // before the read
    std::function<void(const Message&)> onWrite;
};

class UpdaterTest : public BusTest {
 protected:
    void SetUp() override {
        BusTest::SetUp();
        dir = std::filesystem::temp_directory_path() /
              ("sf-updater-" + std::to_string(getpid()) + "-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::create_directories(dir);
        // Each test's dongle locks apart from those of tests running beside it.
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    void TearDown() override {
        std::filesystem::remove_all(dir);
        BusTest::TearDown();
    }

    std::string WriteFile(const std::string& name, const std::string& bytes) {
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary).write(bytes.data(), bytes.size());
        return path;
    }
    std::string Image(std::uint64_t size) {
        std::string image;
        EXPECT_TRUE(gbl::MakeValidImage(size, 7, image));
        return WriteFile("fw.gbl", image);
    }

    std::int32_t Run(std::vector<std::string> args, vdongle::Faults faults = {},
                     vdongle::StartMode start = vdongle::StartMode::Application) {
        vdongle::DongleSetup d;
        d.faults = faults;
        d.start = start;
        UseDongles({d});
        return RunWith(std::make_shared<BG21Device>(), std::move(args));
    }

    static std::int32_t RunWith(std::shared_ptr<BG21Device> device, std::vector<std::string> args) {
        BG21Updater updater(std::move(device));
        std::int32_t result = updater.init();
        if (result != kResultOk) return result;
        args.insert(args.begin(), "stickflash");
        std::vector<const char*> argv;
        for (const auto& a : args) argv.push_back(a.c_str());
        result = updater.execute(static_cast<int>(argv.size()), argv.data());
        updater.uninit();
        return result;
    }

    // Upload packets (command 2) as the dongle received them: their data lengths.
    static std::vector<std::size_t> ChunkSizes() {
        std::vector<std::size_t> sizes;
        for (const std::string& r : vdongle::WrittenReports(0)) {
            if (r.size() > 6 && r[2] == '\x20' && r[4] == '\x00' && r[5] == '\x02')
                sizes.push_back(static_cast<unsigned char>(r[6]));
        }
        return sizes;
    }
    static std::size_t CountPacket(const std::string& packet) {
        std::size_t n = 0;
        for (const std::string& r : vdongle::WrittenReports(0)) n += r.substr(2) == packet;
        return n;
    }

    std::filesystem::path dir;
};

const std::string kFinish = Bytes({0x20, 0x00, 0x00, 0x03});
const std::string kRestart = Bytes({0x20, 0x01, 0x01, 0x00, 0x00});

TEST_F(UpdaterTest, AnImageGoesOutIn48ByteChunksAndTheDongleRestartsIntoIt) {
    const std::string path = Image(100);
    EXPECT_EQ(Run({"--file=" + path}), kResultOk);
    EXPECT_EQ(ChunkSizes(), (std::vector<std::size_t>{48, 48, 4}));
    EXPECT_EQ(CountPacket(kFinish), 1u);
    EXPECT_EQ(CountPacket(kRestart), 1u);
    const auto state = vdongle::State(0);
    EXPECT_FALSE(state.bootloader);
    EXPECT_TRUE(state.applicationValid);
    std::ifstream file(path, std::ios::binary);
    EXPECT_EQ(vdongle::ReceivedImage(0), std::string(std::istreambuf_iterator<char>(file), {}));
    EXPECT_EQ(vdongle::OpenHandleCount(), 0u);
}

TEST_F(UpdaterTest, WithoutAUsablePathTheDongleIsNotTouched) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                                 {"--file=" + (dir / "missing.gbl").string()},
                                                 {"--file=" + Image(64), "--file="}}) {
        EXPECT_EQ(Run(args), kNoFirmwarePath);
        EXPECT_EQ(vdongle::OpenCalls(), 1u);  // the trial open of init only
        EXPECT_TRUE(vdongle::WrittenReports(0).empty());
    }
}

TEST_F(UpdaterTest, ADirectoryCannotBeOpenedAsTheImageAndTheDongleIsNotTouched) {
    EXPECT_EQ(Run({"--file=" + dir.string()}), kFileOpenFailed);
    EXPECT_EQ(vdongle::OpenCalls(), 1u);
    EXPECT_TRUE(vdongle::WrittenReports(0).empty());
}

// Tags the check does not know are passed over: an image of this size carries a filler tag.
TEST_F(UpdaterTest, AnImageWithATagTheCheckDoesNotKnowGoesOutAsItIs) {
    const std::string path = Image(39);
    EXPECT_EQ(Run({"--file=" + path}), kResultOk);
    std::ifstream file(path, std::ios::binary);
    EXPECT_EQ(vdongle::ReceivedImage(0), std::string(std::istreambuf_iterator<char>(file), {}));
}

struct RefusedImage {
    const char* name;
    std::string (*bytes)();
};

void PrintTo(const RefusedImage& c, std::ostream* os) {
    *os << c.name;
}

std::string Damaged(gbl::Defect defect) {
    std::string image;
    EXPECT_TRUE(gbl::MakeValidImage(1000, 7, image));
    return gbl::ApplyDefect(image, defect);
}

class UpdaterRefusalTest : public UpdaterTest,
                           public ::testing::WithParamInterface<RefusedImage> {};

// Refused while the dongle runs its application: nothing but the trial open of init reaches it.
TEST_P(UpdaterRefusalTest, TheDongleIsNotTouched) {
    const std::string path = WriteFile("fw.gbl", GetParam().bytes());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Run({"--file=" + path}), kNotGblImage);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(
        std::regex_search(err, std::regex(R"(kelvora::sf::BG21Updater::check_file_image:\d+\] )"
                                          R"(\[bg21\] not a GBL image: .+\n)")))
        << err;
    EXPECT_EQ(vdongle::OpenCalls(), 1u);
    EXPECT_TRUE(vdongle::WrittenReports(0).empty());
    EXPECT_FALSE(vdongle::State(0).bootloader);
    EXPECT_TRUE(vdongle::State(0).applicationValid);
}

INSTANTIATE_TEST_SUITE_P(
    Files, UpdaterRefusalTest,
    ::testing::Values(RefusedImage{"empty", [] { return std::string(); }},
                      RefusedImage{"text", [] { return std::string("[firmware]\nversion=2\n"); }},
                      RefusedImage{"no_header", [] { return Damaged(gbl::Defect::NoHeader); }},
                      RefusedImage{"bad_crc", [] { return Damaged(gbl::Defect::BadCrc); }},
                      RefusedImage{"truncated", [] { return Damaged(gbl::Defect::Truncated); }}),
    [](const auto& test) { return std::string(test.param.name); });

// A packet refused or lost twice goes through on the third attempt; only the retried packet is
// sent more than once.
struct RetryCase {
    const char* name;
    const char* faults;  // lines of the dongle's scenario section
    std::vector<std::size_t> chunkSizes;
    std::size_t finishes;
    std::size_t restarts;
};

void PrintTo(const RetryCase& c, std::ostream* os) {
    *os << c.name;
}

// The dongle of a scenario section, faults included.
vdongle::DongleSetup DongleWith(const char* faults) {
    vdongle::Scenario scenario;
    std::string error;
    EXPECT_TRUE(vdongle::ParseScenario(std::string("[dongle]\n") + faults, scenario, error))
        << error;
    return scenario.dongles.empty() ? vdongle::DongleSetup{} : scenario.dongles.front();
}

class UpdaterRetryTest : public UpdaterTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(UpdaterRetryTest, TheThirdAttemptSucceeds) {
    const std::string path = Image(200);
    UseDongles({DongleWith(GetParam().faults)});
    EXPECT_EQ(RunWith(std::make_shared<BG21Device>(), {"--file=" + path}), kResultOk);
    EXPECT_EQ(ChunkSizes(), GetParam().chunkSizes);
    EXPECT_EQ(CountPacket(kFinish), GetParam().finishes);
    EXPECT_EQ(CountPacket(kRestart), GetParam().restarts);
}

const std::vector<std::size_t> kChunksOf200 = {48, 48, 48, 48, 8};

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdaterRetryTest,
    ::testing::Values(
        RetryCase{
            "chunk_refused_twice", "refuse_chunk = 1, 2\n", {48, 48, 48, 48, 48, 48, 8}, 1, 1},
        RetryCase{"finish_refused_twice", "refuse_finish = 2\n", kChunksOf200, 3, 1},
        RetryCase{"restart_write_fails_twice", "fail_restart_write = 2\n", kChunksOf200, 1, 1}),
    [](const auto& test) { return std::string(test.param.name); });

class UpdaterFailureTest : public UpdaterTest, public ::testing::WithParamInterface<UpdateFault> {};

TEST_P(UpdaterFailureTest, EndsWithTheCodeOfTheFailingStep) {
    const std::string path = Image(1000);
    UseDongles({DongleWith(GetParam().faults)});
    EXPECT_EQ(RunWith(std::make_shared<BG21Device>(), {"--file=" + path}), GetParam().code);
    EXPECT_EQ(CountPacket(kRestart), 0u);
    EXPECT_EQ(vdongle::OpenHandleCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdaterFailureTest, ::testing::ValuesIn(kUpdateFaults),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(UpdaterTest, EachResponseIsAwaitedForItsOwnTime) {
    UseDongles({vdongle::DongleSetup{}});
    auto device = std::make_shared<WatchedDevice>();
    EXPECT_EQ(RunWith(device, {"--file=" + Image(100)}), kResultOk);
    // An announcement, the boot event, three chunks, the finish; before each command a look,
    // without waiting, for anything already on the wire.
    EXPECT_EQ(device->timeouts,
              (std::vector<std::int32_t>{1500, 200, 0, 300, 0, 300, 0, 300, 0, 10000}));
}

// The image changes under the updater once the dongle has been switched: what it does to the
// file on each packet that goes out, and how the upload ends.
struct FileChangeCase {
    const char* name;
    std::function<void(const std::string& path, const Message& packet)> change;
    std::int32_t code;
    bool loggedOnError;        // the deciding line goes to standard error, else standard output
    const char* decidingLine;  // pattern of the line after the function's name
    std::vector<std::size_t> chunks;  // data lengths of the upload packets the dongle received
};

void PrintTo(const FileChangeCase& c, std::ostream* os) {
    *os << c.name;
}

bool IsUploadPacket(const Message& packet) {
    return packet.size() > 4 && packet[0] == '\x20' && packet[3] == '\x02';
}

class UpdaterFileChangeTest : public UpdaterTest,
                              public ::testing::WithParamInterface<FileChangeCase> {};

TEST_P(UpdaterFileChangeTest, EndsTheUploadWithoutFinishingIt) {
    const FileChangeCase& c = GetParam();
    const std::string path = Image(200);
    UseDongles({vdongle::DongleSetup{}});
    auto device = std::make_shared<WatchedDevice>();
    device->onWrite = [&path, &c](const Message& packet) { c.change(path, packet); };
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const std::int32_t result = RunWith(device, {"--file=" + path});
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, c.code);
    const std::string& stream = c.loggedOnError ? err : out;
    EXPECT_TRUE(std::regex_search(
        stream, std::regex(std::string(R"(kelvora::sf::BG21Updater::send_file_data:\d+\] )") +
                           c.decidingLine)))
        << stream;
    EXPECT_EQ(ChunkSizes(), c.chunks);
    EXPECT_EQ(CountPacket(kFinish), 0u);
    EXPECT_EQ(CountPacket(kRestart), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdaterFileChangeTest,
    ::testing::Values(
        // After the first chunk only 12 bytes are left: the second read comes up short.
        FileChangeCase{"shrinks_to_1121",
                       [](const std::string& path, const Message& packet) {
                           if (IsUploadPacket(packet)) std::filesystem::resize_file(path, 60);
                       },
                       kFileReadFailed,
                       true,
                       R"(\[bg21\] read update file failed\n)",
                       {48}},
        // Gone once the dongle is in its bootloader: its size cannot be read any more, and the
        // upload ends by the exception.
        FileChangeCase{
            "vanishes_to_1122",
            [](const std::string& path, const Message&) { std::filesystem::remove(path); },
            kUploadException,
            false,
            R"(\[bg21\] send update data exception: .+\n)",
            {}}),
    [](const auto& test) { return std::string(test.param.name); });

// A FIFO exists, so the path is usable, but reading it could wait for ever: it is refused unread.
TEST_F(UpdaterTest, AFifoIsRefusedUnread) {
    const std::string path = (dir / "fw.fifo").string();
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    ::testing::internal::CaptureStderr();
    const std::int32_t result = Run({"--file=" + path});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, kNotGblImage);
    EXPECT_NE(err.find("[bg21] not a GBL image: not a regular file\n"), std::string::npos) << err;
    EXPECT_TRUE(vdongle::WrittenReports(0).empty());
}

TEST_F(UpdaterTest, EmptyReportsBeforeEveryMessageAreSkipped) {
    vdongle::Faults f;
    f.emptyReports = 2;
    EXPECT_EQ(Run({"--file=" + Image(500)}, f), kResultOk);
    EXPECT_TRUE(vdongle::State(0).applicationValid);
}

// The bootloader took the second chunk, but its response arrives malformed. The upload command
// carries no offset, so the retry hands the same bytes over again and the image no longer
// checks: the bootloader refuses every further chunk, and only a new run mends the dongle.
TEST_F(UpdaterTest, AChunkRetriedAfterAGarbledResponseSpoilsTheImage) {
    vdongle::Faults f;
    f.badLengthReport = 3;  // after the boot event and the first chunk's response
    EXPECT_EQ(Run({"--file=" + Image(200)}, f), kBadResponse);
    EXPECT_FALSE(vdongle::State(0).applicationValid);
}

TEST_F(UpdaterTest, ADongleLeftInItsBootloaderIsUpdatedByTheNextRun) {
    EXPECT_EQ(Run({"--file=" + Image(300)}, {}, vdongle::StartMode::Bootloader), kResultOk);
    EXPECT_EQ(CountPacket(Bytes({0x20, 0x00, 0x00, 0x05})), 1u);
    EXPECT_FALSE(vdongle::State(0).bootloader);
}

// The dongle waits in its bootloader and every answer reaches the updater 310 ms after its
// command went out, 10 ms after the updater stopped waiting for it.
TEST_F(UpdaterTest, AnswersLaterThanTheirTimeOutEndTheRunWith1103) {
    vdongle::Scenario s;
    s.latencyMs = 310;
    s.dongles.emplace_back();
    s.dongles.back().start = vdongle::StartMode::Bootloader;
    vdongle::Configure(s);
    EXPECT_EQ(RunWith(std::make_shared<BG21Device>(), {"--file=" + Image(200)}), kNoResponse);
    EXPECT_EQ(ChunkSizes(), (std::vector<std::size_t>{48, 48, 48}));  // the first, three times
    EXPECT_EQ(CountPacket(kFinish), 0u);
}

TEST_F(UpdaterTest, InitReportsAMissingDongle) {
    vdongle::Configure(vdongle::Scenario{});
    BG21Updater updater(std::make_shared<BG21Device>());
    EXPECT_EQ(updater.init(), kDongleNotFound);
}

// Another process holds the dongle's lock: the run ends before the switch, nothing written.
TEST_F(UpdaterTest, ALockedDongleIsLeftAlone) {
    const std::string path = Image(200);
    UseDongles({vdongle::DongleSetup{}});
    DongleLock other;
    std::string reason;
    ASSERT_EQ(other.Take(DongleLockName("vdongle-0", "VD000001"), reason), LockOutcome::Taken)
        << reason;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(RunWith(std::make_shared<BG21Device>(), {"--file=" + path}), kDongleBusy);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[bg21] another update of the dongle \"vdongle-0\" is running\n"),
              std::string::npos)
        << err;
    EXPECT_TRUE(vdongle::WrittenReports(0).empty());
    other.Release();
    EXPECT_EQ(RunWith(std::make_shared<BG21Device>(), {"--file=" + path}), kResultOk);
}

// A link planted under the lock's name is not followed; the update goes on without a lock.
TEST_F(UpdaterTest, ALinkInPlaceOfTheLockFileIsNotFollowed) {
    const std::string path = Image(200);
    UseDongles({vdongle::DongleSetup{}});
    const auto target = dir / "target";
    std::filesystem::create_symlink(target,
                                    dir / (DongleLockName("vdongle-0", "VD000001") + ".lock"));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(RunWith(std::make_shared<BG21Device>(), {"--file=" + path}), kResultOk);
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(DongleLockName, DependsOnPathAndSerialAndIsAFileName) {
    const std::string name = DongleLockName("/dev/hidraw3", "AAA111");
    EXPECT_TRUE(std::regex_match(name, std::regex("stickflash-[0-9a-f]{16}"))) << name;
    EXPECT_EQ(name, DongleLockName("/dev/hidraw3", "AAA111"));
    EXPECT_NE(name, DongleLockName("/dev/hidraw4", "AAA111"));
    EXPECT_NE(name, DongleLockName("/dev/hidraw3", "AAA112"));
    EXPECT_NE(DongleLockName("a\nb", ""), DongleLockName("a", "b"));
}

}  // namespace
