/*
 * Simulates a USB bus in memory, with one mutex over its devices, queues and counters. The first
 * locked call loads the scenario from the environment unless Configure came earlier. Write hands a
 * report to the dongle model, whose replies come back through Send into a queue ordered by ready
 * time, and Read takes them out once the time source reaches that time. Sleeping releases the
 * mutex, so a device must be looked up again by its handle afterwards.
 */
#include "bus.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "dongle_model.h"
#include "host_link.h"
#include "report_frames.h"
#include "vdongle/virtual_dongle.h"

namespace kelvora::sf::vdongle {
namespace {

constexpr std::size_t kReportSize = kInputReportSize;
constexpr std::size_t kMaxOutputReport = 65;
// hidapi's "wait for ever"; the bus gives up after a minute so that a test cannot hang.
constexpr int kBlockingReadMs = 60000;

class RealTime : public TimeSource {
 public:
    Clock::time_point Now() override { return Clock::now(); }
    void SleepUntil(Clock::time_point when) override { std::this_thread::sleep_until(when); }
};

// Stays invisible to Read until the time source reaches `ready`.
struct InputReport {
    std::string bytes;
    Clock::time_point ready;
};

class Bus;

// One dongle on the bus and the link its model replies through. Its queue and counters belong to
// the device, so several open handles share them.
class VirtualDevice : public HostLink {
 public:
    VirtualDevice(Bus& bus, const DongleSetup& setup);
    void Send(const std::string& payload, std::chrono::milliseconds delay) override;
    void Queue(std::string report, Clock::time_point ready);
    // In order of readiness; reports ready at the same time keep the order they came in.
    void Insert(std::string report, Clock::time_point ready);

    Bus& bus;
    DongleSetup setup;
    std::unique_ptr<DongleModel> model;
    std::deque<InputReport> inbox;
    std::vector<std::string> written;
    // Once set, it stays set until the bus is configured again.
    bool unplugged = false;
    int writes = 0;
    int delivered = 0;
    std::size_t openHandles = 0;
};

class Bus {
 public:
    static Bus& Instance() {
        static Bus bus;
        return bus;
    }

    std::mutex mutex;
    Scenario scenario;
    std::vector<std::unique_ptr<VirtualDevice>> devices;
    bool configured = false;
    // Goes up with each configuration, so handles from an earlier one stop matching.
    std::uint64_t generation = 0;
    std::shared_ptr<TimeSource> time = std::make_shared<RealTime>();
    std::size_t openCalls = 0;
    std::size_t readCalls = 0;

    // The caller holds the mutex. The scenario must be in place before the devices are built,
    // because a model may send from its constructor and Send reads the latency.
    void ConfigureLocked(const Scenario& s) {
        devices.clear();
        scenario = s;
        configured = true;
        ++generation;
        openCalls = readCalls = 0;
        for (const DongleSetup& setup : s.dongles)
            devices.push_back(std::make_unique<VirtualDevice>(*this, setup));
    }

    // Runs the environment load once; after a failure the empty scenario counts as configured, so
    // it is not tried again.
    void EnsureConfigured() {
        if (configured) return;
        Scenario s;
        std::string error;
        if (!LoadScenarioFromEnvironment(s, error)) {
            std::fprintf(stderr, "virtual dongle: %s; the bus stays empty\n", error.c_str());
            s = Scenario{};
        }
        ConfigureLocked(s);
    }

    // Null for a stale handle. A default handle has generation 0 and finds nothing either, as the
    // first configuration already makes it 1. The pointer holds only while the mutex stays locked.
    VirtualDevice* Find(const BusHandle& h) {
        if (h.generation != generation || h.device >= devices.size()) return nullptr;
        return devices[h.device].get();
    }

    // Sleeps with the bus unlocked so that another thread may use the bus meanwhile.
    void SleepUntil(std::unique_lock<std::mutex>& lock, Clock::time_point when) {
        // The copy keeps the source alive if SetTimeSource replaces it during the sleep.
        std::shared_ptr<TimeSource> source = time;
        lock.unlock();
        source->SleepUntil(when);
        lock.lock();
    }
};

VirtualDevice::VirtualDevice(Bus& b, const DongleSetup& s) : bus(b), setup(s) {
    // Built in the body rather than the initializer list: a dongle that starts in its bootloader
    // announces itself from the model's constructor, and that needs `inbox`, which is declared
    // after `model`.
    if (setup.firmware)
        model = std::make_unique<DongleModel>(setup, *this,
                                              std::chrono::milliseconds(bus.scenario.rebootMs));
}

void VirtualDevice::Queue(std::string report, Clock::time_point ready) {
    // Brings the report to the full fixed size; Insert takes it as it is.
    report.resize(kReportSize, '\0');
    Insert(std::move(report), ready);
}

void VirtualDevice::Insert(std::string report, Clock::time_point ready) {
    // Searches from the back and passes only later reports: with 10, 20, 20 queued, a new 20 goes
    // last and a 15 goes after the 10.
    auto pos = inbox.end();
    while (pos != inbox.begin() && std::prev(pos)->ready > ready) --pos;
    inbox.insert(pos, InputReport{std::move(report), ready});
}

// Takes no lock itself; Write, OpenPath and ConfigureLocked reach it with the mutex held. Reports
// are spaced by the latency: with delay 5 and latency 1, two reports are ready 6 and 7 ms from
// now. Injected empty reports come first and push the payload back.
void VirtualDevice::Send(const std::string& payload, std::chrono::milliseconds delay) {
    auto latency = std::chrono::milliseconds(bus.scenario.latencyMs);
    Clock::time_point ready = bus.time->Now() + delay + latency;
    for (int i = 0; i < setup.faults.emptyReports; ++i) {
        Queue(std::string(1, '\0'), ready);
        ready += latency;
    }
    for (std::string& report : InputReports(payload)) {
        Queue(std::move(report), ready);
        ready += latency;
    }
}

// Returns the lock to the caller, who must keep it for as long as the bus is used.
std::unique_lock<std::mutex> LockedBus(Bus*& bus) {
    bus = &Bus::Instance();
    std::unique_lock<std::mutex> lock(bus->mutex);
    bus->EnsureConfigured();
    return lock;
}

// Changes only the count reported to the host; the dongle has received the whole report by then.
int ResultOfWrite(WriteCount mode, std::size_t length) {
    switch (mode) {
        case WriteCount::Padded:
            return static_cast<int>(kMaxOutputReport);
        case WriteCount::Short:
            return 2;
        case WriteCount::Handed:
        default:
            return static_cast<int>(length);
    }
}

}  // namespace

namespace bus {

int Init() {
    Bus* b;
    auto lock = LockedBus(b);
    return b->scenario.initFails ? -1 : 0;
}

std::vector<ListedDevice> Enumerate(std::uint16_t vendorId, std::uint16_t productId) {
    Bus* b;
    auto lock = LockedBus(b);
    if (b->scenario.enumerateThrows == Scenario::Throw::StdException)
        throw std::runtime_error("virtual dongle: enumeration fault");
    // An int, so that a handler for std::exception does not catch it.
    if (b->scenario.enumerateThrows == Scenario::Throw::Other) throw 42;
    std::vector<ListedDevice> out;
    for (const auto& d : b->devices) {
        const DongleSetup& s = d->setup;
        // A vendor or product id of 0 matches any.
        if (d->unplugged || (vendorId != 0 && s.vendorId != vendorId) ||
            (productId != 0 && s.productId != productId))
            continue;
        out.push_back({s.path, s.vendorId, s.productId, s.hasManufacturer, s.manufacturer,
                       s.product, s.serial});
    }
    return out;
}

bool OpenPath(const std::string& path, BusHandle& handle) {
    Bus* b;
    auto lock = LockedBus(b);
    for (std::size_t i = 0; i < b->devices.size(); ++i) {
        VirtualDevice& d = *b->devices[i];
        if (d.setup.path != path || d.unplugged) continue;
        // A match that cannot be opened ends the search; later devices with the same path are not
        // tried.
        if (!d.setup.openable) return false;
        handle = BusHandle{b->generation, i};
        ++d.openHandles;
        ++b->openCalls;
        // Reports queued for an earlier host are gone with its connection.
        d.inbox.clear();
        // Must follow the clear, or the announcement a waiting bootloader queues here would be
        // lost.
        if (d.model) d.model->OnHostOpened();
        return true;
    }
    return false;
}

void Close(const BusHandle& handle) {
    Bus* b;
    auto lock = LockedBus(b);
    VirtualDevice* d = b->Find(handle);
    // Handles of an earlier configuration are ignored, and the count cannot drop below zero.
    if (d != nullptr && d->openHandles > 0) --d->openHandles;
}

int Write(const BusHandle& handle, const unsigned char* data, std::size_t length) {
    Bus* b;
    auto lock = LockedBus(b);
    VirtualDevice* d = b->Find(handle);
    if (d == nullptr || d->unplugged || length == 0 || length > kMaxOutputReport) return -1;
    ++d->writes;
    const Faults& f = d->setup.faults;
    // With a limit of 3, three writes pass and the fourth unplugs the dongle and fails.
    if (f.unplugAfterWrites > 0 && d->writes > f.unplugAfterWrites) d->unplugged = true;
    std::string report(reinterpret_cast<const char*>(data), length);
    // A failed write still counts in `writes` but is not recorded. FailsWrite comes last because
    // asking it may use up a fault.
    if (d->unplugged || d->writes == f.failWrite || (d->model && d->model->FailsWrite(report)))
        return -1;
    d->written.push_back(report);
    // The dongle sees the report once the OUT transfer is done.
    b->SleepUntil(lock, b->time->Now() + std::chrono::milliseconds(b->scenario.latencyMs));
    // The bus may have been configured anew during the sleep, which would leave the old pointer
    // dangling.
    d = b->Find(handle);
    if (d == nullptr) return -1;
    if (d->model) d->model->OnOutputReport(report);
    return ResultOfWrite(b->scenario.writeCount, length);
}

int Read(const BusHandle& handle, unsigned char* data, std::size_t length, int timeoutMs) {
    Bus* b;
    auto lock = LockedBus(b);
    ++b->readCalls;
    if (timeoutMs < 0) timeoutMs = kBlockingReadMs;
    // Fixed once, so repeated wake-ups do not stretch the timeout.
    Clock::time_point deadline = b->time->Now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        VirtualDevice* d = b->Find(handle);
        if (d == nullptr || d->unplugged) return -1;
        Clock::time_point now = b->time->Now();
        // The queue is sorted by ready time, so checking the front is enough.
        if (!d->inbox.empty() && d->inbox.front().ready <= now) {
            std::string report = std::move(d->inbox.front().bytes);
            d->inbox.pop_front();
            // Deliveries count from 1, over all handles of the device.
            if (++d->delivered == d->setup.faults.badLengthReport)
                report[0] = static_cast<char>(kReportSize);
            // What does not fit in the caller's buffer is dropped with the report.
            std::size_t n = std::min(length, report.size());
            std::memcpy(data, report.data(), n);
            return static_cast<int>(n);
        }
        // Checked after the queue, so a timeout of 0 still returns a report that is ready.
        if (now >= deadline) return 0;
        Clock::time_point wake = deadline;
        // Wakes at whichever comes first: with the deadline at 100 and a report ready at 30, it
        // sleeps until 30. The loop then checks everything again.
        if (!d->inbox.empty() && d->inbox.front().ready < wake) wake = d->inbox.front().ready;
        b->SleepUntil(lock, wake);
    }
}

}  // namespace bus

// A null source brings back real time.
void SetTimeSource(std::shared_ptr<TimeSource> source) {
    Bus& b = Bus::Instance();
    std::lock_guard<std::mutex> lock(b.mutex);
    b.time = source ? std::move(source) : std::make_shared<RealTime>();
}

// Locks directly instead of through LockedBus, so the environment's scenario is not loaded just to
// be replaced.
void Configure(const Scenario& scenario) {
    Bus& b = Bus::Instance();
    std::lock_guard<std::mutex> lock(b.mutex);
    b.ConfigureLocked(scenario);
}

namespace {

// Runs `f` under the bus lock, with null for an index out of range. Results must be copies, since
// the device may be gone once the lock is released.
template <typename F>
auto WithDevice(std::size_t index, F f) {
    Bus* b;
    auto lock = LockedBus(b);
    VirtualDevice* d = index < b->devices.size() ? b->devices[index].get() : nullptr;
    return f(d);
}

}  // namespace

DongleState State(std::size_t dongle) {
    return WithDevice(dongle, [](VirtualDevice* d) {
        DongleState s;
        if (d == nullptr) return s;
        if (d->model) s = d->model->State();
        // Set after the model's state, which overwrites the whole struct.
        s.unplugged = d->unplugged;
        return s;
    });
}

std::vector<std::string> WrittenReports(std::size_t dongle) {
    return WithDevice(dongle,
                      [](VirtualDevice* d) { return d ? d->written : std::vector<std::string>{}; });
}

std::string ReceivedImage(std::size_t dongle) {
    return WithDevice(dongle, [](VirtualDevice* d) {
        return d && d->model ? d->model->ReceivedImage() : std::string();
    });
}

void PushInputReport(std::size_t dongle, const std::string& report,
                     std::chrono::milliseconds after) {
    WithDevice(dongle, [&report, after](VirtualDevice* d) {
        if (d == nullptr) return 0;
        // Verbatim: a test may hand a report of any length, up to the 65 bytes a read takes.
        d->Insert(report, d->bus.time->Now() + after);
        return 0;
    });
}

std::size_t OpenHandleCount() {
    Bus* b;
    auto lock = LockedBus(b);
    std::size_t n = 0;
    for (const auto& d : b->devices) n += d->openHandles;
    return n;
}

std::size_t OpenCalls() {
    Bus* b;
    auto lock = LockedBus(b);
    return b->openCalls;
}

std::size_t ReadCalls() {
    Bus* b;
    auto lock = LockedBus(b);
    return b->readCalls;
}

}  // namespace kelvora::sf::vdongle
