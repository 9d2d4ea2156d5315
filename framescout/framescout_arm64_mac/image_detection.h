/*
 * Gives the shared image model base the detector's own types: an input of 640 x 640 pixels, an
 * output read through the var_904 accessors, and the model class that joins them. Inputs come from
 * a raster, a file or a ready pixel buffer. The first two ways can fail and so return a Result.
 */
#pragma once

#include "framescout_arm64_mac/image_model.h"

namespace framescout {

class ImageDetectionInput : public ImageModelInput {
 public:
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 640;

    // Passes the buffer on without rendering it, so the caller provides one already at kWidth x
    // kHeight; imageWith and imageAt do that step themselves.
    explicit ImageDetectionInput(platform::PixelBuffer buffer)
        : ImageModelInput(std::move(buffer)) {}
    // The raster rendered to 640 x 640, 32-bit ARGB.
    static platform::Result<ImageDetectionInput> imageWith(const platform::RasterImage& raster);
    // The image file at the path, rendered likewise.
    static platform::Result<ImageDetectionInput> imageAt(const std::string& url);
    // Replaces image; on failure image is unchanged and the error is returned.
    std::optional<platform::Error> setImage(const platform::RasterImage& raster);
    std::optional<platform::Error> setImage(const std::string& url);
};

class ImageDetectionOutput : public ImageModelOutput {
 public:
    static constexpr const char* kFeatureName = "var_904";

    explicit ImageDetectionOutput(platform::MultiArray var_904)
        : ImageModelOutput(kFeatureName, std::move(var_904)) {}
    explicit ImageDetectionOutput(platform::ProviderPtr features)
        : ImageModelOutput(kFeatureName, std::move(features)) {}

    virtual platform::MultiArray var_904() const { return array(); }
    virtual platform::ShapedArray<float> var_904ShapedArray() const { return shapedArray(); }
};

class ImageDetection
    : public CompiledImageModel<ImageDetection, ImageDetectionInput, ImageDetectionOutput> {
 public:
    static constexpr const char* kResourceName = "ImageDetection";
    using CompiledImageModel::CompiledImageModel;
};

}  // namespace framescout
