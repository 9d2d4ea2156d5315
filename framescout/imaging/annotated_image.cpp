// Boxes and labels drawn by the pixel library; line and text sizes grow with the image, so that
// a label stays readable on a photo of several thousand pixels.

#include "imaging/annotated_image.h"

#include <algorithm>
#include <cmath>

#include "imaging/channel_remap.h"
#include "imaging/decoded_pixels.h"
#include "imaging/encoded_image_size.h"
#include "imaging/pixel_ops.h"
#include "imaging/png_writer.h"

namespace framescout::platform {
namespace {

// Where each of B, G, R comes from in a decoder's layout.
ChannelMap bgrFrom(ChannelOrder order) {
    return order == ChannelOrder::RGB || order == ChannelOrder::RGBA ? ChannelMap{2, 1, 0, 0}
                                                                     : ChannelMap{0, 1, 2, 0};
}

int nearest(double v) {
    return static_cast<int>(std::lround(v));
}

}  // namespace

std::optional<std::vector<std::uint8_t>> annotatedPng(const std::uint8_t* bytes, std::size_t length,
                                                      const std::vector<LabelledBox>& boxes) {
    if (!bytes || !withinDecodeBudget(bytes, length)) return std::nullopt;
    const auto decoded = decodePixels(bytes, length);
    if (!decoded || decoded->empty()) return std::nullopt;
    const int width = decoded->width(), height = decoded->height();
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    std::vector<std::uint8_t> bgr(stride * height);
    remapChannels(ConstRows{decoded->data(), decoded->stride(), channelCount(decoded->order())},
                  Rows{bgr.data(), stride, 3}, width, height, bgrFrom(decoded->order()));

    const double unit = std::max(1.0, std::max(width, height) / 640.0);
    std::vector<LabelOutline> outlines;
    outlines.reserve(boxes.size());
    for (const LabelledBox& box : boxes) {
        outlines.push_back(LabelOutline{nearest(box.x), nearest(box.y), nearest(box.x + box.width),
                                        nearest(box.y + box.height), box.label});
    }
    const std::array<std::uint8_t, 3> yellow{0, 255, 255};  // B G R
    if (!drawLabelOutlines(PixelRegion{bgr.data(), width, height, 3, stride}, outlines,
                           nearest(2 * unit), 0.5 * unit, yellow)) {
        return std::nullopt;
    }
    return encodeBgrPng(bgr.data(), width, height, stride);
}

}  // namespace framescout::platform
