// The letterbox: area averaging when shrinking (a photo many times the detector's size keeps its
// detail instead of aliasing), bicubic when enlarging, both by the pixel library.

#include "imaging/letterbox_pixels.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "imaging/pixel_ops.h"

namespace framescout::platform {
namespace {

// Every pixel grey at fill, opaque where there is a fourth channel.
void fillCanvas(std::uint8_t* canvas, std::size_t bytes, int channels, std::uint8_t fill) {
    std::fill(canvas, canvas + bytes, fill);
    if (channels == 4) {
        for (std::size_t i = 3; i < bytes; i += 4) canvas[i] = 255;
    }
}

}  // namespace

DecodedPixels letterboxPixels(const DecodedPixels& pixels, int side, std::uint8_t fill) {
    if (pixels.empty() || side <= 0) return DecodedPixels();
    const int channels = channelCount(pixels.order());
    const double gain = std::min(static_cast<double>(side) / pixels.width(),
                                 static_cast<double>(side) / pixels.height());
    const int width = std::clamp(static_cast<int>(std::lround(pixels.width() * gain)), 1, side);
    const int height = std::clamp(static_cast<int>(std::lround(pixels.height() * gain)), 1, side);
    const int left = static_cast<int>(std::lround((side - pixels.width() * gain) / 2.0));
    const int top = static_cast<int>(std::lround((side - pixels.height() * gain) / 2.0));

    const std::size_t stride = static_cast<std::size_t>(side) * channels;
    std::shared_ptr<std::uint8_t[]> storage(new std::uint8_t[stride * side]);
    fillCanvas(storage.get(), stride * side, channels, fill);

    const int x = std::min(left, side - width), y = std::min(top, side - height);
    const PixelRegion source{const_cast<std::uint8_t*>(pixels.data()), pixels.width(),
                             pixels.height(), channels, pixels.stride()};
    const PixelRegion place{storage.get() + y * stride + std::size_t(x) * channels, width, height,
                            channels, stride};
    if (!resamplePixels(source, place, gain < 1.0 ? Resampling::Area : Resampling::Cubic)) {
        return DecodedPixels();
    }
    return DecodedPixels(side, side, pixels.order(), stride, std::move(storage), 0);
}

}  // namespace framescout::platform
