// Windowed operators: convolution, pooling, resampling.

#include <algorithm>

#include "runtime/onednn/graph_budgets.h"
#include "runtime/onednn/kernel_choice.h"
#include "runtime/onednn/layout_policy.h"
#include "runtime/onednn/lowerings.h"
#include "runtime/onednn/op_geometry.h"

namespace framescout::platform::onednn {
namespace {

using dnnl::algorithm;
using dnnl::memory;
using dnnl::prop_kind;

bool isDepthwise(const Graph& g, const Node& n) {
    if (n.op != "Conv") return false;
    const std::int64_t group = n.intAttr("group", 1);
    return group > 1 && group == g.shapes.at(n.inputs[0])[1] &&
           group == g.shapes.at(n.outputs[0])[1];
}

// The weights' dims as oneDNN takes them: [groups, out / groups, in / groups, kh, kw].
Dims groupedWeights(const Dims& w, std::int64_t group) {
    if (group <= 1) return w;
    return {group, w[0] / group, w[1], w[2], w[3]};
}

// A 3 x 3 convolution at stride 1 wide enough on both sides for Winograd's transforms to cost
// less than the multiplications they save, with the reorders into and out of the channel
// blocks that oneDNN's Winograd kernels read and write. Narrower layers (16 channels over
// 160 x 160) and small outputs (32 channels over 7 x 7) run as fast or faster direct.
bool suitsWinograd(const Node& n, const Dims& x, const Dims& w, const Dims& y, const Window& win) {
    const auto ones = [](const Dims& d) {
        return std::all_of(d.begin(), d.end(), [](std::int64_t v) { return v == 1; });
    };
    return n.intAttr("group", 1) == 1 && w[2] == 3 && w[3] == 3 && ones(win.strides) &&
           ones(win.dilations) && x[1] >= 32 && y[1] >= 32 && y[1] * y[2] * y[3] >= 4096;
}

// The convolution as the layout policy sees it; output is the name its result takes.
ConvLayer convLayer(Lowering& l, const Node& n, const FusedNode& fused) {
    const Graph& g = l.graph;
    const Dims& x = g.shapes.at(n.inputs[0]);
    const Dims& w = g.constants.at(n.inputs[1]).dims;
    const Dims y = g.shapes.at(n.outputs[0]);
    const std::int64_t group = n.intAttr("group", 1);
    Window win;
    windowOf(n, x, {w[2], w[3]}, false, win);
    memory::dims dil;
    for (auto d : win.dilations) dil.push_back(d - 1);
    const memory::desc bias({y[1]}, memory::data_type::f32, Tag::any);
    const memory::desc weights = anyDesc(groupedWeights(w, group));
    ConvLayer layer;
    layer.makeDesc = [=](const memory::desc& src, const memory::desc& to) {
        return dnnl::convolution_forward::desc(
            prop_kind::forward_inference, algorithm::convolution_direct, src, weights, bias, to,
            toDnnl(win.strides), dil, toDnnl(win.padBegin), toDnnl(win.padEnd));
    };
    if (suitsWinograd(n, x, w, y, win)) {
        layer.makeWinograd = [=](const memory::desc& src, const memory::desc& to) {
            return dnnl::convolution_forward::desc(
                prop_kind::forward_inference, algorithm::convolution_winograd, src, weights, bias,
                to, toDnnl(win.strides), dil, toDnnl(win.padBegin), toDnnl(win.padEnd));
        };
    }
    layer.anySrc = anyDesc(x);
    // An output that is only reshaped or transposed next is written channels-last, which is
    // cheap to make dense (and what a 1 x 1 head over channels-last features gives).
    layer.dst = l.readDense(fused.output)
                    ? memory::desc(toDnnl(y), memory::data_type::f32, Tag::acdb)
                    : anyDesc(y);
    layer.outDims = y;
    layer.attr = Lowering::withActivation(fused.activation);
    const int input = l.slotOf(n.inputs[0]);
    layer.input = l.descOf(input);
    layer.inputExternal = l.net.slots[l.net.slots[input].root].external;
    layer.depthwise = isDepthwise(g, n);
    layer.pointwise = group == 1 && w[2] == 1 && w[3] == 1;
    const std::size_t next = l.onlyConsumer(fused.output);
    layer.feedsDepthwise = next != kGraphOutput && isDepthwise(g, g.nodes[next]);
    return layer;
}

// Winograd's kernel for the layer, with the activation as a step of its own when that kernel
// cannot apply it (swish: a 64-channel layer over 40 x 40 and then the swish take 0.7 of the
// direct kernel applying it; apart is then the activation). Only within its scratchpad's
// bound and while the allowance for its transformed weights lasts.
std::optional<ConvPd> winogradWithin(Lowering& l, const ConvLayer& layer, const Dims& weights,
                                     const std::optional<Activation>& activation,
                                     std::optional<Activation>& apart) {
    auto pd = winogradKernel(layer, l.net.engine);
    if (!pd && activation) {
        ConvLayer bare = layer;
        bare.attr = Lowering::userScratchpad();
        pd = winogradKernel(bare, l.net.engine);
        if (pd) apart = activation;
    }
    if (pd && pd->scratchpad_desc().get_size() <= kWinogradScratchpadMost &&
        l.reserveWinogradWeights(pd->weights_desc(), weights)) {
        return pd;
    }
    apart.reset();
    return std::nullopt;
}

}  // namespace

LowerResult lowerConv(Lowering& l, std::size_t index) {
    const Node& n = l.graph.nodes[index];
    const FusedNode fused = l.fused(index);
    const ConvLayer layer = convLayer(l, n, fused);
    const int input = l.slotOf(n.inputs[0]);
    const Dims wDims =
        groupedWeights(l.graph.constants.at(n.inputs[1]).dims, n.intAttr("group", 1));
    std::optional<Activation> apart;
    const auto winograd = winogradWithin(l, layer, wDims, fused.activation, apart);
    const ConvPd pd = winograd ? *winograd : convPrimitive(layer, l.net.engine);
    const int src = l.as(input, pd.src_desc());
    const int weights = l.weight(l.floatConstant(n.inputs[1]), wDims, pd.weights_desc());
    const std::int64_t channels = layer.outDims[1];
    std::vector<float> biasValues(channels, 0.0f);
    if (!n.input(2).empty()) biasValues = l.floatConstant(n.input(2));
    const int b = l.weight(biasValues, {channels}, pd.bias_desc());
    const int dst = l.newValue(fused.output, pd.dst_desc());
    l.addStep(dnnl::convolution_forward(pd),
              {{DNNL_ARG_SRC, false, src},
               {DNNL_ARG_WEIGHTS, true, weights},
               {DNNL_ARG_BIAS, true, b},
               {DNNL_ARG_DST, false, dst}},
              pd.scratchpad_desc());
    if (apart) {
        l.eltwiseInPlace(dst, {apart->alg, apart->alpha, apart->beta});
        for (const EltwiseStep& step : apart->then) l.eltwiseInPlace(dst, step);
    }
    return std::nullopt;
}

namespace {

algorithm poolAlgorithm(const Node& n, const Dims& x, Window& win) {
    if (n.op == "GlobalAveragePool" || n.op == "GlobalMaxPool") {
        win.kernel = win.strides = {x[2], x[3]};
        win.padBegin = win.padEnd = {0, 0};
        return n.op == "GlobalAveragePool" ? algorithm::pooling_avg_exclude_padding
                                           : algorithm::pooling_max;
    }
    windowOf(n, x, n.intsAttr("kernel_shape"), n.intAttr("ceil_mode", 0) != 0, win);
    if (n.op != "AveragePool") return algorithm::pooling_max;
    return n.intAttr("count_include_pad", 0) != 0 ? algorithm::pooling_avg_include_padding
                                                  : algorithm::pooling_avg_exclude_padding;
}

}  // namespace

LowerResult lowerPool(Lowering& l, std::size_t index) {
    const Node& n = l.graph.nodes[index];
    const Dims& x = l.graph.shapes.at(n.inputs[0]);
    const Dims& y = l.graph.shapes.at(n.outputs[0]);
    Window win;
    const algorithm alg = poolAlgorithm(n, x, win);
    const int value = l.slotOf(n.inputs[0]);
    const auto pd = firstReal<dnnl::pooling_forward::primitive_desc>(
        inputLayouts(l.descOf(value), x), [&](const memory::desc& src) {
            const dnnl::pooling_forward::desc desc(
                prop_kind::forward_inference, alg, src, anyDesc(y), toDnnl(win.strides),
                toDnnl(win.kernel), toDnnl(win.padBegin), toDnnl(win.padEnd));
            return dnnl::pooling_forward::primitive_desc(desc, Lowering::userScratchpad(),
                                                         l.net.engine);
        });
    const int src = l.as(value, pd.src_desc());
    const int dst = l.newValue(n.outputs[0], pd.dst_desc());
    l.addStep(dnnl::pooling_forward(pd), {{DNNL_ARG_SRC, false, src}, {DNNL_ARG_DST, false, dst}},
              pd.scratchpad_desc());
    return std::nullopt;
}

namespace {

// The resampling algorithm of a Resize or Upsample node, or what keeps it from oneDNN.
std::optional<algorithm> resampling(const Graph& g, const Node& n, std::string& why) {
    const Dims& x = g.shapes.at(n.inputs[0]);
    const Dims& y = g.shapes.at(n.outputs[0]);
    const std::string mode = n.stringAttr("mode", "nearest");
    const bool modern = n.op == "Resize" && g.opset >= 11;
    const std::string coords =
        modern ? n.stringAttr("coordinate_transformation_mode", "half_pixel") : "asymmetric";
    if (mode == "nearest") {
        // oneDNN picks round((d + 0.5) / s - 0.5): for whole scale factors that is both
        // floor(d / s) and half-pixel rounding.
        const std::string rounding =
            modern ? n.stringAttr("nearest_mode", "round_prefer_floor") : "floor";
        const bool whole = y[2] % x[2] == 0 && y[3] % x[3] == 0;
        const bool matches = (coords == "asymmetric" && rounding == "floor") ||
                             (coords == "half_pixel" && rounding != "floor");
        if (whole && matches) return algorithm::resampling_nearest;
        why = n.op + " nearest " + coords;
    } else if (mode == "linear") {
        if (coords == "half_pixel" || coords == "pytorch_half_pixel") {
            return algorithm::resampling_linear;
        }
        why = n.op + " linear " + coords;
    } else {
        why = n.op + " " + mode;
    }
    return std::nullopt;
}

}  // namespace

LowerResult lowerResize(Lowering& l, std::size_t index) {
    const Node& n = l.graph.nodes[index];
    std::string why;
    const auto alg = resampling(l.graph, n, why);
    if (!alg) return Unsupported{why};
    const int src = l.slotOf(n.inputs[0]);
    const dnnl::resampling_forward::desc desc(prop_kind::forward_inference, *alg, l.descOf(src),
                                              anyDesc(l.graph.shapes.at(n.outputs[0])));
    const dnnl::resampling_forward::primitive_desc pd(desc, Lowering::userScratchpad(),
                                                      l.net.engine);
    const int dst = l.newValue(n.outputs[0], pd.dst_desc());
    l.addStep(dnnl::resampling_forward(pd),
              {{DNNL_ARG_SRC, false, src}, {DNNL_ARG_DST, false, dst}}, pd.scratchpad_desc());
    return std::nullopt;
}

}  // namespace framescout::platform::onednn
