/*
 * Evaluates nodes over tensors held flat in row-major order and records the result under the
 * node's first output name. Some rules build their result and then call emit; those that
 * broadcast, join, repeat or fill call reserve first, so a huge shape is turned down before its
 * memory is taken. Both ways draw on the one byte budget kept in the graph. A rule that cannot
 * evaluate its node returns false and stores nothing.
 */
#include "runtime/onednn/constant_rules.h"

#include <algorithm>
#include <cmath>

#include "runtime/onednn/op_geometry.h"
#include "runtime/onednn/op_params.h"

namespace framescout::platform::onednn::constants {
namespace {

// The input must already be in g.constants. The reference points into the graph, so the rules
// finish reading it before they store a result.
const Tensor& in(const Node& n, const Graph& g, std::size_t i) {
    return g.constants.at(n.inputs[i]);
}

// Counts a constant of these dims against the folding budget before it is made; false (and
// the budget marked spent) when it does not fit.
bool reserve(Graph& g, const Dims& dims, bool integral) {
    // Integers are held in 64 bits and floats in 32. Dividing the bytes left rounds the limit
    // down, so count * width stays within them: 100 bytes left admit 12 integers, 96 bytes.
    const std::int64_t width = integral ? 8 : 4;
    std::int64_t count = 0;
    if (!countWithin(dims, g.foldBytesLeft / width, count)) {
        // A negative dim means a malformed shape, not a spent budget, so the flag is set only when
        // all dims are zero or more.
        g.foldBudgetSpent = std::all_of(dims.begin(), dims.end(), [](auto d) { return d >= 0; });
        return false;
    }
    g.foldBytesLeft -= count * width;
    return true;
}

void store(const Node& n, Graph& g, Tensor out) {
    g.constants[n.outputs[0]] = std::move(out);
}

// A result no larger than the inputs it was made from, counted once made.
bool emit(const Node& n, Graph& g, Tensor out) {
    if (!reserve(g, out.dims, out.integral)) return false;
    store(n, g, std::move(out));
    return true;
}

// The index into a tensor of dims `from` (aligned to the right of `out`, dims of 1 broadcast)
// of the element at the flat index of the output.
std::size_t broadcastIndex(std::size_t flat, const Dims& out, const Dims& from) {
    std::size_t index = 0, stride = 1;
    // Leading dims that from lacks are skipped. from must not have more dims than out, or this
    // unsigned difference wraps round.
    const std::size_t skip = out.size() - from.size();
    // Peels the output's coordinates off flat from the last dim. With out [2, 3] and flat 4 they
    // are (1, 1): from [3] gives index 1, and from [2, 1] gives 1 too, its last dim adding
    // nothing. No extent is zero here, since callers loop over the output's element count.
    for (std::size_t i = out.size(); i-- > 0;) {
        const auto extent = static_cast<std::size_t>(out[i]);
        const std::size_t at = flat % extent;
        flat /= extent;
        if (i < skip) continue;
        const auto d = static_cast<std::size_t>(from[i - skip]);
        if (d != 1) index += at * stride;
        stride *= d;
    }
    return index;
}

// Works in double for both kinds. Whatever the tests do not name is divided, so op must be one of
// the six operators. An integer quotient drops its fraction toward zero: -7 / 2 gives -3.
double apply(const std::string& op, double x, double y, bool integral) {
    if (op == "Add") return x + y;
    if (op == "Sub") return x - y;
    if (op == "Mul") return x * y;
    if (op == "Min") return std::min(x, y);
    if (op == "Max") return std::max(x, y);
    return integral ? std::trunc(x / y) : x / y;
}

// Elements before an axis (outer) and after it (inner), in row-major order.
struct Blocks {
    std::int64_t outer = 1, inner = 1;
};

// For dims [2, 3, 4] and axis 1, outer is 2 and inner is 4. The axis itself counts in neither, and
// a side with no dims stays 1.
Blocks blocksAround(const Dims& dims, std::int64_t axis) {
    Blocks b;
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(dims.size()); ++i) {
        if (i < axis) b.outer *= dims[i];
        if (i > axis) b.inner *= dims[i];
    }
    return b;
}

// Appends count values of from, starting at the flat index at.
void append(Tensor& out, const Tensor& from, std::int64_t at, std::int64_t count) {
    // The source's kind picks the vector, so out must be of the same kind; the caller keeps the
    // run within the source.
    if (from.integral) {
        out.ints.insert(out.ints.end(), from.ints.begin() + at, from.ints.begin() + at + count);
    } else {
        out.floats.insert(out.floats.end(), from.floats.begin() + at,
                          from.floats.begin() + at + count);
    }
}

}  // namespace

// The value attribute, or from opset 12 one of its scalar and list forms.
bool constant(const Node& n, Graph& g) {
    const auto value = n.attributes.find("value");
    if (value != n.attributes.end() && !value->second.tensors.empty()) {
        return emit(n, g, value->second.tensors[0]);
    }
    // A lone value_float or value_int leaves dims empty, which makes a scalar; the list forms get
    // one dim, their length.
    Tensor t;
    if (n.has("value_float")) {
        t.floats = {n.floatAttr("value_float", 0)};
    } else if (n.has("value_floats")) {
        t.floats = n.attributes.at("value_floats").floats;
        t.dims = {static_cast<std::int64_t>(t.floats.size())};
    } else if (n.has("value_int")) {
        t.integral = true;
        t.ints = {n.intAttr("value_int", 0)};
    } else if (n.has("value_ints")) {
        t.integral = true;
        t.ints = n.intsAttr("value_ints");
        t.dims = {static_cast<std::int64_t>(t.ints.size())};
    } else {
        return false;
    }
    return emit(n, g, std::move(t));
}

// The input's dims from start to end (attributes from opset 15, negative from the back).
bool shape(const Node& n, Graph& g) {
    Dims dims;
    // Only the shape is read, so the input itself need not be a constant.
    if (!shapeOf(g, n.input(0), dims)) return false;
    const auto rank = static_cast<std::int64_t>(dims.size());
    // An axis past either end is clamped, not refused: at rank 4, -2 becomes 2, 9 becomes 4 and -7
    // becomes 0.
    auto clampAxis = [&](std::int64_t axis) {
        return std::clamp<std::int64_t>(axis < 0 ? axis + rank : axis, 0, rank);
    };
    const std::int64_t start = clampAxis(n.intAttr("start", 0));
    // An end before the start gives an empty result instead of a reversed range: start 3 and end 1
    // copy nothing.
    const std::int64_t end = std::max(start, clampAxis(n.intAttr("end", rank)));
    Tensor t;
    t.integral = true;
    t.ints.assign(dims.begin() + start, dims.begin() + end);
    t.dims = {static_cast<std::int64_t>(t.ints.size())};
    return emit(n, g, std::move(t));
}

// The input is copied under the output's name, so the copy counts against the budget like a new
// constant.
bool identity(const Node& n, Graph& g) {
    return emit(n, g, in(n, g, 0));
}

bool cast(const Node& n, Graph& g) {
    Tensor out = in(n, g, 0);
    const std::int64_t to = n.intAttr("to", 1);
    const bool integral = to == 6 || to == 7;
    // Values change store only when the kind changes. A float that integerOf turns down ends the
    // fold, and the old store is emptied so that only the one named by integral holds values.
    if (integral && !out.integral) {
        for (float f : out.floats) {
            std::int64_t v = 0;
            if (!integerOf(f, v)) return false;
            out.ints.push_back(v);
        }
        out.floats.clear();
    } else if (!integral && out.integral) {
        for (auto v : out.ints) out.floats.push_back(static_cast<float>(v));
        out.ints.clear();
    }
    out.integral = integral;
    return emit(n, g, std::move(out));
}

// Numpy broadcasting in full: [1, 6] + [6, 1] is [6, 6].
bool arithmetic(const Node& n, Graph& g) {
    if (n.inputs.size() != 2) return false;
    const Tensor& a = in(n, g, 0);
    const Tensor& b = in(n, g, 1);
    Tensor out;
    // One float input is enough to make the result float.
    out.integral = a.integral && b.integral;
    if (!broadcastDims(a.dims, b.dims, out.dims) || !reserve(g, out.dims, out.integral)) {
        return false;
    }
    const auto count = static_cast<std::size_t>(elementCount(out.dims));
    for (std::size_t i = 0; i < count; ++i) {
        const double x = a.at(broadcastIndex(i, out.dims, a.dims));
        const double y = b.at(broadcastIndex(i, out.dims, b.dims));
        // An integer divided by zero has no value to store, so the fold stops; a float division
        // goes on to infinity or NaN.
        if (n.op == "Div" && out.integral && y == 0) return false;
        const double r = apply(n.op, x, y, out.integral);
        if (out.integral) {
            std::int64_t v = 0;
            // The integer result was computed in double, so one that integerOf cannot turn back
            // ends the fold.
            if (!integerOf(r, v)) return false;
            out.ints.push_back(v);
        } else {
            out.floats.push_back(static_cast<float>(r));
        }
    }
    store(n, g, std::move(out));
    return true;
}

// Data of any rank, indices along any axis: [B, C] gathered along 1 by [K] is [B, K].
bool gather(const Node& n, Graph& g) {
    const Tensor& data = in(n, g, 0);
    const Tensor& idx = in(n, g, 1);
    std::int64_t axis = n.intAttr("axis", 0);
    if (!normaliseAxis(axis, data.dims.size())) return false;
    Dims picks;
    // All indices are checked before a value is copied. Along a dim of 3, -1 becomes 2, while 3
    // and -4 end the fold.
    for (std::size_t i = 0; i < idx.size(); ++i) {
        std::int64_t k = 0;
        if (!integerOf(idx.at(i), k)) return false;
        if (k < 0) k += data.dims[axis];
        if (k < 0 || k >= data.dims[axis]) return false;
        picks.push_back(k);
    }
    Tensor out;
    out.integral = data.integral;
    // The indices' dims take the place of the axis. A scalar index has none and so removes it: [2,
    // 3, 4] along 1 gives [2, 4].
    out.dims.assign(data.dims.begin(), data.dims.begin() + axis);
    out.dims.insert(out.dims.end(), idx.dims.begin(), idx.dims.end());
    out.dims.insert(out.dims.end(), data.dims.begin() + axis + 1, data.dims.end());
    if (!reserve(g, out.dims, out.integral)) return false;
    const Blocks b = blocksAround(data.dims, axis);
    for (std::int64_t o = 0; o < b.outer; ++o) {
        for (const std::int64_t k : picks) {
            // For [2, 3, 4] along 1, with o 1 and k 2, the run starts at (1 * 3 + 2) * 4 = 20 and
            // is 4 values long.
            append(out, data, (o * data.dims[axis] + k) * b.inner, b.inner);
        }
    }
    store(n, g, std::move(out));
    return true;
}

// Parts of the same rank joined along the axis (anchor grids, shape vectors).
bool concat(const Node& n, Graph& g) {
    const Tensor& first = in(n, g, 0);
    std::int64_t axis = n.intAttr("axis", 0);
    if (!normaliseAxis(axis, first.dims.size())) return false;
    Tensor out;
    out.integral = first.integral;
    out.dims = first.dims;
    // Starts at zero because the loop adds every part's extent, the first one's included.
    out.dims[axis] = 0;
    for (std::size_t i = 0; i < n.inputs.size(); ++i) {
        const Tensor& t = in(n, g, i);
        // append chooses the store by the part's kind, so mixed kinds would scatter the result
        // over both stores.
        if (t.dims.size() != first.dims.size() || t.integral != first.integral) return false;
        for (std::size_t d = 0; d < t.dims.size(); ++d) {
            if (static_cast<std::int64_t>(d) != axis && t.dims[d] != first.dims[d]) return false;
        }
        out.dims[axis] += t.dims[axis];
    }
    if (!reserve(g, out.dims, out.integral)) return false;
    const std::int64_t outer = blocksAround(first.dims, axis).outer;
    for (std::int64_t o = 0; o < outer; ++o) {
        for (std::size_t i = 0; i < n.inputs.size(); ++i) {
            const Tensor& t = in(n, g, i);
            // Each outer step takes one run from every part in turn: [2, 1] and [2, 3] joined
            // along 1 have runs of 1 and 3, making rows of 4.
            const std::int64_t run = blocksAround(t.dims, axis).inner * t.dims[axis];
            append(out, t, o * run, run);
        }
    }
    store(n, g, std::move(out));
    return true;
}

bool reshaping(const Node& n, Graph& g) {
    // The values keep their order and only the dims change. out is a copy, so d still reads the
    // stored input's dims while out.dims is rewritten.
    Tensor out = in(n, g, 0);
    const Dims& d = in(n, g, 0).dims;
    Dims axes;
    bool ok = false;
    if (n.op == "Unsqueeze") {
        ok = axesOf(g, n, axes) && unsqueezeDims(d, axes, out.dims);
    } else if (n.op == "Squeeze") {
        ok = axesOf(g, n, axes) && squeezeDims(d, axes, out.dims);
    } else if (n.op == "Reshape") {
        // Here axes holds the requested shape, not axes.
        ok = intsOf(g, n.input(1), axes) &&
             reshapeDims(d, axes, n.intAttr("allowzero", 0) != 0, out.dims);
    } else {
        std::int64_t axis = n.intAttr("axis", 1);
        // Flatten may also split after the last dim, hence the separate test: [2, 3, 4] gives [2,
        // 12] at axis 1 and [24, 1] at axis 3.
        ok = axis == static_cast<std::int64_t>(d.size()) || normaliseAxis(axis, d.size());
        // The min keeps the range inside d even when the axis was refused, as a negative one turns
        // into a huge unsigned number.
        const Dims head(d.begin(), d.begin() + std::min<std::size_t>(axis, d.size()));
        // The divisor is at least 1, so a leading dim of zero does not cause a division by zero.
        out.dims = {elementCount(head),
                    elementCount(d) / std::max<std::int64_t>(1, elementCount(head))};
    }
    return ok && emit(n, g, std::move(out));
}

bool slice(const Node& n, Graph& g) {
    const Tensor& data = in(n, g, 0);
    SliceBox box;
    // Only vectors are sliced, which makes the result one contiguous run: [1, 3, 640, 640] from 2
    // to 4 leaves [640, 640].
    if (data.dims.size() != 1 || !sliceOf(g, n, data.dims, box)) return false;
    Tensor out = data;
    out.dims = {box.ends[0] - box.starts[0]};
    if (out.integral) {
        out.ints.assign(data.ints.begin() + box.starts[0], data.ints.begin() + box.ends[0]);
    } else {
        out.floats.assign(data.floats.begin() + box.starts[0], data.floats.begin() + box.ends[0]);
    }
    return emit(n, g, std::move(out));
}

bool constantOfShape(const Node& n, Graph& g) {
    Dims dims;
    intsOf(g, n.inputs[0], dims);
    const auto it = n.attributes.find("value");
    // With no value tensor the fill is a single float zero.
    const Tensor fill = it != n.attributes.end() && !it->second.tensors.empty()
                            ? it->second.tensors[0]
                            : Tensor{{1}, false, {0.0f}, {}};
    // Reserved before the assign below, since a few numbers in a shape can ask for any amount of
    // memory.
    if (fill.size() != 1 || !reserve(g, dims, fill.integral)) return false;
    Tensor out;
    out.dims = dims;
    out.integral = fill.integral;
    if (fill.integral) {
        out.ints.assign(elementCount(dims), fill.ints[0]);
    } else {
        out.floats.assign(elementCount(dims), fill.floats[0]);
    }
    store(n, g, std::move(out));
    return true;
}

// A constant laid out anew: a transposed weight, read by Gemm or MatMul as it stands.
bool transpose(const Node& n, Graph& g) {
    const Tensor& x = in(n, g, 0);
    const Dims perm = transposePerm(n, x.dims.size());
    if (perm.size() != x.dims.size()) return false;
    Tensor out;
    out.integral = x.integral;
    std::vector<bool> seen(perm.size(), false);
    for (const std::int64_t p : perm) {
        // Each axis once: a repeated one would read past the input.
        if (p < 0 || p >= static_cast<std::int64_t>(x.dims.size()) || seen[p]) return false;
        seen[p] = true;
        out.dims.push_back(x.dims[p]);
    }
    if (!reserve(g, out.dims, out.integral)) return false;
    // The input's strides, read in the output's axis order.
    Dims strides(x.dims.size(), 1);
    // For dims [2, 3] the strides are [3, 1]. With perm [1, 0] the output is [3, 2], and its flat
    // index 1, at (0, 1), reads input element 1 * 3 = 3.
    for (std::size_t i = x.dims.size(); i-- > 1;) strides[i - 1] = strides[i] * x.dims[i];
    const std::int64_t count = elementCount(out.dims);
    for (std::int64_t flat = 0; flat < count; ++flat) {
        std::int64_t rest = flat, from = 0;
        for (std::size_t i = out.dims.size(); i-- > 0;) {
            from += (rest % out.dims[i]) * strides[perm[i]];
            rest /= out.dims[i];
        }
        append(out, x, from, 1);
    }
    store(n, g, std::move(out));
    return true;
}

// Equal as integers 0 and 1 (ONNX's bool), broadcast like arithmetic.
bool equal(const Node& n, Graph& g) {
    const Tensor& a = in(n, g, 0);
    const Tensor& b = in(n, g, 1);
    Tensor out;
    out.integral = true;
    if (!broadcastDims(a.dims, b.dims, out.dims) || !reserve(g, out.dims, true)) return false;
    const auto count = static_cast<std::size_t>(elementCount(out.dims));
    for (std::size_t i = 0; i < count; ++i) {
        // The inputs may differ in kind: both are compared through at, and the result is integral
        // either way.
        const bool same =
            a.at(broadcastIndex(i, out.dims, a.dims)) == b.at(broadcastIndex(i, out.dims, b.dims));
        out.ints.push_back(same ? 1 : 0);
    }
    store(n, g, std::move(out));
    return true;
}

// Where(condition, x, y), all three broadcast together.
bool where(const Node& n, Graph& g) {
    const Tensor& c = in(n, g, 0);
    const Tensor& x = in(n, g, 1);
    const Tensor& y = in(n, g, 2);
    Tensor out;
    Dims xy;
    // x and y must share a kind, as the output draws from both. They are broadcast together first,
    // then with the condition: [1, 3] and a scalar under a condition of [2, 1] give [2, 3].
    if (x.integral != y.integral || !broadcastDims(x.dims, y.dims, xy) ||
        !broadcastDims(c.dims, xy, out.dims)) {
        return false;
    }
    out.integral = x.integral;
    if (!reserve(g, out.dims, out.integral)) return false;
    const auto count = static_cast<std::size_t>(elementCount(out.dims));
    for (std::size_t i = 0; i < count; ++i) {
        const bool pick = c.at(broadcastIndex(i, out.dims, c.dims)) != 0;
        const Tensor& from = pick ? x : y;
        append(out, from, static_cast<std::int64_t>(broadcastIndex(i, out.dims, from.dims)), 1);
    }
    store(n, g, std::move(out));
    return true;
}

// Expand to a shape broadcast with the input's (a class token repeated over the batch).
bool expand(const Node& n, Graph& g) {
    const Tensor& x = in(n, g, 0);
    Dims target;
    Tensor out;
    out.integral = x.integral;
    // Broadcasting works both ways, so a target dim of 1 keeps the input's: [3, 1] expanded to [1,
    // 4] gives [3, 4].
    if (!intsOf(g, n.input(1), target) || !broadcastDims(x.dims, target, out.dims) ||
        !reserve(g, out.dims, out.integral)) {
        return false;
    }
    const auto count = static_cast<std::size_t>(elementCount(out.dims));
    for (std::size_t i = 0; i < count; ++i) {
        append(out, x, static_cast<std::int64_t>(broadcastIndex(i, out.dims, x.dims)), 1);
    }
    store(n, g, std::move(out));
    return true;
}

// Range(start, limit, delta) of scalars; the count ceil((limit - start) / delta), at least 0.
bool range(const Node& n, Graph& g) {
    const Tensor& start = in(n, g, 0);
    const Tensor& limit = in(n, g, 1);
    const Tensor& delta = in(n, g, 2);
    // delta is a divisor below, so zero is turned away first.
    if (start.size() != 1 || limit.size() != 1 || delta.size() != 1 || delta.at(0) == 0) {
        return false;
    }
    std::int64_t count = 0;
    // Start 0, limit 5 and delta 2 give ceil(2.5) = 3 values: 0, 2, 4. A delta pointing away from
    // the limit can give a negative count, which becomes an empty result.
    if (!integerOf(std::ceil((limit.at(0) - start.at(0)) / delta.at(0)), count)) return false;
    Tensor out;
    out.integral = start.integral && limit.integral && delta.integral;
    out.dims = {std::max<std::int64_t>(count, 0)};
    if (!reserve(g, out.dims, out.integral)) return false;
    for (std::int64_t i = 0; i < out.dims[0]; ++i) {
        // Computed from start each time, not by repeated adding, so float rounding does not build
        // up.
        const double v = start.at(0) + double(i) * delta.at(0);
        if (out.integral) {
            out.ints.push_back(static_cast<std::int64_t>(v));
        } else {
            out.floats.push_back(static_cast<float>(v));
        }
    }
    store(n, g, std::move(out));
    return true;
}

}  // namespace framescout::platform::onednn::constants
