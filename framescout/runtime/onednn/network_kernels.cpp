// What each compiled step runs, read back from oneDNN after compiling.

#include "runtime/onednn/kernel_choice.h"
#include "runtime/onednn/network_impl.h"

namespace framescout::platform::onednn {
namespace {

// Asks through the C API, with wrap_c_api turning a failed query into a dnnl::error. The text is
// copied into a string, so the result does not depend on the primitive's lifetime.
std::string implOf(const dnnl::primitive& primitive) {
    const char* impl = nullptr;
    dnnl::error::wrap_c_api(dnnl_primitive_desc_query(primitive.get_primitive_desc(),
                                                      dnnl_query_impl_info_str, 0, &impl),
                            "could not query a primitive's implementation");
    return impl != nullptr ? impl : "";
}

}  // namespace

std::vector<KernelUse> Network::kernels() const {
    std::vector<KernelUse> uses;
    for (const Step& step : impl_->steps) {
        KernelUse use;
        use.kind = kindName(step.primitive.get_kind());
        use.impl = implOf(step.primitive);
        use.node = step.node;
        // Both must hold: a reference kernel of a kind that does not count, such as a reorder, is
        // listed but not flagged.
        use.reference = mustBeVectorised(step.primitive.get_kind()) && isReferenceImpl(use.impl);
        uses.push_back(std::move(use));
    }
    return uses;
}

std::vector<KernelUse> Network::referenceKernels() const {
    std::vector<KernelUse> kept;
    // kernels() builds a new list that lives through the loop, so its entries can be moved out.
    for (KernelUse& use : kernels()) {
        if (use.reference) kept.push_back(std::move(use));
    }
    return kept;
}

}  // namespace framescout::platform::onednn
