// Reductions over any set of axes: mean, max, sum and the L2 norm, by oneDNN's reduction,
// whose vectorised kernels reduce the innermost axes of a dense array.

#include <algorithm>

#include "runtime/onednn/lowerings.h"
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

// The input's axes with the reduced ones moved to the end, the others in their order.
Dims reducedLast(std::size_t rank, const Dims& reduced) {
    Dims perm;
    for (std::size_t i = 0; i < rank; ++i) {
        if (std::find(reduced.begin(), reduced.end(), std::int64_t(i)) == reduced.end()) {
            perm.push_back(static_cast<std::int64_t>(i));
        }
    }
    perm.insert(perm.end(), reduced.begin(), reduced.end());
    return perm;
}

// The dense input with the reduced axes innermost: itself when they are, else a copy made by
// a reorder from a transposed view.
int innermostReduced(Lowering& l, int src, const Dims& x, const Dims& perm, Dims& permuted) {
    memory::dims strides(x.size()), viewStrides;
    memory::dim stride = 1;
    for (std::size_t i = x.size(); i-- > 0;) {
        strides[i] = stride;
        stride *= x[i];
    }
    permuted.clear();
    bool inOrder = true;
    for (std::size_t i = 0; i < perm.size(); ++i) {
        permuted.push_back(x[perm[i]]);
        viewStrides.push_back(strides[perm[i]]);
        inOrder = inOrder && perm[i] == static_cast<std::int64_t>(i);
    }
    if (inOrder) return src;
    const memory::desc view(toDnnl(permuted), memory::data_type::f32, viewStrides);
    Slot copy;
    copy.desc = plainDesc(permuted);
    const int dense = l.addSlot(copy);
    l.reorderInto(l.viewOf(src, view), view, dense);
    return dense;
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
    Dims permuted;
    src = innermostReduced(l, src, x, reducedLast(x.size(), r.axes), permuted);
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
