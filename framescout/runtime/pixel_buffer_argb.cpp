// The runtime's conversion of a raster to a model's pixel buffer: a bilinear stretch by the
// pixel library, then BGRA to ARGB.

#include "runtime/pixel_buffer.h"

#include "imaging/channel_remap.h"
#include "imaging/pixel_ops.h"

namespace framescout::platform {

// Each check returns an Error before a buffer is allocated. The raster is stretched only when its
// size differs from the requested one; either way its channels are then reordered into a new
// vector, which is moved into the result.
Result<PixelBuffer> imageFeatureValue(const RasterImage& raster, int width, int height,
                                      std::uint32_t pixelFormat) {
    if (pixelFormat != kPixelFormat32ARGB) return Error{"unsupported pixel format"};
    if (raster.empty()) return Error{"empty image"};
    if (width <= 0 || height <= 0) return Error{"invalid pixel buffer size"};
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    // Starts as a view of the raster's own tightly packed rows, so a raster already at the model's
    // size goes to the remap without an intermediate copy.
    PixelRegion scaled{const_cast<std::uint8_t*>(raster.bgraData()), raster.width(),
                       raster.height(), 4, static_cast<std::size_t>(raster.width()) * 4};
    // Declared outside the branch because scaled points into it after a stretch and is still read
    // by the remap below.
    std::vector<std::uint8_t> stretched;
    if (raster.width() != width || raster.height() != height) {
        stretched.resize(stride * height);
        const PixelRegion target{stretched.data(), width, height, 4, stride};
        if (!resamplePixels(scaled, target, Resampling::Linear)) {
            return Error{"the image cannot be scaled to the model's size"};
        }
        scaled = target;
    }
    std::vector<std::uint8_t> argb(stride * height);
    // A <- 3, R <- 2, G <- 1, B <- 0.
    remapChannels(ConstRows{scaled.data, scaled.stride, 4}, Rows{argb.data(), stride, 4}, width,
                  height, ChannelMap{3, 2, 1, 0});
    return PixelBuffer(width, height, std::move(argb));
}

}  // namespace framescout::platform
