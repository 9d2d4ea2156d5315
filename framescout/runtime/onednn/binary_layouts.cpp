/*
 * Picks operand layouts for an elementwise binary primitive by trial. binaryLayouts pairs each
 * layout offered for the first operand with one or two for the second, and binaryPrimitive builds
 * descriptors from those pairs in order until one is not a reference kernel. broadcastTo stands
 * apart: it writes a broadcast constant out in full.
 */
#include "runtime/onednn/binary_layouts.h"

#include "runtime/onednn/kernel_choice.h"
#include "runtime/onednn/lowering.h"

namespace framescout::platform::onednn {

using dnnl::algorithm;
using dnnl::memory;

std::vector<BinaryLayouts> binaryLayouts(const memory::desc& current, const Dims& y, const Dims& b,
                                         bool sameShape) {
    const std::vector<memory::desc> firsts = inputLayouts(current, y);
    std::vector<BinaryLayouts> options;
    for (const memory::desc& first : firsts) {
        if (sameShape) {
            options.push_back({first, first});
            continue;
        }
        options.push_back({first, plainDesc(b)});
        // Left out when the blocked layout equals the row-major one, which would only try the same
        // pair twice.
        if (const auto blocks = sameLayout(first, b); blocks && *blocks != plainDesc(b)) {
            options.push_back({first, *blocks});
        }
    }
    return options;
}

std::optional<BinaryPd> binaryPrimitive(algorithm alg, const std::vector<BinaryLayouts>& options,
                                        const memory::desc& dst, const dnnl::primitive_attr& attr,
                                        const dnnl::engine& engine) {
    std::optional<BinaryPd> fallback;
    for (const BinaryLayouts& o : options) {
        try {
            BinaryPd pd(dnnl::binary::desc(alg, o.src0, o.src1, dst), attr, engine);
            if (!isReference(pd)) return pd;
            // Kept in case no later pair does better; when oneDNN accepts none, the result is
            // empty.
            if (!fallback) fallback = pd;
        } catch (const dnnl::error&) {
            // Layouts oneDNN refuses outright are passed over.
        }
    }
    return fallback;
}

std::vector<float> broadcastTo(const std::vector<float>& values, const Dims& b, const Dims& y) {
    std::vector<float> full(static_cast<std::size_t>(elementCount(y)));
    std::vector<std::int64_t> at(y.size(), 0);
    for (float& v : full) {
        std::int64_t from = 0;
        // Builds the flat source index dim by dim, a dim of 1 adding nothing: b [1, 3, 1, 1] at
        // [0, 2, 1, 0] gives 0, 2, 2, 2.
        for (std::size_t d = 0; d < y.size(); ++d) from = from * b[d] + (b[d] == 1 ? 0 : at[d]);
        v = values[static_cast<std::size_t>(from)];
        for (std::size_t d = y.size(); d-- > 0;) {
            if (++at[d] < y[d]) break;
            at[d] = 0;
        }
    }
    return full;
}

}  // namespace framescout::platform::onednn
