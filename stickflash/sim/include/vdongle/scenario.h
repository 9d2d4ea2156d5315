#pragma once
// What the virtual dongle bus holds and how its dongles misbehave. Read by the simulator only:
// from the file named by KV_VDONGLE_SCENARIO, or set directly by a test through Configure().
#include <cstdint>
#include <string>
#include <vector>

namespace kelvora::sf::vdongle {

constexpr char kScenarioEnv[] = "KV_VDONGLE_SCENARIO";

// What hid_write reports for a report that went out.
enum class WriteCount {
    Handed,  // the bytes handed (hidapi on Linux)
    Padded,  // 65 whatever was handed (hidapi on Windows pads to the report size)
    Short,   // 2: a faulty library that claims success without moving any payload
};

enum class StartMode { Application, Bootloader };

// Faults on request. Chunk indexes count the image chunks the bootloader accepted before.
struct Faults {
    bool noBootEvent = false;
    std::uint32_t bootVersion = 0x02010000;  // version field of the boot event
    std::int64_t refuseChunkIndex = -1;      // answered with kResultRefused ...
    int refuseChunkTimes = 0;                // ... this many times
    std::int64_t dropChunkIndex = -1;        // lost on the wire, never answered ...
    int dropChunkTimes = 0;                  // ... this many times
    int refuseFinishTimes = 0;
    int dropFinishTimes = 0;
    int failRestartWriteTimes = 0;  // hid_write of the restart packet fails
    int badLengthReport = 0;    // the n-th input report (from 1) has a length byte that cannot fit
    int emptyReports = 0;       // reports with length byte 0 sent before every message
    int unplugAfterWrites = 0;  // unplugged once this many reports were written (0: never)
    int failWrite = 0;          // the n-th hid_write (from 1) fails
};

struct DongleSetup {
    std::string path = "vdongle-0";
    std::uint16_t vendorId = 0x1A86;
    std::uint16_t productId = 0xE429;
    bool hasManufacturer = true;
    std::wstring manufacturer = L"Kelvora";
    std::wstring product = L"Kelvora USB Dongle";
    std::wstring serial = L"VD000001";
    bool openable = true;
    // false: a bare endpoint without firmware; tests read what was written and push reports.
    bool firmware = true;
    StartMode start = StartMode::Application;
    std::string stateFile;  // survives the process: mode and image validity
    std::string flashFile;  // the last verified image, written at upload finish
    Faults faults;
};

struct Scenario {
    bool initFails = false;
    // hid_enumerate throws instead of answering: a standard exception or some other object,
    // to prove what the program does with an exception it did not expect.
    enum class Throw { No, StdException, Other } enumerateThrows = Throw::No;
    int latencyMs = 0;  // per report in each direction, like a full-speed interrupt endpoint
    int rebootMs = 20;  // from a reboot to the first packet of the booted firmware
    WriteCount writeCount = WriteCount::Handed;
    std::vector<DongleSetup> dongles;
};

// One dongle in its application firmware, 1 ms per report: what a user without a file sees.
Scenario DefaultScenario();

// Parses the scenario text (format in sim/README.md). On failure `error` names the line.
bool ParseScenario(const std::string& text, Scenario& scenario, std::string& error);

// The default scenario, or the file named by KV_VDONGLE_SCENARIO.
bool LoadScenarioFromEnvironment(Scenario& scenario, std::string& error);

}  // namespace kelvora::sf::vdongle
