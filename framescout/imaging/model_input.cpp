// Model inputs over the pixel library's resize: the stretch runs on the decoded layout itself (3 or
// 4 channels; each channel is computed alike either way) and the float planes are written from its
// result in the same pass that drops alpha. The bicubic stretch that drops alpha writes the planes
// itself, with the same values and no intermediate image.

#include "imaging/model_input.h"

#include "imaging/cubic_planes.h"

#include <vector>

#include "imaging/pixel_ops.h"
#include "system/page_memory.h"

namespace framescout::platform {
namespace {

// Turns decoded pixels into a 1 x 3 x height x width float tensor, with red, green and blue as
// separate planes holding values on the 0 to 255 scale. Pixels are stretched first if their size
// differs, then split by channel positions looked up from their order. A bicubic stretch that need
// not look at alpha skips the intermediate image and fills the planes directly.
struct ChannelIndices {
    int red, green, blue, alpha;
};

// An alpha of -1 means there is none to read. BGRX gets it too, so its fourth byte is stepped over
// but never interpreted.
ChannelIndices indicesOf(ChannelOrder order) {
    switch (order) {
        case ChannelOrder::RGB:
            return {0, 1, 2, -1};
        case ChannelOrder::BGR:
        case ChannelOrder::BGRX:
            return {2, 1, 0, -1};
        case ChannelOrder::RGBA:
            return {0, 1, 2, 3};
        case ChannelOrder::BGRA:
        default:
            return {2, 1, 0, 3};
    }
}

// Channels is the distance between pixels and must match the image's layout. Source rows follow
// the stride, while plane rows are packed: at width 224, pixel 1 of row 2 goes to index 449.
template <int Channels>
void writePlanes(const PixelRegion& image, ChannelIndices at, bool transparentIsBlack, float* red,
                 float* green, float* blue) {
    // Requiring an alpha index here keeps p[at.alpha] from being read at -1 for layouts without
    // alpha.
    const bool zeroClear = transparentIsBlack && at.alpha >= 0;
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* p = image.data + y * image.stride;
        const std::size_t base = static_cast<std::size_t>(y) * image.width;
        for (int x = 0; x < image.width; ++x, p += Channels) {
            const bool clear = zeroClear && p[at.alpha] == 0;
            red[base + x] = clear ? 0.0f : p[at.red];
            green[base + x] = clear ? 0.0f : p[at.green];
            blue[base + x] = clear ? 0.0f : p[at.blue];
        }
    }
}

}  // namespace

MultiArray modelInputTensor(const DecodedPixels& pixels, int width, int height, Stretch stretch,
                            bool transparentIsBlack, WorkThreads threads) {
    if (pixels.empty() || width <= 0 || height <= 0) return MultiArray();
    const int channels = channelCount(pixels.order());
    const std::size_t plane = static_cast<std::size_t>(width) * height;
    const bool resizing = pixels.width() != width || pixels.height() != height;
    // Blackening transparent pixels needs the stretched alpha, which this path does not produce,
    // so that case takes the longer way below.
    if (resizing && stretch == Stretch::Bicubic &&
        !(transparentIsBlack && hasAlpha(pixels.order()))) {
        BufferVector<float> planes(plane * 3);
        cubicStretchToPlanes(pixels, width, height, planes.data(), planes.data() + plane,
                             planes.data() + 2 * plane, threads);
        return MultiArray({1, 3, height, width}, std::move(planes));
    }
    // Starts as a view of the decoded pixels, which are only read; if no resize is needed, the
    // planes are written straight from them.
    PixelRegion stretched{const_cast<std::uint8_t*>(pixels.data()), pixels.width(), pixels.height(),
                          channels, pixels.stride()};
    std::vector<std::uint8_t> resized;
    if (resizing) {
        resized.resize(plane * channels);
        const PixelRegion target{resized.data(), width, height, channels,
                                 static_cast<std::size_t>(width) * channels};
        if (!resamplePixels(stretched, target,
                            stretch == Stretch::Bicubic ? Resampling::Cubic : Resampling::Linear)) {
            return MultiArray();
        }
        // From here the view points into `resized`, which therefore has to stay alive and
        // unchanged until the planes are written. Transparency is judged on the stretched alpha,
        // not the original.
        stretched = target;
    }
    BufferVector<float> planes(plane * 3);
    float* red = planes.data();
    const ChannelIndices at = indicesOf(pixels.order());
    if (channels == 3) {
        // The planes follow each other in one buffer: for 224 x 224, green starts at 50176 and
        // blue at 100352.
        writePlanes<3>(stretched, at, transparentIsBlack, red, red + plane, red + 2 * plane);
    } else {
        writePlanes<4>(stretched, at, transparentIsBlack, red, red + plane, red + 2 * plane);
    }
    return MultiArray({1, 3, height, width}, std::move(planes));
}

}  // namespace framescout::platform
