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

}  // namespace framescout::platform::onednn::activations
