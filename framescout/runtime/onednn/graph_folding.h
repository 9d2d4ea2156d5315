#pragma once

#include "runtime/onednn/operator_table.h"

namespace framescout::platform::onednn {

// Folds every node the table evaluates on the host when its inputs are constants (shape
// arithmetic, Reshape targets) and gives every remaining activation its static shape by its
// row's shape rule. One walk in graph order: a Shape node folds from a shape inferred before
// it. Folded nodes leave the graph.
GraphIssue foldConstantsAndInferShapes(Graph& graph);

}  // namespace framescout::platform::onednn
