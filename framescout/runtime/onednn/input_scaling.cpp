// Input scaling (an image normalised by Mul, Div, Add, Sub with per-channel constants) folded
// into the convolution that reads it.

#include <algorithm>

#include "runtime/onednn/fusion.h"

namespace framescout::platform::onednn {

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

// The node computing the convolution's input when it is a scaling by a constant read by this
// convolution alone.
std::vector<Node>::iterator scalingOf(Graph& g, const Node& conv) {
    const std::string& x = conv.inputs[0];
    const auto producer = std::find_if(g.nodes.begin(), g.nodes.end(), [&](const Node& n) {
        return !n.outputs.empty() && n.outputs[0] == x;
    });
    if (producer == g.nodes.end() || consumerCount(g, x) != 1) return g.nodes.end();
    const Node& s = *producer;
    const bool scaling = s.op == "Mul" || s.op == "Div" || s.op == "Add" || s.op == "Sub";
    if (!scaling || s.inputs.size() != 2 || !g.isConstant(s.inputs[1]) ||
        g.isConstant(s.inputs[0]) || g.shapes[s.inputs[0]] != g.shapes[x]) {
        return g.nodes.end();
    }
    return producer;
}

bool isShift(const Node& s) {
    return s.op == "Add" || s.op == "Sub";
}

// Whether the scaling by c folds exactly: a shift only where no padding is read (padded zeros
// would be shifted too), a division by no zero, a bias the shift can be added to.
bool foldsExactly(const Graph& g, const Node& conv, const Node& s, const std::vector<float>& c,
                  std::int64_t outChannels) {
    if (!conv.input(2).empty() && !isChannelBias(g.constants.at(conv.input(2)), outChannels)) {
        return false;
    }
    if (isShift(s)) {
        for (std::int64_t p : conv.intsAttr("pads")) {
            if (p != 0) return false;
        }
        const std::string autoPad = conv.stringAttr("auto_pad", "NOTSET");
        if (autoPad != "NOTSET" && autoPad != "VALID") return false;
    }
    return s.op != "Div" || std::none_of(c.begin(), c.end(), [](float v) { return v == 0; });
}

// The weights with a scale applied per input channel; a shift's contribution to each output
// channel summed into shiftSum.
Tensor scaledWeights(const Tensor& w, const Node& s, const std::vector<float>& c,
                     std::int64_t group, std::vector<double>& shiftSum) {
    const std::int64_t out = w.dims[0], cpg = w.dims[1], k = w.dims[2] * w.dims[3];
    Tensor folded = w;
    shiftSum.assign(out, 0.0);
    for (std::int64_t o = 0; o < out; ++o) {
        const std::int64_t g0 = (o / (out / group)) * cpg;
        for (std::int64_t ci = 0; ci < cpg; ++ci) {
            const float v = c[g0 + ci];
            float* row = &folded.floats[(o * cpg + ci) * k];
            for (std::int64_t j = 0; j < k; ++j) {
                if (s.op == "Mul") row[j] *= v;
                if (s.op == "Div") row[j] /= v;
                if (isShift(s)) shiftSum[o] += double(row[j]) * (s.op == "Add" ? v : -v);
            }
        }
    }
    return folded;
}

Tensor shiftedBias(const Graph& g, const Node& conv, const std::vector<double>& shiftSum) {
    const auto out = static_cast<std::int64_t>(shiftSum.size());
    Tensor bias;
    bias.dims = {out};
    bias.floats.assign(out, 0.0f);
    if (!conv.input(2).empty()) bias = g.constants.at(conv.input(2));
    for (std::int64_t o = 0; o < out; ++o) {
        bias.floats[o] = static_cast<float>(bias.floats[o] + shiftSum[o]);
    }
    return bias;
}

// Folds the scaling node feeding conv, if it can be folded exactly. True when it did.
bool foldOne(Graph& g, Node& conv) {
    const auto producer = scalingOf(g, conv);
    if (producer == g.nodes.end()) return false;
    const Node& s = *producer;
    const Tensor& w = g.constants.at(conv.inputs[1]);
    const std::int64_t group = conv.intAttr("group", 1);
    const std::vector<float> c = channelValues(g.constants.at(s.inputs[1]), w.dims[1] * group);
    if (c.empty() || w.integral || !foldsExactly(g, conv, s, c, w.dims[0])) return false;
    // Weights and bias may be shared with another node: the folded ones get their own names.
    const std::string wName = conv.inputs[1] + "/folded_" + s.outputs[0];
    std::vector<double> shiftSum;
    Tensor folded = scaledWeights(w, s, c, group, shiftSum);
    g.constants[wName] = std::move(folded);
    if (isShift(s)) {
        const std::string bName = wName + "/bias";
        g.constants[bName] = shiftedBias(g, conv, shiftSum);
        conv.inputs.resize(3);
        conv.inputs[2] = bName;
    }
    g.shapes.erase(conv.inputs[0]);
    conv.inputs[1] = wName;
    conv.inputs[0] = s.inputs[0];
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
