#pragma once
// Platform layer: the model runtime, which loads a compiled model folder and runs predictions.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/feature_provider.h"
#include "util/result.h"

namespace framescout::platform {

enum class ComputeUnits { CpuOnly = 0, CpuAndGpu = 1, All = 2 };

struct ModelConfiguration {
    ComputeUnits computeUnits = ComputeUnits::All;
};

struct PredictionOptions {};

// A loaded compiled model folder (<Name>.mlmodelc holding model.onnx). Predictions may be
// made from several threads at once on one model.
class Model {
 public:
    virtual ~Model() = default;

    static Result<std::shared_ptr<Model>> load(const std::string& folderPath,
                                               const ModelConfiguration& configuration);

    // The input is read under "image" (a pixel buffer at the model's input size).
    virtual Result<ProviderPtr> prediction(const FeatureProvider& input,
                                           const PredictionOptions& options) const = 0;
    // Batch form: kept for the model wrappers' batch operation, which the surface defines.
    virtual Result<std::vector<ProviderPtr>> predictions(
        const std::vector<ProviderPtr>& batch, const PredictionOptions& options) const = 0;

    // One prediction whose outputs are handed to use before this returns, possibly where the
    // runtime computed them: they are valid only during use, which copies whatever it keeps.
    // Saves the copy of a large output. Returns the error when there is no output.
    using OutputUse = std::function<void(const FeatureProvider&)>;
    virtual std::optional<Error> predictionInPlace(const FeatureProvider& input,
                                                   const PredictionOptions& options,
                                                   const OutputUse& use) const;
};

}  // namespace framescout::platform
