// BatchNormalization and zero Pad folded into the convolution or pooling next to them, so
// that exporters' unfused graphs run as the fused ones would.

#include <algorithm>
#include <cmath>

#include "runtime/onednn/fusion.h"
#include "runtime/onednn/reduce_pad_params.h"

namespace framescout::platform::onednn {
namespace {

std::size_t producerOf(const Graph& g, const std::string& name) {
    for (std::size_t i = 0; i < g.nodes.size(); ++i) {
        const auto& outs = g.nodes[i].outputs;
        if (std::find(outs.begin(), outs.end(), name) != outs.end()) return i;
    }
    return kGraphOutput;
}

// A name no constant or activation has yet.
std::string freshName(const Graph& g, const std::string& base) {
    std::string name = base;
    for (int k = 1; g.constants.count(name) || g.shapes.count(name); ++k) {
        name = base + "_" + std::to_string(k);
    }
    return name;
}

const std::vector<std::size_t>& readers(const Consumers& c, const std::string& name) {
    static const std::vector<std::size_t> none;
    const auto it = c.find(name);
    return it == c.end() ? none : it->second;
}

// y = (x - mean) / sqrt(var + eps) * scale + shift is, per output channel o of the
// convolution, weights * s[o] and bias * s[o] + t[o].
bool foldBatchNormalization(Graph& g, std::size_t index, const Consumers& users) {
    const Node& bn = g.nodes[index];
    const std::size_t conv = producerOf(g, bn.inputs[0]);
    if (conv == kGraphOutput || g.nodes[conv].op != "Conv") return false;
    if (readers(users, bn.inputs[0]).size() != 1) return false;
    Node& c = g.nodes[conv];
    const Tensor& w = g.constants.at(c.inputs[1]);
    if (w.integral || (!c.input(2).empty() && g.constants.at(c.input(2)).integral)) return false;
    const auto channels = static_cast<std::size_t>(w.dims[0]);
    const auto at = [&](std::size_t input, std::size_t o) {
        return static_cast<double>(g.constants.at(bn.inputs[input]).at(o));
    };
    const double eps = bn.floatAttr("epsilon", 1e-5f);
    Tensor weights = w, bias;
    bias.dims = {static_cast<std::int64_t>(channels)};
    const std::size_t each = weights.floats.size() / channels;
    for (std::size_t o = 0; o < channels; ++o) {
        const double s = at(1, o) / std::sqrt(at(4, o) + eps);
        const double b = c.input(2).empty() ? 0.0 : g.constants.at(c.input(2)).at(o);
        for (std::size_t k = 0; k < each; ++k) {
            weights.floats[o * each + k] = static_cast<float>(w.floats[o * each + k] * s);
        }
        bias.floats.push_back(static_cast<float>((b - at(3, o)) * s + at(2, o)));
    }
    const std::string wName = freshName(g, bn.outputs[0] + "/folded_weights");
    g.constants[wName] = std::move(weights);
    const std::string bName = freshName(g, bn.outputs[0] + "/folded_bias");
    g.constants[bName] = std::move(bias);
    c.inputs.resize(3);
    c.inputs[1] = wName;
    c.inputs[2] = bName;
    c.outputs[0] = bn.outputs[0];
    return true;
}

// Made by an activation whose values are >= 0: ReLU, sigmoid, a clip from 0 or above (ReLU6).
bool nonNegative(const Graph& g, const std::string& name) {
    const std::size_t p = producerOf(g, name);
    if (p == kGraphOutput) return false;
    const Node& n = g.nodes[p];
    if (n.op == "Relu" || n.op == "Sigmoid") return true;
    if (n.op != "Clip") return false;
    const auto clip = operatorRow("Clip")->activation(n, g);
    return clip && clip->alpha >= 0.0f;
}

// Whether a reader of the padded value gives the same result with the pad as its own padding.
bool takesPad(const Node& r, const std::string& padded, const PadSpec& p, bool nonNegativeInput) {
    if (r.inputs.empty() || r.inputs[0] != padded) return false;
    if (std::count(r.inputs.begin(), r.inputs.end(), padded) != 1) return false;
    const std::string autoPad = r.stringAttr("auto_pad", "NOTSET");
    if (autoPad != "NOTSET" && autoPad != "VALID") return false;
    if (r.op == "Conv") return true;
    if (r.intAttr("ceil_mode", 0) != 0) return false;
    const Dims own = autoPad == "VALID" ? Dims{} : r.intsAttr("pads");
    const bool ownPads = std::any_of(own.begin(), own.end(), [](std::int64_t v) { return v; });
    // Averages: the zeros count as values, as count_include_pad counts padding.
    if (r.op == "AveragePool") return r.intAttr("count_include_pad", 0) != 0 || !ownPads;
    // Max ignores padding: the same as zeros only over values >= 0, and while no window lies
    // all in the padding.
    if (r.op != "MaxPool" || ownPads || !nonNegativeInput) return false;
    const Dims kernel = r.intsAttr("kernel_shape");
    if (kernel.size() != 2) return false;
    for (std::size_t i = 0; i < 2; ++i) {
        if (p.begin[2 + i] >= kernel[i] || p.end[2 + i] >= kernel[i]) return false;
    }
    return true;
}

void addPads(Node& r, const PadSpec& p) {
    Dims pads = r.stringAttr("auto_pad", "NOTSET") == "VALID" ? Dims{} : r.intsAttr("pads");
    pads.resize(4, 0);
    for (std::size_t i = 0; i < 2; ++i) {
        pads[i] += p.begin[2 + i];
        pads[2 + i] += p.end[2 + i];
    }
    Attribute a;
    a.type = AttributeType::Ints;
    a.ints = pads;
    r.attributes["pads"] = a;
    r.attributes.erase("auto_pad");
    if (r.op == "AveragePool") {
        Attribute include;
        include.type = AttributeType::Int;
        include.i = 1;
        r.attributes["count_include_pad"] = include;
    }
}

// A zero constant pad over the spatial axes of a 4-D value whose readers all take it.
bool foldPad(Graph& g, std::size_t index, const Consumers& users) {
    const Node& pad = g.nodes[index];
    const Dims& x = g.shapes.at(pad.inputs[0]);
    PadSpec p;
    if (x.size() != 4 || !padOf(g, pad, 4, p) || p.mode != "constant" || p.value != 0.0f) {
        return false;
    }
    if (p.begin[0] || p.begin[1] || p.end[0] || p.end[1]) return false;
    const auto& rs = readers(users, pad.outputs[0]);
    if (rs.empty()) return false;
    const bool nonNegativeInput = nonNegative(g, pad.inputs[0]);
    for (std::size_t r : rs) {
        if (r == kGraphOutput || !takesPad(g.nodes[r], pad.outputs[0], p, nonNegativeInput)) {
            return false;
        }
    }
    for (std::size_t r : rs) {
        addPads(g.nodes[r], p);
        g.nodes[r].inputs[0] = pad.inputs[0];
    }
    return true;
}

}  // namespace

void foldIntoWindows(Graph& g) {
    for (std::size_t i = 0; i < g.nodes.size();) {
        const std::string& op = g.nodes[i].op;
        bool folded = false;
        if (op == "BatchNormalization" || op == "Pad") {
            const Consumers users = consumersOf(g);
            folded = op == "Pad" ? foldPad(g, i, users) : foldBatchNormalization(g, i, users);
        }
        if (folded) {
            g.nodes.erase(g.nodes.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

}  // namespace framescout::platform::onednn
