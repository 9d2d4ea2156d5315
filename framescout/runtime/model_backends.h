#pragma once

// The two model runtimes behind Model::load, each over model.onnx bytes. Only the loader
// (model_loader.cpp) chooses between them; the fuzzers enter it at loadModelBytes.

#include <memory>
#include <string>
#include <vector>

#include "runtime/model_runtime.h"

namespace onnx {
class ModelProto;
}

namespace framescout::platform {

// OpenCV dnn: reads almost any graph, runs it slowly.
Result<std::shared_ptr<Model>> loadOpencvModel(std::vector<char> bytes);

struct OnednnLoad {
    std::shared_ptr<Model> model;
    // Set when the graph uses an operator the oneDNN runtime does not compile.
    std::string unsupportedOperator;
    std::string unsupportedNode;
    // Set when the bytes are not a model it can read at all.
    std::string error;
    // The steps compiled onto oneDNN's reference kernels ("convolution for Conv #39, ..."),
    // where oneDNN had no other for any layout offered; empty when there are none.
    std::string referenceKernels;
};

// The graph compiled into oneDNN primitives, when every operator is in the compiled set.
OnednnLoad loadOnednnModel(const std::vector<char>& bytes);
// The same over the message the loader parsed from a file of size bytes: nothing parsed twice.
OnednnLoad loadOnednnModel(const onnx::ModelProto& model, std::size_t size);

// The oneDNN runtime's checks of the graph's structure, arity, attributes, shapes and budgets,
// for a graph OpenCV is to run: "" when it passes, else the refusal naming the node and the
// rule. An operator outside the compiled set is no fault here.
std::string graphRefusal(const std::vector<char>& bytes);
std::string graphRefusal(const onnx::ModelProto& model, std::size_t size);

// graphRefusal's checks, and for a graph that passes them the bytes OpenCV is to read: the graph
// after the oneDNN runtime's constant folding, without Identity nodes, serialized again (the
// bytes as they came when they are best read so).
struct FallbackGraph {
    std::string refusal;
    std::vector<char> bytes;
};
FallbackGraph graphForFallback(std::vector<char> bytes);

enum class RuntimeChoice { Either, Onednn, Opencv };

// Model::load once it holds the bytes of model.onnx: the loader's checks, then the runtime
// (Either: oneDNN, else OpenCV dnn). name is the folder's, for the log line naming the runtime.
Result<std::shared_ptr<Model>> loadModelBytes(std::vector<char> bytes, const std::string& name,
                                              RuntimeChoice runtime);

}  // namespace framescout::platform
