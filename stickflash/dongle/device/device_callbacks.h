#pragma once
// The callbacks a caller hands to the device's command exchange and toy search.
#include <functional>
#include <memory>
#include <string>

namespace kelvora {
namespace sf {

class CToyInfo;

// Answers true to go on reading reply lines, false to stop. May be empty: collect everything.
using LineTest = std::function<bool(const std::string& line)>;
using ToyHandler = std::function<void(std::shared_ptr<CToyInfo> toy)>;
using StopRequest = std::function<bool()>;

}  // namespace sf
}  // namespace kelvora
