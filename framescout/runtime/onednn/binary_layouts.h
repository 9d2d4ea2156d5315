#pragma once

// The layouts a binary primitive is offered, best first, and the first of them oneDNN serves
// with a real kernel. oneDNN 2.6 has no vectorised kernel broadcasting a row-major
// [1, C, 1, 1] over channel blocks (a squeeze-and-excitation multiply ran 25 ms instead of
// 0.05), nor one broadcasting along rows alone in any layout.

#include <optional>
#include <vector>

#include <oneapi/dnnl/dnnl.hpp>

#include "runtime/onednn/model_graph.h"

namespace framescout::platform::onednn {

using BinaryPd = dnnl::binary::primitive_desc;

struct BinaryLayouts {
    dnnl::memory::desc src0, src1;
};

// The first operand where it lies, then in the other layouts offered; a same-shaped second
// operand with it, a broadcast one (dims b at the output's rank) row-major, then in the first
// operand's blocks.
std::vector<BinaryLayouts> binaryLayouts(const dnnl::memory::desc& current, const Dims& y,
                                         const Dims& b, bool sameShape);

// The first layouts that give a real kernel, else the first that oneDNN takes at all.
std::optional<BinaryPd> binaryPrimitive(dnnl::algorithm alg,
                                        const std::vector<BinaryLayouts>& options,
                                        const dnnl::memory::desc& dst,
                                        const dnnl::primitive_attr& attr,
                                        const dnnl::engine& engine);

// A constant operand (dims b at y's rank) broadcast to the full dims y on the host: what a
// broadcast oneDNN serves only with its reference kernel is rewritten into, as long as the
// values written out stay within kExpandedConstantMost (16 MiB).
constexpr std::int64_t kExpandedConstantMost = std::int64_t{1} << 22;
std::vector<float> broadcastTo(const std::vector<float>& values, const Dims& b, const Dims& y);

}  // namespace framescout::platform::onednn
