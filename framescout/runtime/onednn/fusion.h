#pragma once

// The fusing passes, after shapes are known and before anything is lowered: input scaling
// folded into the first convolution's weights, and activations taken into the primitive
// before them as post-ops.

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "runtime/onednn/operator_table.h"

namespace framescout::platform::onednn {

// The nodes reading each value, by index; a graph output counts as a reader kGraphOutput.
constexpr std::size_t kGraphOutput = SIZE_MAX;
using Consumers = std::map<std::string, std::vector<std::size_t>>;
Consumers consumersOf(const Graph& graph);
// The one node reading name; kGraphOutput when none, several, or the graph's outputs read it.
std::size_t onlyConsumer(const Consumers& consumers, const std::string& name);
// The node making each value, by index.
using Producers = std::map<std::string, std::size_t>;
Producers producersOf(const Graph& graph);

// Moves elementwise scaling of a convolution's input (Mul, Div by per-channel constants; Add,
// Sub when the convolution has no padding) into the convolution's weights and bias.
void foldInputScaling(Graph& graph);

// A producer with the activation its primitive applies, and the name its result then takes
// (the last absorbed node's output).
struct FusedNode {
    FusedNode() = default;
    FusedNode(std::optional<Activation> a, std::string out, std::string from = "")
        : activation(std::move(a)), output(std::move(out)), source(std::move(from)) {}
    std::optional<Activation> activation;
    std::string output;
    std::string source;  // the value a fused pattern reads, when not the node's first input
};

struct FusionPlan {
    std::map<std::size_t, FusedNode> fused;  // by node index
    std::set<std::size_t> absorbed;          // nodes a producer took in: never lowered
};

// Moves an activation that reads its producer's output only through reshapes and transposes
// (each the sole reader of the value before it; a detection head's Sigmoid after Reshape and
// Transpose of a convolution) in front of them, where the producer takes it as a post-op.
// Returns how many moved.
int hoistActivations(Graph& graph);

// Folds into the convolution before them: BatchNormalization (scale and shift into its weights
// and bias) and zero Pad (into its padding, and into pooling's where the result is the same).
// Only where the folded node is the convolution's sole reader / the Pad's readers all fold.
void foldIntoWindows(Graph& graph);

// Every activation that follows a primitive taking post-ops (convolution, dense, binary) as
// its only reader, x * sigmoid(x) spelled as a Sigmoid and a Mul, fused as swish, and
// x * 0.5 * (1 + Erf(x / sqrt 2)) spelled out, fused as GELU.
FusionPlan fuseActivations(const Graph& graph);

}  // namespace framescout::platform::onednn
