#pragma once
// Platform layer: the pixel buffer a model takes as its image input, and the conversion to it.

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/image.h"
#include "util/result.h"

namespace framescout::platform {

// Pixel format code 32: 32-bit ARGB, one byte per channel in the order A, R, G, B.
constexpr std::uint32_t kPixelFormat32ARGB = 32;

// A model's image input at the model's own size; immutable and cheap to copy.
class PixelBuffer {
 public:
    PixelBuffer() = default;
    PixelBuffer(int width, int height, std::vector<std::uint8_t> argb);

    int width() const { return width_; }
    int height() const { return height_; }
    std::uint32_t pixelFormat() const { return kPixelFormat32ARGB; }
    const std::uint8_t* argbData() const { return pixels_ ? pixels_->data() : nullptr; }
    // Red, green, blue and alpha of one pixel.
    Rgba pixelAt(int x, int y) const;

 private:
    int width_ = 0;
    int height_ = 0;
    std::shared_ptr<const std::vector<std::uint8_t>> pixels_;
};

// The raster scaled to width x height with the runtime's default scaling (bilinear).
Result<PixelBuffer> imageFeatureValue(const RasterImage& raster, int width, int height,
                                      std::uint32_t pixelFormat);

}  // namespace framescout::platform
