// Elementwise operators: activations alone (those not fused into their producer) and the
// binary arithmetic.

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

// The first operand has the output's shape; an operation that commutes may swap them for it.
bool orderOperands(const Lowering& l, const Node& n, std::string& a, std::string& b) {
    const Dims& y = l.graph.shapes.at(n.outputs[0]);
    if (l.dimsOf(a) == y && !l.graph.isConstant(a)) return true;
    const bool commutes = n.op == "Add" || n.op == "Mul";
    if (!commutes || l.dimsOf(b) != y || l.graph.isConstant(b)) return false;
    std::swap(a, b);
    return true;
}

}  // namespace

LowerResult lowerEltwise(Lowering& l, std::size_t index) {
    const Node& n = l.graph.nodes[index];
    const FusedNode fused = l.fused(index);
    const auto act =
        fused.activation ? fused.activation : operatorRow(n.op)->activation(n, l.graph);
    if (!act) return Unsupported{n.op};
    const int value = l.slotOf(n.inputs[0]);
    const auto pd = firstReal<dnnl::eltwise_forward::primitive_desc>(
        inputLayouts(l.descOf(value), l.graph.shapes.at(n.inputs[0])),
        [&](const memory::desc& src) {
            const dnnl::eltwise_forward::desc desc(prop_kind::forward_inference, act->alg, src,
                                                   act->alpha, act->beta);
            return dnnl::eltwise_forward::primitive_desc(desc, Lowering::userScratchpad(),
                                                         l.net.engine);
        });
    const int src = l.as(value, pd.src_desc());
    const int dst = l.newValue(fused.output, pd.dst_desc());
    l.addStep(dnnl::eltwise_forward(pd), {{DNNL_ARG_SRC, false, src}, {DNNL_ARG_DST, false, dst}},
              pd.scratchpad_desc());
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
    std::string a = n.inputs[0], b = n.inputs[1];
    if (!orderOperands(l, n, a, b)) {
        return Unsupported{n.op + " whose first operand is broadcast or constant"};
    }
    const algorithm alg = binaryAlgorithm(n.op);
    const FusedNode fused = l.fused(index);
    const dnnl::primitive_attr attr = Lowering::withActivation(fused.activation);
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

}  // namespace framescout::platform::onednn
