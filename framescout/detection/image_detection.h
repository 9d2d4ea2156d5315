/*
 * Fixes the shared templates to the detector's sizes and names: an input of 640 x 640 goes through
 * prediction, and the output wrapper hands back its one feature as an array or as floats.
 */
#pragma once
// The object detector's model family: ImageDetection with its 640 x 640 input and "var_904".

#include "detection/image_model.h"

namespace framescout {

class ImageDetectionInput : public SizedImageModelInput<ImageDetectionInput, 640, 640> {
 public:
    using SizedImageModelInput::SizedImageModelInput;
};

class ImageDetectionOutput : public ImageModelOutput {
 public:
    static constexpr const char* kFeatureName = "var_904";

    // Stores the array under kFeatureName, so var_904() finds it just as it would in a provider
    // from the runtime.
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
