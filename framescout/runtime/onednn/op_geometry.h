#pragma once

// Output sizes and padding of the windowed operators (Conv, MaxPool, AveragePool) and the
// broadcasting rule of the elementwise ones, shared by shape inference and compilation.

#include <string>

#include "runtime/onednn/model_graph.h"

namespace framescout::platform::onednn {

struct Window {
    Dims kernel, strides, dilations, padBegin, padEnd;
    Dims outSpatial;
};

// For a [N, C, H, W] input and a kernel of the node's (or the weights') spatial size. Returns
// "" on success; an explanation when the attributes are outside what is supported.
std::string windowOf(const Node& node, const Dims& input, const Dims& kernel, bool ceilMode,
                     Window& window);

// Numpy-style broadcast of two shapes; false when they do not broadcast.
bool broadcastDims(const Dims& a, const Dims& b, Dims& out);

// A negative axis counted from the end; false when out of range.
bool normaliseAxis(std::int64_t& axis, std::size_t rank);

// The axes 0 .. rank-1 with those of moved put last in their order, the others before them in
// theirs: the permutation that makes moved innermost.
Dims axesMovedLast(std::size_t rank, const Dims& moved);

// x's dims taken in the order perm gives (x[perm[0]], x[perm[1]], ...).
Dims permutedDims(const Dims& x, const Dims& perm);

}  // namespace framescout::platform::onednn
