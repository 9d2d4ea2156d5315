// Lists the toys the dongle knows: asks for the status of its toys, then runs a radio search,
// printing each toy as it is found.
//
//   toy_search_example [--log] [--seconds=N]
//
// --log writes the device log to stick-flash-<time>.log in the working directory; --seconds
// ends the search after N seconds even when the dongle keeps searching.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "hid/bg21_device.h"
#include "log_sink.h"
#include "toys/toy_info.h"

using namespace kelvora::sf;

namespace {

struct Options {
    bool log = false;
    long seconds = 0;  // 0: until the dongle ends the search
};

bool ParseOptions(int argc, char** argv, Options& options) {
    const std::string secondsSwitch = "--seconds=";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--log") {
            options.log = true;
        } else if (arg.compare(0, secondsSwitch.size(), secondsSwitch) == 0) {
            char* end = nullptr;
            options.seconds = std::strtol(arg.c_str() + secondsSwitch.size(), &end, 10);
            if (*end != '\0' || options.seconds <= 0) return false;
        } else {
            return false;
        }
    }
    return true;
}

void PrintToy(const CToyInfo& toy) {
    std::cout << "toy " << toy.GetId() << ": " << toy.GetFullName();
    if (!toy.GetVersion().empty()) std::cout << " (version " << toy.GetVersion() << ")";
    std::cout << ", type " << toy.GetType() << ", from "
              << (toy.IsFromToyData() ? "its toy data" : "the search") << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::cerr << "usage: toy_search_example [--log] [--seconds=N]\n";
        return 2;
    }
    if (options.log) init_logging(Info);

    auto device = std::make_shared<BG21Device>();
    if (const std::int32_t opened = device->Open(); opened != kResultOk) {
        std::cerr << "no dongle found (" << opened << ")\n";
        return opened;
    }

    int toys = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.seconds);
    const std::int32_t result = device->SearchToys(
        [&toys](std::shared_ptr<CToyInfo> toy) {
            ++toys;
            PrintToy(*toy);
        },
        [&options, deadline] {
            return options.seconds > 0 && std::chrono::steady_clock::now() >= deadline;
        });
    device->Close();

    std::cout << toys << (toys == 1 ? " toy" : " toys") << " found";
    if (result != kResultOk) std::cout << ", search failed with " << result;
    std::cout << std::endl;
    return result;
}
