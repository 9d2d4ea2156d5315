/*
 * Turns the text the host writes into newline-terminated JSON lines and answers them through
 * looked-up handlers. OnText collects and cuts the lines, OnLine parses and dispatches one, and a
 * handler's replies return over the link with a newline added.
 */
#include "app_firmware.h"

#include "app_handlers_registry.h"

namespace kelvora::sf::vdongle {
namespace {

std::string StringMember(const nlohmann::json& body, const char* key) {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

AppFirmware::AppFirmware(HostLink& link, std::function<void()> rebootIntoBootloader)
    : link_(link), rebootIntoBootloader_(std::move(rebootIntoBootloader)) {}

// A line may span several calls: "ab" then "c\r\nd" handles "abc" and keeps "d" pending.
void AppFirmware::OnText(const std::string& text) {
    pending_ += text;
    std::size_t end;
    while ((end = pending_.find('\n')) != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        OnLine(line);
    }
}

void AppFirmware::OnLine(const std::string& line) {
    AppRequest request;
    request.line = line;
    // With exceptions off, bad JSON gives a value that is no object, so type and func stay empty
    // for the lookup.
    request.body = nlohmann::json::parse(line, nullptr, false);
    if (request.body.is_object()) {
        request.type = StringMember(request.body, "type");
        request.func = StringMember(request.body, "func");
    }
    if (request.type == "usb" && request.func == "DFU") {
        // The firmware jumps into its bootloader without a reply; the boot event follows.
        rebootIntoBootloader_();
        return;
    }
    AppHandler handler = FindAppHandler(request.type, request.func);
    if (!handler) return;
    handler(request, [this](const std::string& reply, std::chrono::milliseconds delay) {
        link_.Send(reply + "\n", delay);
    });
}

}  // namespace kelvora::sf::vdongle
