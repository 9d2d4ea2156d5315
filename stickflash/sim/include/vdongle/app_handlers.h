#pragma once
// The application firmware's JSON command handlers. The built-in firmware only knows the switch
// into the bootloader ("usb"/"DFU"); further commands are added here, one handler per command.
#include <chrono>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace kelvora::sf::vdongle {

struct AppRequest {
    std::string type;     // "type" member of the command line, "" when absent
    std::string func;     // "func" member
    nlohmann::json body;  // the whole parsed command
    std::string line;     // the line as received, without its terminator
};

// Sends one reply line (a line feed is added) after `delay` on top of the bus latency.
using AppReply = std::function<void(const std::string& line, std::chrono::milliseconds delay)>;
using AppHandler = std::function<void(const AppRequest& request, const AppReply& reply)>;

// Installs (or with an empty handler removes) the handler of one type/func pair. Handlers are
// process-wide and outlive Configure().
void RegisterAppHandler(const std::string& type, const std::string& func, AppHandler handler);

// Called for a line that is not JSON or whose command has no handler; default: no reply.
void SetUnknownCommandHandler(AppHandler handler);

}  // namespace kelvora::sf::vdongle
