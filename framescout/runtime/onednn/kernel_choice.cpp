/*
 * Tells reference kernels from others by their names and supplies the memory layouts to try
 * instead. inputLayouts puts the current layout ahead of those from layoutsToOffer, and firstReal
 * tries them in that order. namedLayout recovers a tag by comparing descriptors, which lets
 * sameLayout carry a layout over to other dims. The layouts built here are f32.
 */
#include "runtime/onednn/kernel_choice.h"

#include <oneapi/dnnl/dnnl_debug.h>

namespace framescout::platform::onednn {

using dnnl::memory;
using Tag = memory::format_tag;

bool isReferenceImpl(const std::string& impl) {
    // Reference kernels name themselves "ref" or "ref_..." in any part of the name.
    std::size_t start = 0;
    // Tests the start of each part between colons: "jit:ref_x" is tried at 0 and at 4. A name
    // ending in a colon leaves start equal to size, which compare accepts without a match.
    while (start <= impl.size()) {
        const std::size_t end = impl.find(':', start);
        if (impl.compare(start, 3, "ref") == 0) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

bool mustBeVectorised(dnnl::primitive::kind kind) {
    using K = dnnl::primitive::kind;
    switch (kind) {
        case K::convolution:
        case K::inner_product:
        case K::matmul:
        case K::binary:
        case K::eltwise:
        case K::pooling:
        case K::pooling_v2:
            return true;
        default:
            return false;
    }
}

std::string kindName(dnnl::primitive::kind kind) {
    return dnnl_prim_kind2str(static_cast<dnnl_primitive_kind_t>(kind));
}

memory::dim channelBlockWidth() {
    const auto isa = static_cast<int>(dnnl::get_effective_cpu_isa());
    return isa >= static_cast<int>(dnnl::cpu_isa::avx512_core) ? 16 : 8;
}

namespace {

std::vector<Tag> namedTags(std::size_t rank) {
    switch (rank) {
        case 1:
            return {Tag::a};
        case 2:
            return {Tag::ab, Tag::ba};
        case 3:
            return {Tag::abc, Tag::acb, Tag::aBc8b, Tag::aBc16b};
        case 4:
            return {Tag::abcd, Tag::acdb, Tag::aBcd8b, Tag::aBcd16b};
        case 5:
            return {Tag::abcde, Tag::acdeb, Tag::aBcde8b, Tag::aBcde16b};
        default:
            return {};
    }
}

memory::desc inLayout(const Dims& dims, Tag tag) {
    return memory::desc(memory::dims(dims.begin(), dims.end()), memory::data_type::f32, tag);
}

}  // namespace

std::optional<Tag> namedLayout(const memory::desc& desc) {
    const memory::dims dims = desc.dims();
    for (const Tag tag : namedTags(dims.size())) {
        // Equality covers data type and strides as well, so a descriptor that is not f32 or has
        // gaps gets no tag. If two tags describe the same memory, the earlier in namedTags wins.
        if (desc == memory::desc(dims, memory::data_type::f32, tag)) return tag;
    }
    return std::nullopt;
}

std::optional<memory::desc> sameLayout(const memory::desc& desc, const Dims& dims) {
    if (static_cast<std::size_t>(desc.dims().size()) != dims.size()) return std::nullopt;
    const auto tag = namedLayout(desc);
    if (!tag) return std::nullopt;
    // Building from the tag recomputes strides and padding for the new dims: 20 channels under
    // aBcd16b take up 32.
    return inLayout(dims, *tag);
}

std::vector<memory::desc> layoutsToOffer(const Dims& dims) {
    const bool wide = channelBlockWidth() == 16;
    switch (dims.size()) {
        case 3:
            return {inLayout(dims, Tag::acb), inLayout(dims, wide ? Tag::aBc16b : Tag::aBc8b),
                    inLayout(dims, Tag::abc)};
        case 4:
            return {inLayout(dims, Tag::acdb), inLayout(dims, wide ? Tag::aBcd16b : Tag::aBcd8b),
                    inLayout(dims, Tag::abcd)};
        case 5:
            return {inLayout(dims, Tag::acdeb), inLayout(dims, wide ? Tag::aBcde16b : Tag::aBcde8b),
                    inLayout(dims, Tag::abcde)};
        default:
            return {};
    }
}

std::vector<memory::desc> inputLayouts(const memory::desc& current, const Dims& dims) {
    std::vector<memory::desc> layouts = {current};
    for (const memory::desc& other : layoutsToOffer(dims)) {
        // Leaving out the current layout saves trying it twice. For ranks without offers the list
        // still holds current, which firstReal needs because it reads the front.
        if (other != current) layouts.push_back(other);
    }
    return layouts;
}

}  // namespace framescout::platform::onednn
