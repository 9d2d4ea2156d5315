#pragma once

#include <string>

#include "runtime/onednn/model_graph.h"

namespace framescout::platform::onednn {

// What stops a graph from compiling: an operator outside the supported set, or a graph that
// is malformed for a supported one.
struct GraphIssue {
    std::string unsupportedOperator;
    std::string error;
    bool ok() const { return unsupportedOperator.empty() && error.empty(); }
};

// Evaluates every node whose inputs are constants (shape arithmetic, Reshape targets) and
// gives every remaining activation its static shape. Folded nodes leave the graph.
GraphIssue foldConstantsAndInferShapes(Graph& graph);

// Moves elementwise scaling of a convolution's input (Mul, Div by per-channel constants; Add,
// Sub when the convolution has no padding) into the convolution's weights and bias.
void foldInputScaling(Graph& graph);

}  // namespace framescout::platform::onednn
