// stickflash as a user runs it: the program linked against the virtual dongle, started as a
// process in a scratch working directory, judged by its exit status, its output and its log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <thread>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <cstring>
#include <regex>

#include "gbl_image.h"
#include "program_runner.h"
#include "update_faults.h"

using namespace kelvora::sf;

namespace {

// Compared byte for byte when the output is not a terminal. On a terminal more options follow the
// last line here, so that test drops the second of the two closing newlines before it compares the
// beginning.
const char kHelp[] =
    "--help,\t\t -h:\t\tget list of available commands.\n\n--log,\t\t -l:\t\topen log file.\n"
    "--file=$path$,\t -f=$path$:\tupdate firmware file path: $path$.\n\n";

// A dongle whose flash outlives the process, so a second run sees what the first left.
const char kPersistentDongle[] = "[dongle]\nstate_file = dongle.state\nflash_file = dongle.flash\n";

// One log line without its time stamp and source line number, which change from run to run or with
// an edit.
struct LogEntry {
    std::string function;
    std::string message;
};

// Each test works in a scratch directory that holds the scenario, the firmware file, the logs and
// the virtual dongle's state. The directory lives through the whole test, so a second Run finds
// the dongle as the first left it when the scenario names a state file and a flash file.
class StickflashTest : public ::testing::Test {
 protected:
    void SetUp() override {
        // The process id keeps test processes that run side by side apart. A parameterized test's
        // name contains a slash, as in EndsBeforeTheUpdate/no_dongle, so the path may be nested,
        // and create_directories makes the levels between. Removing first clears what an earlier
        // process with the same id may have left.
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
    // A file that does not exist reads as an empty string. Where a test must tell absent from
    // empty, it asks std::filesystem::exists.
    std::string Read(const std::string& name) const {
        std::ifstream file(dir / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }
    std::string MakeImage(std::uint64_t size) {
        std::string image;
        EXPECT_TRUE(gbl::MakeValidImage(size, 11, image));
        Write("fw.gbl", image);
        return image;
    }

    // Old logs go first, so that Log finds the file of this run alone. That also makes Run unfit
    // for use beside a program still running, whose log it would delete and whose scenario it
    // would overwrite; such tests call the runner directly.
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
        // EXPECT and not ASSERT, because ASSERT returns without a value and this method returns
        // one. A wrong number of files gives an empty result, which callers see as missing
        // entries.
        const auto files = LogFiles();
        EXPECT_EQ(files.size(), 1u);
        std::vector<LogEntry> entries;
        if (files.size() != 1) return entries;
        // The first group runs up to the last colon before the line number, so
        // "BG21Device::OnRead:12]" gives the function with its own colons intact.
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
        // next counts the expected entries found so far. One log line satisfies at most one of
        // them, so an entry listed twice needs two lines. After the last match the size check
        // stops further indexing.
        std::size_t next = 0;
        for (const auto& e : log) {
            if (next < expected.size() && e.function == expected[next].function &&
                e.message == expected[next].message)
                ++next;
        }
        // On failure next is the index of the first entry not found after the ones before it, and
        // that entry is named. It may still be in the log, but too early.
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
    // Help wins over the other switches in whatever place it stands, over --log and over an
    // unknown one. The scenario names a state file so that its absence shows that no dongle was
    // used.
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
        // The program's code is larger than an exit status can hold: 1006 = 3 * 256 + 238, so the
        // parent sees 238.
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
    // One statement went to each stream: the opening line to standard output, the failure to
    // standard error.
    EXPECT_EQ(run.err, "\n");
}

// busLines are put before the [dongle] line of the scenario, so they stand outside the dongle's
// own section.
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
    // 200 * 1024 is 204800 bytes: 4266 chunks of 48 and a last one of 32. The logged writes are 5
    // bytes longer than their chunks, hence the 53 and the 37 in the expected log.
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
    // ExpectInOrder is satisfied by one write of 53 bytes; the exact count would also expose a
    // full chunk sent twice. The integer division drops the short last chunk: 204800 / 48 = 4266.
    std::size_t fullChunks = 0;
    for (const auto& e : log) fullChunks += e.message == "write msg byte:53";
    EXPECT_EQ(fullChunks, 200u * 1024 / 48);
    EXPECT_FALSE(Contains(log, "update failed:0"));
    EXPECT_EQ(log.back().message, "[bg21] RestartFromBootloader code: 0");
}

INSTANTIATE_TEST_SUITE_P(Libraries, StickflashImageTest,
                         ::testing::Values(ImageRun{"writes_report_bytes_handed", ""},
                                           ImageRun{"writes_report_65", "write_count = 65\n"}),
                         [](const auto& test) { return std::string(test.param.name); });

class StickflashFailureTest : public StickflashTest,
                              public ::testing::WithParamInterface<UpdateFault> {};

// The first run meets the fault, and whatever it leaves in dongle.state and dongle.flash is what
// the second run starts from.
TEST_P(StickflashFailureTest, FailsWithItsCodeAndASecondRunRecovers) {
    const UpdateFault& c = GetParam();
    const std::string image = MakeImage(10 * 1024);
    // The fault's lines are appended to the [dongle] section that kPersistentDongle opens.
    ProgramRun run = Run(std::string(kPersistentDongle) + c.faults, {"-l", "-f=fw.gbl"});
    EXPECT_EQ(run.status, c.code & 0xFF);
    auto log = Log();
    ExpectInOrder(
        log, {{c.decidedIn, c.decidedLine}, {"main", "update failed:" + std::to_string(c.code)}});
    // A failed run must not have logged success, except with code 1103, for which the line may be
    // there or not.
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
                         [](const auto& test) { return std::string(test.param.name); });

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
    // The two lines are the opening and the failure, so nothing of an update was logged in
    // between. ASSERT stops here on a shorter log, because the indexing below would run past its
    // end.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].message, "enter update program");
    EXPECT_EQ(log[1].function, "main");
    EXPECT_EQ(log[1].message, "init failed:" + std::to_string(GetParam().code));
}

// A dongle that is absent, foreign, nameless or impossible to open ends in the same 1003; a
// library that does not start has 1002 of its own. The second case shows that the manufacturer
// must match in full: its value begins with the name a virtual dongle reports by default, and is
// still refused.
INSTANTIATE_TEST_SUITE_P(
    Dongles, StickflashInitTest,
    ::testing::Values(InitFailure{"no_dongle", "", 1003},
                      InitFailure{"other_manufacturer", "[dongle]\nmanufacturer = Kelvora Inc\n",
                                  1003},
                      InitFailure{"no_manufacturer", "[dongle]\nmanufacturer = (none)\n", 1003},
                      InitFailure{"cannot_open", "[dongle]\nopenable = no\n", 1003},
                      InitFailure{"library_not_ready", "hid_init = fail\n[dongle]\n", 1002}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(StickflashTest, NoFilePathEndsWith1006AndNoBootloaderTraffic) {
    // Without an equals sign --file names no path, and the argument after it is not taken for one.
    // The dongle is present, so 1006 stems from the path.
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
        // Both kinds of exception, one with a text to log and one without, end with 1190, which
        // arrives as 166 (1190 - 4 * 256); a status of 0 would pass for success.
        const ProgramRun run = Run(c.scenario, {"--log", "--file=fw.gbl"});
        EXPECT_EQ(run.status, 1190 & 0xFF);
        ExpectInOrder(Log(), {{"main", c.logged}, {"main", "exit after exception, code:1190"}});
    }
}

struct RefusedFile {
    const char* name;
    // A function and not a string: it is called inside the running test, so a failed expectation
    // in ValidImage is reported there and no image is built when the cases are registered. Lambdas
    // without captures convert to this pointer.
    std::string (*bytes)();
    const char* reason;  // how the logged reason begins
};

void PrintTo(const RefusedFile& c, std::ostream* os) {
    *os << c.name;
}

std::string ValidImage(std::uint64_t size) {
    std::string image;
    EXPECT_TRUE(gbl::MakeValidImage(size, 23, image));
    return image;
}

class StickflashRefusalTest : public StickflashTest,
                              public ::testing::WithParamInterface<RefusedFile> {};

// The dongle runs a good image; a file that is no image must leave it running that one.
TEST_P(StickflashRefusalTest, LeavesTheDongleInItsApplicationWithTheOldImage) {
    const std::string old = MakeImage(4000);
    // A first successful update sets the baseline. Its state is asserted, because with an empty
    // dongle.state the comparison at the end would prove nothing.
    ASSERT_EQ(Run(kPersistentDongle, {"--file=fw.gbl"}).status, 0);
    const std::string state = Read("dongle.state");
    ASSERT_EQ(state, "mode=application\napplication_valid=1\n");

    Write("wrong.bin", GetParam().bytes());
    const ProgramRun run = Run(kPersistentDongle, {"--log", "--file=wrong.bin"});
    EXPECT_EQ(run.status, 1123 & 0xFF);
    EXPECT_EQ(Read("dongle.flash"), old);
    EXPECT_EQ(Read("dongle.state"), state);
    const auto log = Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].function, "kelvora::sf::BG21Updater::check_file_image");
    // rfind with position 0 looks at the beginning alone, so the reason is compared as a prefix
    // and details such as computed values may follow it.
    EXPECT_EQ(log[1].message.rfind(std::string("[bg21] not a GBL image: ") + GetParam().reason, 0),
              0u)
        << log[1].message;
    EXPECT_EQ(log[2].message, "update failed:1123");
}

INSTANTIATE_TEST_SUITE_P(
    Files, StickflashRefusalTest,
    ::testing::Values(
        RefusedFile{"text", [] { return std::string("firmware 2.1 for the dongle\n"); },
                    "the file does not begin with the header tag"},
        RefusedFile{"empty", [] { return std::string(); }, "the file is empty"},
        RefusedFile{"header_missing",
                    [] { return gbl::ApplyDefect(ValidImage(10 * 1024), gbl::Defect::NoHeader); },
                    "the file does not begin with the header tag"},
        RefusedFile{"bad_crc",
                    [] { return gbl::ApplyDefect(ValidImage(10 * 1024), gbl::Defect::BadCrc); },
                    "the end tag carries the CRC-32"},
        RefusedFile{"truncated",
                    [] { return gbl::ApplyDefect(ValidImage(10 * 1024), gbl::Defect::Truncated); },
                    "tag 0xFE0101FE"},
        RefusedFile{"bytes_after_the_end_tag", [] { return ValidImage(1000) + "\n"; },
                    "1 byte follow"}),
    [](const auto& test) { return std::string(test.param.name); });

// Logging off and no terminal: what the companion application reads stays as it was, one empty
// line per statement on its stream and nothing else.
TEST_F(StickflashTest, WithoutATerminalTheConsoleGetsOnlyTheStatementEnds) {
    MakeImage(10 * 1024);
    const ProgramRun logged = Run(kPersistentDongle, {"--log", "--file=fw.gbl"});
    ASSERT_EQ(logged.status, 0);
    // Counted before the next Run, which deletes the log. The logged run writes one line per
    // statement, so the same update without --log has to print that many newlines and nothing
    // more.
    const std::size_t statements = Log().size();
    const ProgramRun quiet = Run(kPersistentDongle, {"--file=fw.gbl"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, std::string(statements, '\n'));
    EXPECT_EQ(quiet.err, "");
    EXPECT_TRUE(LogFiles().empty());

    Write("fw.gbl", "not an image");
    const ProgramRun refused = Run(kPersistentDongle, {"--file=fw.gbl"});
    EXPECT_EQ(refused.status, 1123 & 0xFF);
    EXPECT_EQ(refused.out, "\n");    // enter update program
    EXPECT_EQ(refused.err, "\n\n");  // the refusal and "update failed:1123"
}

// outcome is given without its final newline, which the test adds. progress says whether the run
// got far enough to draw a progress line.
struct TerminalCase {
    const char* name;
    const char* scenario;
    std::vector<std::string> args;
    const char* outcome;  // the last line on the terminal
    int code;
    bool progress;
    const char* warning = "";  // lines before the progress: the arguments left unused
};

void PrintTo(const TerminalCase& c, std::ostream* os) {
    *os << c.name;
}

class StickflashTerminal : public StickflashTest {
 protected:
    // Unlike Run it leaves old logs in place. What the terminal shows comes back in err, with out
    // empty when both streams go there.
    ProgramRun RunOnTerminal(const std::string& scenario, const std::vector<std::string>& args,
                             TerminalStreams streams) {
        Write("scenario.txt", scenario);
        return RunProgramOnTerminal(STICKFLASH_VIRTUAL, args, dir,
                                    {"KV_VDONGLE_SCENARIO=" + (dir / "scenario.txt").string()},
                                    streams);
    }
};

class StickflashTerminalTest : public StickflashTerminal,
                               public ::testing::WithParamInterface<TerminalCase> {};

// No state or flash file is named, so nothing the dongle went through in one run carries over to
// the next.
const char kLatency[] = "latency_ms = 1\n[dongle]\n";

// What a person at a terminal sees in each case: at most the progress line, then the outcome.
TEST_P(StickflashTerminalTest, ShowsTheOutcomeInWords) {
    const TerminalCase& c = GetParam();
    MakeImage(10 * 1024);
    // These 14 bytes are the wrong_file case. They begin with r, e, l, e (0x72 0x65 0x6C 0x65),
    // which read as a little-endian number give the 0x656C6572 its outcome quotes.
    Write("notes.txt", "release notes\n");
    const ProgramRun run = RunOnTerminal(c.scenario, c.args, TerminalStreams::ErrorOnly);
    EXPECT_EQ(run.status, c.code & 0xFF);
    const std::string outcome = std::string(c.outcome) + "\n";
    // The terminal text is taken apart from both ends: the outcome off the back, the warning off
    // the front, and what remains must be the progress or nothing. The size check comes first
    // because the subtraction below would wrap around on a shorter text.
    ASSERT_GE(run.err.size(), outcome.size()) << run.err;
    EXPECT_EQ(run.err.substr(run.err.size() - outcome.size()), outcome) << run.err;
    std::string before = run.err.substr(0, run.err.size() - outcome.size());
    EXPECT_EQ(before.substr(0, std::strlen(c.warning)), c.warning);
    before.erase(0, std::strlen(c.warning));
    if (c.progress) {
        // The progress starts with a carriage return at 0 of 10240 (10 * 1024) and has to end with
        // a newline, so that the outcome gets a line of its own.
        EXPECT_EQ(before.rfind("\rstickflash: 0 of 10240 bytes   0%  do not unplug", 0), 0u)
            << before;
        EXPECT_EQ(before.back(), '\n');
    } else {
        EXPECT_EQ(before, "");
    }
    // Standard output, not a terminal, gets the same bytes as in a run without any terminal.
    EXPECT_EQ(run.out, Run(c.scenario, c.args).out);
}

// Progress is expected in two cases, success and bootloader_refuses_a_chunk, the ones that reach
// the upload; the others stop earlier. The image of 10240 bytes makes 214 chunks of at most 48, so
// a refusal at chunk 100 comes after the progress has begun.
INSTANTIATE_TEST_SUITE_P(
    Cases, StickflashTerminalTest,
    ::testing::Values(
        TerminalCase{"success",
                     kLatency,
                     {"--file=fw.gbl"},
                     "stickflash: firmware updated (10240 bytes), dongle VD000001 restarted",
                     0,
                     true},
        TerminalCase{
            "no_dongle",
            "",
            {"--file=fw.gbl"},
            "stickflash: no dongle found; is it plugged in, and is the udev rule installed? (1003)",
            1003,
            false},
        TerminalCase{"no_permission",
                     "[dongle]\nopenable = no\n",
                     {"--file=fw.gbl"},
                     "stickflash: the dongle vdongle-0 cannot be opened: no permission (is the "
                     "udev rule installed?) or another program holds it (1003)",
                     1003,
                     false},
        TerminalCase{"file_option_without_equals",
                     kLatency,
                     {"--file", "fw.gbl"},
                     "stickflash: dongle VD000001: no firmware file named: use --file=PATH (1006)",
                     1006,
                     false,
                     // "--file PATH" names nothing: PATH is an argument of its own
                     "stickflash: ignored (not an option of stickflash): fw.gbl\n"},
        TerminalCase{"file_not_found",
                     kLatency,
                     {"--file=fw.gdl"},
                     "stickflash: dongle VD000001: firmware file not found: fw.gdl (1006)",
                     1006,
                     false},
        TerminalCase{"wrong_file",
                     kLatency,
                     {"-f=notes.txt"},
                     "stickflash: dongle VD000001, image of 14 bytes: not a GBL image: the file "
                     "does not begin with the header tag 0x03A617EB (it begins 0x656C6572); the "
                     "dongle was not touched (1123)",
                     1123,
                     false},
        TerminalCase{"bootloader_refuses_a_chunk",
                     "latency_ms = 1\n[dongle]\nrefuse_chunk = 100, 3\n",
                     {"--file=fw.gbl"},
                     "stickflash: dongle VD000001, image of 10240 bytes: the bootloader refused "
                     "the image; the dongle stays in its bootloader until stickflash runs again "
                     "(1104)",
                     1104,
                     true}),
    [](const auto& test) { return std::string(test.param.name); });

// Both streams on the terminal: the statement ends of a run without --log are noise there, and
// only the progress and the outcome remain.
TEST_F(StickflashTerminal, OnATerminalTheStatementEndsAreLeftOut) {
    MakeImage(10 * 1024);
    const ProgramRun run =
        RunOnTerminal(kLatency, {"--file=fw.gbl"}, TerminalStreams::OutputAndError);
    EXPECT_EQ(run.status, 0);
    const std::string outcome =
        "\nstickflash: firmware updated (10240 bytes), dongle VD000001 "
        "restarted\n";
    // The first newline of the whole text is the one that opens outcome. The progress therefore
    // redrew itself with carriage returns alone, and no statement end slipped in before it.
    EXPECT_EQ(run.err.find("\n"), run.err.size() - outcome.size()) << run.err;
    EXPECT_EQ(run.err.rfind("\rstickflash: 10240 of 10240 bytes 100%"), run.err.rfind('\r'));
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
    // The same dongle without the delay: the failed run must have left it in a condition from
    // which an ordinary run can complete.
    run = Run(bootloader, {"--file=fw.gbl"});
    EXPECT_EQ(run.status, 0);
    // EXPECT_TRUE on the comparison keeps the image's raw bytes out of the failure message, where
    // EXPECT_EQ would print both strings.
    EXPECT_TRUE(Read("dongle.flash") == image) << "the flash differs from the image";
}

// stickflash ... | head -c 50: with logging off every statement still ends its line on standard
// output, long after the reader has gone.
TEST_F(StickflashTest, AReaderThatGoesAwayDoesNotStopTheUpdate) {
    const std::string image = MakeImage(20 * 1024);
    Write("scenario.txt", kPersistentDongle);
    // The update of 20480 bytes takes 427 chunks, and so far more statements than the 50 bytes the
    // reader takes; the program goes on writing after the pipe has closed.
    const ProgramRun run =
        RunProgramIntoClosingPipe(STICKFLASH_VIRTUAL, {"--file=fw.gbl"}, dir, Environment(), 50);
    // ExecChild restored the default action of SIGPIPE, which ends a process; signal 0 and status
    // 0 show that the program itself copes with the lost reader.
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
    // The loop makes 61 names, from one second before now to 59 after it, in local time. A
    // symbolic link to /dev/full can be opened, but writes to it fail for lack of space.
    for (int offset = -1; offset < 60; ++offset) {
        const std::time_t when = now + offset;
        char name[64];
        std::strftime(name, sizeof name, "stick-flash-%Y-%m-%d_%H-%M-%S.log",
                      std::localtime(&when));
        std::filesystem::create_symlink("/dev/full", dir / name);
    }
    // Run would delete these links, since their names match IsLogFile, so the runner is called
    // directly.
    const ProgramRun run =
        RunProgram(STICKFLASH_VIRTUAL, {"--log", "--file=fw.gbl"}, dir, Environment());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    // regex_match covers the whole of standard error, so a second report, or other text beside it,
    // fails the test.
    EXPECT_TRUE(std::regex_match(
        run.err, std::regex(R"(cannot write the log file .*/stick-flash-[-_0-9]+\.log: )"
                            R"(No space left on device; the run goes on without it\n)")))
        << run.err;
    EXPECT_TRUE(Read("dongle.flash") == image) << "the flash differs from the image";
    EXPECT_EQ(Read("dongle.state"), "mode=application\napplication_valid=1\n");
}

// Two dongles that keep their state across runs: AAA111 runs its application, BBB222 waits in
// its bootloader.
const char kTwoDongles[] =
    "latency_ms = 1\n"
    "[dongle]\nserial = AAA111\npath = vdongle-a\nstate_file = a.state\nflash_file = a.flash\n"
    "[dongle]\nserial = BBB222\npath = vdongle-b\nstart = bootloader\n"
    "state_file = b.state\nflash_file = b.flash\n";

struct ChoiceCase {
    const char* name;
    std::vector<std::string> choice;
    int code;
    const char* updated;       // "a", "b" or "" for neither
    const char* loggedDongle;  // the log's dongle line; "" when there is none
};

void PrintTo(const ChoiceCase& c, std::ostream* os) {
    *os << c.name;
}

class StickflashChoiceTest : public StickflashTest,
                             public ::testing::WithParamInterface<ChoiceCase> {};

// Only the chosen dongle changes, and it holds the image byte for byte.
TEST_P(StickflashChoiceTest, UpdatesTheChosenDongleOnly) {
    const ChoiceCase& c = GetParam();
    const std::string image = MakeImage(3000);
    std::vector<std::string> args{"--log", "--file=fw.gbl"};
    args.insert(args.end(), c.choice.begin(), c.choice.end());
    const ProgramRun run = Run(kTwoDongles, args);
    EXPECT_EQ(run.status, c.code & 0xFF);
    for (const std::string d : {"a", "b"}) {
        // updated is compared with both letters, so the empty string matches neither and both
        // dongles are then checked for being untouched. An absent flash file is the proof that
        // nothing was written, as the scratch directory starts empty.
        if (d == c.updated) {
            EXPECT_TRUE(Read(d + ".flash") == image) << d << ": the flash differs from the image";
            EXPECT_EQ(Read(d + ".state"), "mode=application\napplication_valid=1\n");
        } else {
            EXPECT_FALSE(std::filesystem::exists(dir / (d + ".flash"))) << d << " was written";
        }
    }
    const auto log = Log();
    // With no dongle line expected, the test checks that the first dongle, the one a run without a
    // choice would take, was not logged as chosen.
    if (*c.loggedDongle != '\0')
        ExpectInOrder(log, {{"main", "enter update program"}, {"main", c.loggedDongle}});
    else
        EXPECT_FALSE(Contains(log, "dongle: path \"vdongle-a\" serial \"AAA111\""));
}

// --serial and --path together must fit the same dongle: AAA111 with vdongle-b names two, and the
// run ends with 1003 instead of taking either.
INSTANTIATE_TEST_SUITE_P(
    Cases, StickflashChoiceTest,
    ::testing::Values(
        ChoiceCase{"by_serial",
                   {"--serial=BBB222"},
                   0,
                   "b",
                   "dongle: path \"vdongle-b\" serial \"BBB222\""},
        ChoiceCase{"by_path",
                   {"--path=vdongle-a"},
                   0,
                   "a",
                   "dongle: path \"vdongle-a\" serial \"AAA111\""},
        ChoiceCase{"serial_and_path",
                   {"--serial=BBB222", "--path=vdongle-b"},
                   0,
                   "b",
                   "dongle: path \"vdongle-b\" serial \"BBB222\""},
        ChoiceCase{"serial_and_path_of_two_dongles",
                   {"--serial=AAA111", "--path=vdongle-b"},
                   1003,
                   "",
                   ""},
        ChoiceCase{"no_such_serial", {"--serial=CCC333"}, 1003, "", ""},
        // no choice: the first listed, as with one dongle, and the log says which
        ChoiceCase{
            "first_without_a_choice", {}, 0, "a", "dongle: path \"vdongle-a\" serial \"AAA111\""}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(StickflashTest, ListNamesEveryDongleAndWhereItRuns) {
    ProgramRun run = Run(kTwoDongles, {"--list"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "vdongle-a\tAAA111\tKelvora\tapplication\nvdongle-b\tBBB222\tKelvora\tbootloader\n");
    EXPECT_EQ(run.err, "");
    // Listening changes nothing: the bootloader still waits for an image, unanswered.
    EXPECT_FALSE(std::filesystem::exists(dir / "a.state"));
    // An empty scenario has no dongle: nothing is printed on standard output, and the status is
    // 235 (1003 - 3 * 256).
    run = Run("", {"-L"});
    EXPECT_EQ(run.status, 1003 & 0xFF);
    EXPECT_EQ(run.out, "");
}

// A library that cannot even start would end any run that looked for a dongle with 1002.
TEST_F(StickflashTest, VersionTouchesNoDevice) {
    for (const char* arg : {"--version", "-V"}) {
        const ProgramRun run = Run("hid_init = fail\n", {arg, "--file=fw.gbl"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "stickflash 1.0\n");
        EXPECT_EQ(run.err, "");
    }
}

// A dongle slow enough that an update takes seconds.
const char kSlowDongle[] =
    "latency_ms = 4\n[dongle]\nstate_file = dongle.state\nflash_file = dongle.flash\n";

// Background runs for tests that act while an update is under way. The start of the upload is
// found through the log, so the program is run with --log, and fw.gbl must be written beforehand.
class StickflashBeside : public StickflashTest {
 protected:
    // Starts an update of the slow dongle and returns once its upload has begun.
    StartedProgram StartUpdateAndWaitForTheUpload() {
        Write("scenario.txt", kSlowDongle);
        const StartedProgram started =
            StartProgram(STICKFLASH_VIRTUAL, {"--log", "--file=fw.gbl"}, dir, Environment());
        // Polls up to 500 times with 10 ms between, about 5 seconds. The program is returned even
        // when the upload did not begin, so that the caller can still finish it.
        for (int i = 0; i < 500 && !Uploading(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(Uploading()) << "the upload did not begin";
        return started;
    }
    bool Uploading() const {
        // The log is read while the program is still writing it; until the file exists and the
        // line is in it, the answer is no.
        const auto files = LogFiles();
        return !files.empty() &&
               Read(files[0].filename().string()).find("[bg21] start send") != std::string::npos;
    }
};

class StickflashInterruptTest : public StickflashBeside,
                                public ::testing::WithParamInterface<int> {};

// The chunk in flight is finished, the run says where it stopped, and the next run recovers the
// dongle from its bootloader.
TEST_P(StickflashInterruptTest, StopsBetweenChunksAndTheNextRunRecovers) {
    const std::string image = MakeImage(20 * 1024);
    const StartedProgram started = StartUpdateAndWaitForTheUpload();
    // 20480 bytes are 427 chunks, which at 4 ms an answer take at least 1.7 s. A signal 200 ms
    // after the upload began therefore falls well inside it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(started.pid, GetParam());
    const ProgramRun run = FinishProgram(started);
    // The signal must not end the process by its default action: signal stays 0 and the program
    // leaves by itself with 1140, seen as 116.
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 1140 & 0xFF);
    const auto log = Log();
    static const std::regex stopped(
        R"(\[bg21\] interrupted after (\d+) of 20480 bytes; the dongle waits in its bootloader)");
    std::smatch m;
    bool found = false;
    for (const auto& e : log) {
        if (e.function == "kelvora::sf::BG21Updater::send_file_data" &&
            std::regex_match(e.message, m, stopped)) {
            found = true;
            // A count such as 2400 is 50 chunks of 48; the upper bound below makes sure the signal
            // really cut the upload short.
            EXPECT_EQ(std::stoul(m[1]) % 48, 0u);  // whole chunks only
            EXPECT_LT(std::stoul(m[1]), 20480u);
        }
    }
    EXPECT_TRUE(found) << "no interruption logged";
    ExpectInOrder(log, {{"main", "update failed:1140"}});
    EXPECT_EQ(Read("dongle.state"), "mode=bootloader\napplication_valid=0\n");

    // kPersistentDongle names the same two files as kSlowDongle, so this is the interrupted dongle
    // again, without the delay.
    const ProgramRun again = Run(kPersistentDongle, {"--file=fw.gbl"});
    EXPECT_EQ(again.status, 0);
    EXPECT_TRUE(Read("dongle.flash") == image) << "the flash differs from the image";
    EXPECT_EQ(Read("dongle.state"), "mode=application\napplication_valid=1\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, StickflashInterruptTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& test) { return std::string(strsignal(test.param)); });

// A second run on the same dongle ends at once, untouched, and says why on a terminal; the
// first completes.
TEST_F(StickflashBeside, ASecondRunOnTheSameDongleIsRefused) {
    const std::string image = MakeImage(20 * 1024);
    const StartedProgram first = StartUpdateAndWaitForTheUpload();
    // The runner points XDG_RUNTIME_DIR at the scratch directory for both programs, so they share
    // the dongle locks. Run is no choice here: it would delete the first program's log and rewrite
    // its scenario.
    const ProgramRun second = RunProgramOnTerminal(STICKFLASH_VIRTUAL, {"--file=fw.gbl"}, dir,
                                                   Environment(), TerminalStreams::ErrorOnly);
    EXPECT_EQ(second.status, 1004 & 0xFF);
    EXPECT_EQ(second.err,
              "stickflash: dongle VD000001, image of 20480 bytes: another update of this dongle "
              "is running; it was not touched (1004)\n");
    const ProgramRun done = FinishProgram(first);
    EXPECT_EQ(done.status, 0);
    EXPECT_TRUE(Read("dongle.flash") == image) << "the flash differs from the image";
    EXPECT_EQ(Read("dongle.state"), "mode=application\napplication_valid=1\n");
}

// On a terminal: the help ends with the manual, unknown arguments are named, several dongles
// are named with how to choose.
TEST_F(StickflashTerminal, APersonIsToldWhatTheProgramDidNotUse) {
    ProgramRun run = RunOnTerminal("", {"-h"}, TerminalStreams::OutputAndError);
    EXPECT_EQ(run.status, 0);
    // The closing newline is left off because more options, --list among them, come before the
    // blank line here.
    EXPECT_EQ(run.err.rfind(std::string(kHelp, std::strlen(kHelp) - 1), 0), 0u) << run.err;
    EXPECT_NE(run.err.find("--list,\t\t -L:"), std::string::npos) << run.err;
    const std::string manual = "The options, exit statuses and recovery: man stickflash\n\n";
    ASSERT_GE(run.err.size(), manual.size());
    EXPECT_EQ(run.err.substr(run.err.size() - manual.size()), manual) << run.err;

    MakeImage(1000);
    // No dongle is chosen, so the first listed, AAA111, is updated. The two notices have to open
    // the text, with the unused arguments in the order they were given.
    run = RunOnTerminal(kTwoDongles, {"--file=fw.gbl", "--frobnicate", "-x"},
                        TerminalStreams::ErrorOnly);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err.rfind("stickflash: ignored (not an option of stickflash): --frobnicate -x\n"
                            "stickflash: 2 dongles; updating AAA111, not BBB222 (vdongle-b); "
                            "choose one with --serial=S or --path=P\n",
                            0),
              0u)
        << run.err;
}

}  // namespace
