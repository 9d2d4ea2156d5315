#pragma once
// Control and inspection of the virtual dongle bus that stands behind the hid_* functions.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "vdongle/scenario.h"

namespace kelvora::sf::vdongle {

using Clock = std::chrono::steady_clock;

// Where the bus takes its time from. The default is the real steady clock; a test may install
// a virtual one so that latencies and time-outs cost no wall time.
class TimeSource {
 public:
    virtual ~TimeSource() = default;
    virtual Clock::time_point Now() = 0;
    virtual void SleepUntil(Clock::time_point when) = 0;
};
void SetTimeSource(std::shared_ptr<TimeSource> source);  // nullptr restores the real clock

// Replaces the whole bus; handles of the previous bus fail from now on. Without a call, the
// first hid_* call loads the scenario from the environment.
void Configure(const Scenario& scenario);

struct DongleState {
    bool bootloader = false;       // running its bootloader
    bool applicationValid = true;  // a verified image is in flash
    bool unplugged = false;
    std::size_t imageBytes = 0;  // image bytes accepted in the current upload
};
DongleState State(std::size_t dongle);

// Every output report written to the dongle, exactly as handed to hid_write.
std::vector<std::string> WrittenReports(std::size_t dongle);
// The image bytes the bootloader took in since its session began.
std::string ReceivedImage(std::size_t dongle);
// Queues a raw input report (length byte first, as hid_read_timeout returns it) for the dongle,
// readable `after` from now: a report pushed with a delay arrives after the request that
// follows the push, one pushed without is already waiting when that request goes out.
void PushInputReport(std::size_t dongle, const std::string& report,
                     std::chrono::milliseconds after = std::chrono::milliseconds(0));
// Handles currently open, over all dongles.
std::size_t OpenHandleCount();
// Counts since Configure: hid_open_path calls that returned a handle, hid_read_timeout calls.
std::size_t OpenCalls();
std::size_t ReadCalls();

}  // namespace kelvora::sf::vdongle
