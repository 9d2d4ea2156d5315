#include "runtime/onednn/layout_policy.h"

#include <algorithm>
#include <string>

#include "runtime/onednn/kernel_choice.h"
#include "runtime/onednn/memory_layouts.h"

namespace framescout::platform::onednn {
namespace {

using dnnl::memory;
using Tag = memory::format_tag;

std::string implOf(const ConvPd& pd) {
    return pd.impl_info_str();
}

// The direct depthwise kernel with the same layouts as pd, when oneDNN has one.
std::optional<ConvPd> directDepthwise(const ConvLayer& layer, const ConvPd& pd,
                                      const dnnl::engine& engine) {
    ConvPd search(layer.makeDesc(layer.anySrc, layer.dst), layer.attr, engine);
    while (search.next_impl()) {
        if (implOf(search).rfind("jit_dw:", 0) != 0) continue;
        if (search.src_desc() == pd.src_desc() && search.dst_desc() == pd.dst_desc()) {
            return search;
        }
        break;
    }
    return std::nullopt;
}

// A first layer reading the caller's planar input as it lies, when that is worth it.
std::optional<ConvPd> readsPlanarInput(const ConvLayer& layer, const ConvPd& pd,
                                       const dnnl::engine& engine) {
    const ConvPd direct(layer.makeDesc(layer.input, layer.dst), layer.attr, engine, true);
    if (direct && !isReference(direct) &&
        (sameBytes(direct.dst_desc(), pd.dst_desc()) ||
         (layer.feedsDepthwise && channelBlocks(direct.dst_desc(), layer.outDims)))) {
        return direct;
    }
    return std::nullopt;
}

}  // namespace

std::set<std::string> readDenseValues(const Graph& g) {
    std::set<std::string> dense;
    for (const auto& [name, users] : consumersOf(g)) {
        const bool layoutOnly = std::all_of(users.begin(), users.end(), [&](std::size_t user) {
            if (user == kGraphOutput) return true;
            const OperatorRow* row = operatorRow(g.nodes[user].op);
            return row != nullptr && row->layoutOnly;
        });
        if (layoutOnly) dense.insert(name);
    }
    return dense;
}

namespace {

// The convolution's kernel as the layouts prefer it. A first layer reads the caller's planar input
// directly when oneDNN has a real kernel for that which writes the layout the usual kernel writes,
// or which writes channel blocks into a depthwise layer (see carriedBlocks); otherwise the input
// (three channels) is reordered, cheaper than a reorder of the wider output. Depthwise layers take
// the direct depthwise kernel over the brgemm one when both read and write the same layouts:
// it runs a 112 x 112 layer in two thirds of the time and the smaller ones alike.
ConvPd preferredPrimitive(const ConvLayer& layer, const dnnl::engine& engine) {
    const ConvPd pd(layer.makeDesc(layer.anySrc, layer.dst), layer.attr, engine);
    if (layer.inputExternal && pd.src_desc() != layer.input) {
        if (auto direct = readsPlanarInput(layer, pd, engine)) return *direct;
    }
    if (pd.src_desc() != layer.input) {
        if (auto carried = carriedBlocks(layer, engine)) return *carried;
    }
    if (!layer.depthwise || implOf(pd).rfind("jit_dw:", 0) == 0) return pd;
    if (auto direct = directDepthwise(layer, pd, engine)) return *direct;
    return pd;
}

// A real kernel for a layer whose preferred layouts only have oneDNN's reference one: the
// input in the layout the output is pinned to (oneDNN 2.6 on AVX2 has a channels-last 1 x 1
// kernel only when both sides are channels-last, yet answers "any" input with the reference
// one), then both sides left to oneDNN, then every other implementation oneDNN lists for them.
std::optional<ConvPd> realKernel(const ConvLayer& layer, const dnnl::engine& engine) {
    const memory::desc anyDst(layer.dst.dims(), memory::data_type::f32, Tag::any);
    if (layer.dst != anyDst) {
        if (const auto src = sameLayout(layer.dst, layer.anySrc.dims())) {
            const ConvPd pd(layer.makeDesc(*src, layer.dst), layer.attr, engine, true);
            if (pd && !isReference(pd)) return pd;
        }
    }
    ConvPd search(layer.makeDesc(layer.anySrc, anyDst), layer.attr, engine);
    do {
        if (!isReference(search)) return search;
    } while (search.next_impl());
    return std::nullopt;
}

}  // namespace

// oneDNN 2.6 has Winograd kernels for AVX-512 only, with ReLU and sum post-ops but no swish.
// They do a 64-channel 3 x 3 layer over 56 x 56 in 0.6 of the direct kernel's time, at 1e-6
// relative error per layer.
std::optional<ConvPd> winogradKernel(const ConvLayer& layer, const dnnl::engine& engine) {
    if (!layer.makeWinograd) return std::nullopt;
    const ConvPd pd(layer.makeWinograd(layer.anySrc, layer.dst), layer.attr, engine, true);
    if (!pd || isReference(pd)) return std::nullopt;
    return pd;
}

ConvPd convPrimitive(const ConvLayer& layer, const dnnl::engine& engine) {
    const ConvPd pd = preferredPrimitive(layer, engine);
    if (!isReference(pd)) return pd;
    if (auto real = realKernel(layer, engine)) return *real;
    return pd;
}

std::optional<memory::desc> channelBlocks(const memory::desc& desc, const Dims& dims) {
    for (const Tag tag : {Tag::aBcd16b, Tag::aBcd8b}) {
        if (desc.dims().size() == 4 &&
            desc == memory::desc(desc.dims(), memory::data_type::f32, tag)) {
            return memory::desc(memory::dims(dims.begin(), dims.end()), memory::data_type::f32,
                                tag);
        }
    }
    return std::nullopt;
}

bool weightsOutweighInput(const ConvLayer& layer) {
    const memory::dims x = layer.anySrc.dims();
    return layer.outDims[1] > x[2] * x[3];
}

// A depthwise or pointwise layer whose input lies in channel blocks its usual kernel does not
// read keeps the blocks: their direct kernels run as fast on blocks as on channels-last, so
// the depthwise-separable layers behind a first layer that writes blocks (its input read
// planar, without a reorder) need no reorder; a 224 x 224 MobileNet runs 2% faster on one
// thread. Except a pointwise layer with more weights than input values (wide, over a small
// image): the brgemm kernel on channels-last streams its weights better, and the reorder out
// of the blocks is of the smaller operand (about 1% more). Any other layer, or one oneDNN has
// only a reference kernel for, gets its input reordered to the layout of its usual kernel.
std::optional<ConvPd> carriedBlocks(const ConvLayer& layer, const dnnl::engine& engine) {
    if (!layer.depthwise && !layer.pointwise) return std::nullopt;
    if (layer.pointwise && weightsOutweighInput(layer)) return std::nullopt;
    const auto blocks = channelBlocks(layer.input, layer.outDims);
    if (!blocks) return std::nullopt;
    // The direct depthwise kernel only writes the layout it reads.
    const memory::desc to = layer.depthwise ? *blocks : layer.dst;
    const ConvPd pd(layer.makeDesc(layer.input, to), layer.attr, engine, true);
    if (!pd || isReference(pd)) return std::nullopt;
    return pd;
}

}  // namespace framescout::platform::onednn
