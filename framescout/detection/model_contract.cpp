/*
 * Checks that a loaded model answers in the form its reader expects, by running it on an all-zero
 * image and looking only at the output's shape. Both checks go through blankOutput, which runs the
 * model and has floatShape confirm that the named feature is a consistent float array. Each check
 * then applies its own rule to the shape. An empty optional means the contract holds.
 */
#include "detection/model_contract.h"

#include <cstdint>
#include <string>
#include <vector>

#include "detection/image_classify.h"
#include "detection/image_detection.h"

namespace framescout {
namespace {

using platform::Error;
using platform::MultiArray;

std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(shape[i]);
    }
    return text + "]";
}

// Returns -1 for an empty shape, a side of zero or less, or a product beyond 64 bits, and -1
// cannot match a real element count. Dividing first avoids signed overflow, which is undefined.
// {1, 10, 6} gives 60.
std::int64_t elementsOf(const std::vector<std::int64_t>& shape) {
    std::int64_t n = 1;
    for (std::int64_t side : shape) {
        if (side <= 0 || n > INT64_MAX / side) return -1;
        n *= side;
    }
    return shape.empty() ? -1 : n;
}

// The shape of an output feature that is a float array, or why it is not one.
platform::Result<std::vector<std::int64_t>> floatShape(const platform::FeatureProvider& output,
                                                       const char* name) {
    const auto value = output.featureValue(name);
    // The pointer looks into value, which must stay alive while array is used. A missing feature
    // and one of another kind give the same message.
    const MultiArray* array = value ? std::get_if<MultiArray>(value.get()) : nullptr;
    if (array == nullptr) return Error{std::string("no output \"") + name + "\""};
    if (array->dataType() != platform::MultiArrayDataType::Float32) {
        return Error{std::string("output \"") + name + "\" is not 32-bit floats"};
    }
    if (elementsOf(array->shape()) != static_cast<std::int64_t>(array->count())) {
        return Error{std::string("output \"") + name + "\" has shape " + shapeText(array->shape()) +
                     " but " + std::to_string(array->count()) + " values"};
    }
    return array->shape();
}

// The shape of the output feature of a prediction on a blank input, or why there is none. The
// output is read where the runtime left it: a detector's is megabytes, and only its shape
// counts here.
template <class Model, class Input>
platform::Result<std::vector<std::int64_t>> blankOutput(const Model& model, const char* name) {
    // Four bytes per pixel, with the cast first so the product is computed in size_t; 640 x 640
    // would take 1,638,400 bytes.
    const std::size_t bytes = static_cast<std::size_t>(Input::kWidth) * Input::kHeight * 4;
    const Input blank(
        platform::PixelBuffer(Input::kWidth, Input::kHeight, std::vector<std::uint8_t>(bytes, 0)));
    // This error stands if the run reports success without calling back.
    platform::Result<std::vector<std::int64_t>> shape = Error{"no outputs"};
    // The callback stores only the shape, because the outputs may not be used after it returns.
    const auto failure = model.predictionInPlace(
        blank, platform::PredictionOptions(),
        [&](const platform::FeatureProvider& output) { shape = floatShape(output, name); });
    if (failure) {
        return Error{"no answer to a blank " + std::to_string(Input::kWidth) + " x " +
                     std::to_string(Input::kHeight) + " image: " + failure->description};
    }
    return shape;
}

Error wrongShape(const char* name, const std::vector<std::int64_t>& shape, const char* expected) {
    return Error{std::string("output \"") + name + "\" has shape " + shapeText(shape) + ", not " +
                 expected};
}

}  // namespace

std::optional<Error> detectorContractBroken(const ImageDetection& model) {
    const char* name = ImageDetectionOutput::kFeatureName;
    auto output = blankOutput<ImageDetection, ImageDetectionInput>(model, name);
    if (!output.ok()) return output.error();
    const auto& shape = output.value();
    // The length test comes first so the indexing stays in range. [1, 100, 85] passes; [100, 85]
    // and [1, 100, 5] do not.
    if (shape.size() != 3 || shape[0] != 1 || shape[1] < 1 || shape[2] < 6) {
        return wrongShape(name, shape, "[1, N, C] with C >= 6");
    }
    return std::nullopt;
}

std::optional<Error> classifierContractBroken(const ImageClassify& model) {
    const char* name = ImageClassifyOutput::kFeatureName;
    auto output = blankOutput<ImageClassify, ImageClassifyInput>(model, name);
    if (!output.ok()) return output.error();
    const auto& shape = output.value();
    // Writing i + 1 < size() avoids size() - 1, which would wrap on an empty shape. The last
    // dimension is free: [1, 9] and [9] pass, [2, 9] does not.
    for (std::size_t i = 0; i + 1 < shape.size(); ++i) {
        if (shape[i] != 1) return wrongShape(name, shape, "one row of values");
    }
    return std::nullopt;
}

}  // namespace framescout
