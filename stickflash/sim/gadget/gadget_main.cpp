// vdongle-gadget: the virtual dongle on the device side of a USB HID gadget.
//   vdongle-gadget --device=/dev/hidg0 --scenario=FILE [--dongle=N] [--udc=FILE]
// The scenario file is the simulator's; dongle N (from 0) is served. --udc names the gadget's
// UDC attribute in configfs, cleared to unplug the dongle when the scenario asks for it.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "dongle_model.h"
#include "gadget_transport.h"
#include "vdongle/scenario.h"

namespace vdongle = kelvora::sf::vdongle;

namespace {

const char kUsage[] =
    "usage: vdongle-gadget --device=/dev/hidgN --scenario=FILE [--dongle=N] [--udc=FILE]\n";

// Set by the signal handler and read by the transport's loop before each round; the poll waits at
// most 200 ms, which bounds the delay if a signal lands just before it.
std::atomic<bool> stopRequested{false};

void OnStopSignal(int) {
    stopRequested = true;
}

struct Arguments {
    std::string device, scenario, udc;
    std::size_t dongle = 0;
};

// Matches by prefix and hands back the rest: "--dongle=1" with the key "--dongle=" gives "1". An
// empty rest still counts as a match; without a match `value` is left alone.
bool TakeValue(const std::string& arg, const std::string& key, std::string& value) {
    if (arg.compare(0, key.size(), key) != 0) return false;
    value = arg.substr(key.size());
    return true;
}

bool ParseArguments(int argc, char** argv, Arguments& args) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i], value;
        if (TakeValue(arg, "--device=", value)) {
            args.device = value;
        } else if (TakeValue(arg, "--scenario=", value)) {
            args.scenario = value;
        } else if (TakeValue(arg, "--udc=", value)) {
            args.udc = value;
        } else if (TakeValue(arg, "--dongle=", value) && !value.empty() &&
                   value.find_first_not_of("0123456789") == std::string::npos) {
            // The digit test in the condition keeps signs and letters away from std::stoul;
            // "--dongle=" and "--dongle=x" fall through to the refusal below and end in the usage
            // message.
            args.dongle = std::stoul(value);
        } else {
            return false;
        }
    }
    return !args.device.empty() && !args.scenario.empty();
}

bool LoadScenario(const std::string& path, vdongle::Scenario& scenario) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    std::string error;
    // An unreadable file skips the parser, and the same test then picks the message, because
    // `error` still is empty in that case.
    if (!file || !vdongle::ParseScenario(text.str(), scenario, error)) {
        std::fprintf(stderr, "vdongle-gadget: %s\n",
                     file ? error.c_str() : ("cannot read " + path).c_str());
        return false;
    }
    return true;
}

// Clearing the UDC attribute unbinds the gadget: the host sees the device disconnect.
void Unplug(const std::string& udcFile) {
    std::ofstream udc(udcFile);
    // The line feed is needed: with nothing in the buffer, the flush would write nothing and the
    // gadget would stay bound.
    udc << "\n";
    // The stream buffers, so a refusal by the kernel shows only once the flush has written.
    if (!udc.flush()) std::fprintf(stderr, "vdongle-gadget: cannot unbind %s\n", udcFile.c_str());
}

void CatchStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;  // no SA_RESTART: the poll returns at once
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

const char* EndName(vdongle::GadgetEnd end) {
    switch (end) {
        case vdongle::GadgetEnd::Stopped:
            return "stopped";
        case vdongle::GadgetEnd::Unplugged:
            return "unplugged";
        default:
            return "device error";
    }
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    if (!ParseArguments(argc, argv, args)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    vdongle::Scenario scenario;
    if (!LoadScenario(args.scenario, scenario)) return 2;
    // Indexes count from 0: a scenario with two dongles serves 0 and 1, and 2 is refused before
    // the device is opened.
    if (args.dongle >= scenario.dongles.size()) {
        std::fprintf(stderr, "vdongle-gadget: the scenario has no dongle %zu\n", args.dongle);
        return 2;
    }
    const vdongle::DongleSetup& setup = scenario.dongles[args.dongle];
    if (setup.faults.unplugAfterWrites > 0 && args.udc.empty()) {
        std::fputs("vdongle-gadget: unplug_after_writes needs --udc\n", stderr);
        return 2;
    }
    // Non-blocking, so that a read or write that cannot proceed returns EAGAIN; the transport then
    // carries on with its loop instead of stalling in the call.
    int fd = open(args.device.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::perror(("vdongle-gadget: " + args.device).c_str());
        return 1;
    }
    CatchStopSignals();
    vdongle::GadgetOptions options;
    options.unplugAfterReports = setup.faults.unplugAfterWrites;
    // Captures `args` by reference, which holds because `args` outlives the transport that keeps
    // this callback.
    options.unplug = [&args] { Unplug(args.udc); };
    // The transport must exist before the model, which takes it as its HostLink; Run closes the
    // circle by passing the model each report it reads.
    vdongle::GadgetTransport transport(fd, options);
    vdongle::DongleModel model(setup, transport, std::chrono::milliseconds(scenario.rebootMs));
    vdongle::GadgetEnd end = transport.Run(model, stopRequested);
    close(fd);
    const vdongle::GadgetTransport::Counts& seen = transport.Seen();
    std::fprintf(stderr,
                 "vdongle-gadget: %s after %d output reports of %zu to %zu bytes, "
                 "%d announcements repeated\n",
                 EndName(end), seen.outputReports, seen.shortestReport, seen.longestReport,
                 seen.repeatedAnnouncements);
    // A signal and a requested unplug both count as success; status 2 above means bad arguments or
    // a bad scenario.
    return end == vdongle::GadgetEnd::DeviceError ? 1 : 0;
}
