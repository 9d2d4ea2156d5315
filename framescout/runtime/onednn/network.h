#pragma once

// A model compiled into oneDNN primitives. The primitives and the weights (reordered once, to
// the layouts the primitives chose) are shared read-only by every caller; each run brings its
// own activations and scratchpad, so runs from several threads need no copy of the network.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/onednn/model_graph.h"

namespace framescout::platform::onednn {

struct NetworkOutput {
    std::string name;
    Dims shape;
    std::vector<float> values;  // dense, row-major
};

// An output where the run left it.
struct OutputView {
    std::string name;
    Dims shape;
    const float* values = nullptr;  // dense, row-major
};

// One step of a compiled network: the kind of oneDNN primitive, the implementation oneDNN
// runs for it ("jit:avx2", "ref:any") and the graph node it computes.
struct KernelUse {
    std::string kind;
    std::string impl;
    std::string node;
    bool reference = false;  // one of oneDNN's reference kernels, of a kind that counts
};

class Network {
 public:
    struct Impl;
    explicit Network(std::unique_ptr<Impl> impl);
    ~Network();

    const std::string& inputName() const;
    const Dims& inputDims() const;  // [1, C, H, W]
    const std::vector<std::string>& outputNames() const;

    // Runs the network on a dense float32 [1, C, H, W] input. Returns "" on success, else
    // what failed.
    std::string run(const float* input, std::vector<NetworkOutput>& outputs) const;
    // As above, handing the outputs to take while the run still holds the memory they lie in:
    // the values are valid only during that call, and the next run may begin only after it.
    using OutputSink = std::function<void(const std::vector<OutputView>&)>;
    std::string run(const float* input, const OutputSink& take) const;

    // Activation arenas kept for later runs: the memory a network holds between calls.
    std::size_t arenasHeld() const;
    // The scratchpad of a run: the largest any step takes.
    std::size_t scratchpadBytes() const;

    // What every step runs, in order (reorders included).
    std::vector<KernelUse> kernels() const;
    // The steps the compiler left on a reference kernel of a kind that counts (convolution,
    // inner product, matmul, binary, eltwise, pooling): oneDNN had no other for any layout
    // offered.
    std::vector<KernelUse> referenceKernels() const;

 private:
    std::unique_ptr<Impl> impl_;
};

struct LoadResult {
    std::shared_ptr<const Network> network;
    // Set when the graph holds an operator (or a use of one) outside the compiled set.
    std::string unsupportedOperator;
    std::string unsupportedNode;  // the node holding it, by name or as #index in the graph
    // Set when the bytes are no usable model at all.
    std::string error;
};

LoadResult loadNetwork(const void* bytes, std::size_t size);
// The same over a message already parsed from a file of size bytes (the loader's).
LoadResult loadNetwork(const onnx::ModelProto& model, std::size_t size);

// The checks loadNetwork makes before compiling, for a model another runtime is to run: ""
// when the graph is well formed as far as this runtime can tell (an operator it does not
// compile is no fault; the nodes after the first such one are checked for structure only),
// else the refusal, naming the node and the rule.
std::string checkModel(const void* bytes, std::size_t size);
std::string checkModel(const onnx::ModelProto& model, std::size_t size);

}  // namespace framescout::platform::onednn
