// The application firmware's answers about toys: status, DeviceType, search and stopSearch.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "vdongle/app_handlers.h"
#include "vdongle/toys.h"

namespace kelvora::sf::vdongle {
namespace {

using Json = nlohmann::ordered_json;
using std::chrono::milliseconds;

// Answers application requests about toys from one scenario shared by the whole process. The
// handlers are registered during static initialisation; each one that needs toys takes a copy
// through CurrentToys, builds JSON lines with Line and hands them to the reply callback with a
// delay. The scenario comes from ConfigureToys, or from the environment when a request arrives
// before any such call.
constexpr int kResultOk = 200;
// Marks the end of a search: AnswerSearch sends it without data, after the last batch.
constexpr int kSearchFinished = 206;

struct ToyState {
    std::mutex mutex;
    // A separate flag, because a scenario without toys is a valid setting and must not trigger
    // another load.
    bool configured = false;
    ToyScenario scenario;
};

ToyState& TheToyState() {
    static ToyState state;
    return state;
}

ToyScenario LoadFromEnvironment() {
    const char* path = std::getenv(kToyScenarioEnv);
    if (path == nullptr || *path == '\0') return DefaultToyScenario();
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    ToyScenario scenario;
    std::string error;
    // The stream is tested after the read, so a file that did not open ends here too. A bad file
    // gives no toys, not the default ones, and an empty file parses as a scenario without toys.
    if (!in || !ParseToyScenario(text.str(), scenario, error)) {
        std::fprintf(stderr, "virtual dongle: toys from %s: %s; no toys around\n", path,
                     in ? error.c_str() : "cannot read the file");
        return ToyScenario{};
    }
    return scenario;
}

// Returns a copy made under the lock, so a handler can loop over it while ConfigureToys replaces
// the shared one.
ToyScenario CurrentToys() {
    ToyState& state = TheToyState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.configured) {
        state.scenario = LoadFromEnvironment();
        state.configured = true;
    }
    return state.scenario;
}

std::string Line(const char* type, const char* func, int result, const Json& data) {
    Json reply = {{"type", type}, {"func", func}, {"result", result}};
    // Null data leaves the key out altogether.
    if (!data.is_null()) reply["data"] = data;
    return reply.dump();
}

// One line per listed toy, each ended by carriage return and line feed, in one reply.
void AnswerStatus(const AppRequest&, const AppReply& reply) {
    const ToyScenario toys = CurrentToys();
    std::string lines;
    for (const VirtualToy& toy : toys.toys) {
        if (toy.status == 0) continue;
        // The line feed goes between lines, so two toys give A, CR, LF, B, CR. Toys with status 0
        // are left out, and if none remain there is no reply at all.
        if (!lines.empty()) lines += "\n";
        lines += Line("toy", "status", kResultOk, {{"id", toy.id}, {"status", toy.status}});
        lines += "\r";
    }
    if (!lines.empty()) reply(lines, milliseconds(toys.statusDelayMs));
}

void AnswerCommand(const AppRequest& request, const AppReply& reply) {
    const auto cmd = request.body.find("cmd");
    const auto id = request.body.find("id");
    if (cmd == request.body.end() || !cmd->is_string() || *cmd != "DeviceType;" ||
        id == request.body.end() || !id->is_string())
        return;
    const ToyScenario toys = CurrentToys();
    for (const VirtualToy& toy : toys.toys) {
        // A toy that does not answer is passed over, so a later one with the same id still can.
        // Model S, version 20 and id cd34 give "S:20:cd34;".
        if (toy.id != *id || !toy.answersDeviceType) continue;
        const std::string text = toy.model + ":" + toy.version + ":" + toy.id + ";";
        reply(Line("toy", "toyData", kResultOk, {{"id", toy.id}, {"data", text}}),
              milliseconds(toys.deviceTypeDelayMs));
        return;
    }
}

void AnswerSearch(const AppRequest&, const AppReply& reply) {
    const ToyScenario toys = CurrentToys();
    // The text form allows 0, which inBatch would never equal, and all toys would then share one
    // reply.
    const int perReply = toys.toysPerSearchReply > 0 ? toys.toysPerSearchReply : 1;
    // With three advertising toys, two per reply, a first delay of 100 and an interval of 50, the
    // batches go out at 100 and 150 ms and the end marker at 200.
    int delay = toys.searchFirstMs;
    std::string batch;
    int inBatch = 0;
    for (const VirtualToy& toy : toys.toys) {
        if (!toy.advertising) continue;
        if (!batch.empty()) batch += "\n";
        batch += Line("usb", "search", kResultOk, {{"id", toy.id}, {"name", toy.name}});
        if (++inBatch == perReply) {
            reply(batch, milliseconds(delay));
            delay += toys.searchIntervalMs;
            batch.clear();
            inBatch = 0;
        }
    }
    if (!batch.empty()) {
        reply(batch, milliseconds(delay));
        delay += toys.searchIntervalMs;
    }
    if (toys.searchEnds)
        reply(Line("usb", "search", kSearchFinished, nullptr), milliseconds(delay));
}

void AnswerStopSearch(const AppRequest&, const AppReply& reply) {
    reply(Line("usb", "stopSearch", kResultOk, nullptr), milliseconds(5));
}

const bool kRegistered = [] {
    // The request is registered as statuss, while the answer carries status.
    RegisterAppHandler("toy", "statuss", AnswerStatus);
    RegisterAppHandler("toy", "command", AnswerCommand);
    RegisterAppHandler("usb", "search", AnswerSearch);
    RegisterAppHandler("usb", "stopSearch", AnswerStopSearch);
    return true;
}();

}  // namespace

ToyScenario DefaultToyScenario() {
    ToyScenario scenario;
    VirtualToy connected;
    connected.id = "ab12";
    connected.name = "Nora";
    connected.status = 202;
    VirtualToy known;
    known.id = "cd34";
    known.name = "Lush";
    known.status = 201;
    known.model = "S";
    known.version = "20";
    scenario.toys = {connected, known};
    return scenario;
}

// Also marks the state as configured, so a later request does not load the environment's scenario
// over this one.
void ConfigureToys(const ToyScenario& scenario) {
    ToyState& state = TheToyState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.scenario = scenario;
    state.configured = true;
}

}  // namespace kelvora::sf::vdongle
