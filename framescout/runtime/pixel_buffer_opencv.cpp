// The runtime's conversion of a raster to a model's pixel buffer, over OpenCV's resize.

#include "runtime/pixel_buffer.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace framescout::platform {

Result<PixelBuffer> imageFeatureValue(const RasterImage& raster, int width, int height,
                                      std::uint32_t pixelFormat) {
    if (pixelFormat != kPixelFormat32ARGB) return Error{"unsupported pixel format"};
    if (raster.empty()) return Error{"empty image"};
    if (width <= 0 || height <= 0) return Error{"invalid pixel buffer size"};
    try {
        // A header over the raster's own memory: nothing is copied, and the raster must outlive
        // it. The cast is needed because this constructor takes a non-const pointer.
        const cv::Mat source(raster.height(), raster.width(), CV_8UC4,
                             const_cast<std::uint8_t*>(raster.bgraData()));
        cv::Mat scaled;
        if (source.cols == width && source.rows == height) {
            scaled = source;
        } else {
            cv::resize(source, scaled, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
        }
        // The cast comes first so that the whole product is computed in size_t, not int.
        std::vector<std::uint8_t> argb(static_cast<std::size_t>(width) * height * 4);
        // mixChannels needs an allocated destination; wrapping argb makes it write straight into
        // the vector that is returned.
        cv::Mat target(height, width, CV_8UC4, argb.data());
        // BGRA (0 1 2 3) to ARGB: A <- 3, R <- 2, G <- 1, B <- 0.
        const int fromTo[] = {3, 0, 2, 1, 1, 2, 0, 3};
        // Four source-to-target pairs: the BGRA bytes 10, 20, 30, 255 become 255, 30, 20, 10.
        cv::mixChannels(&scaled, 1, &target, 1, fromTo, 4);
        return PixelBuffer(width, height, std::move(argb));
    } catch (const cv::Exception& e) {
        return Error{e.what()};
    }
}

}  // namespace framescout::platform
