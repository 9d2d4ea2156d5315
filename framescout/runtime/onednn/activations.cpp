// The activations with attributes, with their ONNX defaults.

#include <cfloat>

#include "runtime/onednn/lowerings.h"

namespace framescout::platform::onednn::activations {

using dnnl::algorithm;

std::optional<Activation> leakyRelu(const Node& n, const Graph&) {
    return Activation{algorithm::eltwise_relu, n.floatAttr("alpha", 0.01f)};
}

std::optional<Activation> elu(const Node& n, const Graph&) {
    return Activation{algorithm::eltwise_elu, n.floatAttr("alpha", 1.0f)};
}

// Bounds from attributes up to opset 10, from constant inputs after; computed bounds are not
// an activation oneDNN applies.
std::optional<Activation> clip(const Node& n, const Graph& g) {
    float lo = n.floatAttr("min", -FLT_MAX), hi = n.floatAttr("max", FLT_MAX);
    for (int i = 1; i <= 2; ++i) {
        if (n.input(i).empty()) continue;
        if (!g.isConstant(n.input(i)) || g.constants.at(n.input(i)).size() == 0) {
            return std::nullopt;
        }
        (i == 1 ? lo : hi) = static_cast<float>(g.constants.at(n.input(i)).at(0));
    }
    return Activation{algorithm::eltwise_clip_v2, lo, hi};
}

// max(0, min(1, alpha * x + beta)): oneDNN has no such algorithm, a line then a clip.
std::optional<Activation> hardSigmoid(const Node& n, const Graph&) {
    Activation a{algorithm::eltwise_linear, n.floatAttr("alpha", 0.2f), n.floatAttr("beta", 0.5f)};
    a.then.push_back({algorithm::eltwise_clip_v2, 0.0f, 1.0f});
    return a;
}

std::optional<Activation> neg(const Node&, const Graph&) {
    return Activation{algorithm::eltwise_linear, -1.0f, 0.0f};
}

std::optional<Activation> reciprocal(const Node&, const Graph&) {
    return Activation{algorithm::eltwise_pow, 1.0f, -1.0f};
}

// PRelu with one slope for all is a leaky ReLU, which oneDNN fuses and runs in any layout.
std::optional<Activation> oneSlopePRelu(const Node& n, const Graph& g) {
    const std::string& slope = n.input(1);
    if (!g.isConstant(slope) || g.constants.at(slope).size() != 1) return std::nullopt;
    return Activation{algorithm::eltwise_relu, static_cast<float>(g.constants.at(slope).at(0))};
}

// x to a constant power: squares and square roots by their own kernels, any other exponent
// by pow (which, like ONNX, gives NaN for a negative base and a fractional exponent).
std::optional<Activation> pow(const Node& n, const Graph& g) {
    const std::string& e = n.input(1);
    if (!g.isConstant(e) || g.constants.at(e).size() != 1) return std::nullopt;
    const auto exponent = static_cast<float>(g.constants.at(e).at(0));
    if (exponent == 2.0f) return Activation{algorithm::eltwise_square};
    if (exponent == 0.5f) return Activation{algorithm::eltwise_sqrt};
    if (exponent == 1.0f) return Activation{algorithm::eltwise_linear, 1.0f, 0.0f};
    return Activation{algorithm::eltwise_pow, 1.0f, exponent};
}

}  // namespace framescout::platform::onednn::activations
