// Boxes and labels over OpenCV's drawing; line and text sizes grow with the image, so that a
// label stays readable on a photo of several thousand pixels.

#include "imaging/annotated_image.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "imaging/encoded_image_size.h"

namespace framescout::platform {

std::optional<std::vector<std::uint8_t>> annotatedPng(const std::uint8_t* bytes, std::size_t length,
                                                      const std::vector<LabelledBox>& boxes) {
    if (!bytes || !withinDecodeBudget(bytes, length)) return std::nullopt;
    const cv::Mat encoded(1, static_cast<int>(std::min<std::size_t>(length, INT32_MAX)), CV_8UC1,
                          const_cast<std::uint8_t*>(bytes));
    cv::Mat image = cv::imdecode(encoded, cv::IMREAD_COLOR);
    if (image.empty()) return std::nullopt;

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
    std::vector<std::uint8_t> png;
    if (!cv::imencode(".png", image, png)) return std::nullopt;
    return png;
}

}  // namespace framescout::platform
