/*
 * Ties the shared templates of image_model.h to the classifier: imageWith or imageAt renders a
 * picture to 224 x 224, prediction runs it, and var_379() reads the result.
 */
#pragma once
// The image classifier's model family: ImageClassify with its 224 x 224 input and "var_379".

#include "detection/image_model.h"

namespace framescout {

class ImageClassifyInput : public SizedImageModelInput<ImageClassifyInput, 224, 224> {
 public:
    using SizedImageModelInput::SizedImageModelInput;
};

class ImageClassifyOutput : public ImageModelOutput {
 public:
    // Has to equal the model's own output name: under another name array() finds no feature and
    // returns an empty array.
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
