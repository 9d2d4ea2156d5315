#pragma once
// Platform layer: base64 decoding that skips characters outside the alphabet.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace framescout::platform {

// Decodes base64, skipping every character outside the alphabet (line breaks, spaces, stray
// bytes). Fails when the remaining characters cannot be whole base64 (one character left over
// in a final group) or when data follows the '=' padding.
std::optional<std::vector<std::uint8_t>> base64DecodeIgnoringUnknown(std::string_view text);

}  // namespace framescout::platform
