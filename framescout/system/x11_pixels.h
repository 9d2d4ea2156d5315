#pragma once
// Window capture on X11 (internal): how the server lays out the pixels of a ZPixmap image, and
// their conversion to 8-bit BGRA.

#include <cstddef>
#include <cstdint>

namespace framescout::platform {

struct ChannelMask {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t max = 0;

    explicit ChannelMask(uint32_t m = 0) : mask(m) {
        while (m && !(m & 1u)) {
            m >>= 1;
            ++shift;
        }
        max = m;
    }
    uint8_t Read(uint32_t pixel) const {
        if (max == 0) return 0;
        const uint32_t value = (pixel & mask) >> shift;
        return static_cast<uint8_t>(max == 255 ? value : value * 255u / max);
    }
};

// The layout of a ZPixmap image of one depth and visual.
struct PixelLayout {
    int bitsPerPixel = 0;
    int scanlinePad = 0;
    bool lsbFirst = true;
    ChannelMask red, green, blue;
};

// Whole bytes of 16 to 32 bits per pixel, the only layouts read.
bool IsReadable(const PixelLayout& layout);
// The usual 24-bit TrueColor layout, already B, G, R, X in memory.
bool IsPlainBgrx(const PixelLayout& layout);
// Bytes from one row to the next.
size_t StrideOf(const PixelLayout& layout, int width);
// Rows `stride` apart to tightly packed BGRA, alpha 255.
void ConvertToBgra(const uint8_t* data, size_t stride, int width, int height,
                   const PixelLayout& layout, uint8_t* bgra);

}  // namespace framescout::platform
