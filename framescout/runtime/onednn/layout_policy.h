#pragma once

// Which layouts a convolution reads and writes: the kernel oneDNN prefers, unless the input
// already lies in a layout that another real kernel reads as fast (the caller's planar image,
// channel blocks carried through depthwise-separable layers).

#include <functional>
#include <optional>
#include <set>

#include <oneapi/dnnl/dnnl.hpp>

#include "runtime/onednn/fusion.h"

namespace framescout::platform::onednn {

// The layout pass, before lowering: the values whose every reader only moves data (a
// reshape, transpose or slice; or the graph's output). Their producer writes them
// channels-last, which is cheap to make dense (and what a 1 x 1 head over channels-last
// features gives), and a layout operator may hand them on as a strided view.
std::set<std::string> readDenseValues(const Graph& graph);

using ConvPd = dnnl::convolution_forward::primitive_desc;

struct ConvLayer {
    std::function<dnnl::convolution_forward::desc(const dnnl::memory::desc&,
                                                  const dnnl::memory::desc&)>
        makeDesc;  // from the source and destination layouts
    // The same by Winograd's algorithm, for a layer where that pays; else empty.
    std::function<dnnl::convolution_forward::desc(const dnnl::memory::desc&,
                                                  const dnnl::memory::desc&)>
        makeWinograd;
    dnnl::memory::desc anySrc, dst;
    Dims outDims;
    dnnl::primitive_attr attr;
    dnnl::memory::desc input;    // how the input lies now
    bool inputExternal = false;  // the caller's own planar input
    bool depthwise = false, pointwise = false, feedsDepthwise = false;
};

// The convolution's kernel: the layouts' preference, or another layout where that one runs
// only oneDNN's reference kernel (kept only when oneDNN has no other).
ConvPd convPrimitive(const ConvLayer& layer, const dnnl::engine& engine);

// Winograd's kernel for a layer where it pays (makeWinograd set), when this CPU has one for its
// layouts and post-ops.
std::optional<ConvPd> winogradKernel(const ConvLayer& layer, const dnnl::engine& engine);

// The given dims in the channel-blocked layout of desc, when desc is one.
std::optional<dnnl::memory::desc> channelBlocks(const dnnl::memory::desc& desc, const Dims& dims);

// A pointwise layer's in x out weights against its in x H x W input values.
bool weightsOutweighInput(const ConvLayer& layer);

std::optional<ConvPd> carriedBlocks(const ConvLayer& layer, const dnnl::engine& engine);

}  // namespace framescout::platform::onednn
