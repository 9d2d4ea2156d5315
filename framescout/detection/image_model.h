#pragma once
// What both model families share: the image input, the output wrapper, loading and prediction.

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "imaging/image.h"
#include "runtime/multi_array.h"
#include "runtime/model_runtime.h"
#include "util/result.h"

namespace framescout {

// The two model families differ only in name, input size and output feature name; they share
// these building blocks.

// The input feature "image": a pixel buffer already at the model's size and format.
class ImageModelInput : public platform::FeatureProvider {
 public:
    platform::PixelBuffer image;
    // Set instead of image when the caller made the float planes [1, 3, H, W] itself (decoded
    // pixels stretched straight into them); the runtime then reads these.
    platform::MultiArray planes;

    std::set<std::string> featureNames() const override;
    std::shared_ptr<const platform::FeatureValue> featureValue(
        const std::string& name) const override;

 protected:
    explicit ImageModelInput(platform::PixelBuffer buffer) : image(std::move(buffer)) {}
    explicit ImageModelInput(platform::MultiArray floatPlanes) : planes(std::move(floatPlanes)) {}
    static platform::Result<platform::PixelBuffer> convert(const platform::RasterImage& raster,
                                                           int width, int height);
    static platform::Result<platform::PixelBuffer> convertFile(const std::string& url, int width,
                                                               int height);
};

// An input of a model whose image is Width x Height pixels; Self is the concrete input class.
template <class Self, int Width, int Height>
class SizedImageModelInput : public ImageModelInput {
 public:
    static constexpr int kWidth = Width;
    static constexpr int kHeight = Height;

    explicit SizedImageModelInput(platform::PixelBuffer buffer)
        : ImageModelInput(std::move(buffer)) {}
    // Float planes [1, 3, Height, Width] of red, green and blue, 0 to 255.
    explicit SizedImageModelInput(platform::MultiArray floatPlanes)
        : ImageModelInput(std::move(floatPlanes)) {}
    // The raster rendered to Width x Height, 32-bit ARGB.
    static platform::Result<Self> imageWith(const platform::RasterImage& raster);
    // The image file at the path, rendered likewise.
    static platform::Result<Self> imageAt(const std::string& url);
    // Replaces image; on failure image is unchanged and the error is returned.
    std::optional<platform::Error> setImage(const platform::RasterImage& raster);
    std::optional<platform::Error> setImage(const std::string& url);

 private:
    static platform::Result<Self> made(platform::Result<platform::PixelBuffer> buffer);
    std::optional<platform::Error> replaced(platform::Result<platform::PixelBuffer> buffer);
};

// The prediction result, with a typed accessor for the one output feature.
class ImageModelOutput : public platform::FeatureProvider {
 public:
    platform::ProviderPtr provider;

    std::set<std::string> featureNames() const override;
    std::shared_ptr<const platform::FeatureValue> featureValue(
        const std::string& name) const override;

 protected:
    ImageModelOutput(const char* featureName, platform::ProviderPtr features);
    ImageModelOutput(const char* featureName, platform::MultiArray array);
    // The output feature; an empty array when the result lacks it.
    platform::MultiArray array() const;
    platform::ShapedArray<float> shapedArray() const;

 private:
    const char* featureName_;
};

// Asks for the future form of an operation whose other form has the same parameters.
struct UseFuture {};
inline constexpr UseFuture useFuture{};

// Loading and prediction for one model family. Model is the concrete class, which names its
// Input, Output and compiled folder (kResourceName).
template <class Model, class Input, class Output>
class CompiledImageModel {
 public:
    using ModelPtr = std::shared_ptr<Model>;
    using LoadResult = platform::Result<ModelPtr>;

    explicit CompiledImageModel(std::shared_ptr<platform::Model> model)
        : model_(std::move(model)) {}
    virtual ~CompiledImageModel() = default;

    // <folder of this module>/<Name>.mlmodelc
    static std::string urlOfModelInThisBundle();

    // Null when the module's folder holds no loadable model.
    static ModelPtr init();
    static LoadResult init(const platform::ModelConfiguration& configuration);
    static LoadResult init(const std::string& contentsOf);
    static LoadResult init(const std::string& contentsOf,
                           const platform::ModelConfiguration& configuration);

    // The model class's full surface: the handler uses init and the single prediction; the
    // background loads, the future form and the batch form are kept for the surface alone.
    // Background loads: the handler is called once, on another thread.
    static void load(const platform::ModelConfiguration& configuration,
                     std::function<void(LoadResult)> completionHandler);
    static std::future<LoadResult> load(
        const platform::ModelConfiguration& configuration = platform::ModelConfiguration());
    static void load(const std::string& contentsOf,
                     const platform::ModelConfiguration& configuration,
                     std::function<void(LoadResult)> completionHandler);
    static std::future<LoadResult> load(
        const std::string& contentsOf,
        const platform::ModelConfiguration& configuration = platform::ModelConfiguration());

    virtual platform::Result<Output> prediction(const Input& input) const;
    virtual platform::Result<Output> prediction(const Input& input,
                                                const platform::PredictionOptions& options) const;
    virtual std::future<platform::Result<Output>> prediction(
        const Input& input, const platform::PredictionOptions& options, UseFuture) const;
    virtual platform::Result<Output> prediction(const platform::PixelBuffer& image) const;
    // The output handed to use while the runtime still holds it (platform::Model::
    // predictionInPlace): use copies whatever it keeps. Returns the error when there is none.
    std::optional<platform::Error> predictionInPlace(
        const Input& input, const platform::PredictionOptions& options,
        const std::function<void(const Output&)>& use) const;
    virtual platform::Result<std::vector<Output>> predictions(
        const std::vector<Input>& inputs, const platform::PredictionOptions& options) const;

    const std::shared_ptr<platform::Model>& model() const { return model_; }

 private:
    std::shared_ptr<platform::Model> model_;
};

}  // namespace framescout

#include "detection/image_model_impl.h"
