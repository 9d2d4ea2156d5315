// The sink's state is process-wide, so every scenario runs in a forked child with its own
// working directory and its console streams captured in files.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <regex>
#include <sstream>

#include "log_format.h"
#include "log_sink.h"

using namespace kelvora::sf;

namespace fs = std::filesystem;

namespace {

// A file that can't be opened reads as an empty string, so a missing file and an empty one look
// the same to the callers.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

struct ChildRun {
    // The raw status from waitpid, to be read through the W macros. Exited also demands exit code
    // 0, so the code 90 of a child whose setup failed does not pass for a normal end.
    int status = 0;
    std::string out;
    std::string err;
    bool Exited() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
    bool Aborted() const { return WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT; }
};

class LogSinkTest : public ::testing::Test {
 protected:
    void SetUp() override {
        // The process id and test name keep tests that run in parallel out of each other's
        // directories. Whatever an earlier process with the same id left behind is removed first.
        root_ = fs::temp_directory_path() /
                ("h1-log-sink-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        // Kept apart from root_, where the captured console streams go, so that LogFiles sees
        // nothing but what the sink created or the test placed there.
        workDir_ = root_ / "work";
        fs::create_directories(workDir_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // The child is a copy of the test process, so a failed expectation inside the body would be
    // recorded in that copy and lost. Bodies therefore show their outcome through the log file,
    // the console streams or the way the process ends, and the parent checks those.
    ChildRun RunChild(const fs::path& workingDirectory, const std::function<void()>& body) {
        const fs::path outPath = root_ / "stdout.txt";
        const fs::path errPath = root_ / "stderr.txt";
        // Text still buffered at the fork would exist in both processes and could be written
        // twice, the second time into the captured files.
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            if (!std::freopen(outPath.c_str(), "w", stdout) ||
                !std::freopen(errPath.c_str(), "w", stderr) || chdir(workingDirectory.c_str()) != 0)
                _exit(90);
            body();
            // _exit below flushes no stdio buffers, so this has to be done by hand. A body that
            // aborts never gets here, and what it wrote must have reached the file by itself.
            std::cout.flush();
            std::cerr.flush();
            std::fflush(nullptr);
            // Leaves without running exit handlers or static destructors, which belong to the
            // parent's copy of the test program.
            _exit(0);
        }
        ChildRun run;
        // The captured files are complete only once the child has ended, so the wait comes before
        // the reads.
        waitpid(pid, &run.status, 0);
        run.out = ReadFile(outPath);
        run.err = ReadFile(errPath);
        return run;
    }

    // Every name a run may give its log within the next minute becomes a link to `target`.
    void LinkNextMinuteTo(const fs::path& target) const {
        const std::time_t now = std::time(nullptr);
        // Begins one second back and covers 61 names in all, so the child finds a link even if the
        // second changes between this call and its init_logging.
        for (int offset = -1; offset < 60; ++offset) {
            const std::time_t when = now + offset;
            std::tm local{};
            localtime_r(&when, &local);
            // A relative target is resolved from the directory of the link, here workDir_. The
            // target need not exist yet: opening the link for writing with creation makes it.
            fs::create_symlink(target, workDir_ / FormatLogFileName(local));
        }
    }

    std::vector<fs::path> LogFiles() const {
        std::vector<fs::path> files;
        // Takes every entry whatever its name and in no particular order, so a check for exactly
        // one file also catches a stray one.
        for (const auto& entry : fs::directory_iterator(workDir_)) files.push_back(entry.path());
        return files;
    }

    fs::path root_;
    fs::path workDir_;
};

// "[YYYY-MM-DD HH:MM:SS.mmm function:line] "
std::string PrefixPattern(const std::string& function, int line) {
    // The function name goes into the pattern unescaped, so it must not hold characters that mean
    // something in a regular expression. Colons are fine.
    return R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} )" + function + ":" +
           std::to_string(line) + R"(\] )";
}

}  // namespace

TEST_F(LogSinkTest, AllLevelsShareTheOneFileWhenLoggingIsOn) {
    const ChildRun run = RunChild(workDir_, [] {
        init_logging(Info);
        // Each LogLine is a temporary that dies at the semicolon. Its line has to be finished by
        // then, because the next statement starts a new one.
        LogLine(Info, 49, "main") << "enter update program";
        LogLine(Error, 120, "kelvora::sf::BG21Updater::execute") << "[bg21] failed: " << 1121;
        LogLine(Warning, 7, "w") << "code " << -5;
    });
    ASSERT_TRUE(run.Exited());
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    const auto files = LogFiles();
    // Fatal on failure, since files[0] is read next.
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].filename().string();
    EXPECT_TRUE(std::regex_match(
        name, std::regex(R"(stick-flash-\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}\.log)")))
        << name;
    const std::string expected = PrefixPattern("main", 49) + "enter update program\n" +
                                 PrefixPattern("kelvora::sf::BG21Updater::execute", 120) +
                                 R"(\[bg21\] failed: 1121)" + "\n" + PrefixPattern("w", 7) +
                                 "code -5\n";
    const std::string content = ReadFile(files[0]);
    // regex_match must cover the whole content, so this also checks the order of the lines and
    // that nothing else was written.
    EXPECT_TRUE(std::regex_match(content, std::regex(expected))) << content;
}

TEST_F(LogSinkTest, LoggingOffLeavesOnlyEmptyLinesOnTheConsole) {
    const ChildRun run = RunChild(workDir_, [] {
        init_logging(LogOff);
        LogLine(Info, 1, "main") << "secret";
        LogLine(Info, 2, "main") << "secret";
        LogLine(Error, 3, "main") << "secret " << 1003;
    });
    ASSERT_TRUE(run.Exited());
    // The two Info statements leave one line feed each on standard output and the Error one leaves
    // its own on standard error. The text and the streamed values are gone.
    EXPECT_EQ(run.out, "\n\n");
    EXPECT_EQ(run.err, "\n");
    EXPECT_TRUE(LogFiles().empty());
}

// For a terminal the entry leaves out the statement ends, stream by stream; a statement that is
// written keeps its line feed, and a Fatal one still ends the process.
// A log file that cannot be created is said once, on standard error, before any line.
const std::string kCannotCreate =
    R"(cannot create the log file /proc/stick-flash-[-_0-9]+\.log: [^\n]+; )"
    R"(the run goes on without it\n)";

TEST_F(LogSinkTest, LeftOutLineEndsAreOnlyThoseOfSuppressedStatementsOnTheNamedStream) {
    const ChildRun quietOutput = RunChild(workDir_, [] {
        init_logging(LogOff);
        // The first argument stands for standard output and the second for standard error: the
        // Info line feed disappears while that of the Error statement stays.
        omit_console_line_ends(true, false);
        LogLine(Info, 1, "main") << "secret";
        LogLine(Error, 2, "main") << "secret";
    });
    ASSERT_TRUE(quietOutput.Exited());
    EXPECT_EQ(quietOutput.out, "");
    EXPECT_EQ(quietOutput.err, "\n");

    const ChildRun quietError = RunChild("/proc", [] {
        init_logging(Info);  // no file in /proc: written statements go to the console
        omit_console_line_ends(false, true);
        // Line ends on standard error are to be left out, yet this statement keeps its own,
        // because the setting concerns suppressed statements and this one is written.
        LogLine(Error, 3, "main") << "shown";
        LogLine(Fatal, 4, "main") << "gone";
    });
    EXPECT_TRUE(quietError.Aborted());
    EXPECT_TRUE(std::regex_match(quietError.err,
                                 std::regex(kCannotCreate + PrefixPattern("main", 3) + "shown\n" +
                                            PrefixPattern("main", 4) + "gone\n")))
        << quietError.err;

    const ChildRun fatalSuppressed = RunChild(workDir_, [] {
        init_logging(LogOff);
        omit_console_line_ends(true, true);
        LogLine(Fatal, 5, "main") << "gone";
    });
    EXPECT_TRUE(fatalSuppressed.Aborted());
    // Text and line feed are both left out, but the process has still aborted: suppressing a Fatal
    // statement silences it without cancelling its effect.
    EXPECT_EQ(fatalSuppressed.err, "");
}

TEST_F(LogSinkTest, UnwritableDirectoryFallsBackToTheConsole) {
    // /proc refuses new files even for root.
    const ChildRun run = RunChild("/proc", [] {
        init_logging(Info);
        LogLine(Info, 10, "main") << "to stdout";
        LogLine(Error, 11, "main") << "to stderr";
        LogLine(Warning, 12, "main") << "warning";
        // Below Info, so its text is suppressed. Its line feed goes to standard output, which is
        // why the expected output ends in two line feeds.
        LogLine(-3, 13, "main") << "below the threshold";
        // A level above the known ones is written, and to standard error, rather than dropped.
        LogLine(9, 14, "main") << "unknown level";
    });
    ASSERT_TRUE(run.Exited());
    // The statement below the threshold leaves only its line feed.
    EXPECT_TRUE(std::regex_match(run.out, std::regex(PrefixPattern("main", 10) + "to stdout\n\n")))
        << run.out;
    EXPECT_TRUE(std::regex_match(
        run.err, std::regex(kCannotCreate + PrefixPattern("main", 11) + "to stderr\n" +
                            PrefixPattern("main", 12) + "warning\n" + PrefixPattern("main", 14) +
                            "unknown level\n")))
        << run.err;
}

TEST_F(LogSinkTest, StatementLeftByAnExceptionStillEndsItsLine) {
    const ChildRun run = RunChild(workDir_, [] {
        init_logging(Info);
        try {
            // The comma expression has the type of its right side, a string, so the statement
            // compiles though the value is never produced. Since C++17 the operands of << are
            // evaluated left to right, so "before " is already streamed when the throw happens.
            // Unwinding then destroys the LogLine, which must end its line or "next" would run on
            // behind it.
            LogLine(Info, 5, "f") << "before " << (throw 7, "never");
        } catch (int) {
        }
        LogLine(Info, 6, "f") << "next";
    });
    ASSERT_TRUE(run.Exited());
    const auto files = LogFiles();
    ASSERT_EQ(files.size(), 1u);
    const std::string content = ReadFile(files[0]);
    EXPECT_TRUE(std::regex_match(content, std::regex(PrefixPattern("f", 5) + "before \n" +
                                                     PrefixPattern("f", 6) + "next\n")))
        << content;
}

TEST_F(LogSinkTest, FatalWritesItsLineClosesAndAborts) {
    const ChildRun run = RunChild(workDir_, [] {
        init_logging(Info);
        LogLine(Fatal, 77, "main") << "cannot go on";
        // Must not run. The match of the whole file below would fail if this line were in it.
        LogLine(Info, 78, "main") << "unreachable";
    });
    EXPECT_TRUE(run.Aborted());
    const auto files = LogFiles();
    ASSERT_EQ(files.size(), 1u);
    const std::string content = ReadFile(files[0]);
    // abort runs no destructors and so closes no C++ file stream. The line is in the file only if
    // the sink handed it over before aborting.
    EXPECT_TRUE(std::regex_match(content, std::regex(PrefixPattern("main", 77) + "cannot go on\n")))
        << content;
}

TEST_F(LogSinkTest, FatalWithoutAFileGoesToStandardError) {
    const ChildRun run = RunChild(workDir_, [] {
        init_logging(LogOff);
        // With logging off even a Fatal statement loses its text: only the line feed reaches
        // standard error, and then the process aborts.
        LogLine(Fatal, 3, "main") << "gone";
    });
    EXPECT_TRUE(run.Aborted());
    EXPECT_EQ(run.err, "\n");
}

TEST_F(LogSinkTest, SecondRunInTheSameSecondAppends) {
    // Stand in for an earlier run under every name the child may pick in the next minute.
    const std::time_t now = std::time(nullptr);
    for (int offset = 0; offset < 60; ++offset) {
        const std::time_t when = now + offset;
        std::tm local{};
        localtime_r(&when, &local);
        // The temporary stream closes at the semicolon, so the text is on disk before the child
        // starts.
        std::ofstream(workDir_ / FormatLogFileName(local)) << "earlier run\n";
    }
    const ChildRun run = RunChild(workDir_, [] {
        init_logging(Info);
        LogLine(Info, 1, "main") << "later run";
    });
    ASSERT_TRUE(run.Exited());
    int appended = 0;
    for (const auto& file : LogFiles()) {
        const std::string content = ReadFile(file);
        // rfind with position 0 tests for a prefix. A sink that truncated the file instead of
        // appending would fail here, and so would a file under a name not prepared above.
        ASSERT_EQ(content.rfind("earlier run\n", 0), 0u) << file;
        // "earlier run\n" is 12 bytes long, so anything larger has been appended to. Exactly one
        // of the 60 files may be.
        if (content.size() > 12) {
            ++appended;
            EXPECT_TRUE(std::regex_match(
                content, std::regex("earlier run\n" + PrefixPattern("main", 1) + "later run\n")));
        }
    }
    EXPECT_EQ(appended, 1);
}

// Runs started within the same second share one log file. Each line must reach it whole, never
// split by a line of another run.
TEST_F(LogSinkTest, RunsSharingTheFileNeverSplitALine) {
    constexpr int kWriters = 4;
    // Enough lines that the writers outlast their time slices and run side by side.
    constexpr int kLines = 20000;
    constexpr int kLongest = 100;
    // Without the links, writers that start on either side of a second's change would pick two
    // different files and never meet.
    LinkNextMinuteTo("shared.log");
    // A starting gate: nothing is ever written to the pipe. Each writer blocks in read until the
    // last copy of the write end is closed, and then gets 0 for end of file.
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = fork();
        if (pid == 0) {
            // The child inherits its own copy of the write end. Left open, it would keep the pipe
            // alive and the read below would never return.
            close(gate[1]);
            char go;
            if (read(gate[0], &go, 1) != 0 || chdir(workDir_.c_str()) != 0) _exit(90);
            init_logging(Info);
            // The loop index serves as the line number and so as a sequence number, and the text
            // can be recomputed from it. Writer 2 at i = 203 writes "2 " and then 203 % 100 = 3
            // times the letter 'c'.
            for (int i = 0; i < kLines; ++i)
                LogLine(Info, i, "writer") << w << " " << std::string(i % kLongest, 'a' + w);
            // Ends without flushing anything, so every line must already have left the process
            // when its statement ended.
            _exit(0);
        }
        writers.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);  // all writers start at once
    for (const pid_t pid : writers) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    std::ifstream log(workDir_ / "shared.log");
    // One digit is matched for the writer, which limits kWriters to 10.
    const std::regex front(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} writer:(\d+)\] (\d) )");
    std::array<int, kWriters> next{};
    // The line number expected next from each writer. It advances only on a good line, so one that
    // is lost, doubled or out of order leaves the later lines of that writer counted as bad too.
    // That is why no more than three are printed.
    std::string line;
    int bad = 0;
    while (std::getline(log, line)) {
        // Skips "] ", the writer's digit and the space after it. If "] " is not found, npos + 4
        // wraps around to 3, which the test for body > 4 turns down.
        const std::size_t body = line.find("] ") + 4;
        std::smatch m;
        // Needs a name of its own, because the match results hold iterators into this string and
        // are read further down.
        const std::string head = line.substr(0, std::min(body, line.size()));
        bool whole = body > 4 && std::regex_match(head, m, front);
        const int w = whole ? std::stoi(m[2]) : 0;
        // The order matters: w is checked against kWriters before it is used as an index into
        // next.
        whole = whole && w < kWriters && std::stoi(m[1]) == next[w] &&
                line.substr(body) == std::string(next[w] % kLongest, 'a' + w);
        if (whole)
            ++next[w];
        else if (++bad <= 3)
            ADD_FAILURE() << "not a whole line: " << line.substr(0, 160);
    }
    EXPECT_EQ(bad, 0);
    // Catches lines missing at the end of a writer's run, which leave no bad line behind.
    for (int w = 0; w < kWriters; ++w) EXPECT_EQ(next[w], kLines) << "writer " << w;
}

// A disk that is full: every write of the file fails.
TEST_F(LogSinkTest, AFailedWriteIsReportedOnceAndTheProgramGoesOn) {
    // On Linux /dev/full can be opened for writing but fails each write with "No space left on
    // device". The sink thus gets its file and meets the error only later.
    LinkNextMinuteTo("/dev/full");
    const ChildRun run = RunChild(workDir_, [] {
        init_logging(Info);
        LogLine(Info, 1, "main") << "first";
        LogLine(Error, 2, "main") << "second";
        LogLine(Info, 3, "main") << "third";
        std::cout << "went on";
    });
    ASSERT_TRUE(run.Exited());
    // The lines that could not be written do not turn up on the console either, unlike those of a
    // run whose file could not be created.
    EXPECT_EQ(run.out, "went on");
    EXPECT_TRUE(std::regex_match(
        run.err, std::regex(R"(cannot write the log file .*/stick-flash-[-_0-9]+\.log: )"
                            R"(No space left on device; the run goes on without it\n)")))
        << run.err;
}

TEST_F(LogSinkTest, VanishedWorkingDirectoryIsAFileSystemError) {
    const fs::path doomed = root_ / "doomed";
    fs::create_directories(doomed);
    const ChildRun run = RunChild(doomed, [&] {
        // The child removes the directory it is standing in, which Linux allows. Here init_logging
        // has to throw, where for the existing but unwritable /proc it reports the problem and
        // falls back to the console.
        fs::remove(doomed);
        try {
            init_logging(Info);
            std::cout << "no error";
        } catch (const fs::filesystem_error&) {
            std::cout << "filesystem_error";
        }
    });
    ASSERT_TRUE(run.Exited());
    EXPECT_EQ(run.out, "filesystem_error");
}

TEST(LogFormat, FileNamePadsMonthDayAndTime) {
    std::tm when{};
    when.tm_year = 2023 - 1900;
    when.tm_mon = 5;
    when.tm_mday = 5;
    when.tm_hour = 6;
    when.tm_min = 51;
    when.tm_sec = 48;
    EXPECT_EQ(FormatLogFileName(when), "stick-flash-2023-06-05_06-51-48.log");
    // tm_year counts from 1900, so this is -901. The year is written without padding, as "999",
    // while the other fields keep two digits; minute and second carry over from the first case.
    when.tm_year = 999 - 1900;
    when.tm_mon = 11;
    when.tm_mday = 31;
    when.tm_hour = 23;
    EXPECT_EQ(FormatLogFileName(when), "stick-flash-999-12-31_23-51-48.log");
}

TEST(LogFormat, StampHasThreeDigitMilliseconds) {
    LocalClockReading reading{};
    reading.calendar.tm_year = 2023 - 1900;
    reading.calendar.tm_mon = 5;
    reading.calendar.tm_mday = 5;
    reading.calendar.tm_hour = 6;
    reading.calendar.tm_min = 51;
    reading.calendar.tm_sec = 48;
    const std::pair<unsigned, const char*> cases[] = {
        {7, "2023-06-05 06:51:48.007"},
        {42, "2023-06-05 06:51:48.042"},
        {0, "2023-06-05 06:51:48.000"},
        {999, "2023-06-05 06:51:48.999"},
    };
    for (const auto& c : cases) {
        reading.milliseconds = c.first;
        EXPECT_EQ(FormatLogStamp(reading), c.second);
    }
}

TEST(LogFormat, ClockReadingIsWithinRange) {
    const LocalClockReading reading = ReadLocalClock();
    EXPECT_LT(reading.milliseconds, 1000u);
    // 100 means the year 2000. A calendar left at zero would read as 1900 and fail.
    EXPECT_GE(reading.calendar.tm_year, 100);
}
