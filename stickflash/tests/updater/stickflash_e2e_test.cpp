// stickflash as a user runs it: the program linked against the virtual dongle, started as a
// process in a scratch working directory, judged by its exit status, its output and its log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <regex>

#include "gbl_image.h"
#include "program_runner.h"
#include "update_faults.h"

namespace {

const char kHelp[] =
    "--help,\t\t -h:\t\tget list of available commands.\n\n--log,\t\t -l:\t\topen log file.\n"
    "--file=$path$,\t -f=$path$:\tupdate firmware file path: $path$.\n\n";

// A dongle whose flash outlives the process, so a second run sees what the first left.
const char kPersistentDongle[] = "[dongle]\nstate_file = dongle.state\nflash_file = dongle.flash\n";

struct LogEntry {
    std::string function;
    std::string message;
};

class StickflashTest : public ::testing::Test {
 protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("sf-e2e-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        if (!HasFailure()) std::filesystem::remove_all(dir);
    }

    void Write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary).write(bytes.data(), bytes.size());
    }
    std::string Read(const std::string& name) const {
        std::ifstream file(dir / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }
    std::string MakeImage(std::uint64_t size, gbl::Defect defect = gbl::Defect::None) {
        std::string image;
        EXPECT_TRUE(gbl::MakeValidImage(size, 11, image));
        image = gbl::ApplyDefect(image, defect);
        Write("fw.gbl", image);
        return image;
    }

    ProgramRun Run(const std::string& scenario, std::vector<std::string> args) {
        Write("scenario.txt", scenario);
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (IsLogFile(entry.path())) std::filesystem::remove(entry.path());
        return RunProgram(STICKFLASH_VIRTUAL, args, dir,
                          {"KV_VDONGLE_SCENARIO=" + (dir / "scenario.txt").string()});
    }

    static bool IsLogFile(const std::filesystem::path& p) {
        static const std::regex name(R"(stick-flash-\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}\.log)");
        return std::regex_match(p.filename().string(), name);
    }
    std::vector<std::filesystem::path> LogFiles() const {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (IsLogFile(entry.path())) files.push_back(entry.path());
        return files;
    }
    // The one log file of the run, line by line; every line must have the log's shape.
    std::vector<LogEntry> Log() const {
        const auto files = LogFiles();
        EXPECT_EQ(files.size(), 1u);
        std::vector<LogEntry> entries;
        if (files.size() != 1) return entries;
        static const std::regex line(
            R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} ([^ ]+):\d+\] (.*))");
        std::ifstream file(files[0]);
        std::string text;
        while (std::getline(file, text)) {
            std::smatch m;
            EXPECT_TRUE(std::regex_match(text, m, line)) << text;
            if (!m.empty()) entries.push_back({m[1], m[2]});
        }
        return entries;
    }
    static bool Contains(const std::vector<LogEntry>& log, const std::string& message) {
        for (const auto& e : log)
            if (e.message == message) return true;
        return false;
    }
    // The expected lines appear in this order (other lines may come between them).
    static void ExpectInOrder(const std::vector<LogEntry>& log,
                              const std::vector<LogEntry>& expected) {
        std::size_t next = 0;
        for (const auto& e : log) {
            if (next < expected.size() && e.function == expected[next].function &&
                e.message == expected[next].message)
                ++next;
        }
        EXPECT_EQ(next, expected.size())
            << "missing from the log: " << expected[std::min(next, expected.size() - 1)].function
            << " " << expected[std::min(next, expected.size() - 1)].message;
    }

    std::vector<std::string> Environment() const {
        return {"KV_VDONGLE_SCENARIO=" + (dir / "scenario.txt").string()};
    }

    std::filesystem::path dir;
};

const std::string kExecute = "kelvora::sf::BG21Updater::execute";

TEST_F(StickflashTest, HelpIsPrintedByteForByteAndNothingElseHappens) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                                 {"-h"},
                                                 {"--log", "--help"},
                                                 {"-l", "-h"},
                                                 {"--help", "--log"},
                                                 {"--file=fw.gbl", "-h", "--bogus"}}) {
        const ProgramRun run = Run(kPersistentDongle, args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, kHelp);
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(LogFiles().empty());
        EXPECT_FALSE(std::filesystem::exists(dir / "dongle.state"));  // the dongle was not touched
    }
}

TEST_F(StickflashTest, SwitchesThatOnlyLookLikeHelpDoNotPrintIt) {
    for (const char* arg : {"--helpme", "-hx", "--HELP"}) {
        const ProgramRun run = Run(kPersistentDongle, {arg});
        EXPECT_EQ(run.status, 1006 & 0xFF) << arg;
        EXPECT_EQ(run.out.find("get list"), std::string::npos);
    }
}

TEST_F(StickflashTest, WithoutArgumentsNothingIsLoggedAndNoPathIsFound) {
    const ProgramRun run = Run(kPersistentDongle, {});
    EXPECT_EQ(run.status, 1006 & 0xFF);
    EXPECT_TRUE(LogFiles().empty());
    // Logging off: each statement still ends its (empty) line on the console.
    EXPECT_EQ(run.out, "\n");
    EXPECT_EQ(run.err, "\n");
}

struct ImageRun {
    const char* name;
    const char* busLines;
};

// gtest prints the case by its name, in failure messages and in the test list.
void PrintTo(const ImageRun& c, std::ostream* os) {
    *os << c.name;
}

class StickflashImageTest : public StickflashTest,
                            public ::testing::WithParamInterface<ImageRun> {};

TEST_P(StickflashImageTest, A200KbImageArrivesByteForByte) {
    const std::string image = MakeImage(200 * 1024);
    const ProgramRun run =
        Run(std::string(GetParam().busLines) + kPersistentDongle, {"--log", "--file=fw.gbl"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Read("dongle.flash"), image);
    EXPECT_EQ(Read("dongle.state"), "mode=application\napplication_valid=1\n");
    const auto log = Log();
    ExpectInOrder(
        log,
        {{"main", "enter update program"},
         {"BG21Device::OnWrite", "write msg byte:29"},
         {"BG21Device::OnRead", "recv byte size:8"},
         {kExecute, "[bg21] send dfu command success. enter Bootloader mode"},
         {kExecute, "[bg21] start send file data:\"fw.gbl\""},
         {"BG21Device::OnWrite", "write msg byte:53"},
         {"BG21Device::OnRead", "recv byte size:6"},
         {"BG21Device::OnWrite", "write msg byte:37"},
         {"BG21Device::OnWrite", "write msg byte:4"},
         {"kelvora::sf::BG21Updater::notify_updated", "[bg21] SendBootloaderDFUCmd[0x03] code: 0"},
         {kExecute, "[bg21] updated success. restart..."},
         {"BG21Device::OnWrite", "write msg byte:5"},
         {"kelvora::sf::BG21Updater::restart_device", "[bg21] RestartFromBootloader code: 0"}});
    std::size_t fullChunks = 0;
    for (const auto& e : log) fullChunks += e.message == "write msg byte:53";
    EXPECT_EQ(fullChunks, 200u * 1024 / 48);
    EXPECT_FALSE(Contains(log, "update failed:0"));
    EXPECT_EQ(log.back().message, "[bg21] RestartFromBootloader code: 0");
}

INSTANTIATE_TEST_SUITE_P(Libraries, StickflashImageTest,
                         ::testing::Values(ImageRun{"writes_report_bytes_handed", ""},
                                           ImageRun{"writes_report_65", "write_count = 65\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

class StickflashFailureTest : public StickflashTest,
                              public ::testing::WithParamInterface<UpdateFault> {};

TEST_P(StickflashFailureTest, FailsWithItsCodeAndASecondRunRecovers) {
    const UpdateFault& c = GetParam();
    const std::string image = MakeImage(10 * 1024, c.defect);
    ProgramRun run = Run(std::string(kPersistentDongle) + c.faults, {"-l", "-f=fw.gbl"});
    EXPECT_EQ(run.status, c.code & 0xFF);
    auto log = Log();
    ExpectInOrder(
        log, {{c.decidedIn, c.decidedLine}, {"main", "update failed:" + std::to_string(c.code)}});
    EXPECT_FALSE(Contains(log, "[bg21] updated success. restart...") && c.code != 1103);

    // The same dongle, without its fault, and a good image: the update completes.
    const std::string good = MakeImage(10 * 1024);
    run = Run(kPersistentDongle, {"--log", "--file=fw.gbl"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Read("dongle.flash"), good);
    ExpectInOrder(Log(), {{"kelvora::sf::BG21Updater::restart_device",
                           "[bg21] RestartFromBootloader code: 0"}});
}

INSTANTIATE_TEST_SUITE_P(Faults, StickflashFailureTest, ::testing::ValuesIn(kUpdateFaults),
                         [](const auto& info) { return std::string(info.param.name); });

struct InitFailure {
    const char* name;
    const char* scenario;
    int code;
};

// gtest prints the case by its name, in failure messages and in the test list.
void PrintTo(const InitFailure& c, std::ostream* os) {
    *os << c.name;
}

class StickflashInitTest : public StickflashTest,
                           public ::testing::WithParamInterface<InitFailure> {};

TEST_P(StickflashInitTest, EndsBeforeTheUpdate) {
    MakeImage(1000);
    const ProgramRun run = Run(GetParam().scenario, {"--log", "--file=fw.gbl"});
    EXPECT_EQ(run.status, GetParam().code & 0xFF);
    const auto log = Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].message, "enter update program");
    EXPECT_EQ(log[1].function, "main");
    EXPECT_EQ(log[1].message, "init failed:" + std::to_string(GetParam().code));
}

INSTANTIATE_TEST_SUITE_P(
    Dongles, StickflashInitTest,
    ::testing::Values(InitFailure{"no_dongle", "", 1003},
                      InitFailure{"other_manufacturer", "[dongle]\nmanufacturer = Kelvora Inc\n",
                                  1003},
                      InitFailure{"no_manufacturer", "[dongle]\nmanufacturer = (none)\n", 1003},
                      InitFailure{"cannot_open", "[dongle]\nopenable = no\n", 1003},
                      InitFailure{"library_not_ready", "hid_init = fail\n[dongle]\n", 1002}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StickflashTest, NoFilePathEndsWith1006AndNoBootloaderTraffic) {
    const ProgramRun run = Run(kPersistentDongle, {"--log", "--file", "fw.gbl"});
    EXPECT_EQ(run.status, 1006 & 0xFF);
    const auto log = Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].message, "update failed:1006");
    EXPECT_FALSE(std::filesystem::exists(dir / "dongle.state"));
}

TEST_F(StickflashTest, AnExceptionIsNeverReportedAsSuccess) {
    struct {
        const char* scenario;
        const char* logged;
    } cases[] = {
        {"enumerate_throws = std\n[dongle]\n", "exception: virtual dongle: enumeration fault"},
        {"enumerate_throws = other\n[dongle]\n", "unkonwn exception"}};
    for (const auto& c : cases) {
        const ProgramRun run = Run(c.scenario, {"--log", "--file=fw.gbl"});
        EXPECT_EQ(run.status, 1190 & 0xFF);
        ExpectInOrder(Log(), {{"main", c.logged}, {"main", "exit after exception, code:1190"}});
    }
}

// The dongle waits in its bootloader and every answer reaches the program 310 ms after its
// command went out, 10 ms after the program stopped waiting for it. A late answer must not pass
// for the answer to the next attempt: each chunk goes unanswered three times.
TEST_F(StickflashTest, AnswersLaterThanTheirTimeOutAreNoAnswers) {
    MakeImage(1000);
    const std::string bootloader = std::string(kPersistentDongle) + "start = bootloader\n";
    ProgramRun run = Run("latency_ms = 310\n" + bootloader, {"--log", "--file=fw.gbl"});
    EXPECT_EQ(run.status, 1103 & 0xFF);
    ExpectInOrder(Log(), {{kExecute, "[bg21] send dfu command success. enter Bootloader mode"},
                          {"main", "update failed:1103"}});

    const std::string image = MakeImage(1000);
    run = Run(bootloader, {"--file=fw.gbl"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(Read("dongle.flash") == image) << "the flash differs from the image";
}

// stickflash ... | head -c 50: with logging off every statement still ends its line on standard
// output, long after the reader has gone.
TEST_F(StickflashTest, AReaderThatGoesAwayDoesNotStopTheUpdate) {
    const std::string image = MakeImage(20 * 1024);
    Write("scenario.txt", kPersistentDongle);
    const ProgramRun run =
        RunProgramIntoClosingPipe(STICKFLASH_VIRTUAL, {"--file=fw.gbl"}, dir, Environment(), 50);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, std::string(50, '\n'));
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(Read("dongle.flash") == image) << "the flash differs from the image";
    EXPECT_EQ(Read("dongle.state"), "mode=application\napplication_valid=1\n");
}

TEST_F(StickflashTest, ALogThatCannotBeWrittenIsReportedOnceAndTheUpdateGoesOn) {
    const std::string image = MakeImage(10 * 1024);
    Write("scenario.txt", kPersistentDongle);
    // Every name the run may give its log within the next minute leads to a full disk.
    const std::time_t now = std::time(nullptr);
    for (int offset = -1; offset < 60; ++offset) {
        const std::time_t when = now + offset;
        char name[64];
        std::strftime(name, sizeof name, "stick-flash-%Y-%m-%d_%H-%M-%S.log",
                      std::localtime(&when));
        std::filesystem::create_symlink("/dev/full", dir / name);
    }
    const ProgramRun run =
        RunProgram(STICKFLASH_VIRTUAL, {"--log", "--file=fw.gbl"}, dir, Environment());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(std::regex_match(
        run.err, std::regex(R"(cannot write the log file .*/stick-flash-[-_0-9]+\.log: )"
                            R"(No space left on device; the run goes on without it\n)")))
        << run.err;
    EXPECT_TRUE(Read("dongle.flash") == image) << "the flash differs from the image";
    EXPECT_EQ(Read("dongle.state"), "mode=application\napplication_valid=1\n");
}

}  // namespace
