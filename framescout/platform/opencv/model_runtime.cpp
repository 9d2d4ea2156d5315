// Pixel buffers, feature providers and the vector maximum of the model runtime.

#include "platform/model_runtime.h"

#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace framescout::platform {

// Bad sizes or too few bytes leave the buffer empty, with 0 x 0 and null data; surplus bytes are
// accepted.
PixelBuffer::PixelBuffer(int width, int height, std::vector<std::uint8_t> argb) {
    if (width <= 0 || height <= 0 ||
        argb.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
        return;
    }
    width_ = width;
    height_ = height;
    pixels_ = std::make_shared<const std::vector<std::uint8_t>>(std::move(argb));
}

Rgba PixelBuffer::pixelAt(int x, int y) const {
    if (!pixels_ || x < 0 || y < 0 || x >= width_ || y >= height_) return Rgba{};
    // Four bytes per pixel in packed rows: at width 4, pixel (1, 2) starts at (2 * 4 + 1) * 4 =
    // 36. Alpha is stored first but returned last.
    const std::uint8_t* p = argbData() + (static_cast<std::size_t>(y) * width_ + x) * 4;
    return Rgba{p[1], p[2], p[3], p[0]};
}

Result<PixelBuffer> imageFeatureValue(const RasterImage& raster, int width, int height,
                                      std::uint32_t pixelFormat) {
    if (pixelFormat != kPixelFormat32ARGB) return Error{"unsupported pixel format"};
    if (raster.empty()) return Error{"empty image"};
    if (width <= 0 || height <= 0) return Error{"invalid pixel buffer size"};
    try {
        // Wraps the raster's bytes without copying. The cast only satisfies Mat's constructor;
        // source is just read from.
        const cv::Mat source(raster.height(), raster.width(), CV_8UC4,
                             const_cast<std::uint8_t*>(raster.bgraData()));
        cv::Mat scaled;
        if (source.cols == width && source.rows == height) {
            // Shares the raster's pixels, which is enough as mixChannels writes only to target.
            scaled = source;
        } else {
            cv::resize(source, scaled, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
        }
        std::vector<std::uint8_t> argb(static_cast<std::size_t>(width) * height * 4);
        // A view onto argb with its final size and type, so the channel shuffle fills the vector
        // directly.
        cv::Mat target(height, width, CV_8UC4, argb.data());
        // BGRA (0 1 2 3) to ARGB: A <- 3, R <- 2, G <- 1, B <- 0.
        const int fromTo[] = {3, 0, 2, 1, 1, 2, 0, 3};
        cv::mixChannels(&scaled, 1, &target, 1, fromTo, 4);
        return PixelBuffer(width, height, std::move(argb));
    } catch (const cv::Exception& e) {
        return Error{e.what()};
    }
}

DictionaryFeatureProvider::DictionaryFeatureProvider(std::map<std::string, FeatureValue> features) {
    for (auto& [name, value] : features) {
        // Each value is moved into its own shared block, so a pointer handed out by featureValue
        // stays valid after the provider is gone.
        features_.emplace(name, std::make_shared<const FeatureValue>(std::move(value)));
    }
}

std::set<std::string> DictionaryFeatureProvider::featureNames() const {
    std::set<std::string> names;
    for (const auto& entry : features_) names.insert(entry.first);
    return names;
}

std::shared_ptr<const FeatureValue> DictionaryFeatureProvider::featureValue(
    const std::string& name) const {
    const auto it = features_.find(name);
    return it == features_.end() ? nullptr : it->second;
}

// Starts from element 0, so an all-NaN array gives NaN at index 0.
VectorMaximum vectorMaximum(const float* values, std::size_t count) {
    VectorMaximum best;
    if (values == nullptr || count == 0) return best;
    best.value = values[0];
    for (std::size_t i = 1; i < count; ++i) {
        const float v = values[i];
        // The strict comparison keeps the first of equal values, and the second test lets a number
        // replace a leading NaN: {NaN, 2, 5, 5} gives 5 at index 2.
        if (v > best.value || (std::isnan(best.value) && !std::isnan(v))) {
            best.value = v;
            best.index = i;
        }
    }
    return best;
}

}  // namespace framescout::platform
