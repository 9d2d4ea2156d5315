#pragma once

// Which oneDNN implementation a primitive runs. oneDNN answers every descriptor, but for some
// layouts, channel counts and CPUs only with its reference kernels ("ref:any"), which run a
// 1 x 1 convolution or a broadcast multiply tens to hundreds of times slower than the
// vectorised ones. The lowering asks here whether a choice is one of those and which other
// layouts to offer instead; the compiled network lists what each step runs.

#include <optional>
#include <string>
#include <vector>

#include <oneapi/dnnl/dnnl.hpp>

#include "runtime/onednn/model_graph.h"

namespace framescout::platform::onednn {

// Whether an implementation name ("ref:any", "jit:avx2", "brgconv_1x1:avx512_core") is one of
// oneDNN's reference kernels.
bool isReferenceImpl(const std::string& impl);

template <class PrimitiveDesc>
bool isReference(const PrimitiveDesc& pd) {
    return isReferenceImpl(pd.impl_info_str());
}

// The kinds of primitive whose reference kernel is never acceptable where a vectorised one
// exists (they carry the model's arithmetic); reorders, concatenations and the like are not
// counted.
bool mustBeVectorised(dnnl::primitive::kind kind);

// The name oneDNN gives the kind ("convolution", "binary").
std::string kindName(dnnl::primitive::kind kind);

// Channels per block of the layouts this CPU's kernels prefer: 16 floats with AVX-512, else 8.
dnnl::memory::dim channelBlockWidth();

// The named layout of a dense float descriptor (abcd, acdb, aBcd8b, ...), when it has one.
std::optional<dnnl::memory::format_tag> namedLayout(const dnnl::memory::desc& desc);

// The desc with other dims in the same named layout, when it has one.
std::optional<dnnl::memory::desc> sameLayout(const dnnl::memory::desc& desc, const Dims& dims);

// Layouts of the given dims to offer a primitive whose choice ran a reference kernel, best
// first: channels-last, channel blocks of this CPU's width, row-major.
std::vector<dnnl::memory::desc> layoutsToOffer(const Dims& dims);

// The input layouts to offer a primitive over one activation: where it lies, then the others
// layoutsToOffer gives.
std::vector<dnnl::memory::desc> inputLayouts(const dnnl::memory::desc& current, const Dims& dims);

// The primitive descriptor make gives for the first input layout with a real kernel; else for
// the first layout (the reference kernel kept: oneDNN has no other). make may throw
// dnnl::error for a layout it refuses, except the first.
template <class PrimitiveDesc, class Make>
PrimitiveDesc firstReal(const std::vector<dnnl::memory::desc>& layouts, const Make& make) {
    PrimitiveDesc first = make(layouts.front());
    if (!isReference(first)) return first;
    for (std::size_t i = 1; i < layouts.size(); ++i) {
        try {
            PrimitiveDesc pd = make(layouts[i]);
            if (!isReference(pd)) return pd;
        } catch (const dnnl::error&) {
        }
    }
    return first;
}

}  // namespace framescout::platform::onednn
