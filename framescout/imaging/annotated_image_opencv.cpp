// Boxes and labels over OpenCV's drawing; line and text sizes grow with the image, so that a
// label stays readable on a photo of several thousand pixels.

#include "imaging/annotated_image.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "imaging/decoded_pixels.h"
#include "imaging/encoded_image_size.h"
#include "imaging/png_writer.h"

namespace framescout::platform {
namespace {

// The decoded pixels as an image of their own in B, G, R order, for drawing over.
cv::Mat bgrOf(const DecodedPixels& pixels) {
    const int channels = channelCount(pixels.order());
    const cv::Mat source(pixels.height(), pixels.width(), CV_8UC(channels),
                         const_cast<std::uint8_t*>(pixels.data()), pixels.stride());
    cv::Mat bgr;
    switch (pixels.order()) {
        case ChannelOrder::RGB:
            cv::cvtColor(source, bgr, cv::COLOR_RGB2BGR);
            break;
        case ChannelOrder::BGR:
            bgr = source.clone();
            break;
        case ChannelOrder::RGBA:
            cv::cvtColor(source, bgr, cv::COLOR_RGBA2BGR);
            break;
        case ChannelOrder::BGRA:
        case ChannelOrder::BGRX:
            cv::cvtColor(source, bgr, cv::COLOR_BGRA2BGR);
            break;
    }
    return bgr;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> annotatedPng(const std::uint8_t* bytes, std::size_t length,
                                                      const std::vector<LabelledBox>& boxes) {
    if (!bytes || !withinDecodeBudget(bytes, length)) return std::nullopt;
    const auto decoded = decodePixels(bytes, length);
    if (!decoded || decoded->empty()) return std::nullopt;
    cv::Mat image = bgrOf(*decoded);

    const double unit = std::max(1.0, std::max(image.cols, image.rows) / 640.0);
    const int thickness = static_cast<int>(std::lround(2 * unit));
    const double fontScale = 0.5 * unit;
    const cv::Scalar colour(0, 255, 255);  // yellow, B G R
    for (const LabelledBox& box : boxes) {
        const cv::Point topLeft(static_cast<int>(std::lround(box.x)),
                                static_cast<int>(std::lround(box.y)));
        const cv::Point bottomRight(static_cast<int>(std::lround(box.x + box.width)),
                                    static_cast<int>(std::lround(box.y + box.height)));
        cv::rectangle(image, topLeft, bottomRight, colour, thickness);
        int baseline = 0;
        const cv::Size text =
            cv::getTextSize(box.label, cv::FONT_HERSHEY_SIMPLEX, fontScale, thickness, &baseline);
        // Above the box when there is room, else inside its top edge.
        const int textY = topLeft.y - baseline - thickness >= text.height
                              ? topLeft.y - baseline - thickness
                              : topLeft.y + text.height + thickness;
        cv::putText(image, box.label, cv::Point(topLeft.x, textY), cv::FONT_HERSHEY_SIMPLEX,
                    fontScale, colour, thickness);
    }
    return encodeBgrPng(image.data, image.cols, image.rows, image.step);
}

}  // namespace framescout::platform
