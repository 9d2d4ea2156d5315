#pragma once
// The virtual dongle's model behind a USB HID gadget instead of the in-process bus: output
// reports come from the gadget's character device (/dev/hidg0: one report per read, no report
// number, as short as the host wrote it), input reports go to it as whole 64-byte reports. The
// host's kernel, its HID drivers and hidapi then stand between the model and the updater.
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <string>

#include "dongle_model.h"
#include "host_link.h"
#include "vdongle/virtual_dongle.h"

namespace kelvora::sf::vdongle {

struct GadgetOptions {
    // Unplugged from the host once this many output reports were handled (0: never).
    int unplugAfterReports = 0;
    std::function<void()> unplug;
};

enum class GadgetEnd { Stopped, Unplugged, DeviceError };

class GadgetTransport : public HostLink {
 public:
    GadgetTransport(int fd, GadgetOptions options);
    void Send(const std::string& payload, std::chrono::milliseconds delay) override;
    // Serves the host until `stop` is set, the gadget is unplugged or the device fails.
    GadgetEnd Run(DongleModel& model, const std::atomic<bool>& stop);
    // What the host's kernel delivered and what the transport did on its own, for the log.
    struct Counts {
        int outputReports = 0;
        std::size_t shortestReport = 0, longestReport = 0;  // bytes read from the device
        int repeatedAnnouncements = 0;
    };
    const Counts& Seen() const { return counts_; }

 private:
    struct Pending {
        std::string report;
        Clock::time_point ready;
    };
    bool ReadReport(DongleModel& model);
    bool WriteReport(Clock::time_point now);
    void Reannounce(DongleModel& model, Clock::time_point now);
    int PollTimeout(Clock::time_point now) const;

    int fd_;
    GadgetOptions options_;
    std::deque<Pending> outbox_;
    bool inFlight_ = false;  // written, not yet collected by the host
    Clock::time_point retryAt_{};
    Clock::time_point takenAt_{};
    bool answered_ = true;  // an output report arrived since the last report was taken
    Counts counts_;
};

}  // namespace kelvora::sf::vdongle
