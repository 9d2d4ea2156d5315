#pragma once
// Platform layer: PNG files written from 8-bit pixels (the module's drawn images).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace framescout::platform {

// A PNG of width x height pixels of three bytes each, in the order B, G, R, rows `stride` bytes
// apart; none when the encoder fails.
std::optional<std::vector<std::uint8_t>> encodeBgrPng(const std::uint8_t* pixels, int width,
                                                      int height, std::size_t stride);

}  // namespace framescout::platform
