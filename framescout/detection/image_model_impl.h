/*
 * Prepares images as model input, loads compiled models and runs them, in one set of templates
 * that the concrete types fill in. An input is made by converting a raster or a file to Width x
 * Height, and a failed conversion comes back as its error instead of an input. The init and load
 * overloads all end in the init that takes a path and a configuration; they differ in where the
 * path comes from and in which thread does the work. The prediction calls pass the input to model_
 * and wrap what the runtime answers in Output. Failures reported by the platform calls travel as
 * return values, so callers test the result before using it.
 */
#pragma once
// Template bodies of the shared model code; included from image_model.h only.

#include "system/files.h"
#include "system/global_queue.h"

namespace framescout {

// Takes the whole conversion result, so imageWith and imageAt can pass theirs straight in. An
// error is handed on unchanged; a buffer is moved into the new Self, which therefore needs a
// constructor from a pixel buffer.
template <class Self, int Width, int Height>
platform::Result<Self> SizedImageModelInput<Self, Width, Height>::made(
    platform::Result<platform::PixelBuffer> buffer) {
    if (!buffer.ok()) return buffer.error();
    return Self(std::move(buffer.value()));
}

template <class Self, int Width, int Height>
std::optional<platform::Error> SizedImageModelInput<Self, Width, Height>::replaced(
    platform::Result<platform::PixelBuffer> buffer) {
    // Returning before the assignment keeps the previous image in place when the new one could not
    // be converted.
    if (!buffer.ok()) return buffer.error();
    image = std::move(buffer.value());
    // An empty optional means success, the reverse of a Result: a caller that finds a value here
    // has found a failure.
    return std::nullopt;
}

template <class Self, int Width, int Height>
platform::Result<Self> SizedImageModelInput<Self, Width, Height>::imageWith(
    const platform::RasterImage& raster) {
    return made(convert(raster, Width, Height));
}

template <class Self, int Width, int Height>
platform::Result<Self> SizedImageModelInput<Self, Width, Height>::imageAt(const std::string& url) {
    return made(convertFile(url, Width, Height));
}

template <class Self, int Width, int Height>
std::optional<platform::Error> SizedImageModelInput<Self, Width, Height>::setImage(
    const platform::RasterImage& raster) {
    return replaced(convert(raster, Width, Height));
}

template <class Self, int Width, int Height>
std::optional<platform::Error> SizedImageModelInput<Self, Width, Height>::setImage(
    const std::string& url) {
    return replaced(convertFile(url, Width, Height));
}

// Model must supply kResourceName. With a name of "Abc" the path ends in "Abc.mlmodelc" under the
// bundle folder.
template <class Model, class Input, class Output>
std::string CompiledImageModel<Model, Input, Output>::urlOfModelInThisBundle() {
    return platform::appendingPathComponent(platform::bundleFolder(),
                                            std::string(Model::kResourceName) + ".mlmodelc");
}

// This overload drops the reason for a failure and answers with a null pointer, so the result must
// be tested before use. The other overloads keep the error.
template <class Model, class Input, class Output>
typename CompiledImageModel<Model, Input, Output>::ModelPtr
CompiledImageModel<Model, Input, Output>::init() {
    LoadResult loaded = init(urlOfModelInThisBundle(), platform::ModelConfiguration());
    return loaded.ok() ? loaded.value() : nullptr;
}

template <class Model, class Input, class Output>
typename CompiledImageModel<Model, Input, Output>::LoadResult
CompiledImageModel<Model, Input, Output>::init(const platform::ModelConfiguration& configuration) {
    return init(urlOfModelInThisBundle(), configuration);
}

template <class Model, class Input, class Output>
typename CompiledImageModel<Model, Input, Output>::LoadResult
CompiledImageModel<Model, Input, Output>::init(const std::string& contentsOf) {
    return init(contentsOf, platform::ModelConfiguration());
}

template <class Model, class Input, class Output>
typename CompiledImageModel<Model, Input, Output>::LoadResult
CompiledImageModel<Model, Input, Output>::init(const std::string& contentsOf,
                                               const platform::ModelConfiguration& configuration) {
    auto loaded = platform::Model::load(contentsOf, configuration);
    if (!loaded.ok()) return loaded.error();
    // make_shared needs a constructor of Model that it can reach and that takes the loaded runtime
    // model.
    return std::make_shared<Model>(loaded.value());
}

template <class Model, class Input, class Output>
void CompiledImageModel<Model, Input, Output>::load(
    const platform::ModelConfiguration& configuration,
    std::function<void(LoadResult)> completionHandler) {
    load(urlOfModelInThisBundle(), configuration, std::move(completionHandler));
}

template <class Model, class Input, class Output>
std::future<typename CompiledImageModel<Model, Input, Output>::LoadResult>
CompiledImageModel<Model, Input, Output>::load(const platform::ModelConfiguration& configuration) {
    return load(urlOfModelInThisBundle(), configuration);
}

template <class Model, class Input, class Output>
void CompiledImageModel<Model, Input, Output>::load(
    const std::string& contentsOf, const platform::ModelConfiguration& configuration,
    std::function<void(LoadResult)> completionHandler) {
    // The path and configuration are captured by value because the caller's references may be gone
    // when the task runs. The handler gets success and failure alike and is called inside the
    // task, so it must not assume the caller's thread.
    platform::dispatchAsyncUserInteractive(
        [contentsOf, configuration, handler = std::move(completionHandler)] {
            handler(init(contentsOf, configuration));
        });
}

template <class Model, class Input, class Output>
std::future<typename CompiledImageModel<Model, Input, Output>::LoadResult>
CompiledImageModel<Model, Input, Output>::load(const std::string& contentsOf,
                                               const platform::ModelConfiguration& configuration) {
    // The async policy starts the load at once instead of at get(). A future from std::async waits
    // in its destructor, so a caller that throws it away blocks until the load is over.
    return std::async(std::launch::async,
                      [contentsOf, configuration] { return init(contentsOf, configuration); });
}

template <class Model, class Input, class Output>
platform::Result<Output> CompiledImageModel<Model, Input, Output>::prediction(
    const Input& input) const {
    return prediction(input, platform::PredictionOptions());
}

template <class Model, class Input, class Output>
platform::Result<Output> CompiledImageModel<Model, Input, Output>::prediction(
    const Input& input, const platform::PredictionOptions& options) const {
    auto features = model_->prediction(input, options);
    if (!features.ok()) return features.error();
    return Output(features.value());
}

// The unnamed UseFuture argument only selects this overload. An exception thrown during the run is
// stored and comes out of get().
template <class Model, class Input, class Output>
std::future<platform::Result<Output>> CompiledImageModel<Model, Input, Output>::prediction(
    const Input& input, const platform::PredictionOptions& options, UseFuture) const {
    // The copies keep the model and the input alive until the prediction is done.
    return std::async(std::launch::async, [model = model_, input, options] {
        // Both returns spell out Result<Output> because the lambda declares no return type and
        // each return must then deduce the same one.
        auto features = model->prediction(input, options);
        if (!features.ok()) return platform::Result<Output>(features.error());
        return platform::Result<Output>(Output(features.value()));
    });
}

// No convert call happens on this path, so Input receives the buffer at whatever size the caller
// made it.
template <class Model, class Input, class Output>
platform::Result<Output> CompiledImageModel<Model, Input, Output>::prediction(
    const platform::PixelBuffer& image) const {
    return prediction(Input(image));
}

// Lets the caller read the outputs without a copy or ownership. Nothing reached through the Output
// may be kept once use returns, so copy out what is needed. The optional is empty on success.
template <class Model, class Input, class Output>
std::optional<platform::Error> CompiledImageModel<Model, Input, Output>::predictionInPlace(
    const Input& input, const platform::PredictionOptions& options,
    const std::function<void(const Output&)>& use) const {
    // Capturing use by reference relies on the runtime calling back before predictionInPlace
    // returns.
    return model_->predictionInPlace(input, options, [&use](const platform::FeatureProvider& out) {
        // A provider that does not own the outputs: the wrapper lives only during use.
        use(Output(platform::ProviderPtr(std::shared_ptr<void>(), &out)));
    });
}

template <class Model, class Input, class Output>
platform::Result<std::vector<Output>> CompiledImageModel<Model, Input, Output>::predictions(
    const std::vector<Input>& inputs, const platform::PredictionOptions& options) const {
    std::vector<platform::ProviderPtr> batch;
    batch.reserve(inputs.size());
    // The batch takes shared provider pointers, so each input is copied into one and the caller's
    // vector is left as it was.
    for (const Input& input : inputs) batch.push_back(std::make_shared<Input>(input));
    auto results = model_->predictions(batch, options);
    // One error stands for the whole batch; no partial list of outputs is returned.
    if (!results.ok()) return results.error();
    std::vector<Output> outputs;
    outputs.reserve(results.value().size());
    // Outputs keep the order in which the runtime lists its results.
    for (auto& features : results.value()) outputs.emplace_back(features);
    return outputs;
}

}  // namespace framescout
