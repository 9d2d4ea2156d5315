// Normalisation: Softmax over one axis.

#include "runtime/onednn/lowerings.h"
#include "runtime/onednn/op_geometry.h"

namespace framescout::platform::onednn {

LowerResult lowerSoftmax(Lowering& l, std::size_t index) {
    const Node& n = l.graph.nodes[index];
    const Dims& x = l.graph.shapes.at(n.inputs[0]);
    const bool coerced = l.graph.opset < 13;
    std::int64_t axis = n.intAttr("axis", coerced ? 1 : -1);
    if (!normaliseAxis(axis, x.size())) return Unsupported{"Softmax axis"};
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

}  // namespace framescout::platform::onednn
