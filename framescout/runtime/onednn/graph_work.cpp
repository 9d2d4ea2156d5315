/*
 * Works out a node's cost from dims alone, so that a caller can add the figures up against its
 * budgets. Names resolve to activation shapes first and constants second; a name found in neither
 * gives empty dims, which count as no work. Multiply-accumulates are the output's value count
 * times a cost per value picked by operator, all through a product that saturates.
 */
#include "runtime/onednn/graph_work.h"

#include <algorithm>

#include "runtime/onednn/graph_budgets.h"

namespace framescout::platform::onednn {
namespace {

bool windowed(const std::string& op) {
    return op == "Conv" || op == "MaxPool" || op == "AveragePool";
}

// Shapes of activations, dims of constants; empty when the name is neither.
Dims dimsOf(const Graph& g, const std::string& name) {
    if (const auto it = g.shapes.find(name); it != g.shapes.end()) return it->second;
    if (const auto it = g.constants.find(name); it != g.constants.end()) return it->second.dims;
    return {};
}

bool spatialWithin(const Dims& d) {
    // Dims 0 and 1 are exempt. Below rank 3 there is no spatial dim, and begin() + 2 could pass
    // the end.
    return d.size() < 3 ||
           std::all_of(d.begin() + 2, d.end(), [](auto v) { return v <= kWindowExtentMost; });
}

// Products stop growing past the budget: a kernel's attributes may each be near 2^31.
constexpr std::int64_t kSaturated = kMultiplyAccumulatesMost + 1;

std::int64_t times(std::int64_t a, std::int64_t b) {
    if (a <= 0 || b <= 0) return 0;
    // Dividing first keeps a * b from overflowing. With a cap of 100, 30 times 4 saturates because
    // 30 > 25, while 25 times 4 is multiplied out.
    return a > kSaturated / b ? kSaturated : std::min(a * b, kSaturated);
}

// The product of dims[from..], or 0 when dims are fewer.
std::int64_t product(const Dims& dims, std::size_t from) {
    if (dims.size() <= from) return 0;
    std::int64_t p = 1;
    for (std::size_t i = from; i < dims.size(); ++i) p = times(p, dims[i]);
    return p;
}

// Multiply-accumulates per output value.
std::int64_t perOutput(const Node& n, const Graph& g) {
    const Dims x = dimsOf(g, n.inputs[0]);
    // Skipping dim 0 drops the output channels: weights of 64 x 3 x 3 x 3 cost 27 per output
    // value.
    if (n.op == "Conv") return product(dimsOf(g, n.inputs[1]), 1);
    if (n.op == "MaxPool" || n.op == "AveragePool") return product(n.intsAttr("kernel_shape"), 0);
    if (n.op == "GlobalMaxPool" || n.op == "GlobalAveragePool") return product(x, 2);
    // The inner dim is the columns of the first input, or its rows when transA is set.
    if (n.op == "Gemm") return x.size() == 2 ? x[n.intAttr("transA", 0) != 0 ? 0 : 1] : 0;
    if (n.op == "MatMul") return x.empty() ? 0 : x.back();
    return 0;
}

}  // namespace

std::string windowExtentIssue(const Node& n, const Graph& g) {
    if (!windowed(n.op)) return "";
    if (!spatialWithin(dimsOf(g, n.inputs[0])) || !spatialWithin(dimsOf(g, n.outputs[0]))) {
        return "a window over more than " + std::to_string(kWindowExtentMost) + " in a dimension";
    }
    return "";
}

std::int64_t windowExtent(const Node& n, const Graph& g) {
    if (!windowed(n.op)) return 0;
    std::int64_t widest = 0;
    for (const Dims& d : {dimsOf(g, n.inputs[0]), dimsOf(g, n.outputs[0])}) {
        for (std::size_t i = 2; i < d.size(); ++i) widest = std::max(widest, d[i]);
    }
    return widest;
}

std::int64_t multiplyAccumulates(const Node& n, const Graph& g) {
    return times(product(dimsOf(g, n.outputs[0]), 0), perOutput(n, g));
}

}  // namespace framescout::platform::onednn
