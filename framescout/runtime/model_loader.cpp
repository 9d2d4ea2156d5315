// Model::load: reads model.onnx of a compiled model folder and picks the runtime. oneDNN runs
// the graph when it compiles every operator; OpenCV dnn otherwise. FRAMESCOUT_RUNTIME=onednn
// or =opencv forces one (tests and benchmarks compare the two).

#include <cstdlib>
#include <cstring>

#include "system/files.h"
#include "runtime/model_backends.h"
#include "system/system_log.h"

namespace framescout::platform {
namespace {

std::string folderName(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

enum class Runtime { Either, Onednn, Opencv };

Runtime forcedRuntime() {
    const char* v = std::getenv("FRAMESCOUT_RUNTIME");
    if (v != nullptr && std::strcmp(v, "onednn") == 0) return Runtime::Onednn;
    if (v != nullptr && std::strcmp(v, "opencv") == 0) return Runtime::Opencv;
    return Runtime::Either;
}

}  // namespace

std::optional<Error> Model::predictionInPlace(const FeatureProvider& input,
                                              const PredictionOptions& options,
                                              const OutputUse& use) const {
    auto outputs = prediction(input, options);
    if (!outputs.ok()) return outputs.error();
    if (!outputs.value()) return Error{"no outputs"};
    use(*outputs.value());
    return std::nullopt;
}

Result<std::shared_ptr<Model>> Model::load(const std::string& folderPath,
                                           const ModelConfiguration&) {
    // Compute units have no meaning here: both runtimes run on the processor.
    auto bytes = readRegularFile(appendingPathComponent(folderPath, "model.onnx"));
    if (!bytes.ok()) return bytes.error();
    const Runtime runtime = forcedRuntime();
    const std::string name = folderName(folderPath);
    std::string why;
    if (runtime != Runtime::Opencv) {
        OnednnLoad compiled = loadOnednnModel(bytes.value());
        if (compiled.model) {
            systemLog("[Node] model runtime: oneDNN for %s", name.c_str());
            return compiled.model;
        }
        why = compiled.unsupportedOperator.empty()
                  ? compiled.error
                  : "unsupported operator " + compiled.unsupportedOperator;
        if (runtime == Runtime::Onednn) return Error{why};
    }
    auto model = loadOpencvModel(std::move(bytes.value()));
    // A model neither runtime reads fails as it always did, with OpenCV's word and no line.
    if (!model.ok()) return model;
    if (why.empty()) {
        systemLog("[Node] model runtime: OpenCV for %s", name.c_str());
    } else {
        systemLog("[Node] model runtime: OpenCV for %s (oneDNN: %s)", name.c_str(), why.c_str());
    }
    return model;
}

}  // namespace framescout::platform
