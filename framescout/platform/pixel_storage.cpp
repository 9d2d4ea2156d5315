// The shelf is a few atomic slots, so that concurrent decodes neither wait for each other nor
// keep more than a few blocks alive between calls; the larger blocks are the ones kept.

#include "platform/pixel_storage.h"

#include <atomic>
#include <utility>
#include <new>

namespace framescout::platform {
namespace {

struct Block {
    std::size_t capacity;
    std::uint8_t* bytes;
};

constexpr int kShelfSlots = 4;
// Larger blocks (above a 2560 x 1440 RGB image) go back to the system at once, so that the
// shelf never holds more than about 48 MB between calls.
constexpr std::size_t kLargestShelved = std::size_t{12} << 20;

std::atomic<Block*> shelf[kShelfSlots];

void release(Block* block) {
    delete[] block->bytes;
    delete block;
}

// Walks the slots carrying one block: each slot keeps the larger of its own and the carried
// one, and the block carried past the last slot goes back to the system.
void shelve(Block* block) {
    if (block->capacity > kLargestShelved) return release(block);
    for (auto& slot : shelf) {
        Block* held = slot.exchange(nullptr, std::memory_order_acq_rel);
        if (held != nullptr && held->capacity > block->capacity) std::swap(held, block);
        Block* empty = nullptr;
        if (slot.compare_exchange_strong(empty, block, std::memory_order_acq_rel)) {
            if (held == nullptr) return;
            block = held;
        } else if (held != nullptr) {
            release(held);  // the slot was refilled meanwhile: carry on with the larger one
        }
    }
    release(block);
}

// The smallest shelved block that holds `size` bytes. Blocks are only looked at once taken off
// their slot, as another thread may take and free them at any moment.
Block* takeShelved(std::size_t size) {
    Block* best = nullptr;
    for (auto& slot : shelf) {
        Block* block = slot.exchange(nullptr, std::memory_order_acq_rel);
        if (block == nullptr) continue;
        if (block->capacity >= size && (best == nullptr || block->capacity < best->capacity)) {
            std::swap(best, block);
        }
        if (block != nullptr) shelve(block);
    }
    return best;
}

}  // namespace

std::shared_ptr<std::uint8_t[]> pixelStorage(std::size_t size) {
    Block* block = takeShelved(size);
    if (block == nullptr) {
        block = new (std::nothrow) Block{size, new (std::nothrow) std::uint8_t[size]};
        if (block == nullptr) return nullptr;
        if (block->bytes == nullptr) {
            delete block;
            return nullptr;
        }
    }
    try {
        return std::shared_ptr<std::uint8_t[]>(block->bytes,
                                               [block](std::uint8_t*) { shelve(block); });
    } catch (const std::bad_alloc&) {
        return nullptr;  // the block went back through the deleter
    }
}

}  // namespace framescout::platform
