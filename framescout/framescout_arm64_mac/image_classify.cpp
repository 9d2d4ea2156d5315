/*
 * Renders a raster or an image file to the classifier's fixed 224 x 224 size, either to build a
 * new input or to replace the image of an existing one. A failed conversion is returned as its
 * error.
 */
#include "framescout_arm64_mac/image_classify.h"

namespace framescout {

using platform::Error;
using platform::Result;

Result<ImageClassifyInput> ImageClassifyInput::imageWith(const platform::RasterImage& raster) {
    auto buffer = convert(raster, kWidth, kHeight);
    if (!buffer.ok()) return buffer.error();
    return ImageClassifyInput(std::move(buffer.value()));
}

Result<ImageClassifyInput> ImageClassifyInput::imageAt(const std::string& url) {
    auto buffer = convertFile(url, kWidth, kHeight);
    if (!buffer.ok()) return buffer.error();
    return ImageClassifyInput(std::move(buffer.value()));
}

std::optional<Error> ImageClassifyInput::setImage(const platform::RasterImage& raster) {
    auto buffer = convert(raster, kWidth, kHeight);
    if (!buffer.ok()) return buffer.error();
    image = std::move(buffer.value());
    // An empty optional means success, so a result that tests true is a failure.
    return std::nullopt;
}

std::optional<Error> ImageClassifyInput::setImage(const std::string& url) {
    auto buffer = convertFile(url, kWidth, kHeight);
    if (!buffer.ok()) return buffer.error();
    image = std::move(buffer.value());
    return std::nullopt;
}

}  // namespace framescout
