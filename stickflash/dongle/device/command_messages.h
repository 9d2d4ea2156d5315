#pragma once
// Builders of the one-line JSON commands that the dongle's application firmware understands.
#include <cstdint>
#include <string>

#include "device/device_base.h"

namespace kelvora {
namespace sf {

// A zero byte, the body, carriage return and line feed.
Message FrameCommandText(const std::string& body);

// Asks the application firmware to restart into its bootloader.
Message MakeDfuMessage();

// The command text that a toy command code selects: the fixed text, or the name with ":" value
// ";" appended. False for a code the toys do not know.
bool ToyCommandText(std::int32_t code, std::int32_t value, std::string& text);

}  // namespace sf
}  // namespace kelvora
