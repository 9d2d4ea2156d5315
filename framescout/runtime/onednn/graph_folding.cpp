// Constant folding and static shape inference over the parsed graph.

#include "runtime/onednn/graph_folding.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <set>

#include "runtime/onednn/op_geometry.h"

namespace framescout::platform::onednn {
namespace {

bool intsOf(const Graph& g, const std::string& name, Dims& out) {
    const auto it = g.constants.find(name);
    if (it == g.constants.end()) return false;
    out.clear();
    for (std::size_t i = 0; i < it->second.size(); ++i) {
        out.push_back(static_cast<std::int64_t>(it->second.at(i)));
    }
    return true;
}

bool floatsOf(const Graph& g, const std::string& name, std::vector<float>& out) {
    const auto it = g.constants.find(name);
    if (it == g.constants.end()) return false;
    out.clear();
    for (std::size_t i = 0; i < it->second.size(); ++i) {
        out.push_back(static_cast<float>(it->second.at(i)));
    }
    return true;
}

Tensor makeInts(Dims dims, std::vector<std::int64_t> values) {
    Tensor t;
    t.dims = std::move(dims);
    t.integral = true;
    t.ints = std::move(values);
    return t;
}

// Axes of Squeeze, Unsqueeze, Reduce: an attribute up to opset 12, an input from 13.
bool axesOf(const Graph& g, const Node& n, Dims& axes) {
    if (n.has("axes")) {
        axes = n.intsAttr("axes");
        return true;
    }
    if (!n.input(1).empty()) return intsOf(g, n.input(1), axes);
    axes.clear();
    return true;
}

bool squeezeDims(const Dims& in, Dims axes, Dims& out) {
    for (auto& a : axes) {
        if (!normaliseAxis(a, in.size()) || in[a] != 1) return false;
    }
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        const bool drop = axes.empty() ? in[i] == 1 : std::count(axes.begin(), axes.end(), i) != 0;
        if (!drop) out.push_back(in[i]);
    }
    return true;
}

bool unsqueezeDims(const Dims& in, Dims axes, Dims& out) {
    const std::size_t rank = in.size() + axes.size();
    for (auto& a : axes) {
        if (!normaliseAxis(a, rank)) return false;
    }
    out.clear();
    std::size_t next = 0;
    for (std::size_t i = 0; i < rank; ++i) {
        if (std::count(axes.begin(), axes.end(), i) != 0) {
            out.push_back(1);
        } else {
            if (next >= in.size()) return false;
            out.push_back(in[next++]);
        }
    }
    return next == in.size();
}

bool reshapeDims(const Dims& in, const Dims& target, bool allowZero, Dims& out) {
    out.clear();
    std::int64_t known = 1;
    int inferred = -1;
    for (std::size_t i = 0; i < target.size(); ++i) {
        std::int64_t d = target[i];
        if (d == 0 && !allowZero) {
            if (i >= in.size()) return false;
            d = in[i];
        }
        if (d == -1) {
            if (inferred >= 0) return false;
            inferred = static_cast<int>(i);
            out.push_back(1);
            continue;
        }
        if (d < 0) return false;
        known *= d;
        out.push_back(d);
    }
    const std::int64_t total = elementCount(in);
    if (inferred >= 0) {
        if (known == 0 || total % known != 0) return false;
        out[inferred] = total / known;
    }
    return elementCount(out) == total;
}

// Slice parameters normalised to a start and an end per axis, step 1 only.
struct SliceBox {
    Dims starts, ends;
};

bool sliceOf(const Graph& g, const Node& n, const Dims& in, SliceBox& box) {
    Dims starts, ends, axes, steps;
    if (n.has("starts")) {
        starts = n.intsAttr("starts");
        ends = n.intsAttr("ends");
        axes = n.intsAttr("axes");
    } else {
        if (!intsOf(g, n.input(1), starts) || !intsOf(g, n.input(2), ends)) return false;
        if (!n.input(3).empty() && !intsOf(g, n.input(3), axes)) return false;
        if (!n.input(4).empty() && !intsOf(g, n.input(4), steps)) return false;
    }
    if (axes.empty()) {
        axes.resize(starts.size());
        std::iota(axes.begin(), axes.end(), 0);
    }
    if (starts.size() != ends.size() || axes.size() != starts.size()) return false;
    for (std::int64_t s : steps) {
        if (s != 1) return false;
    }
    box.starts.assign(in.size(), 0);
    box.ends = in;
    for (std::size_t i = 0; i < axes.size(); ++i) {
        std::int64_t a = axes[i];
        if (!normaliseAxis(a, in.size())) return false;
        auto clampIndex = [&](std::int64_t v) {
            if (v < 0) v += in[a];
            return std::clamp<std::int64_t>(v, 0, in[a]);
        };
        box.starts[a] = clampIndex(starts[i]);
        box.ends[a] = std::max(box.starts[a], clampIndex(ends[i]));
    }
    return true;
}

// Host evaluation of a node whose inputs are all constants. False when the operator is not
// one the folder evaluates.
bool evaluateConstant(const Node& n, Graph& g) {
    auto in = [&](std::size_t i) -> const Tensor& { return g.constants.at(n.inputs[i]); };
    const std::string& op = n.op;
    Tensor out;
    if (op == "Identity" || op == "Cast") {
        out = in(0);
        if (op == "Cast") {
            const std::int64_t to = n.intAttr("to", 1);
            const bool integral = to == 6 || to == 7;
            if (integral && !out.integral) {
                for (float f : out.floats) out.ints.push_back(static_cast<std::int64_t>(f));
                out.floats.clear();
            } else if (!integral && out.integral) {
                for (auto v : out.ints) out.floats.push_back(static_cast<float>(v));
                out.ints.clear();
            }
            out.integral = integral;
        }
    } else if (op == "Add" || op == "Sub" || op == "Mul" || op == "Div") {
        const Tensor& a = in(0);
        const Tensor& b = in(1);
        if (a.size() != b.size() && a.size() != 1 && b.size() != 1) return false;
        if (!broadcastDims(a.dims, b.dims, out.dims)) return false;
        out.integral = a.integral && b.integral;
        const std::size_t count = std::max(a.size(), b.size());
        for (std::size_t i = 0; i < count; ++i) {
            const double x = a.at(a.size() == 1 ? 0 : i), y = b.at(b.size() == 1 ? 0 : i);
            double r = op == "Add" ? x + y : op == "Sub" ? x - y : op == "Mul" ? x * y : 0;
            if (op == "Div") {
                if (out.integral && y == 0) return false;
                r = out.integral ? std::trunc(x / y) : x / y;
            }
            if (out.integral) {
                out.ints.push_back(static_cast<std::int64_t>(r));
            } else {
                out.floats.push_back(static_cast<float>(r));
            }
        }
    } else if (op == "Gather") {
        const Tensor& data = in(0);
        const Tensor& idx = in(1);
        if (n.intAttr("axis", 0) != 0 || data.dims.size() != 1) return false;
        out = data;
        out.ints.clear();
        out.floats.clear();
        out.dims = idx.dims;
        for (std::size_t i = 0; i < idx.size(); ++i) {
            auto k = static_cast<std::int64_t>(idx.at(i));
            if (k < 0) k += data.dims[0];
            if (k < 0 || k >= data.dims[0]) return false;
            if (out.integral) {
                out.ints.push_back(data.ints[k]);
            } else {
                out.floats.push_back(data.floats[k]);
            }
        }
    } else if (op == "Concat") {
        out = in(0);
        if (out.dims.size() != 1) return false;
        for (std::size_t i = 1; i < n.inputs.size(); ++i) {
            const Tensor& t = in(i);
            if (t.dims.size() != 1 || t.integral != out.integral) return false;
            out.ints.insert(out.ints.end(), t.ints.begin(), t.ints.end());
            out.floats.insert(out.floats.end(), t.floats.begin(), t.floats.end());
        }
        out.dims = {static_cast<std::int64_t>(out.size())};
    } else if (op == "Unsqueeze" || op == "Squeeze" || op == "Reshape" || op == "Flatten") {
        out = in(0);
        Dims axes;
        bool ok = false;
        if (op == "Unsqueeze") {
            ok = axesOf(g, n, axes) && unsqueezeDims(in(0).dims, axes, out.dims);
        } else if (op == "Squeeze") {
            ok = axesOf(g, n, axes) && squeezeDims(in(0).dims, axes, out.dims);
        } else if (op == "Reshape") {
            ok = intsOf(g, n.input(1), axes) &&
                 reshapeDims(in(0).dims, axes, n.intAttr("allowzero", 0) != 0, out.dims);
        } else {
            std::int64_t axis = n.intAttr("axis", 1);
            const Dims& d = in(0).dims;
            ok = axis == static_cast<std::int64_t>(d.size()) || normaliseAxis(axis, d.size());
            const Dims head(d.begin(), d.begin() + std::min<std::size_t>(axis, d.size()));
            out.dims = {elementCount(head),
                        elementCount(d) / std::max<std::int64_t>(1, elementCount(head))};
        }
        if (!ok) return false;
    } else if (op == "Slice") {
        const Tensor& data = in(0);
        SliceBox box;
        if (data.dims.size() != 1 || !sliceOf(g, n, data.dims, box)) return false;
        out = data;
        out.dims = {box.ends[0] - box.starts[0]};
        if (out.integral) {
            out.ints.assign(data.ints.begin() + box.starts[0], data.ints.begin() + box.ends[0]);
        } else {
            out.floats.assign(data.floats.begin() + box.starts[0],
                              data.floats.begin() + box.ends[0]);
        }
    } else if (op == "ConstantOfShape") {
        Dims dims;
        intsOf(g, n.inputs[0], dims);
        out.dims = dims;
        const auto it = n.attributes.find("value");
        const Tensor fill = it != n.attributes.end() && !it->second.tensors.empty()
                                ? it->second.tensors[0]
                                : Tensor{{1}, false, {0.0f}, {}};
        out.integral = fill.integral;
        if (fill.integral) {
            out.ints.assign(elementCount(dims), fill.ints.at(0));
        } else {
            out.floats.assign(elementCount(dims), fill.floats.at(0));
        }
    } else {
        return false;
    }
    g.constants[n.outputs[0]] = std::move(out);
    return true;
}

bool shapeOf(const Graph& g, const std::string& name, Dims& dims) {
    const auto it = g.shapes.find(name);
    if (it != g.shapes.end()) {
        dims = it->second;
        return true;
    }
    const auto c = g.constants.find(name);
    if (c == g.constants.end()) return false;
    dims = c->second.dims;
    return true;
}

const std::set<std::string>& eltwiseOps() {
    static const std::set<std::string> ops = {"Relu",      "LeakyRelu", "Clip",     "Sigmoid",
                                              "HardSwish", "Abs",       "Tanh",     "Elu",
                                              "Exp",       "Sqrt",      "Identity", "Dropout"};
    return ops;
}

// The static output shapes of a runtime node, or the issue that prevents them.
GraphIssue inferShapes(const Node& n, Graph& g) {
    const std::string& op = n.op;
    Dims x;
    if (n.inputs.empty() || !shapeOf(g, n.inputs[0], x)) {
        return {"", op + " has an input of unknown shape"};
    }
    auto bad = [&](const std::string& why) { return GraphIssue{"", op + ": " + why}; };
    auto set = [&](const Dims& d) { g.shapes[n.outputs[0]] = d; };
    if (eltwiseOps().count(op) || op == "Softmax") {
        set(x);
    } else if (op == "Conv") {
        Dims w;
        if (!g.isConstant(n.input(1)) || !shapeOf(g, n.input(1), w) || w.size() != 4) {
            return {"Conv with non-constant weights", ""};
        }
        if (!n.input(2).empty() && !g.isConstant(n.input(2))) {
            return {"Conv with non-constant bias", ""};
        }
        if (!n.input(2).empty() &&
            static_cast<std::int64_t>(g.constants.at(n.input(2)).size()) != w[0]) {
            return bad("bias of the wrong length");
        }
        const std::int64_t group = n.intAttr("group", 1);
        if (x.size() != 4 || group < 1 || x[1] != w[1] * group || w[0] % group != 0) {
            return bad("channels do not match the weights");
        }
        Window win;
        const std::string why = windowOf(n, x, {w[2], w[3]}, false, win);
        if (!why.empty()) return bad(why);
        set({x[0], w[0], win.outSpatial[0], win.outSpatial[1]});
    } else if (op == "MaxPool" || op == "AveragePool") {
        if (n.outputs.size() > 1 && !n.outputs[1].empty()) return {op + " with indices", ""};
        Dims dil = n.intsAttr("dilations");
        for (auto d : dil) {
            if (d != 1) return {op + " with dilations", ""};
        }
        Window win;
        const std::string why =
            windowOf(n, x, n.intsAttr("kernel_shape"), n.intAttr("ceil_mode", 0) != 0, win);
        if (!why.empty()) return bad(why);
        set({x[0], x[1], win.outSpatial[0], win.outSpatial[1]});
    } else if (op == "GlobalAveragePool" || op == "GlobalMaxPool") {
        if (x.size() != 4) return bad("only 4-D input");
        set({x[0], x[1], 1, 1});
    } else if (op == "Add" || op == "Sub" || op == "Mul" || op == "Div") {
        Dims y, out;
        if (!shapeOf(g, n.input(1), y) || !broadcastDims(x, y, out)) {
            return bad("shapes do not broadcast");
        }
        set(out);
    } else if (op == "Concat") {
        std::int64_t axis = n.intAttr("axis", 0);
        if (!normaliseAxis(axis, x.size())) return bad("bad axis");
        Dims out = x;
        for (std::size_t i = 1; i < n.inputs.size(); ++i) {
            Dims y;
            if (!shapeOf(g, n.inputs[i], y) || y.size() != x.size()) return bad("bad input");
            out[axis] += y[axis];
        }
        set(out);
    } else if (op == "Resize" || op == "Upsample") {
        std::vector<float> scales;
        Dims sizes;
        if (op == "Upsample" && n.has("scales")) {
            scales = n.attributes.at("scales").floats;
        } else if (op == "Upsample" || g.opset < 11) {
            floatsOf(g, n.input(1), scales);
        } else {
            floatsOf(g, n.input(2), scales);
            intsOf(g, n.input(3), sizes);
        }
        if (x.size() != 4) return bad("only 4-D input");
        Dims out = x;
        if (sizes.size() == 4) {
            out = sizes;
        } else if (scales.size() == 4) {
            for (int i = 0; i < 4; ++i) {
                out[i] = static_cast<std::int64_t>(std::floor(double(x[i]) * scales[i]));
            }
        } else {
            return {op + " with computed sizes", ""};
        }
        if (out[0] != x[0] || out[1] != x[1]) return {op + " over batch or channels", ""};
        set(out);
    } else if (op == "Gemm") {
        Dims b;
        if (!shapeOf(g, n.input(1), b) || x.size() != 2 || b.size() != 2) {
            return bad("Gemm needs 2-D operands");
        }
        const bool ta = n.intAttr("transA", 0) != 0, tb = n.intAttr("transB", 0) != 0;
        if ((ta ? x[0] : x[1]) != (tb ? b[1] : b[0])) return bad("inner sizes differ");
        set({ta ? x[1] : x[0], tb ? b[0] : b[1]});
    } else if (op == "MatMul") {
        Dims b, batch;
        if (!shapeOf(g, n.input(1), b) || x.size() < 2 || b.size() < 2) {
            return bad("MatMul needs operands of rank 2 or more");
        }
        if (x.back() != b[b.size() - 2]) return bad("inner sizes differ");
        if (!broadcastDims(Dims(x.begin(), x.end() - 2), Dims(b.begin(), b.end() - 2), batch)) {
            return bad("batch sizes do not broadcast");
        }
        batch.push_back(x[x.size() - 2]);
        batch.push_back(b.back());
        set(batch);
    } else if (op == "Reshape") {
        Dims target, out;
        if (!intsOf(g, n.input(1), target)) return {"Reshape to a computed shape", ""};
        if (!reshapeDims(x, target, n.intAttr("allowzero", 0) != 0, out)) return bad("bad shape");
        set(out);
    } else if (op == "Flatten") {
        std::int64_t axis = n.intAttr("axis", 1);
        if (axis < 0) axis += static_cast<std::int64_t>(x.size());
        if (axis < 0 || axis > static_cast<std::int64_t>(x.size())) return bad("bad axis");
        const std::int64_t head = elementCount(Dims(x.begin(), x.begin() + axis));
        set({head, elementCount(x) / head});
    } else if (op == "Squeeze" || op == "Unsqueeze") {
        Dims axes, out;
        if (!axesOf(g, n, axes)) return {op + " with computed axes", ""};
        const bool ok = op == "Squeeze" ? squeezeDims(x, axes, out) : unsqueezeDims(x, axes, out);
        if (!ok) return bad("bad axes");
        set(out);
    } else if (op == "Transpose") {
        Dims perm = n.intsAttr("perm"), out;
        if (perm.empty()) {
            for (std::size_t i = x.size(); i-- > 0;) perm.push_back(static_cast<std::int64_t>(i));
        }
        if (perm.size() != x.size()) return bad("perm of the wrong length");
        for (auto p : perm) {
            if (p < 0 || p >= static_cast<std::int64_t>(x.size())) return bad("bad perm");
            out.push_back(x[p]);
        }
        set(out);
    } else if (op == "Slice") {
        SliceBox box;
        if (!sliceOf(g, n, x, box)) return {"Slice with steps or computed bounds", ""};
        Dims out;
        for (std::size_t i = 0; i < x.size(); ++i) out.push_back(box.ends[i] - box.starts[i]);
        set(out);
    } else if (op == "Split") {
        std::int64_t axis = n.intAttr("axis", 0);
        if (!normaliseAxis(axis, x.size())) return bad("bad axis");
        Dims split = n.intsAttr("split");
        if (split.empty() && !n.input(1).empty() && !intsOf(g, n.input(1), split)) {
            return {"Split with computed sizes", ""};
        }
        const auto parts = static_cast<std::int64_t>(n.outputs.size());
        if (split.empty()) {
            if (x[axis] % parts != 0) return bad("uneven split");
            split.assign(parts, x[axis] / parts);
        }
        if (static_cast<std::int64_t>(split.size()) != parts ||
            std::accumulate(split.begin(), split.end(), std::int64_t{0}) != x[axis]) {
            return bad("split sizes do not add up");
        }
        for (std::int64_t i = 0; i < parts; ++i) {
            Dims d = x;
            d[axis] = split[i];
            g.shapes[n.outputs[i]] = d;
        }
    } else {
        return {op, ""};
    }
    return {};
}

}  // namespace

GraphIssue foldConstantsAndInferShapes(Graph& g) {
    std::vector<Node> kept;
    for (Node& n : g.nodes) {
        if (n.outputs.empty()) return {"", n.op + " without outputs"};
        if (n.op == "Constant") {
            const auto it = n.attributes.find("value");
            if (it == n.attributes.end() || it->second.tensors.empty()) {
                return {"Constant without a tensor value", ""};
            }
            g.constants[n.outputs[0]] = it->second.tensors[0];
            continue;
        }
        if (n.op == "Shape") {
            Dims dims;
            if (!shapeOf(g, n.input(0), dims)) return {"", "Shape of an unknown shape"};
            g.constants[n.outputs[0]] = makeInts({static_cast<std::int64_t>(dims.size())}, dims);
            continue;
        }
        const bool allConstant =
            std::all_of(n.inputs.begin(), n.inputs.end(),
                        [&](const std::string& i) { return i.empty() || g.isConstant(i); });
        if (allConstant && evaluateConstant(n, g)) continue;
        if (allConstant) return {n.op + " on constants", ""};
        const GraphIssue issue = inferShapes(n, g);
        if (!issue.ok()) return issue;
        kept.push_back(std::move(n));
    }
    g.nodes = std::move(kept);
    for (const std::string& out : g.outputNames) {
        if (!g.shapes.count(out)) return {"", "output " + out + " is not computed by the graph"};
    }
    return {};
}

namespace {

// The per-input-channel values of a constant that broadcasts over [1, C, H, W] only along
// channels (a scalar gives C copies); empty when it does not.
std::vector<float> channelValues(const Tensor& t, std::int64_t channels) {
    std::vector<float> values;
    const std::int64_t n = static_cast<std::int64_t>(t.size());
    Dims d = t.dims;
    while (d.size() > 1 && d.back() == 1) d.pop_back();  // [C, 1, 1] and [1, C, 1, 1] alike
    if (n == 1) {
        values.assign(channels, static_cast<float>(t.at(0)));
    } else if (n == channels && !d.empty() && d.back() == channels && d.size() <= 2 &&
               t.dims.size() >= 3) {
        for (std::int64_t i = 0; i < n; ++i) values.push_back(static_cast<float>(t.at(i)));
    }
    return values;
}

// A bias the folded shift can be added to: float, one value per output channel.
bool isChannelBias(const Tensor& bias, std::int64_t channels) {
    return !bias.integral && static_cast<std::int64_t>(bias.floats.size()) == channels;
}

std::size_t consumerCount(const Graph& g, const std::string& name) {
    std::size_t count = std::count(g.outputNames.begin(), g.outputNames.end(), name);
    for (const Node& n : g.nodes) count += std::count(n.inputs.begin(), n.inputs.end(), name);
    return count;
}

// Folds the scaling node feeding conv, if it can be folded exactly. True when it did.
bool foldOne(Graph& g, Node& conv) {
    const std::string x = conv.inputs[0];
    const auto producer = std::find_if(g.nodes.begin(), g.nodes.end(), [&](const Node& n) {
        return !n.outputs.empty() && n.outputs[0] == x;
    });
    if (producer == g.nodes.end() || consumerCount(g, x) != 1) return false;
    const Node& s = *producer;
    const bool scale = s.op == "Mul" || s.op == "Div";
    const bool shift = s.op == "Add" || s.op == "Sub";
    if ((!scale && !shift) || s.inputs.size() != 2 || !g.isConstant(s.inputs[1]) ||
        g.isConstant(s.inputs[0]) || g.shapes[s.inputs[0]] != g.shapes[x]) {
        return false;
    }
    Tensor& w = g.constants[conv.inputs[1]];
    const std::int64_t out = w.dims[0], cpg = w.dims[1], k = w.dims[2] * w.dims[3];
    const std::int64_t group = conv.intAttr("group", 1);
    const std::vector<float> c = channelValues(g.constants.at(s.inputs[1]), cpg * group);
    if (c.empty() || w.integral) return false;
    if (!conv.input(2).empty() && !isChannelBias(g.constants.at(conv.input(2)), out)) return false;
    if (shift) {
        for (std::int64_t p : conv.intsAttr("pads")) {
            if (p != 0) return false;  // padded zeros would be shifted too
        }
        const std::string autoPad = conv.stringAttr("auto_pad", "NOTSET");
        if (autoPad != "NOTSET" && autoPad != "VALID") return false;
    }
    if (scale && s.op == "Div") {
        for (float v : c) {
            if (v == 0) return false;
        }
    }
    // Weights and bias may be shared with another node: the folded ones get their own names.
    const std::string wName = conv.inputs[1] + "/folded_" + s.outputs[0];
    Tensor folded = w;
    std::vector<double> shiftSum(out, 0.0);
    for (std::int64_t o = 0; o < out; ++o) {
        const std::int64_t g0 = (o / (out / group)) * cpg;
        for (std::int64_t ci = 0; ci < cpg; ++ci) {
            const float v = c[g0 + ci];
            float* row = &folded.floats[(o * cpg + ci) * k];
            for (std::int64_t j = 0; j < k; ++j) {
                if (s.op == "Mul") row[j] *= v;
                if (s.op == "Div") row[j] /= v;
                if (shift) shiftSum[o] += double(row[j]) * (s.op == "Add" ? v : -v);
            }
        }
    }
    g.constants[wName] = std::move(folded);
    if (shift) {
        const std::string bName = wName + "/bias";
        Tensor bias;
        bias.dims = {out};
        bias.floats.assign(out, 0.0f);
        if (!conv.input(2).empty()) bias = g.constants.at(conv.input(2));
        for (std::int64_t o = 0; o < out; ++o) {
            bias.floats[o] = static_cast<float>(bias.floats[o] + shiftSum[o]);
        }
        g.constants[bName] = std::move(bias);
        conv.inputs.resize(3);
        conv.inputs[2] = bName;
    }
    conv.inputs[1] = wName;
    conv.inputs[0] = s.inputs[0];
    g.shapes.erase(x);
    g.nodes.erase(producer);
    return true;
}

}  // namespace

void foldInputScaling(Graph& g) {
    for (std::size_t i = 0; i < g.nodes.size(); ++i) {
        if (g.nodes[i].op != "Conv") continue;
        // Erasing the producer shifts this node down by one.
        while (foldOne(g, g.nodes[i])) --i;
    }
}

}  // namespace framescout::platform::onednn
