// The progress and outcome lines a person sees at a terminal, on a clock the test moves.
#include "terminal_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

using namespace kelvora::sf;

namespace {

using kelvora::sf::OutcomeFacts;
using kelvora::sf::ProgressLine;
using kelvora::sf::TerminalReport;
using Clock = std::chrono::steady_clock;

// Collects what the report writes in out and gives it a clock that stands still until a test adds
// to now.
class TerminalReportTest : public ::testing::Test {
 protected:
    // The lambda reads now at each call, so a test moves the time without telling the report.
    TerminalReport report{out, [this] { return now; }};
    std::ostringstream out;
    Clock::time_point now{};
};

TEST(ProgressLine, ShowsBytesPercentRateAndTimeLeft) {
    // 131072 bytes in 7 s are 18725 bytes/s, shown as 18.7 kB/s with 1000 bytes to the kB; the
    // other half takes 7 s more.
    EXPECT_EQ(ProgressLine(131072, 262144, 7.0),
              "stickflash: 131072 of 262144 bytes  50%  18.7 kB/s  7 s left  do not unplug");
    // 2000 bytes/s with 990000 bytes to go make 495 s, hence the change to minutes.
    EXPECT_EQ(ProgressLine(10000, 1000000, 5.0),
              "stickflash: 10000 of 1000000 bytes   1%  2.0 kB/s  8 min 15 s left  do not unplug");
}

TEST(ProgressLine, LeavesOutTheRateUntilItMeansSomething) {
    EXPECT_EQ(ProgressLine(0, 262144, 0.0), "stickflash: 0 of 262144 bytes   0%  do not unplug");
    // 50 ms are too short for a rate. 4800 of 262144 is 1.83 %, so the percentage is cut, not
    // rounded up.
    EXPECT_EQ(ProgressLine(4800, 262144, 0.05),
              "stickflash: 4800 of 262144 bytes   1%  do not unplug");
}

// 5462 chunks, one every 2 ms as on a full-speed link: about 11 s of upload.
TEST_F(TerminalReportTest, RedrawsAtMostTenTimesASecondAndEndsOnTheLastState) {
    const std::uint64_t total = 262144;
    report.OnUploadProgress(0, total);
    // The bound lets the last, partial chunk through: 5462 * 48 = 262176 lies past the total, and
    // std::min brings it back to 262144.
    for (std::uint64_t sent = 48; sent < total + 48; sent += 48) {
        now += std::chrono::milliseconds(2);
        report.OnUploadProgress(std::min(sent, total), total);
    }
    const std::string text = out.str();
    // Each redraw starts with one carriage return, so counting them counts the redraws. 10.924 s
    // allow 109, give or take 2.
    const auto draws = std::count(text.begin(), text.end(), '\r');
    const double seconds = 5462 * 0.002;
    EXPECT_LE(draws, static_cast<long>(seconds * 10) + 2);
    EXPECT_GE(draws, static_cast<long>(seconds * 10) - 2);  // and it does keep moving
    EXPECT_EQ(text.find('\n'), std::string::npos);          // rewritten in place
    // The last state must be drawn even if the limit on redraws would hold it back. Trailing
    // blanks are cut first, since a shorter line is padded over a longer one.
    const std::string last = text.substr(text.rfind('\r') + 1);
    EXPECT_EQ(last.substr(0, last.find_last_not_of(' ') + 1),
              "stickflash: 262144 of 262144 bytes 100%  24.0 kB/s  0 s left");
}

TEST_F(TerminalReportTest, AShorterLineBlanksOutWhatTheLongerOneLeft) {
    report.OnUploadProgress(0, 1000);
    now += std::chrono::seconds(1);
    report.OnUploadProgress(500, 1000);
    now += std::chrono::seconds(1);
    report.OnUploadProgress(0, 1000);  // a second upload on the same line
    const std::string text = out.str();
    const std::string second =
        "stickflash: 500 of 1000 bytes  50%  0.5 kB/s  1 s left  do not unplug";
    const std::string third = "stickflash: 0 of 1000 bytes   0%  do not unplug";
    EXPECT_EQ(text.substr(text.rfind('\r')),
              "\r" + third + std::string(second.size() - third.size(), ' '));
}

TEST_F(TerminalReportTest, TheOutcomeGoesOnItsOwnLineAfterTheProgress) {
    report.OnUploadProgress(0, 96);
    now += std::chrono::seconds(1);
    report.OnUploadProgress(96, 96);
    report.Finish(0, {});
    const std::string text = out.str();
    // The progress line holds no newline, so the first one found is the one that closes it before
    // the outcome.
    EXPECT_EQ(text.substr(text.find('\n')), "\nstickflash: firmware updated, dongle restarted\n");
}

// The whole image taken: nothing is lost by pulling the dongle any more.
TEST(ProgressLine, TheWarningEndsWithTheLastByte) {
    // 96 bytes/s round to 0.1 kB/s.
    EXPECT_EQ(ProgressLine(96, 96, 1.0), "stickflash: 96 of 96 bytes 100%  0.1 kB/s  0 s left");
}

TEST_F(TerminalReportTest, AnInterruptedUploadSaysWhereItStoppedAndHowToRecover) {
    report.OnUploadProgress(0, 1000);
    // The clock has not moved since the first call, so no redraw need be due; the outcome must
    // name 480 bytes all the same.
    report.OnUploadProgress(480, 1000);
    OutcomeFacts facts;
    facts.dongleName = "AAA111";
    facts.imageSize = 1000;
    report.Finish(1140, facts);
    const std::string text = out.str();
    EXPECT_EQ(text.substr(text.find('\n')),
              "\nstickflash: dongle AAA111, image of 1000 bytes: interrupted after 480 of 1000 "
              "bytes; the dongle waits in its bootloader and the next run recovers it (1140)\n");
}

TEST_F(TerminalReportTest, ASuccessNamesTheDongleAndTheImageSize) {
    OutcomeFacts facts;
    facts.dongleName = "BBB222";
    facts.imageSize = 96;
    report.Finish(0, facts);
    // With no progress line drawn before, the outcome starts without a newline.
    EXPECT_EQ(out.str(), "stickflash: firmware updated (96 bytes), dongle BBB222 restarted\n");
}

TEST_F(TerminalReportTest, ARefusedFileIsNamedWithItsReasonAndCode) {
    // The reason is handed over first and appears only in the line Finish writes, together with
    // the code.
    report.OnImageRefused("the file is empty");
    report.Finish(1123, {});
    EXPECT_EQ(
        out.str(),
        "stickflash: not a GBL image: the file is empty; the dongle was not touched (1123)\n");
}

}  // namespace
