// Elementwise operators: activations alone (those not fused into their producer), the
// binary arithmetic, and Expand of an activation as a broadcasting binary.

#include "runtime/onednn/binary_layouts.h"
#include "runtime/onednn/kernel_choice.h"
#include "runtime/onednn/lowerings.h"

namespace framescout::platform::onednn {
namespace {

using dnnl::algorithm;
using dnnl::memory;
using dnnl::prop_kind;

Dims atRank(Dims dims, std::size_t rank) {
    while (dims.size() < rank) dims.insert(dims.begin(), 1);
    return dims;
}

algorithm binaryAlgorithm(const std::string& op) {
    if (op == "Add") return algorithm::binary_add;
    if (op == "Sub") return algorithm::binary_sub;
    if (op == "Mul") return algorithm::binary_mul;
    if (op == "Min") return algorithm::binary_min;
    if (op == "Max") return algorithm::binary_max;
    return algorithm::binary_div;
}

// A binary operand in the given layout of its dims at the output's rank: a constant as a
// weight, an activation as its slot (a lower rank viewed with leading ones, dense).
Arg operand(Lowering& l, const std::string& name, std::size_t rank, const memory::desc& layout) {
    const Dims dims = atRank(l.dimsOf(name), rank);
    if (l.graph.isConstant(name)) {
        return {DNNL_ARG_SRC_1, true, l.weight(l.floatConstant(name), dims, layout)};
    }
    if (l.graph.shapes.at(name).size() == rank)
        return {DNNL_ARG_SRC_1, false, l.as(l.slotOf(name), layout)};
    const int dense = l.viewOf(l.plain(name), plainDesc(dims));
    return {DNNL_ARG_SRC_1, false, l.as(dense, layout)};
}

// The first operand has the output's shape; an operation that commutes may swap them for it,
// and so may Sub, whose difference is then negated (c - x = -(x - c)).
bool orderOperands(const Lowering& l, const Node& n, std::string& a, std::string& b, bool& negate) {
    negate = false;
    const Dims& y = l.graph.shapes.at(n.outputs[0]);
    if (l.dimsOf(a) == y && !l.graph.isConstant(a)) return true;
    if (n.op == "Div" || l.dimsOf(b) != y || l.graph.isConstant(b)) return false;
    std::swap(a, b);
    negate = n.op == "Sub";
    return true;
}

// The negation first, then whatever activation was fused into the node.
Activation negatedThen(const std::optional<Activation>& act) {
    Activation negation(algorithm::eltwise_linear, -1.0f, 0.0f);
    if (act) {
        negation.then.push_back({act->alg, act->alpha, act->beta});
        negation.then.insert(negation.then.end(), act->then.begin(), act->then.end());
    }
    return negation;
}

}  // namespace

LowerResult lowerEltwise(Lowering& l, std::size_t index) {
    const Node& n = l.graph.nodes[index];
    const FusedNode fused = l.fused(index);
    const OperatorRow* row = operatorRow(n.op);
    std::optional<Activation> act = fused.activation;
    if (!act && row->activation != nullptr) act = row->activation(n, l.graph);
    if (!act) return Unsupported{n.op};
    // A fused pattern (GELU spelled out around an Erf) reads the value it started from.
    const std::string& input = fused.source.empty() ? n.inputs[0] : fused.source;
    const int value = l.slotOf(input);
    const auto pd = firstReal<dnnl::eltwise_forward::primitive_desc>(
        inputLayouts(l.descOf(value), l.graph.shapes.at(input)), [&](const memory::desc& src) {
            const dnnl::eltwise_forward::desc desc(prop_kind::forward_inference, act->alg, src,
                                                   act->alpha, act->beta);
            return dnnl::eltwise_forward::primitive_desc(desc, Lowering::userScratchpad(),
                                                         l.net.engine);
        });
    const int src = l.as(value, pd.src_desc());
    const int dst = l.newValue(fused.output, pd.dst_desc());
    l.addStep(dnnl::eltwise_forward(pd), {{DNNL_ARG_SRC, false, src}, {DNNL_ARG_DST, false, dst}},
              pd.scratchpad_desc());
    // Further steps in place: eltwise reads and writes one buffer.
    for (const EltwiseStep& step : act->then) l.eltwiseInPlace(dst, step);
    return std::nullopt;
}

namespace {

void addBinary(Lowering& l, const BinaryPd& pd, int first, const Arg& second,
               const std::string& output) {
    const int src0 = l.as(first, pd.src0_desc());
    const int dst = l.newValue(output, pd.dst_desc());
    l.addStep(dnnl::binary(pd), {{DNNL_ARG_SRC_0, false, src0}, second, {DNNL_ARG_DST, false, dst}},
              pd.scratchpad_desc());
}

// The binary over the constant b written out in full, when that gives a real kernel.
std::optional<BinaryPd> overExpandedConstant(Lowering& l, algorithm alg, int first,
                                             const std::string& b, const Dims& y,
                                             const dnnl::primitive_attr& attr) {
    const Dims bDims = atRank(l.dimsOf(b), y.size());
    if (!l.graph.isConstant(b) || bDims == y || elementCount(y) > kExpandedConstantMost) {
        return std::nullopt;
    }
    auto full = binaryPrimitive(alg, binaryLayouts(l.descOf(first), y, y, true), anyDesc(y), attr,
                                l.net.engine);
    if (!full || isReference(*full)) return std::nullopt;
    return full;
}

}  // namespace

LowerResult lowerBinary(Lowering& l, std::size_t index) {
    const Node& n = l.graph.nodes[index];
    const Dims& y = l.graph.shapes.at(n.outputs[0]);
    // Min or Max of one value is that value.
    if (n.inputs.size() == 1) return lowerAlias(l, index);
    std::string a = n.inputs[0], b = n.inputs[1];
    bool negate = false;
    if (!orderOperands(l, n, a, b, negate)) {
        return Unsupported{n.op + " whose first operand is broadcast or constant"};
    }
    const algorithm alg = binaryAlgorithm(n.op);
    const FusedNode fused = l.fused(index);
    const dnnl::primitive_attr attr =
        Lowering::withActivation(negate ? negatedThen(fused.activation) : fused.activation);
    const int first = l.slotOf(a);
    const bool sameShape = !l.graph.isConstant(b) && l.dimsOf(b) == y;
    const Dims bDims = atRank(l.dimsOf(b), y.size());
    const auto pd = binaryPrimitive(alg, binaryLayouts(l.descOf(first), y, bDims, sameShape),
                                    anyDesc(y), attr, l.net.engine);
    if (!pd) return Unsupported{n.op + " with these operand shapes"};
    if (isReference(*pd)) {
        if (const auto full = overExpandedConstant(l, alg, first, b, y, attr)) {
            const std::vector<float> values = broadcastTo(l.floatConstant(b), bDims, y);
            addBinary(l, *full, first,
                      {DNNL_ARG_SRC_1, true, l.weight(values, y, full->src1_desc())}, fused.output);
            return std::nullopt;
        }
    }
    addBinary(l, *pd, first, operand(l, b, y.size(), pd->src1_desc()), fused.output);
    return std::nullopt;
}

// One slope is a leaky ReLU; more (one per channel, or any shape that broadcasts to the input)
// are a weight of the input's rank for oneDNN's PRelu.
LowerResult lowerPRelu(Lowering& l, std::size_t index) {
    const Node& n = l.graph.nodes[index];
    if (activations::oneSlopePRelu(n, l.graph)) return lowerEltwise(l, index);
    const std::string& slope = n.inputs[1];
    if (!l.graph.isConstant(slope)) return Unsupported{"PRelu with a computed slope"};
    const Dims& x = l.graph.shapes.at(n.inputs[0]);
    Dims dims = l.dimsOf(slope);
    while (dims.size() < x.size()) dims.insert(dims.begin(), 1);
    int src = l.slotOf(n.inputs[0]);
    std::optional<dnnl::prelu_forward::primitive_desc> pd;
    const auto make = [&] {
        pd.emplace(
            dnnl::prelu_forward::desc(prop_kind::forward_inference, l.descOf(src), anyDesc(dims)),
            Lowering::userScratchpad(), l.net.engine);
    };
    // oneDNN's PRelu kernels read channels-last and plain inputs; over channel blocks only its
    // reference one does.
    try {
        make();
    } catch (const dnnl::error&) {
        pd.reset();
    }
    if (!pd || std::string(pd->impl_info_str()).rfind("ref", 0) == 0) {
        src = l.plain(n.inputs[0]);
        make();
    }
    const int weights = l.weight(l.floatConstant(slope), dims, pd->weights_desc());
    const int dst = l.newValue(n.outputs[0], pd->dst_desc());
    l.addStep(
        dnnl::prelu_forward(*pd),
        {{DNNL_ARG_SRC, false, src}, {DNNL_ARG_WEIGHTS, true, weights}, {DNNL_ARG_DST, false, dst}},
        pd->scratchpad_desc());
    return std::nullopt;
}

// The input read with a stride of 0 along every axis it is broadcast over, copied by one
// reorder: oneDNN's broadcasting binary serves most of these shapes only with its reference
// kernel.
LowerResult lowerExpand(Lowering& l, std::size_t index) {
    const Node& n = l.graph.nodes[index];
    const Dims& y = l.graph.shapes.at(n.outputs[0]);
    const Dims x = atRank(l.dimsOf(n.inputs[0]), y.size());
    memory::dims strides(y.size(), 0);
    std::int64_t step = 1;
    for (std::size_t i = y.size(); i-- > 0;) {
        if (x[i] == y[i]) strides[i] = step;
        step *= x[i];
    }
    const int dense = l.viewOf(l.plain(n.inputs[0]), plainDesc(x));
    const int repeated = l.viewOf(dense, memory::desc(toDnnl(y), memory::data_type::f32, strides));
    const int dst = l.newValue(n.outputs[0], plainDesc(y));
    l.markPlain(dst);
    l.reorderInto(repeated, l.descOf(repeated), dst);
    return std::nullopt;
}

}  // namespace framescout::platform::onednn
