/*
 * Ties the classifier's input, output and model types to the shared image model base. An input is
 * made from a raster, a file or a ready pixel buffer. The model class passes itself and both types
 * to the base template. The result is then read from the output through the var_379 accessors.
 */
#pragma once

#include "framescout_arm64_mac/image_model.h"

namespace framescout {

class ImageClassifyInput : public ImageModelInput {
 public:
    static constexpr int kWidth = 224;
    static constexpr int kHeight = 224;

    explicit ImageClassifyInput(platform::PixelBuffer buffer)
        : ImageModelInput(std::move(buffer)) {}
    // The raster rendered to 224 x 224, 32-bit ARGB.
    static platform::Result<ImageClassifyInput> imageWith(const platform::RasterImage& raster);
    // The image file at the path, rendered likewise.
    static platform::Result<ImageClassifyInput> imageAt(const std::string& url);
    // Replaces image; on failure image is unchanged and the error is returned.
    std::optional<platform::Error> setImage(const platform::RasterImage& raster);
    std::optional<platform::Error> setImage(const std::string& url);
};

class ImageClassifyOutput : public ImageModelOutput {
 public:
    // Both constructors hand this name to the base, so an output made from a bare array and one
    // made from a feature provider use the same feature name.
    static constexpr const char* kFeatureName = "var_379";

    explicit ImageClassifyOutput(platform::MultiArray var_379)
        : ImageModelOutput(kFeatureName, std::move(var_379)) {}
    explicit ImageClassifyOutput(platform::ProviderPtr features)
        : ImageModelOutput(kFeatureName, std::move(features)) {}

    virtual platform::MultiArray var_379() const { return array(); }
    virtual platform::ShapedArray<float> var_379ShapedArray() const { return shapedArray(); }
};

class ImageClassify
    : public CompiledImageModel<ImageClassify, ImageClassifyInput, ImageClassifyOutput> {
 public:
    static constexpr const char* kResourceName = "ImageClassify";
    using CompiledImageModel::CompiledImageModel;
};

}  // namespace framescout
