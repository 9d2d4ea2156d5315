#pragma once

// Operator parameters read from attributes or constant inputs, parsed in one place for the
// folder, shape inference and the lowering alike.

#include <vector>

#include "runtime/onednn/model_graph.h"

namespace framescout::platform::onednn {

// The static shape of an activation or a constant; false when it has none (yet).
bool shapeOf(const Graph& g, const std::string& name, Dims& dims);

// A value as a 64-bit integer, when it is finite and in range: a cast of anything else is
// undefined, and a hostile constant may hold NaN or 1e30.
bool integerOf(double v, std::int64_t& out);

// A constant's values as integers / floats; false when the name is no constant (or, for
// integers, holds a value no integer stands for).
bool intsOf(const Graph& g, const std::string& name, Dims& out);
bool floatsOf(const Graph& g, const std::string& name, std::vector<float>& out);

// Axes of Squeeze, Unsqueeze: an attribute up to opset 12, an input from 13.
bool axesOf(const Graph& g, const Node& n, Dims& axes);

bool squeezeDims(const Dims& in, Dims axes, Dims& out);
bool unsqueezeDims(const Dims& in, Dims axes, Dims& out);
bool reshapeDims(const Dims& in, const Dims& target, bool allowZero, Dims& out);

// Slice parameters normalised to a start and an end per axis, step 1 only.
struct SliceBox {
    Dims starts, ends;
};
bool sliceOf(const Graph& g, const Node& n, const Dims& in, SliceBox& box);

// Gather of constant indices that pick consecutive entries along an axis (a class token
// x[:, 0], a slice written as indices): the first entry and how many, the axis normalised.
struct GatherRun {
    std::int64_t axis = 0, first = 0, count = 0;
};
bool gatherRunOf(const Graph& g, const Node& n, const Dims& in, GatherRun& run);

// Transpose's permutation: the attribute, else the axes reversed.
Dims transposePerm(const Node& n, std::size_t rank);

}  // namespace framescout::platform::onednn
