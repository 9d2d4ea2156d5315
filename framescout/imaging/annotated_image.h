#pragma once
// Platform layer: an encoded image with labelled boxes drawn on it, for a person to look at.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace framescout::platform {

struct LabelledBox {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    std::string label;
};

// The image (PNG, JPEG, WebP, BMP, TIFF; within the pixel budget) with each box outlined and
// its label written above it, encoded as PNG; none when the bytes are no such image.
std::optional<std::vector<std::uint8_t>> annotatedPng(const std::uint8_t* bytes, std::size_t length,
                                                      const std::vector<LabelledBox>& boxes);

}  // namespace framescout::platform
