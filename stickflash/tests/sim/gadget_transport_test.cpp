// The gadget transport of the virtual dongle, over a socket pair that keeps report boundaries as
// the gadget's character device does. The kernel stage runs it against a real USB gadget.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "dongle_model.h"
#include "gadget_transport.h"

using namespace kelvora::sf;

namespace {

using std::chrono::milliseconds;
using vdongle::Clock;

const std::string kAnnouncement("\x20\x00\x00\x04", 4);
const std::string kBootEvent("\xA0\x04\x00\x00\x00\x00\x01\x02", 8);

// One input report as the host reads it: length byte, message, zeros up to 64 bytes.
std::string InputReport(const std::string& message) {
    std::string report(1, static_cast<char>(message.size()));
    report += message;
    report.resize(64, '\0');
    return report;
}

// An output report as the gadget's device hands it: no report number, as long as written.
std::string OutputReport(const std::string& message) {
    return std::string(1, static_cast<char>(message.size())) + message;
}

class GadgetTransportTest : public ::testing::Test {
 protected:
    void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0); }
    void TearDown() override {
        stop = true;
        if (runner.joinable()) runner.join();
        close(fds[0]);
        close(fds[1]);
    }

    void Start(vdongle::StartMode start, vdongle::GadgetOptions options = {}) {
        setup.start = start;
        transport = std::make_unique<vdongle::GadgetTransport>(fds[0], options);
        model = std::make_unique<vdongle::DongleModel>(setup, *transport, milliseconds(5));
        runner = std::thread([this] { end = transport->Run(*model, stop); });
    }

    // The next input report, or "" when none comes within `wait`.
    std::string HostRead(milliseconds wait) {
        pollfd p{fds[1], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(wait.count())) != 1) return "";
        char buffer[128];
        ssize_t n = read(fds[1], buffer, sizeof buffer);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
    }
    void HostWrite(const std::string& report) {
        ASSERT_EQ(write(fds[1], report.data(), report.size()), static_cast<ssize_t>(report.size()));
    }

    int fds[2] = {-1, -1};
    vdongle::DongleSetup setup;
    std::unique_ptr<vdongle::GadgetTransport> transport;
    std::unique_ptr<vdongle::DongleModel> model;
    std::atomic<bool> stop{false};
    vdongle::GadgetEnd end = vdongle::GadgetEnd::DeviceError;
    std::thread runner;
};

TEST_F(GadgetTransportTest, AShortOutputReportReachesTheFirmwareAndTheAnswerIsAWholeReport) {
    Start(vdongle::StartMode::Application);
    HostWrite(OutputReport("{\"type\":\"usb\",\"func\":\"DFU\"}\r\n"));
    EXPECT_EQ(HostRead(milliseconds(2000)), InputReport(kBootEvent));
    stop = true;
    runner.join();
    EXPECT_EQ(end, vdongle::GadgetEnd::Stopped);
    EXPECT_EQ(transport->Seen().outputReports, 1);
    EXPECT_EQ(transport->Seen().longestReport, 30u);
}

TEST_F(GadgetTransportTest, AnUnansweredAnnouncementIsRepeatedUntilTheHostAnswers) {
    Start(vdongle::StartMode::Bootloader);
    ASSERT_EQ(HostRead(milliseconds(2000)), InputReport(kAnnouncement));
    const Clock::time_point taken = Clock::now();
    ASSERT_EQ(HostRead(milliseconds(2000)), InputReport(kAnnouncement));
    EXPECT_GE(Clock::now() - taken, milliseconds(50));
    HostWrite(OutputReport(std::string("\x20\x00\x00\x05", 4)));
    // Answered: the bootloader has its host and stays silent.
    EXPECT_EQ(HostRead(milliseconds(300)), "");
    EXPECT_EQ(transport->Seen().repeatedAnnouncements, 1);
}

TEST_F(GadgetTransportTest, AnApplicationFirmwareNeverAnnouncesItself) {
    Start(vdongle::StartMode::Application);
    EXPECT_EQ(HostRead(milliseconds(300)), "");
}

TEST_F(GadgetTransportTest, UnplugsOnceAfterTheReportsTheScenarioAllows) {
    int unplugs = 0;
    vdongle::GadgetOptions options;
    options.unplugAfterReports = 2;
    options.unplug = [&unplugs] { ++unplugs; };
    Start(vdongle::StartMode::Application, options);
    HostWrite(OutputReport("{\"type\":"));
    HostWrite(OutputReport("\"x\"}\n"));
    runner.join();
    EXPECT_EQ(end, vdongle::GadgetEnd::Unplugged);
    EXPECT_EQ(unplugs, 1);
    EXPECT_EQ(transport->Seen().outputReports, 2);
}

TEST_F(GadgetTransportTest, AVanishedDeviceEndsTheRun) {
    Start(vdongle::StartMode::Application);
    close(fds[1]);
    fds[1] = -1;
    runner.join();
    EXPECT_EQ(end, vdongle::GadgetEnd::DeviceError);
}

}  // namespace
