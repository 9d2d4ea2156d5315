/*
 * Keeps ARGB pixels, four bytes each, in shared read-only storage; a size the bytes cannot fill
 * leaves no storage, which pixelAt answers with a default Rgba.
 */
#include "runtime/pixel_buffer.h"

namespace framescout::platform {

PixelBuffer::PixelBuffer(int width, int height, std::vector<std::uint8_t> argb) {
    if (width <= 0 || height <= 0 ||
        argb.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
        return;
    }
    width_ = width;
    height_ = height;
    pixels_ = std::make_shared<const std::vector<std::uint8_t>>(std::move(argb));
}

Rgba PixelBuffer::pixelAt(int x, int y) const {
    if (!pixels_ || x < 0 || y < 0 || x >= width_ || y >= height_) return Rgba{};
    // Rows are packed without padding: at width 10, pixel (2, 1) starts at byte 48.
    const std::uint8_t* p = argbData() + (static_cast<std::size_t>(y) * width_ + x) * 4;
    return Rgba{p[1], p[2], p[3], p[0]};
}

}  // namespace framescout::platform
