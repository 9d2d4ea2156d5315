// Normalisation: Softmax over one axis, BatchNormalization with its statistics,
// LayerNormalization over the trailing axes.

#include "runtime/onednn/lowerings.h"
#include "runtime/onednn/op_geometry.h"
#include "runtime/onednn/op_params.h"

namespace framescout::platform::onednn {

namespace {

using dnnl::memory;

// oneDNN's fast softmax reads its axis innermost; over another axis (YOLOv8's distribution
// of 16 bins by 8400 anchors) it takes the reference kernel, 100 times slower. The input is
// reordered with the axis innermost, and the output stays so for its readers.
void softmaxAxisMoved(Lowering& l, const Node& n, const Dims& x, std::size_t axis) {
    const Dims perm = axesMovedLast(x.size(), {static_cast<std::int64_t>(axis)});
    const memory::desc moved = permutedLayout(x, perm);
    const memory::desc dense = plainDesc(permutedDims(x, perm));
    const int src = l.viewOf(l.as(l.plain(n.inputs[0]), moved), dense);
    const int last = static_cast<int>(x.size()) - 1;
    const dnnl::softmax_forward::desc desc(dnnl::prop_kind::forward_inference, dense, last);
    const dnnl::softmax_forward::primitive_desc pd(desc, Lowering::userScratchpad(), l.net.engine);
    Slot out;
    out.desc = dense;
    const int dst = l.addSlot(out);
    l.addStep(dnnl::softmax_forward(pd), {{DNNL_ARG_SRC, false, src}, {DNNL_ARG_DST, false, dst}},
              pd.scratchpad_desc());
    l.bind(n.outputs[0], l.viewOf(dst, moved));
}

}  // namespace

LowerResult lowerSoftmax(Lowering& l, std::size_t index) {
    const Node& n = l.graph.nodes[index];
    const Dims& x = l.graph.shapes.at(n.inputs[0]);
    const bool coerced = l.graph.opset < 13;
    std::int64_t axis = n.intAttr("axis", coerced ? 1 : -1);
    if (!normaliseAxis(axis, x.size())) return Unsupported{"Softmax axis"};
    if (!coerced && elementCount(Dims(x.begin() + axis + 1, x.end())) > 1) {
        softmaxAxisMoved(l, n, x, static_cast<std::size_t>(axis));
        return std::nullopt;
    }
    // Up to opset 12 the input is read as 2-D: [product before axis, product from axis].
    Dims view = x;
    if (coerced) {
        const std::int64_t head = elementCount(Dims(x.begin(), x.begin() + axis));
        view = {head, elementCount(x) / head};
        axis = 1;
    }
    const int src = l.viewOf(l.plain(n.inputs[0]), plainDesc(view));
    const dnnl::softmax_forward::desc desc(dnnl::prop_kind::forward_inference, plainDesc(view),
                                           static_cast<int>(axis));
    const dnnl::softmax_forward::primitive_desc pd(desc, Lowering::userScratchpad(), l.net.engine);
    Slot outSlot;
    outSlot.desc = plainDesc(view);
    const int dst = l.addSlot(outSlot);
    l.addStep(dnnl::softmax_forward(pd), {{DNNL_ARG_SRC, false, src}, {DNNL_ARG_DST, false, dst}},
              pd.scratchpad_desc());
    l.aliasValue(n.outputs[0], dst);
    return std::nullopt;
}

// Left where no convolution took it in: oneDNN's batch normalisation with the model's
// statistics, scale and shift, in whatever layout the input came in, and the ReLU after it
// when the fusing pass gave it one.
LowerResult lowerBatchNormalization(Lowering& l, std::size_t index) {
    const Node& n = l.graph.nodes[index];
    const FusedNode fused = l.fused(index);
    const std::int64_t channels = l.graph.shapes.at(n.inputs[0])[1];
    auto flags = dnnl::normalization_flags::use_global_stats |
                 dnnl::normalization_flags::use_scale | dnnl::normalization_flags::use_shift;
    if (fused.activation) flags |= dnnl::normalization_flags::fuse_norm_relu;
    const int src = l.slotOf(n.inputs[0]);
    const dnnl::batch_normalization_forward::desc desc(
        dnnl::prop_kind::forward_inference, l.descOf(src), n.floatAttr("epsilon", 1e-5f), flags);
    const dnnl::batch_normalization_forward::primitive_desc pd(desc, Lowering::userScratchpad(),
                                                               l.net.engine);
    const auto vector = [&](std::size_t input) {
        return l.weight(l.floatConstant(n.inputs[input]), {channels}, plainDesc({channels}));
    };
    const int scale = vector(1), shift = vector(2), mean = vector(3), variance = vector(4);
    const int dst = l.newValue(fused.output, pd.dst_desc());
    l.addStep(dnnl::batch_normalization_forward(pd),
              {{DNNL_ARG_SRC, false, src},
               {DNNL_ARG_SCALE, true, scale},
               {DNNL_ARG_SHIFT, true, shift},
               {DNNL_ARG_MEAN, true, mean},
               {DNNL_ARG_VARIANCE, true, variance},
               {DNNL_ARG_DST, false, dst}},
              pd.scratchpad_desc());
    return std::nullopt;
}

namespace {

// Scale or bias as one value per normalised element: an absent bias is zeros, a scale or bias
// of fewer dims (or a single value) broadcast over the trailing ones.
std::vector<float> perElement(Lowering& l, const std::string& name, std::int64_t count,
                              float absent) {
    if (name.empty()) return std::vector<float>(count, absent);
    const std::vector<float>& values = l.floatConstant(name);
    std::vector<float> out(count);
    for (std::int64_t i = 0; i < count; ++i) {
        out[i] = values[static_cast<std::size_t>(i) % values.size()];
    }
    return out;
}

}  // namespace

// oneDNN normalises over the last axis: the input is viewed as [before axis, from axis].
LowerResult lowerLayerNorm(Lowering& l, std::size_t index) {
    const Node& n = l.graph.nodes[index];
    const Dims& x = l.graph.shapes.at(n.inputs[0]);
    std::int64_t axis = n.intAttr("axis", -1);
    normaliseAxis(axis, x.size());
    const std::int64_t head = elementCount(Dims(x.begin(), x.begin() + axis));
    const std::int64_t tail = elementCount(x) / head;
    const Dims view = {head, tail};
    const int src = l.viewOf(l.plain(n.inputs[0]), plainDesc(view));
    using flags = dnnl::normalization_flags;
    const dnnl::layer_normalization_forward::desc desc(
        dnnl::prop_kind::forward_inference, plainDesc(view), n.floatAttr("epsilon", 1e-5f),
        flags::use_scale | flags::use_shift);
    const dnnl::layer_normalization_forward::primitive_desc pd(desc, Lowering::userScratchpad(),
                                                               l.net.engine);
    const int scale = l.weight(perElement(l, n.input(1), tail, 1.0f), {tail}, plainDesc({tail}));
    const int shift = l.weight(perElement(l, n.input(2), tail, 0.0f), {tail}, plainDesc({tail}));
    Slot outSlot;
    outSlot.desc = plainDesc(view);
    const int dst = l.addSlot(outSlot);
    l.addStep(dnnl::layer_normalization_forward(pd),
              {{DNNL_ARG_SRC, false, src},
               {DNNL_ARG_SCALE, true, scale},
               {DNNL_ARG_SHIFT, true, shift},
               {DNNL_ARG_DST, false, dst}},
              pd.scratchpad_desc());
    l.aliasValue(n.outputs[0], dst);
    return std::nullopt;
}

}  // namespace framescout::platform::onednn
