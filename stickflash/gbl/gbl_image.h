#pragma once
// Test images for the dongle's bootloader: valid ones of a chosen size, and broken ones.
#include <cstdint>
#include <string>

namespace kelvora::sf::gbl {

enum class Defect {
    None,
    BadCrc,     // the end tag's CRC does not match: refused when the end tag arrives
    NoHeader,   // the header tag is missing: refused with the first chunk
    Truncated,  // the end tag never comes: refused at the upload finish
};

// Builds a valid image of exactly `size` bytes with program data derived from `seed`.
// Possible sizes are kMinImageSize (28) and every size from 36 on; returns false otherwise.
bool MakeValidImage(std::uint64_t size, std::uint32_t seed, std::string& image);

// Damages a valid image as `defect` says; Truncated keeps the first three quarters.
std::string ApplyDefect(std::string image, Defect defect);

// Parses "none", "crc", "header" or "truncated"; false for any other text.
bool ParseDefect(const std::string& text, Defect& defect);

}  // namespace kelvora::sf::gbl
