#pragma once

// Parameters of the reductions and of Pad, read from attributes or constant inputs, for shape
// inference, the lowering and the folding into windows alike.

#include <string>

#include "runtime/onednn/model_graph.h"

namespace framescout::platform::onednn {

// The axes a Reduce* node reduces, normalised, ascending, each once: the attribute, or for
// ReduceSum from opset 13 the input. No axes reduce all of them, unless
// noop_with_empty_axes asks to pass the input through (then `none` is set). False when the
// axes are computed or out of range.
struct ReduceAxes {
    Dims axes;
    bool none = false;
    bool keepDims = true;
};
bool reduceAxesOf(const Graph& g, const Node& n, std::size_t rank, ReduceAxes& out);

// The input's dims with the reduced axes kept as 1.
Dims reducedDims(const Dims& in, const ReduceAxes& r);

// Pad's pads (begin and end per axis), mode and constant value: attributes up to opset 10,
// then pads and the value as inputs. False when they are computed or of the wrong length.
struct PadSpec {
    Dims begin, end;
    std::string mode = "constant";
    float value = 0;
};
bool padOf(const Graph& g, const Node& n, std::size_t rank, PadSpec& out);

}  // namespace framescout::platform::onednn
