/*
 * Turns the parameters of reductions and Pad into one plain form, whatever opset or source they
 * came from, so that callers work on checked axes and per-axis pads. Both readers return false
 * when a constant cannot be read or does not fit the rank, and the output struct may then be half
 * filled.
 */
#include "runtime/onednn/reduce_pad_params.h"

#include <algorithm>

#include "runtime/onednn/op_geometry.h"
#include "runtime/onednn/op_params.h"

namespace framescout::platform::onednn {

bool reduceAxesOf(const Graph& g, const Node& n, std::size_t rank, ReduceAxes& out) {
    Dims axes;
    // The attribute wins; the input is read for ReduceSum from opset 13 on.
    if (n.has("axes")) {
        axes = n.intsAttr("axes");
    } else if (n.op == "ReduceSum" && g.opset >= 13 && !n.input(1).empty() &&
               !intsOf(g, n.input(1), axes)) {
        return false;
    }
    out.keepDims = n.intAttr("keepdims", 1) != 0;
    out.none = axes.empty() && n.intAttr("noop_with_empty_axes", 0) != 0;
    out.axes.clear();
    if (out.none) return true;
    if (axes.empty()) {
        for (std::size_t i = 0; i < rank; ++i) out.axes.push_back(static_cast<std::int64_t>(i));
        return true;
    }
    // Taken by value because normaliseAxis writes the result back: at rank 4, -1 becomes 3.
    for (auto a : axes) {
        if (!normaliseAxis(a, rank)) return false;
        out.axes.push_back(a);
    }
    // unique drops only neighbouring repeats, so the sort must come first: {3, -1} at rank 4 ends
    // as {3}.
    std::sort(out.axes.begin(), out.axes.end());
    out.axes.erase(std::unique(out.axes.begin(), out.axes.end()), out.axes.end());
    return true;
}

Dims reducedDims(const Dims& in, const ReduceAxes& r) {
    Dims out = in;
    for (auto a : r.axes) out[a] = 1;
    return out;
}

bool padOf(const Graph& g, const Node& n, std::size_t rank, PadSpec& out) {
    Dims pads;
    out.mode = n.stringAttr("mode", "constant");
    if (g.opset < 11) {
        pads = n.intsAttr("pads");
        out.value = n.floatAttr("value", 0.0f);
    } else {
        if (!intsOf(g, n.input(1), pads)) return false;
        out.value = 0;
        if (!n.input(2).empty()) {
            const auto it = g.constants.find(n.input(2));
            if (it == g.constants.end() || it->second.size() != 1) return false;
            out.value = static_cast<float>(it->second.at(0));
        }
    }
    // This length check keeps the iterators below in range. At rank 4, {0,0,1,1,0,0,2,2} splits
    // into begin {0,0,1,1} and end {0,0,2,2}.
    if (pads.size() != 2 * rank) return false;
    out.begin.assign(pads.begin(), pads.begin() + rank);
    out.end.assign(pads.begin() + rank, pads.end());
    return true;
}

}  // namespace framescout::platform::onednn
