#pragma once
// Platform layer: 8-bit interleaved pixels copied with their channels reordered, added or
// dropped: the conversions between the decoders' layouts, BGRA rasters and ARGB buffers.

#include <array>
#include <cstddef>
#include <cstdint>

namespace framescout::platform {

// For each target channel, the source channel it takes, or kOpaque for 255.
constexpr int kOpaque = -1;
using ChannelMap = std::array<int, 4>;

struct ConstRows {
    const std::uint8_t* data;
    std::size_t stride;
    int channels;
};

struct Rows {
    std::uint8_t* data;
    std::size_t stride;
    int channels;
};

// width x height pixels from source to target, target channel c taking map[c] of source.
void remapChannels(ConstRows source, Rows target, int width, int height, const ChannelMap& map);

}  // namespace framescout::platform
