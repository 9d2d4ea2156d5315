// Model::load: reads model.onnx of a compiled model folder, checks it and picks the runtime.
// oneDNN runs the graph when it compiles every operator; OpenCV dnn otherwise.
// FRAMESCOUT_RUNTIME=onednn or =opencv forces one (tests and benchmarks compare the two).
//
// A model folder is user input: no runtime sees bytes that fail the checks of model_checks.h,
// and whatever a runtime throws while it reads the graph is that runtime's refusal, never the
// end of the load (nor of the host process).

#include <cstdlib>
#include <cstring>
#include <new>

#include <onnx/onnx_pb.h>

#include "runtime/model_backends.h"
#include "runtime/model_checks.h"
#include "system/files.h"
#include "system/system_log.h"

namespace framescout::platform {
namespace {

std::string folderName(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

RuntimeChoice forcedRuntime() {
    const char* v = std::getenv("FRAMESCOUT_RUNTIME");
    if (v != nullptr && std::strcmp(v, "onednn") == 0) return RuntimeChoice::Onednn;
    if (v != nullptr && std::strcmp(v, "opencv") == 0) return RuntimeChoice::Opencv;
    return RuntimeChoice::Either;
}

// oneDNN's answer, or the reason it gives none. A graph it finds malformed is refused outright
// (malformed is set): no other runtime may see it. Whatever the compiler throws is its own
// refusal only; the graph may still suit the fallback once it has passed the graph checks.
struct OnednnAnswer {
    std::shared_ptr<Model> model;
    std::string why;
    bool malformed = false;
    std::string node;  // of the unsupported operator
};

// referenceKernels: what the compiled model keeps on oneDNN's reference kernels.
OnednnAnswer compileOnOnednn(const onnx::ModelProto& model, std::size_t size,
                             std::string& referenceKernels) {
    try {
        OnednnLoad compiled = loadOnednnModel(model, size);
        if (compiled.model) {
            referenceKernels = std::move(compiled.referenceKernels);
            return {std::move(compiled.model), "", false, ""};
        }
        if (!compiled.unsupportedOperator.empty()) {
            return {nullptr, "unsupported operator " + compiled.unsupportedOperator, false,
                    compiled.unsupportedNode};
        }
        return {nullptr, compiled.error.empty() ? "no network" : compiled.error, true, ""};
    } catch (const std::bad_alloc&) {
        return {nullptr, "out of memory", false, ""};
    } catch (const std::exception& e) {
        return {nullptr, std::string("failed: ") + e.what(), false, ""};
    } catch (...) {
        return {nullptr, "failed", false, ""};
    }
}

// The graph checks for a graph the fallback is to run, and the folded graph it gets; OpenCV's
// importer faults are signals.
FallbackGraph checkedForFallback(std::vector<char> bytes) {
    try {
        return graphForFallback(std::move(bytes));
    } catch (const std::bad_alloc&) {
        return {"out of memory", {}};
    } catch (const std::exception& e) {
        return {std::string("refused: ") + e.what(), {}};
    } catch (...) {
        return {"refused", {}};
    }
}

Result<std::shared_ptr<Model>> openOnOpencv(std::vector<char> bytes) {
    try {
        return loadOpencvModel(std::move(bytes));
    } catch (const std::bad_alloc&) {
        return Error{"out of memory"};
    } catch (const std::exception& e) {
        return Error{std::string("failed: ") + e.what()};
    } catch (...) {
        return Error{"failed"};
    }
}

std::string atNode(const std::string& node) {
    return node.empty() ? "" : " at node " + node;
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

Result<std::shared_ptr<Model>> loadModelBytes(std::vector<char> bytes, const std::string& name,
                                              RuntimeChoice runtime) {
    // Parsed once: the checks and the oneDNN runtime read the same message.
    onnx::ModelProto parsed;
    if (auto refused = parseOnnxModel(bytes.data(), bytes.size(), parsed)) return *refused;
    if (auto refused = checkModel(parsed)) return *refused;
    std::string why, node;
    if (runtime != RuntimeChoice::Opencv) {
        std::string referenceKernels;
        OnednnAnswer compiled = compileOnOnednn(parsed, bytes.size(), referenceKernels);
        if (compiled.model) {
            systemLog("[Node] model runtime: oneDNN for %s", name.c_str());
            // Once per model: a step oneDNN serves only with its reference kernel on this CPU
            // runs tens of times slower than the rest.
            if (!referenceKernels.empty()) {
                systemLog("[Node] %s runs oneDNN's reference kernel: %s", name.c_str(),
                          referenceKernels.c_str());
            }
            return compiled.model;
        }
        if (runtime == RuntimeChoice::Onednn || compiled.malformed) {
            return Error{compiled.why + atNode(compiled.node)};
        }
        why = compiled.why;
        node = compiled.node;
    }
    FallbackGraph graph = checkedForFallback(std::move(bytes));
    if (!graph.refusal.empty()) return Error{graph.refusal};
    auto model = openOnOpencv(std::move(graph.bytes));
    // A model neither runtime reads fails with OpenCV's word and oneDNN's reason, which names
    // the operator and the node holding it; the caller logs it.
    if (!model.ok()) {
        if (why.empty()) return model;
        return Error{model.error().description + " (oneDNN: " + why + atNode(node) + ")"};
    }
    if (why.empty()) {
        systemLog("[Node] model runtime: OpenCV for %s", name.c_str());
    } else {
        systemLog("[Node] model runtime: OpenCV for %s (oneDNN: %s)", name.c_str(), why.c_str());
    }
    return model;
}

Result<std::shared_ptr<Model>> Model::load(const std::string& folderPath,
                                           const ModelConfiguration&) {
    // Compute units have no meaning here: both runtimes run on the processor.
    auto bytes = readRegularFile(appendingPathComponent(folderPath, "model.onnx"));
    if (!bytes.ok()) return bytes.error();
    return loadModelBytes(std::move(bytes.value()), folderName(folderPath), forcedRuntime());
}

}  // namespace framescout::platform
