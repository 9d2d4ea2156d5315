#pragma once

// Layer normalisation as exporters before opset 17 spell it, node by node:
//   mean = ReduceMean(x, axes [-1]); d = Sub(x, mean); var = ReduceMean(Pow(d, 2), axes [-1])
//   y = Div(d, Sqrt(Add(var, eps))), then optionally Mul by a scale and Add a bias
// recognised on the parsed graph once validated, before folding (ReduceMean and Pow need no
// row of their own for it), and replaced by one LayerNormalization node, which computes the
// same.

#include "runtime/onednn/model_graph.h"

namespace framescout::platform::onednn {

// Replaces every exact occurrence; returns how many.
int fuseDecomposedLayerNorms(Graph& graph);

}  // namespace framescout::platform::onednn
