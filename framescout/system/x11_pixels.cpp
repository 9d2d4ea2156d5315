// ZPixmap pixels of any readable layout to 8-bit BGRA.

#include "system/x11_pixels.h"

namespace framescout::platform {
namespace {

// Folds the bytes in from the most significant down. Bytes 11 22 33 (hex) give 0x332211 when
// lsbFirst is set, since index runs 2, 1, 0, and 0x112233 otherwise.
uint32_t ReadPixel(const uint8_t* p, int bytes, bool lsbFirst) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        const int index = lsbFirst ? bytes - 1 - i : i;
        v = (v << 8) | p[index];
    }
    return v;
}

}  // namespace

// The other functions rely on this check: ConvertToBgra takes whole bytes per pixel and StrideOf
// divides by the pad.
bool IsReadable(const PixelLayout& layout) {
    return layout.bitsPerPixel % 8 == 0 && layout.bitsPerPixel >= 16 && layout.bitsPerPixel <= 32 &&
           layout.scanlinePad > 0;
}

bool IsPlainBgrx(const PixelLayout& layout) {
    return layout.bitsPerPixel == 32 && layout.lsbFirst && layout.red.mask == 0xff0000 &&
           layout.green.mask == 0xff00 && layout.blue.mask == 0xff;
}

size_t StrideOf(const PixelLayout& layout, int width) {
    const size_t rowBits = static_cast<size_t>(width) * layout.bitsPerPixel;
    const size_t pad = static_cast<size_t>(layout.scanlinePad);
    // Rounds the row up to a multiple of the pad before turning bits into bytes: 3 pixels of 24
    // bits with a 32-bit pad are 72 bits, padded to 96, so 12 bytes.
    return (rowBits + pad - 1) / pad * pad / 8;
}

void ConvertToBgra(const uint8_t* data, size_t stride, int width, int height,
                   const PixelLayout& layout, uint8_t* bgra) {
    const int bytes = layout.bitsPerPixel / 8;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = data + stride * y;
        uint8_t* target = bgra + static_cast<size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x, target += 4) {
            const uint32_t pixel =
                ReadPixel(row + static_cast<size_t>(x) * bytes, bytes, layout.lsbFirst);
            target[0] = layout.blue.Read(pixel);
            target[1] = layout.green.Read(pixel);
            target[2] = layout.red.Read(pixel);
            target[3] = 255;
        }
    }
}

}  // namespace framescout::platform
