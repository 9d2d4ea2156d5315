// OpenCV's process-wide settings; both backend libraries share the one libopencv_core.

#include "runtime/opencv_settings.h"

#include <cstdlib>
#include <mutex>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>

namespace framescout::opencv {
namespace {

void applyThreadSetting() {
    const char* setting = std::getenv("FRAMESCOUT_OPENCV_THREADS");
    if (setting == nullptr || *setting == '\0') return;
    char* end = nullptr;
    const long threads = std::strtol(setting, &end, 10);
    // The whole string must be a number in range, otherwise OpenCV's own thread count stays: "4"
    // is applied, "4x" stops at the x and is ignored, and so is "1025". A number too large for
    // long comes back as LONG_MAX and fails the upper bound.
    if (*end == '\0' && threads >= 0 && threads <= 1024)
        cv::setNumThreads(static_cast<int>(threads));
}

}  // namespace

void configureOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
        applyThreadSetting();
    });
}

}  // namespace framescout::opencv
