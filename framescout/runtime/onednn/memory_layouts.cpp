#include "runtime/onednn/memory_layouts.h"

#include <vector>

namespace framescout::platform::onednn {
namespace {

// The stride of every dimension in elements, with a block read as its dimension's stride
// where the blocks follow one another as the elements within one do (a block that spans its
// whole dimension, or 1024 channels blocked by 16 over a 1 x 1 image); dimensions of size 1
// have none. Empty when the layout has another block, padding or extra data, which no other
// layout shares.
std::vector<dnnl_dim_t> elementStrides(const dnnl_memory_desc_t& d) {
    if (d.format_kind != dnnl_blocked || d.extra.flags != 0) return {};
    const dnnl_blocking_desc_t& b = d.format_desc.blocking;
    std::vector<dnnl_dim_t> strides(b.strides, b.strides + d.ndims);
    std::vector<int> blocks(d.ndims, 0);
    dnnl_dim_t inner = 1;
    for (int k = b.inner_nblks - 1; k >= 0; --k) {
        const int dim = b.inner_idxs[k];
        const bool whole = b.inner_blks[k] == d.dims[dim];
        if (++blocks[dim] > 1 || (!whole && b.strides[dim] != b.inner_blks[k] * inner)) return {};
        strides[dim] = inner;
        inner *= b.inner_blks[k];
    }
    for (int i = 0; i < d.ndims; ++i) {
        if (d.padded_dims[i] != d.dims[i] || d.padded_offsets[i] != 0) return {};
        if (d.dims[i] == 1) strides[i] = 0;
    }
    return strides;
}

}  // namespace

bool sameBytes(const dnnl::memory::desc& a, const dnnl::memory::desc& b) {
    if (a == b) return true;
    const dnnl_memory_desc_t &x = a.data, &y = b.data;
    if (x.ndims != y.ndims || x.data_type != y.data_type || x.offset0 != y.offset0) return false;
    for (int i = 0; i < x.ndims; ++i) {
        if (x.dims[i] != y.dims[i]) return false;
    }
    const auto sx = elementStrides(x), sy = elementStrides(y);
    return !sx.empty() && sx == sy;
}

bool isStrided(const dnnl::memory::desc& desc) {
    return desc.data.format_kind == dnnl_blocked &&
           desc.data.format_desc.blocking.inner_nblks == 0 && desc.data.extra.flags == 0;
}

std::optional<dnnl::memory::desc> reshapedView(const dnnl::memory::desc& desc, const Dims& dims) {
    if (!isStrided(desc)) return std::nullopt;
    try {
        const dnnl::memory::desc view = desc.reshape(dnnl::memory::dims(dims.begin(), dims.end()),
                                                     /*allow_empty=*/true);
        if (view.is_zero()) return std::nullopt;
        return view;
    } catch (const dnnl::error&) {
        return std::nullopt;
    }
}

}  // namespace framescout::platform::onednn
