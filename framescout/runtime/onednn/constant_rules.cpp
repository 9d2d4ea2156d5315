#include "runtime/onednn/constant_rules.h"

#include <algorithm>
#include <cmath>

#include "runtime/onednn/op_geometry.h"
#include "runtime/onednn/op_params.h"

namespace framescout::platform::onednn::constants {
namespace {

const Tensor& in(const Node& n, const Graph& g, std::size_t i) {
    return g.constants.at(n.inputs[i]);
}

bool emit(const Node& n, Graph& g, Tensor out) {
    g.constants[n.outputs[0]] = std::move(out);
    return true;
}

double apply(const std::string& op, double x, double y, bool integral) {
    if (op == "Add") return x + y;
    if (op == "Sub") return x - y;
    if (op == "Mul") return x * y;
    return integral ? std::trunc(x / y) : x / y;
}

}  // namespace

bool constant(const Node& n, Graph& g) {
    const auto it = n.attributes.find("value");
    if (it == n.attributes.end() || it->second.tensors.empty()) return false;
    return emit(n, g, it->second.tensors[0]);
}

bool shape(const Node& n, Graph& g) {
    Dims dims;
    if (!shapeOf(g, n.input(0), dims)) return false;
    Tensor t;
    t.dims = {static_cast<std::int64_t>(dims.size())};
    t.integral = true;
    t.ints = dims;
    return emit(n, g, std::move(t));
}

bool identity(const Node& n, Graph& g) {
    return emit(n, g, in(n, g, 0));
}

bool cast(const Node& n, Graph& g) {
    Tensor out = in(n, g, 0);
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
    return emit(n, g, std::move(out));
}

bool arithmetic(const Node& n, Graph& g) {
    const Tensor& a = in(n, g, 0);
    const Tensor& b = in(n, g, 1);
    Tensor out;
    if (a.size() != b.size() && a.size() != 1 && b.size() != 1) return false;
    if (!broadcastDims(a.dims, b.dims, out.dims)) return false;
    out.integral = a.integral && b.integral;
    const std::size_t count = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < count; ++i) {
        const double x = a.at(a.size() == 1 ? 0 : i), y = b.at(b.size() == 1 ? 0 : i);
        if (n.op == "Div" && out.integral && y == 0) return false;
        const double r = apply(n.op, x, y, out.integral);
        if (out.integral) {
            out.ints.push_back(static_cast<std::int64_t>(r));
        } else {
            out.floats.push_back(static_cast<float>(r));
        }
    }
    return emit(n, g, std::move(out));
}

bool gather(const Node& n, Graph& g) {
    const Tensor& data = in(n, g, 0);
    const Tensor& idx = in(n, g, 1);
    if (n.intAttr("axis", 0) != 0 || data.dims.size() != 1) return false;
    Tensor out = data;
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
    return emit(n, g, std::move(out));
}

bool concat(const Node& n, Graph& g) {
    Tensor out = in(n, g, 0);
    if (out.dims.size() != 1) return false;
    for (std::size_t i = 1; i < n.inputs.size(); ++i) {
        const Tensor& t = in(n, g, i);
        if (t.dims.size() != 1 || t.integral != out.integral) return false;
        out.ints.insert(out.ints.end(), t.ints.begin(), t.ints.end());
        out.floats.insert(out.floats.end(), t.floats.begin(), t.floats.end());
    }
    out.dims = {static_cast<std::int64_t>(out.size())};
    return emit(n, g, std::move(out));
}

bool reshaping(const Node& n, Graph& g) {
    Tensor out = in(n, g, 0);
    const Dims& d = in(n, g, 0).dims;
    Dims axes;
    bool ok = false;
    if (n.op == "Unsqueeze") {
        ok = axesOf(g, n, axes) && unsqueezeDims(d, axes, out.dims);
    } else if (n.op == "Squeeze") {
        ok = axesOf(g, n, axes) && squeezeDims(d, axes, out.dims);
    } else if (n.op == "Reshape") {
        ok = intsOf(g, n.input(1), axes) &&
             reshapeDims(d, axes, n.intAttr("allowzero", 0) != 0, out.dims);
    } else {
        std::int64_t axis = n.intAttr("axis", 1);
        ok = axis == static_cast<std::int64_t>(d.size()) || normaliseAxis(axis, d.size());
        const Dims head(d.begin(), d.begin() + std::min<std::size_t>(axis, d.size()));
        out.dims = {elementCount(head),
                    elementCount(d) / std::max<std::int64_t>(1, elementCount(head))};
    }
    return ok && emit(n, g, std::move(out));
}

bool slice(const Node& n, Graph& g) {
    const Tensor& data = in(n, g, 0);
    SliceBox box;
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
    Tensor out;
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
    return emit(n, g, std::move(out));
}

}  // namespace framescout::platform::onednn::constants
