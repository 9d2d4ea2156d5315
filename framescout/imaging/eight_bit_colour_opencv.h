// What OpenCV's codecs decode, brought to 8-bit colour for both OpenCV-backed decoding paths.
#pragma once

#include <optional>

#include <opencv2/core.hpp>

namespace framescout::platform {

// 16-bit and float images scaled to 8 bits, grey expanded to BGRA; BGR and BGRA stay as they
// are. Nothing for other depths or channel counts.
std::optional<cv::Mat> toEightBitColour(const cv::Mat& decoded);

}  // namespace framescout::platform
