#include "runtime/onednn/memory_blocks.h"

#include <sys/mman.h>

namespace framescout::platform::onednn {
namespace {

constexpr std::size_t kLargePage = std::size_t(2) << 20;

}  // namespace

MemoryBlock allocateBlock(std::size_t bytes) {
    // Below two large pages the rounding up would cost more memory than the pages save time.
    const bool large = bytes >= 2 * kLargePage;
    const std::size_t alignment = large ? kLargePage : 64;
    const std::size_t size = (bytes + alignment - 1) / alignment * alignment;
    void* block = nullptr;
    if (posix_memalign(&block, alignment, size == 0 ? alignment : size) != 0) return nullptr;
    if (large) madvise(block, size, MADV_HUGEPAGE);
    return MemoryBlock(static_cast<char*>(block));
}

}  // namespace framescout::platform::onednn
