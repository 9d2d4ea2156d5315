#pragma once

// Questions about how an activation lies in memory, so that the compiler can take a value as a
// view of bytes already there instead of copying it into another layout.

#include <optional>

#include <oneapi/dnnl/dnnl.hpp>

#include "runtime/onednn/model_graph.h"

namespace framescout::platform::onednn {

// Whether two descriptors put every element at the same byte. A blocked layout whose blocks
// span a whole dimension lies like a plain one: 16 channels blocked by 16 are channels-last.
bool sameBytes(const dnnl::memory::desc& a, const dnnl::memory::desc& b);

// Whether the descriptor is plain strides with no blocking (any order of the dimensions).
bool isStrided(const dnnl::memory::desc& desc);

// The same bytes seen with other dimensions (a reshape that moves no element), when the layout
// allows it without a copy.
std::optional<dnnl::memory::desc> reshapedView(const dnnl::memory::desc& desc, const Dims& dims);

}  // namespace framescout::platform::onednn
