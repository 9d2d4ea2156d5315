#pragma once
// The dongle's application firmware: JSON command lines in, JSON reply lines out.
#include <functional>
#include <string>

#include "host_link.h"

namespace kelvora::sf::vdongle {

class AppFirmware {
 public:
    AppFirmware(HostLink& link, std::function<void()> rebootIntoBootloader);
    void Reset() { pending_.clear(); }
    // Takes the payload of one output report; complete lines are handled at once.
    void OnText(const std::string& text);

 private:
    void OnLine(const std::string& line);

    HostLink& link_;
    std::function<void()> rebootIntoBootloader_;
    std::string pending_;
};

}  // namespace kelvora::sf::vdongle
