// The Model interface over a network compiled into oneDNN primitives. The network is shared
// read-only by every prediction; each prediction converts its own input and gets its own
// outputs.

#include <map>

#include "runtime/model_backends.h"
#include "runtime/onednn/folded_onnx.h"
#include "runtime/onednn/network.h"
#include "system/page_memory.h"

namespace framescout::platform {
namespace {

class OnednnModel : public Model {
 public:
    explicit OnednnModel(std::shared_ptr<const onednn::Network> network)
        : network_(std::move(network)) {}

    Result<ProviderPtr> prediction(const FeatureProvider& input,
                                   const PredictionOptions&) const override {
        return run(input);
    }

    // The outputs are read where the run left them, while it still holds its arena: a
    // detector's output is several megabytes per call.
    std::optional<Error> predictionInPlace(const FeatureProvider& input, const PredictionOptions&,
                                           const OutputUse& use) const override {
        return run(input, [&use](const std::vector<onednn::OutputView>& views) {
            std::map<std::string, FeatureValue> features;
            for (const onednn::OutputView& v : views) {
                const auto count = static_cast<std::size_t>(onednn::elementCount(v.shape));
                features.emplace(v.name,
                                 MultiArray::viewing(v.shape, FloatBufferView{v.values, count}));
            }
            use(DictionaryFeatureProvider(std::move(features)));
        });
    }

    Result<std::vector<ProviderPtr>> predictions(const std::vector<ProviderPtr>& batch,
                                                 const PredictionOptions&) const override {
        std::vector<ProviderPtr> outputs;
        for (const ProviderPtr& input : batch) {
            if (!input) return Error{"no input"};
            auto one = run(*input);
            if (!one.ok()) return one.error();
            outputs.push_back(one.value());
        }
        return outputs;
    }

 private:
    // Planar R, G, B floats of 0..255 from the ARGB pixels; alpha is dropped. In call memory,
    // like the planes the image path stretches into: the blank run of the load leaves a block
    // of the model's input size touched and kept for the first detection's planes.
    static BufferVector<float> planarRgb(const PixelBuffer& image) {
        const std::size_t n = static_cast<std::size_t>(image.width()) * image.height();
        BufferVector<float> planes(n * 3);
        const std::uint8_t* argb = image.argbData();
        for (std::size_t i = 0; i < n; ++i, argb += 4) {
            planes[i] = argb[1];
            planes[n + i] = argb[2];
            planes[2 * n + i] = argb[3];
        }
        return planes;
    }

    // The input as float planes [1, 3, H, W] of the model's size: a caller's planes are read
    // where they lie, a pixel buffer is converted into converted.
    Result<const float*> planesOf(const FeatureValue& value, BufferVector<float>& converted) const {
        const onednn::Dims& dims = network_->inputDims();
        if (const auto* image = std::get_if<PixelBuffer>(&value)) {
            if (image->argbData() == nullptr) return Error{"the input has no image"};
            if (dims[1] != 3 || dims[2] != image->height() || dims[3] != image->width()) {
                return Error{"the image is not of the model's input size"};
            }
            converted = planarRgb(*image);
            return static_cast<const float*>(converted.data());
        }
        const auto* planes = std::get_if<MultiArray>(&value);
        if (planes == nullptr || planes->shape() != dims ||
            planes->dataType() != MultiArrayDataType::Float32) {
            return Error{"the input is not float planes of the model's input shape"};
        }
        return static_cast<const float*>(planes->dataPointer());
    }

    std::optional<Error> run(const FeatureProvider& input,
                             const onednn::Network::OutputSink& take) const {
        const auto value = input.featureValue("image");
        if (!value) return Error{"the input has no image"};
        BufferVector<float> converted;
        const auto planes = planesOf(*value, converted);
        if (!planes.ok()) return planes.error();
        const std::string failure = network_->run(planes.value(), take);
        if (!failure.empty()) return Error{failure};
        return std::nullopt;
    }

    // The outputs copied out of the run's arena, into memory that goes back to the system with
    // them.
    Result<ProviderPtr> run(const FeatureProvider& input) const {
        std::map<std::string, FeatureValue> features;
        const auto failure = run(input, [&features](const std::vector<onednn::OutputView>& views) {
            for (const onednn::OutputView& v : views) {
                const auto count = static_cast<std::size_t>(onednn::elementCount(v.shape));
                features.emplace(
                    v.name, MultiArray(v.shape, BufferVector<float>(v.values, v.values + count)));
            }
        });
        if (failure) return *failure;
        return ProviderPtr(std::make_shared<DictionaryFeatureProvider>(std::move(features)));
    }

    const std::shared_ptr<const onednn::Network> network_;
};

}  // namespace

namespace {

OnednnLoad modelOf(onednn::LoadResult loaded) {
    OnednnLoad result;
    result.unsupportedOperator = std::move(loaded.unsupportedOperator);
    result.unsupportedNode = std::move(loaded.unsupportedNode);
    result.error = std::move(loaded.error);
    if (!loaded.network) return result;
    for (const onednn::KernelUse& kept : loaded.network->referenceKernels()) {
        if (!result.referenceKernels.empty()) result.referenceKernels += ", ";
        result.referenceKernels += kept.kind + " for " + kept.node;
    }
    result.model = std::make_shared<OnednnModel>(std::move(loaded.network));
    return result;
}

}  // namespace

OnednnLoad loadOnednnModel(const std::vector<char>& bytes) {
    return modelOf(onednn::loadNetwork(bytes.data(), bytes.size()));
}

OnednnLoad loadOnednnModel(const onnx::ModelProto& model, std::size_t size) {
    return modelOf(onednn::loadNetwork(model, size));
}

std::string graphRefusal(const std::vector<char>& bytes) {
    return onednn::checkModel(bytes.data(), bytes.size());
}

FallbackGraph graphForFallback(std::vector<char> bytes) {
    onednn::FoldedOnnx folded = onednn::foldForOtherRuntime(bytes.data(), bytes.size());
    if (!folded.refusal.empty()) return {std::move(folded.refusal), {}};
    return {"", folded.bytes.empty() ? std::move(bytes) : std::move(folded.bytes)};
}

std::string graphRefusal(const onnx::ModelProto& model, std::size_t size) {
    return onednn::checkModel(model, size);
}

}  // namespace framescout::platform
