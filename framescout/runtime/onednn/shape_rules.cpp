/*
 * Works out the static output shape of each node and records it in the graph's shapes under the
 * output's name. A rule gets the first input's shape as x and looks up the others through shapeOf
 * or the constants, so the shapes of a node's inputs must be known before its rule runs. Failures
 * come in two kinds: a form the runtime does not cover is reported as an unsupported operator, and
 * a node that contradicts itself as an error. An empty GraphIssue means success.
 */
#include "runtime/onednn/shape_rules.h"

#include <algorithm>
#include <cmath>

#include "runtime/onednn/graph_budgets.h"
#include "runtime/onednn/op_geometry.h"
#include "runtime/onednn/op_params.h"
#include "runtime/onednn/reduce_pad_params.h"

namespace framescout::platform::onednn::shapes {
namespace {

// The folding walk names the node.
GraphIssue bad(const Node&, const std::string& why) {
    return {"", why};
}

// Fills the first field of GraphIssue, where bad fills the second; ok() needs both empty.
GraphIssue unsupported(const std::string& what) {
    return {what, ""};
}

// Records the first output only; a rule with several outputs to size has to write the others
// itself.
GraphIssue set(const Node& n, Graph& g, const Dims& d) {
    g.shapes[n.outputs[0]] = d;
    return {};
}

}  // namespace

GraphIssue same(const Node& n, const Dims& x, Graph& g) {
    return set(n, g, x);
}

// Weights are laid out as {output channels, input channels per group, height, width}, so the
// output takes its channels from w[0] and its height and width from the window.
GraphIssue conv(const Node& n, const Dims& x, Graph& g) {
    Dims w;
    if (!g.isConstant(n.input(1)) || !shapeOf(g, n.input(1), w) || w.size() != 4) {
        return unsupported("Conv with non-constant weights");
    }
    if (!n.input(2).empty() && !g.isConstant(n.input(2))) {
        return unsupported("Conv with non-constant bias");
    }
    // One bias value per output channel. The check above has made sure the name is in constants,
    // so at() finds it.
    if (!n.input(2).empty() &&
        static_cast<std::int64_t>(g.constants.at(n.input(2)).size()) != w[0]) {
        return bad(n, "bias of the wrong length");
    }
    const std::int64_t group = n.intAttr("group", 1);
    // With x[1] = 32 and group = 32, w[1] must be 1, a depthwise convolution. Testing group < 1
    // first keeps the remainder from dividing by zero.
    if (x.size() != 4 || group < 1 || x[1] != w[1] * group || w[0] % group != 0) {
        return bad(n, "channels do not match the weights");
    }
    Window win;
    // windowOf returns an empty string on success and otherwise the reason, which becomes the
    // error text.
    const std::string why = windowOf(n, x, {w[2], w[3]}, false, win);
    if (!why.empty()) return bad(n, why);
    return set(n, g, {x[0], w[0], win.outSpatial[0], win.outSpatial[1]});
}

GraphIssue pool(const Node& n, const Dims& x, Graph& g) {
    // A second output that is listed but has an empty name counts as absent.
    if (n.outputs.size() > 1 && !n.outputs[1].empty()) return unsupported(n.op + " with indices");
    for (auto d : n.intsAttr("dilations")) {
        if (d != 1) return unsupported(n.op + " with dilations");
    }
    Window win;
    // Channels pass through unchanged; ceil_mode goes to windowOf because it affects the rounding
    // of the output size.
    const std::string why =
        windowOf(n, x, n.intsAttr("kernel_shape"), n.intAttr("ceil_mode", 0) != 0, win);
    if (!why.empty()) return bad(n, why);
    return set(n, g, {x[0], x[1], win.outSpatial[0], win.outSpatial[1]});
}

GraphIssue globalPool(const Node& n, const Dims& x, Graph& g) {
    if (x.size() != 4) return bad(n, "only 4-D input");
    return set(n, g, {x[0], x[1], 1, 1});
}

// The output is the broadcast of both shapes, so it can be larger than either input: {4,1} with
// {1,5} gives {4,5}.
GraphIssue binary(const Node& n, const Dims& x, Graph& g) {
    Dims y, out;
    if (!shapeOf(g, n.input(1), y) || !broadcastDims(x, y, out)) {
        return bad(n, "shapes do not broadcast");
    }
    return set(n, g, out);
}

// Adds up the sizes along the axis and requires all other dims to agree: {1,16,40,40} and
// {1,32,40,40} on axis 1 give {1,48,40,40}.
GraphIssue concat(const Node& n, const Dims& x, Graph& g) {
    std::int64_t axis = n.intAttr("axis", 0);
    if (!normaliseAxis(axis, x.size())) return bad(n, "bad axis");
    Dims out = x;
    // Starts at 1 because out already holds the first input's size.
    for (std::size_t i = 1; i < n.inputs.size(); ++i) {
        Dims y;
        if (!shapeOf(g, n.inputs[i], y) || y.size() != x.size()) return bad(n, "bad input");
        for (std::size_t d = 0; d < x.size(); ++d) {
            // Parts that differ off the axis: the concatenation would be sized by the first.
            if (d != static_cast<std::size_t>(axis) && y[d] != x[d]) {
                return bad(n, "inputs differ off the axis");
            }
        }
        out[axis] += y[axis];
    }
    return set(n, g, out);
}

GraphIssue resize(const Node& n, const Dims& x, Graph& g) {
    std::vector<float> scales;
    Dims sizes;
    // Where the scales live depends on the operator and opset: an Upsample attribute, input 1, or
    // input 2 with explicit sizes in input 3. The results of these reads are not tested here; a
    // list counts below only if it has four entries.
    if (n.op == "Upsample" && n.has("scales")) {
        scales = n.attributes.at("scales").floats;
    } else if (n.op == "Upsample" || g.opset < 11) {
        floatsOf(g, n.input(1), scales);
    } else {
        floatsOf(g, n.input(2), scales);
        intsOf(g, n.input(3), sizes);
    }
    if (x.size() != 4) return bad(n, "only 4-D input");
    Dims out = x;
    // Explicit sizes take precedence over scales.
    if (sizes.size() == 4) {
        out = sizes;
    } else if (scales.size() == 4) {
        for (int i = 0; i < 4; ++i) {
            // Rounds down: 13 scaled by 0.5 gives 6, and 40 scaled by 2 gives 80.
            const double size = std::floor(double(x[i]) * scales[i]);
            // NaN, negative and huge scales give no size (the budget then refuses large ones).
            if (!(size >= 1 && size < 1e12)) return bad(n, "scales out of range");
            out[i] = static_cast<std::int64_t>(size);
        }
    } else {
        return unsupported(n.op + " with computed sizes");
    }
    // Checked on the resulting sizes rather than the scales, so both ways of giving the size meet
    // the same test.
    if (out[0] != x[0] || out[1] != x[1]) return unsupported(n.op + " over batch or channels");
    return set(n, g, out);
}

// Each transpose flag swaps the roles of its operand's two dims: {4,8} times {16,8} with transB
// set has inner size 8 and gives {4,16}.
GraphIssue gemm(const Node& n, const Dims& x, Graph& g) {
    Dims b;
    if (!shapeOf(g, n.input(1), b) || x.size() != 2 || b.size() != 2) {
        return bad(n, "Gemm needs 2-D operands");
    }
    const bool ta = n.intAttr("transA", 0) != 0, tb = n.intAttr("transB", 0) != 0;
    if ((ta ? x[0] : x[1]) != (tb ? b[1] : b[0])) return bad(n, "inner sizes differ");
    return set(n, g, {ta ? x[1] : x[0], tb ? b[0] : b[1]});
}

// The last two dims multiply as matrices and those before them broadcast: {2,3,4,5} times {5,6}
// gives {2,3,4,6}.
GraphIssue matmul(const Node& n, const Dims& x, Graph& g) {
    Dims b, batch;
    // The rank test must come before the size() - 2 arithmetic below, which is unsigned and would
    // wrap for a rank of 1.
    if (!shapeOf(g, n.input(1), b) || x.size() < 2 || b.size() < 2) {
        return bad(n, "MatMul needs operands of rank 2 or more");
    }
    if (x.back() != b[b.size() - 2]) return bad(n, "inner sizes differ");
    if (!broadcastDims(Dims(x.begin(), x.end() - 2), Dims(b.begin(), b.end() - 2), batch)) {
        return bad(n, "batch sizes do not broadcast");
    }
    batch.push_back(x[x.size() - 2]);
    batch.push_back(b.back());
    return set(n, g, batch);
}

// A target that cannot be read as constants is unsupported, while one that does not fit the
// input's shape is an error.
GraphIssue reshape(const Node& n, const Dims& x, Graph& g) {
    Dims target, out;
    if (!intsOf(g, n.input(1), target)) return unsupported("Reshape to a computed shape");
    if (!reshapeDims(x, target, n.intAttr("allowzero", 0) != 0, out)) {
        return bad(n, "bad shape");
    }
    return set(n, g, out);
}

// Joins the dims before the axis into one and the rest into another: {2,3,4} with axis 1 gives
// {2,12}.
GraphIssue flatten(const Node& n, const Dims& x, Graph& g) {
    std::int64_t axis = n.intAttr("axis", 1);
    if (axis < 0) axis += static_cast<std::int64_t>(x.size());
    // The axis may equal the rank, since it marks a cut between dims rather than a dim.
    if (axis < 0 || axis > static_cast<std::int64_t>(x.size())) return bad(n, "bad axis");
    const std::int64_t head = elementCount(Dims(x.begin(), x.begin() + axis));
    return set(n, g, {head, elementCount(x) / head});
}

// Serves Squeeze and Unsqueeze; the operator's name picks which of the two helpers applies the
// axes.
GraphIssue squeeze(const Node& n, const Dims& x, Graph& g) {
    Dims axes, out;
    if (!axesOf(g, n, axes)) return unsupported(n.op + " with computed axes");
    const bool ok = n.op == "Squeeze" ? squeezeDims(x, axes, out) : unsqueezeDims(x, axes, out);
    if (!ok) return bad(n, "bad axes");
    return set(n, g, out);
}

// Output dim i is the input dim perm[i]: {1,3,8,9} with perm {0,2,3,1} gives {1,8,9,3}.
GraphIssue transpose(const Node& n, const Dims& x, Graph& g) {
    const Dims perm = transposePerm(n, x.size());
    if (perm.size() != x.size()) return bad(n, "perm of the wrong length");
    Dims out;
    for (auto p : perm) {
        if (p < 0 || p >= static_cast<std::int64_t>(x.size())) return bad(n, "bad perm");
        out.push_back(x[p]);
    }
    return set(n, g, out);
}

// The box holds a start and an end for every axis, so each output size is their difference: 2 to 7
// leaves 5.
GraphIssue slice(const Node& n, const Dims& x, Graph& g) {
    SliceBox box;
    if (!sliceOf(g, n, x, box)) return unsupported("Slice with steps or computed bounds");
    Dims out;
    for (std::size_t i = 0; i < x.size(); ++i) out.push_back(box.ends[i] - box.starts[i]);
    return set(n, g, out);
}

// Sizes come from the attribute, then from the second input, and otherwise the axis is cut evenly,
// so 12 over three outputs gives 4 each.
GraphIssue split(const Node& n, const Dims& x, Graph& g) {
    std::int64_t axis = n.intAttr("axis", 0);
    if (!normaliseAxis(axis, x.size())) return bad(n, "bad axis");
    Dims sizes = n.intsAttr("split");
    if (sizes.empty() && !n.input(1).empty() && !intsOf(g, n.input(1), sizes)) {
        return unsupported("Split with computed sizes");
    }
    const auto parts = static_cast<std::int64_t>(n.outputs.size());
    if (sizes.empty()) {
        if (x[axis] % parts != 0) return bad(n, "uneven split");
        sizes.assign(parts, x[axis] / parts);
    }
    // Summed part by part, each within what is left: sizes from a file can be negative or
    // near INT64_MAX.
    std::int64_t left = x[axis];
    // With 10 on the axis, {4,6} leaves 6 and then 0; {4,7} stops at 7 because only 6 is left.
    for (std::int64_t size : sizes) {
        if (size < 0 || size > left) return bad(n, "split sizes do not add up");
        left -= size;
    }
    // There must be one size per output, which keeps sizes[i] below in range, and nothing of the
    // axis may remain.
    if (static_cast<std::int64_t>(sizes.size()) != parts || left != 0) {
        return bad(n, "split sizes do not add up");
    }
    for (std::int64_t i = 0; i < parts; ++i) {
        Dims d = x;
        d[axis] = sizes[i];
        g.shapes[n.outputs[i]] = d;
    }
    return {};
}

// Inference form only: statistics, scale and shift constants of one value per channel.
GraphIssue batchNormalization(const Node& n, const Dims& x, Graph& g) {
    // Starts past the first output; the others count only if they have a name.
    const bool statisticsOut = std::any_of(n.outputs.begin() + 1, n.outputs.end(),
                                           [](const std::string& o) { return !o.empty(); });
    if (n.intAttr("training_mode", 0) != 0 || statisticsOut) {
        return unsupported("BatchNormalization in training mode");
    }
    // Up to opset 8, spatial 0 keeps statistics per element rather than per channel.
    if (n.intAttr("spatial", 1) == 0) return unsupported("BatchNormalization per element");
    if (x.size() < 2 || x.size() > 5) return bad(n, "input of rank below 2 or over 5");
    // Inputs 1 to 4 are scale, shift, mean and variance. The folding into a convolution reads one
    // value of each per channel, without a length check of its own.
    for (std::size_t i = 1; i <= 4; ++i) {
        if (!g.isConstant(n.input(i)))
            return unsupported("BatchNormalization with computed statistics");
        if (static_cast<std::int64_t>(g.constants.at(n.input(i)).size()) != x[1]) {
            return bad(n, "statistics of the wrong length");
        }
    }
    return set(n, g, x);
}

// Scale and bias are constants that broadcast over the normalised axes (one value each, or
// the trailing dims); the mean and deviation outputs are never computed.
GraphIssue layerNorm(const Node& n, const Dims& x, Graph& g) {
    std::int64_t axis = n.intAttr("axis", -1);
    if (!normaliseAxis(axis, x.size())) return bad(n, "bad axis");
    // The dims from the axis to the end are normalised together: for {2,5,8}, axis -1 gives {8}
    // and axis 1 gives {5,8}.
    const Dims normalised(x.begin() + axis, x.end());
    for (std::size_t i = 1; i < n.inputs.size(); ++i) {
        // An empty name is an optional input left out.
        if (n.input(i).empty()) continue;
        if (!g.isConstant(n.input(i))) return unsupported("LayerNormalization of computed scale");
        // The lowering repeats the values: they must be the trailing dims or one value.
        Dims d = g.constants.at(n.input(i)).dims;
        while (!d.empty() && d.front() == 1) d.erase(d.begin());
        // Compares from the last dim backwards. A scale of {1,1,8} is cut to {8} by the loop above
        // and matches a normalised {8}; the size test comes first so that the comparison cannot
        // run past the shorter list.
        const bool trailing =
            d.size() <= normalised.size() && std::equal(d.rbegin(), d.rend(), normalised.rbegin());
        if (!trailing && elementCount(d) != 1) return bad(n, "scale or bias of another shape");
    }
    for (std::size_t i = 1; i < n.outputs.size(); ++i) {
        if (!n.outputs[i].empty()) return unsupported("LayerNormalization with statistics");
    }
    return set(n, g, x);
}

GraphIssue reduce(const Node& n, const Dims& x, Graph& g) {
    ReduceAxes r;
    if (!reduceAxesOf(g, n, x.size(), r)) {
        // reduceAxesOf gives one false for two causes, so this tells them apart: axes from a
        // non-constant input are unsupported, anything else is an error.
        const bool computed = !n.has("axes") && !n.input(1).empty() && !g.isConstant(n.input(1));
        return computed ? unsupported(n.op + " with computed axes") : bad(n, "axes out of range");
    }
    // An empty axis list with noop_with_empty_axes set leaves the shape as it is.
    if (r.none) return set(n, g, x);
    Dims out;
    // Unlike reducedDims, this honours keepDims: {2,3,4} reduced over axis 1 gives {2,1,4} with it
    // and {2,4} without.
    for (std::size_t i = 0; i < x.size(); ++i) {
        const bool reduced = std::count(r.axes.begin(), r.axes.end(), i) != 0;
        if (!reduced) {
            out.push_back(x[i]);
        } else if (r.keepDims) {
            out.push_back(1);
        }
    }
    return set(n, g, out);
}

GraphIssue pad(const Node& n, const Dims& x, Graph& g) {
    PadSpec p;
    if (!padOf(g, n, x.size(), p)) {
        // Before opset 11 the pads are attributes, so a failure there cannot come from computed
        // values.
        const bool computed = g.opset >= 11 && !g.isConstant(n.input(1));
        return computed ? unsupported("Pad with computed pads") : bad(n, "bad pads");
    }
    // Both sides are bounded before any sum is taken, so the additions below work on pads from 0
    // to kAttributeIntMost.
    for (const Dims* side : {&p.begin, &p.end}) {
        for (std::int64_t v : *side) {
            if (v > kAttributeIntMost) return bad(n, "pads out of range");
            if (v < 0) return unsupported("Pad that crops");
        }
    }
    if (p.mode != "constant" && p.mode != "reflect" && p.mode != "edge") {
        return unsupported("Pad " + p.mode);
    }
    Dims out = x;
    for (std::size_t i = 0; i < x.size(); ++i) {
        // Reflection mirrors the inside without its edge: at most size - 1 each side.
        if (p.mode == "reflect" && (p.begin[i] >= x[i] || p.end[i] >= x[i])) {
            return bad(n, "reflect pad wider than the input");
        }
        // Edge mode repeats the border value, and an empty axis has none to repeat.
        if (p.mode == "edge" && x[i] == 0 && p.begin[i] + p.end[i] > 0) {
            return bad(n, "edge pad of an empty axis");
        }
        // A size of 32 with 1 at the beginning and 2 at the end becomes 35.
        out[i] = x[i] + p.begin[i] + p.end[i];
    }
    return set(n, g, out);
}

// The slope broadcasts to the input (the output has the input's shape).
GraphIssue prelu(const Node& n, const Dims& x, Graph& g) {
    Dims slope, out;
    // Requiring out == x makes the broadcast one-way: for {1,16,8,8} a slope of {16,1,1} fits, but
    // {4,16,1,1} would enlarge the output and is refused.
    if (!shapeOf(g, n.input(1), slope) || !broadcastDims(x, slope, out) || out != x) {
        return bad(n, "slope does not broadcast to the input");
    }
    return set(n, g, x);
}

// Min and Max of one input pass it on; of two, they broadcast.
GraphIssue variadic(const Node& n, const Dims& x, Graph& g) {
    if (n.inputs.size() == 1) return set(n, g, x);
    if (n.inputs.size() > 2) return unsupported(n.op + " of more than two inputs");
    return binary(n, x, g);
}

// The broadcast goes both ways, so a 1 in the target keeps the input's size: {3,1} expanded to
// {1,4} gives {3,4}.
GraphIssue expand(const Node& n, const Dims& x, Graph& g) {
    Dims target, out;
    if (!intsOf(g, n.input(1), target)) return unsupported("Expand to a computed shape");
    if (!broadcastDims(x, target, out)) return bad(n, "shapes do not broadcast");
    return set(n, g, out);
}

// Of a computed value, by constant indices that pick a run of consecutive entries.
GraphIssue gather(const Node& n, const Dims& x, Graph& g) {
    GatherRun run;
    if (!gatherRunOf(g, n, x, run)) return unsupported("Gather of computed or scattered indices");
    const Dims& picks = g.constants.at(n.input(1)).dims;
    // The shape of the indices replaces the gathered axis: {2,10,4} on axis 1 with indices of
    // shape {3} gives {2,3,4}. A scalar index has no dims, so the axis disappears.
    Dims out(x.begin(), x.begin() + run.axis);
    out.insert(out.end(), picks.begin(), picks.end());
    out.insert(out.end(), x.begin() + run.axis + 1, x.end());
    return set(n, g, out);
}

}  // namespace framescout::platform::onednn::shapes
