// The letterbox over OpenCV's resize: area averaging when shrinking (a photo many times the
// detector's size keeps its detail instead of aliasing), bicubic when enlarging.

#include "imaging/letterbox_pixels.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace framescout::platform {

// Fits decoded pixels into a square by drawing OpenCV's resize straight into a region of a
// pre-filled canvas. One gain serves both axes: 1000 x 500 into side 640 has gain 0.64, a 640 x
// 320 image and pads of 0 and 160. The Mats are only headers over the source and the new storage,
// and that storage is then moved into the result.
DecodedPixels letterboxPixels(const DecodedPixels& pixels, int side, std::uint8_t fill) {
    if (pixels.empty() || side <= 0) return DecodedPixels();
    const int channels = channelCount(pixels.order());
    const double gain = std::min(static_cast<double>(side) / pixels.width(),
                                 static_cast<double>(side) / pixels.height());
    // The lower bound matters for extreme shapes: 5000 x 1 into side 640 scales to a height of
    // 0.128, which would round to 0 and leave resize without a target.
    const int width = std::clamp(static_cast<int>(std::lround(pixels.width() * gain)), 1, side);
    const int height = std::clamp(static_cast<int>(std::lround(pixels.height() * gain)), 1, side);
    const int left = static_cast<int>(std::lround((side - pixels.width() * gain) / 2.0));
    const int top = static_cast<int>(std::lround((side - pixels.height() * gain) / 2.0));

    const std::size_t stride = static_cast<std::size_t>(side) * channels;
    std::shared_ptr<std::uint8_t[]> storage(new std::uint8_t[stride * side]);
    cv::Mat canvas(side, side, CV_8UC(channels), storage.get(), stride);
    canvas.setTo(cv::Scalar(fill, fill, fill, 255));

    const cv::Mat source(pixels.height(), pixels.width(), CV_8UC(channels),
                         const_cast<std::uint8_t*>(pixels.data()), pixels.stride());
    // Size and pads are rounded separately, so the offsets are capped to keep the region inside
    // the canvas; OpenCV throws on a region that sticks out.
    const cv::Rect place(std::min(left, side - width), std::min(top, side - height), width, height);
    cv::Mat target = canvas(place);
    const int interpolation = gain < 1.0 ? cv::INTER_AREA : cv::INTER_CUBIC;
    // Target already has the requested size and type, so resize writes through it into the canvas
    // instead of allocating a new image.
    cv::resize(source, target, cv::Size(width, height), 0, 0, interpolation);
    return DecodedPixels(side, side, pixels.order(), stride, std::move(storage), 0);
}

}  // namespace framescout::platform
