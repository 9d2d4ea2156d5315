// Reductions over any set of axes: mean, max, sum and the L2 norm, by oneDNN's reduction,
// whose vectorised kernels reduce the innermost axes of a dense array.

#include <algorithm>

#include "runtime/onednn/lowerings.h"
#include "runtime/onednn/op_geometry.h"
#include "runtime/onednn/reduce_pad_params.h"

namespace framescout::platform::onednn {
namespace {

using dnnl::algorithm;
using dnnl::memory;

algorithm reductionAlgorithm(const std::string& op) {
    if (op == "ReduceMax") return algorithm::reduction_max;
    if (op == "ReduceSum" || op == "ReduceL2") return algorithm::reduction_sum;
    return algorithm::reduction_mean;
}

// x squared into a new dense slot: ReduceL2 is the root of the sum of squares.
int squares(Lowering& l, int src) {
    const dnnl::eltwise_forward::desc desc(dnnl::prop_kind::forward_inference,
                                           algorithm::eltwise_square, l.descOf(src));
    const dnnl::eltwise_forward::primitive_desc pd(desc, Lowering::userScratchpad(), l.net.engine);
    Slot out;
    out.desc = l.descOf(src);
    const int dst = l.addSlot(out);
    l.addStep(dnnl::eltwise_forward(pd), {{DNNL_ARG_SRC, false, src}, {DNNL_ARG_DST, false, dst}},
              pd.scratchpad_desc());
    return dst;
}

}  // namespace

// The result has the input's rank with the reduced axes 1; its bytes are those of the output
// with or without keepdims, which takes them as a view.
LowerResult lowerReduce(Lowering& l, std::size_t index) {
    const Node& n = l.graph.nodes[index];
    const Dims& x = l.graph.shapes.at(n.inputs[0]);
    ReduceAxes r;
    reduceAxesOf(l.graph, n, x.size(), r);
    int src = l.plain(n.inputs[0]);
    if (r.none) {
        l.aliasValue(n.outputs[0], src);
        return std::nullopt;
    }
    // oneDNN's vectorised kernels reduce the innermost axes of a dense array: the input is
    // copied with the reduced axes innermost unless they already are.
    const Dims perm = axesMovedLast(x.size(), r.axes);
    const Dims permuted = permutedDims(x, perm);
    src = l.viewOf(l.as(src, permutedLayout(x, perm)), plainDesc(permuted));
    const bool l2 = n.op == "ReduceL2";
    if (l2) src = squares(l, src);
    Dims kept = permuted;
    for (std::size_t i = kept.size() - r.axes.size(); i < kept.size(); ++i) kept[i] = 1;
    dnnl::primitive_attr attr = Lowering::userScratchpad();
    if (l2) {
        dnnl::post_ops root;
        root.append_eltwise(1.0f, algorithm::eltwise_sqrt, 0.0f, 0.0f);
        attr.set_post_ops(root);
    }
    const dnnl::reduction::desc desc(reductionAlgorithm(n.op), plainDesc(permuted), plainDesc(kept),
                                     0.0f, 0.0f);
    const dnnl::reduction::primitive_desc pd(desc, attr, l.net.engine);
    Slot out;
    out.desc = plainDesc(kept);
    const int dst = l.addSlot(out);
    l.addStep(dnnl::reduction(pd), {{DNNL_ARG_SRC, false, src}, {DNNL_ARG_DST, false, dst}},
              pd.scratchpad_desc());
    l.aliasValue(n.outputs[0], dst);
    return std::nullopt;
}

}  // namespace framescout::platform::onednn
