#pragma once
// The toys around the virtual dongle, and how its application firmware answers about them:
// status, DeviceType, search and stopSearch. Read from the file named by KV_VDONGLE_TOYS, or
// set by a test through ConfigureToys(); without either, DefaultToyScenario().
#include <string>
#include <vector>

namespace kelvora::sf::vdongle {

constexpr char kToyScenarioEnv[] = "KV_VDONGLE_TOYS";

struct VirtualToy {
    std::string id;
    std::string name;         // advertised name, as a search reports it
    int status = 201;         // in status replies: 202 connected, 201 known; 0 not listed
    std::string model = "X";  // DeviceType answer "model:version:id;"
    std::string version = "11";
    bool answersDeviceType = true;
    bool advertising = true;  // found by a search
};

struct ToyScenario {
    std::vector<VirtualToy> toys;
    int statusDelayMs = 20;      // from the status request to its reply
    int deviceTypeDelayMs = 60;  // from a DeviceType command to the toy's answer
    int searchFirstMs = 300;     // from the search request to the first search reply
    int searchIntervalMs = 700;  // between search replies
    int toysPerSearchReply = 1;  // search lines carried by one reply
    bool searchEnds = true;      // false: silent after the last toy until stopSearch
};

// Two toys: "ab12" connected (status 202), "cd34" known (201); a search finds both.
ToyScenario DefaultToyScenario();

// Replaces the toys; applies to commands received from now on.
void ConfigureToys(const ToyScenario& scenario);

// Scenario text, one setting per line, "#" starts a comment:
//   toy id=ab12 name=Nora status=202 model=X version=11 device_type=yes advertising=yes
//   status_delay_ms=20 | device_type_delay_ms=60 | search_first_ms=300
//   search_interval_ms=700 | toys_per_search_reply=1 | search_ends=yes
bool ParseToyScenario(const std::string& text, ToyScenario& scenario, std::string& error);

}  // namespace kelvora::sf::vdongle
