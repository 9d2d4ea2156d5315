#pragma once

// What a node that runs costs beyond its output: the extents oneDNN generates windowed code
// for, and the multiply-accumulates of one run. Read once shapes are inferred.

#include <string>

#include "runtime/onednn/model_graph.h"

namespace framescout::platform::onednn {

// Why the node's input or output is too high or wide for a window (graph_budgets.h), or "".
std::string windowExtentIssue(const Node& n, const Graph& g);

// The widest spatial dim of a windowed node's input and output, 0 for other nodes.
std::int64_t windowExtent(const Node& n, const Graph& g);

// The node's multiply-accumulates per run: a convolution's outputs times its weights' values
// per output channel, a pooling's outputs times its kernel, a Gemm's or MatMul's outputs times
// their inner dim; 0 for operators that only touch each value a few times.
std::int64_t multiplyAccumulates(const Node& n, const Graph& g);

}  // namespace framescout::platform::onednn
