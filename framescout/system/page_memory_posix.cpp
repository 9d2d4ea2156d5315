#include "system/page_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace framescout::platform {
namespace {

// Fresh pages cost a fault and a cleared page each: about 5 ms of system time for the buffers
// of one detect. Calls in flight one after another need buffers of the same sizes, so blocks
// given back are kept for the next ones, up to this much; beyond it they go back to the system.
constexpr std::size_t kKeptBytesMax = std::size_t{16} << 20;

std::size_t pageSize() {
    static const std::size_t size = [] {
        const long page = sysconf(_SC_PAGESIZE);
        return page > 0 ? static_cast<std::size_t>(page) : std::size_t{4096};
    }();
    return size;
}

std::size_t mappedSize(std::size_t bytes) {
    const std::size_t page = pageSize();
    if (bytes == 0) return page;
    return (bytes + page - 1) / page * page;
}

class KeptBlocks {
 public:
    // A kept block of exactly this mapped size, or null.
    void* take(std::size_t size) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
            if (it->second != size) continue;
            void* block = it->first;
            bytes_ -= size;
            blocks_.erase(it);
            return block;
        }
        return nullptr;
    }

    // Keeps the block, giving the oldest kept ones back to the system when there is no room:
    // the sizes a process needs now are the ones of its latest calls. False when the caller
    // must unmap the block itself.
    bool keep(void* block, std::size_t size) {
        if (size > kKeptBytesMax) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            blocks_.emplace_back(block, size);
        } catch (...) {
            return false;
        }
        bytes_ += size;
        auto oldest = blocks_.begin();
        for (; bytes_ > kKeptBytesMax; ++oldest) {
            munmap(oldest->first, oldest->second);
            bytes_ -= oldest->second;
        }
        blocks_.erase(blocks_.begin(), oldest);
        return true;
    }

 private:
    std::mutex mutex_;
    std::vector<std::pair<void*, std::size_t>> blocks_;
    std::size_t bytes_ = 0;
};

// Never destroyed: buffers may be given back while the process exits.
KeptBlocks& keptBlocks() {
    static KeptBlocks* const kept = new KeptBlocks();
    return *kept;
}

}  // namespace

void* allocatePages(std::size_t bytes) {
    void* pages = mmap(nullptr, mappedSize(bytes), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pages == MAP_FAILED ? nullptr : pages;
}

void releasePages(void* pages, std::size_t bytes) {
    if (pages == nullptr) return;
    munmap(pages, mappedSize(bytes));
}

void* allocateBuffer(std::size_t bytes) {
    if (bytes < kPageMemoryMinBytes) return std::malloc(bytes == 0 ? 1 : bytes);
    if (void* kept = keptBlocks().take(mappedSize(bytes))) return kept;
    return allocatePages(bytes);
}

void* allocateZeroedBuffer(std::size_t bytes) {
    if (bytes < kPageMemoryMinBytes) return std::calloc(1, bytes == 0 ? 1 : bytes);
    return allocatePages(bytes);
}

void releaseBuffer(void* buffer, std::size_t bytes) {
    if (bytes < kPageMemoryMinBytes) {
        std::free(buffer);
        return;
    }
    if (buffer == nullptr) return;
    if (!keptBlocks().keep(buffer, mappedSize(bytes))) releasePages(buffer, bytes);
}

std::shared_ptr<std::uint8_t[]> sharedBytes(std::size_t count) {
    auto* bytes = static_cast<std::uint8_t*>(allocateBuffer(count));
    if (bytes == nullptr) return nullptr;
    try {
        return std::shared_ptr<std::uint8_t[]>(
            bytes, [count](std::uint8_t* p) { releaseBuffer(p, count); });
    } catch (...) {
        releaseBuffer(bytes, count);
        return nullptr;
    }
}

}  // namespace framescout::platform
