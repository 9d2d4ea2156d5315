#pragma once

// Blocks of memory for a network's weights and activations. A large block is asked to be backed
// by 2 MB pages: a forward streams megabytes of weights that the caches lost since the last one,
// and on a virtual machine every 4 kB page of them cost a two-level page walk.

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace framescout::platform::onednn {

struct BlockFree {
    void operator()(char* block) const { std::free(block); }
};
using MemoryBlock = std::unique_ptr<char, BlockFree>;

// 64-byte aligned; 2 MB aligned and advised for 2 MB pages when large. Null when out of memory.
MemoryBlock allocateBlock(std::size_t bytes);

}  // namespace framescout::platform::onednn
