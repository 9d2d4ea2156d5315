/*
 * Renders a raster or an image file to the detector's fixed 640 x 640 size, as a new input or as
 * the new image of an existing one. A conversion error is passed back to the caller unchanged.
 */
#include "framescout_arm64_mac/image_detection.h"

namespace framescout {

using platform::Error;
using platform::Result;

Result<ImageDetectionInput> ImageDetectionInput::imageWith(const platform::RasterImage& raster) {
    auto buffer = convert(raster, kWidth, kHeight);
    if (!buffer.ok()) return buffer.error();
    return ImageDetectionInput(std::move(buffer.value()));
}

Result<ImageDetectionInput> ImageDetectionInput::imageAt(const std::string& url) {
    auto buffer = convertFile(url, kWidth, kHeight);
    if (!buffer.ok()) return buffer.error();
    return ImageDetectionInput(std::move(buffer.value()));
}

std::optional<Error> ImageDetectionInput::setImage(const platform::RasterImage& raster) {
    auto buffer = convert(raster, kWidth, kHeight);
    if (!buffer.ok()) return buffer.error();
    // Reached only with a converted buffer in hand, so the old image is never dropped for a failed
    // one.
    image = std::move(buffer.value());
    return std::nullopt;
}

std::optional<Error> ImageDetectionInput::setImage(const std::string& url) {
    auto buffer = convertFile(url, kWidth, kHeight);
    if (!buffer.ok()) return buffer.error();
    image = std::move(buffer.value());
    return std::nullopt;
}

}  // namespace framescout
