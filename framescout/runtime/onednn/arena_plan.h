#pragma once

// Where a compiled network's memory lies: every activation's place in the per-run arena, and
// every weight in one block.

#include "runtime/onednn/network_impl.h"

namespace framescout::platform::onednn {

// Greedy first fit of every root slot's bytes over its live range of steps; views take their
// root's place. Sets the slots' offsets and the arena's size.
void planArena(Network::Impl& net);

// Bytes from a descriptor's base address to one past the last element it can reach: its
// offset, every dim's last index times its stride, and the innermost block. Zero when a dim is
// zero.
std::size_t reachBytes(const dnnl::memory::desc& desc);

// True when every view, and every step's argument as its primitive expects it, reaches no
// further than its storage: the caller's input, the root's place in the arena, the weight, the
// scratchpad. oneDNN's kernels do not check bounds; a step that reached over the end of its
// storage would write over whatever lies beyond the arena.
bool viewsStayInStorage(const Network::Impl& net);

// Every weight moved into one block, which large pages can back. False when out of memory.
bool gatherWeights(Network::Impl& net);

}  // namespace framescout::platform::onednn
