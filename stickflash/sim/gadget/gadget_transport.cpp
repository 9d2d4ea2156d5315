#include "gadget_transport.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "report_frames.h"

namespace kelvora::sf::vdongle {
namespace {

// The gadget side is never told that the host opened the device: a report queued before the
// host's real session is taken by whatever opened the device first (the updater opens and closes
// it once to try it). A bootloader whose announcement was taken and not answered soon after
// takes it for such a trial and announces itself again.
constexpr std::chrono::milliseconds kUnansweredAnnouncement{50};
// Before the host has configured the device the gadget refuses input reports.
constexpr std::chrono::milliseconds kNotConfiguredRetry{10};
constexpr int kIdlePollMs = 200;

}  // namespace

GadgetTransport::GadgetTransport(int fd, GadgetOptions options)
    : fd_(fd), options_(std::move(options)) {}

void GadgetTransport::Send(const std::string& payload, std::chrono::milliseconds delay) {
    Clock::time_point ready = Clock::now() + delay;
    for (std::string& report : InputReports(payload)) outbox_.push_back({std::move(report), ready});
}

GadgetEnd GadgetTransport::Run(DongleModel& model, const std::atomic<bool>& stop) {
    while (!stop) {
        Clock::time_point now = Clock::now();
        bool canWrite = !outbox_.empty() && outbox_.front().ready <= now && now >= retryAt_;
        pollfd p{fd_, static_cast<short>(POLLIN | (canWrite || inFlight_ ? POLLOUT : 0)), 0};
        int n = poll(&p, 1, PollTimeout(now));
        if (n < 0 && errno != EINTR) return GadgetEnd::DeviceError;
        now = Clock::now();
        if (n > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return GadgetEnd::DeviceError;
        if (n > 0 && (p.revents & POLLIN)) {
            if (!ReadReport(model)) return GadgetEnd::DeviceError;
            if (options_.unplugAfterReports > 0 &&
                counts_.outputReports >= options_.unplugAfterReports) {
                if (options_.unplug) options_.unplug();
                return GadgetEnd::Unplugged;
            }
        }
        if (n > 0 && (p.revents & POLLOUT)) {
            if (inFlight_) {
                inFlight_ = false;
                takenAt_ = now;
                answered_ = false;
            }
            if (canWrite && !WriteReport(now)) return GadgetEnd::DeviceError;
        }
        Reannounce(model, now);
    }
    return GadgetEnd::Stopped;
}

bool GadgetTransport::ReadReport(DongleModel& model) {
    unsigned char buffer[kInputReportSize];
    ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    const auto length = static_cast<std::size_t>(n);
    if (counts_.outputReports++ == 0 || length < counts_.shortestReport)
        counts_.shortestReport = length;
    counts_.longestReport = std::max(counts_.longestReport, length);
    answered_ = true;
    // The model takes reports as the host wrote them, report number first; this device has
    // none, so the host's kernel sent everything after the leading 0.
    std::string report(1, '\0');
    report.append(reinterpret_cast<const char*>(buffer), length);
    model.OnOutputReport(report);
    return true;
}

bool GadgetTransport::WriteReport(Clock::time_point now) {
    const std::string& report = outbox_.front().report;
    ssize_t n = write(fd_, report.data(), report.size());
    if (n == static_cast<ssize_t>(report.size())) {
        outbox_.pop_front();
        inFlight_ = true;
        return true;
    }
    if (n < 0 && (errno == ESHUTDOWN || errno == EAGAIN || errno == EINTR)) {
        retryAt_ = now + kNotConfiguredRetry;
        return true;
    }
    std::fprintf(stderr, "vdongle-gadget: write of an input report: %s\n",
                 n < 0 ? std::strerror(errno) : "short write");
    return false;
}

void GadgetTransport::Reannounce(DongleModel& model, Clock::time_point now) {
    if (answered_ || inFlight_ || !outbox_.empty() || !model.AwaitsHost()) return;
    if (now - takenAt_ < kUnansweredAnnouncement) return;
    answered_ = true;
    ++counts_.repeatedAnnouncements;
    model.OnHostOpened();
}

int GadgetTransport::PollTimeout(Clock::time_point now) const {
    Clock::time_point wake = now + std::chrono::milliseconds(kIdlePollMs);
    if (!outbox_.empty()) wake = std::min(wake, std::max(outbox_.front().ready, retryAt_));
    if (!answered_ && !inFlight_) wake = std::min(wake, takenAt_ + kUnansweredAnnouncement);
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
    return static_cast<int>(std::max<long long>(ms, 0));
}

}  // namespace kelvora::sf::vdongle
