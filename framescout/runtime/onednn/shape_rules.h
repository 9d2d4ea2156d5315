/*
 * Declares functions that match the ShapeRule signature of operator_table.h, so each can stand in
 * a row's shape field. They read shapes and constants from the graph and write their results back
 * into its shapes.
 */
#pragma once

// The shape rules of the operator table: the static output shapes of a node that runs, from
// its inputs' shapes and its attributes.

#include "runtime/onednn/operator_table.h"

namespace framescout::platform::onednn::shapes {

// For operators whose output has exactly the shape of the first input.
GraphIssue same(const Node& n, const Dims& x, Graph& g);
GraphIssue conv(const Node& n, const Dims& x, Graph& g);
GraphIssue pool(const Node& n, const Dims& x, Graph& g);
GraphIssue globalPool(const Node& n, const Dims& x, Graph& g);
GraphIssue binary(const Node& n, const Dims& x, Graph& g);
GraphIssue concat(const Node& n, const Dims& x, Graph& g);
GraphIssue resize(const Node& n, const Dims& x, Graph& g);
GraphIssue gemm(const Node& n, const Dims& x, Graph& g);
GraphIssue matmul(const Node& n, const Dims& x, Graph& g);
GraphIssue reshape(const Node& n, const Dims& x, Graph& g);
GraphIssue flatten(const Node& n, const Dims& x, Graph& g);
GraphIssue squeeze(const Node& n, const Dims& x, Graph& g);  // and Unsqueeze
GraphIssue transpose(const Node& n, const Dims& x, Graph& g);
GraphIssue slice(const Node& n, const Dims& x, Graph& g);
// Records a shape for every output, where the other rules record the first alone.
GraphIssue split(const Node& n, const Dims& x, Graph& g);
GraphIssue batchNormalization(const Node& n, const Dims& x, Graph& g);
GraphIssue reduce(const Node& n, const Dims& x, Graph& g);
// Accepts constant, reflect and edge modes with pads of zero or more.
GraphIssue pad(const Node& n, const Dims& x, Graph& g);
GraphIssue prelu(const Node& n, const Dims& x, Graph& g);
GraphIssue variadic(const Node& n, const Dims& x, Graph& g);  // Min, Max
GraphIssue layerNorm(const Node& n, const Dims& x, Graph& g);
GraphIssue expand(const Node& n, const Dims& x, Graph& g);
// Indices must be constant and form one consecutive run.
GraphIssue gather(const Node& n, const Dims& x, Graph& g);

}  // namespace framescout::platform::onednn::shapes
