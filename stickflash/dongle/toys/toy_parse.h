#pragma once
// Turning dongle replies into toys.
#include <cstdint>
#include <memory>
#include <string>

#include "toys/toy_info.h"

namespace kelvora {
namespace sf {

// A toy from one search reply line or one toy data reply; nothing for any other line.
std::shared_ptr<CToyInfo> ParseToy(const std::string& line);

// Splits a toy data text "model:version:id" (semicolons already removed) and looks the model
// code up in the toy catalogue. False for an empty text or fewer than three pieces.
bool ParseToyData(const std::string& text, std::string& modelName, std::string& version,
                  std::int32_t& type);

}  // namespace sf
}  // namespace kelvora
