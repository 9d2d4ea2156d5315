// Reductions over any set of axes: mean, max, sum and the L2 norm, by oneDNN's reduction.

#include "runtime/onednn/lowerings.h"
#include "runtime/onednn/reduce_pad_params.h"

namespace framescout::platform::onednn {
namespace {

using dnnl::algorithm;

algorithm reductionAlgorithm(const std::string& op) {
    if (op == "ReduceMax") return algorithm::reduction_max;
    if (op == "ReduceSum") return algorithm::reduction_sum;
    if (op == "ReduceL2") return algorithm::reduction_norm_lp_sum;  // p = 2, no epsilon
    return algorithm::reduction_mean;
}

}  // namespace

// Read and written dense: the result has the input's rank with the reduced axes 1, and
// without keepdims the same bytes take the output's shape.
LowerResult lowerReduce(Lowering& l, std::size_t index) {
    const Node& n = l.graph.nodes[index];
    const Dims& x = l.graph.shapes.at(n.inputs[0]);
    ReduceAxes r;
    reduceAxesOf(l.graph, n, x.size(), r);
    const int src = l.plain(n.inputs[0]);
    if (r.none) {
        l.aliasValue(n.outputs[0], src);
        return std::nullopt;
    }
    const Dims kept = reducedDims(x, r);
    const dnnl::reduction::desc desc(reductionAlgorithm(n.op), plainDesc(x), plainDesc(kept), 2.0f,
                                     0.0f);
    const dnnl::reduction::primitive_desc pd(desc, Lowering::userScratchpad(), l.net.engine);
    Slot out;
    out.desc = plainDesc(kept);
    const int dst = l.addSlot(out);
    l.addStep(dnnl::reduction(pd), {{DNNL_ARG_SRC, false, src}, {DNNL_ARG_DST, false, dst}},
              pd.scratchpad_desc());
    l.aliasValue(n.outputs[0], dst);
    return std::nullopt;
}

}  // namespace framescout::platform::onednn
