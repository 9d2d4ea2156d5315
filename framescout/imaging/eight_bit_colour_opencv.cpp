// 8-bit colour from whatever depth and channel count OpenCV's codecs decoded.

#include "imaging/eight_bit_colour_opencv.h"

#include <opencv2/imgproc.hpp>

namespace framescout::platform {

// Depth is settled before channels, so the switch sees only 8-bit data. Input that is already
// 8-bit colour comes back as a header on the same pixels, not a copy.
std::optional<cv::Mat> toEightBitColour(const cv::Mat& decoded) {
    cv::Mat eight = decoded;
    if (decoded.depth() == CV_16U) {
        // 65535 / 257 is exactly 255, so full 16-bit white stays full white.
        decoded.convertTo(eight, CV_8U, 1.0 / 257.0);
    } else if (decoded.depth() == CV_32F) {
        decoded.convertTo(eight, CV_8U, 255.0);
    } else if (decoded.depth() != CV_8U) {
        return std::nullopt;
    }
    switch (eight.channels()) {
        case 1: {
            cv::Mat bgra;
            cv::cvtColor(eight, bgra, cv::COLOR_GRAY2BGRA);
            return bgra;
        }
        case 3:
        case 4:
            return eight;
        default:
            return std::nullopt;
    }
}

}  // namespace framescout::platform
