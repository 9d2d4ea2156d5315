#pragma once
// Platform layer: memory for the large buffers of one call (text, encoded bytes, pixels, model
// inputs and outputs), taken from the system's pages and given back to it the moment it is
// freed.
//
// Inside a host process the C heap keeps what it once held: once a large block has been freed,
// glibc raises the size from which it maps blocks of their own to that block's size, and the
// following large blocks of every call land in its per-thread heaps, which keep them after
// they are freed. Memory that a call no longer uses must not stay with the process.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace framescout::platform {

// Below this a block stays on the C heap, where small blocks belong.
constexpr std::size_t kPageMemoryMinBytes = 256 * 1024;

// Zero-filled memory of at least `bytes`, null when the system has none. Pages that are never
// written take no memory.
void* allocatePages(std::size_t bytes);
// Gives back what allocatePages(bytes) returned; null is ignored.
void releasePages(void* pages, std::size_t bytes);

// Large blocks from the system's pages, small ones from the C heap; both are given back with
// releaseBuffer and the same size.
void* allocateBuffer(std::size_t bytes);
// As allocateBuffer, zero-filled.
void* allocateZeroedBuffer(std::size_t bytes);
void releaseBuffer(void* buffer, std::size_t bytes);

// An allocator for the containers that hold a call's large buffers.
template <class T>
struct BufferAllocator {
    using value_type = T;

    BufferAllocator() = default;
    template <class U>
    BufferAllocator(const BufferAllocator<U>&) {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        void* memory = allocateBuffer(n * sizeof(T));
        if (!memory) throw std::bad_alloc();
        return static_cast<T*>(memory);
    }
    void deallocate(T* p, std::size_t n) { releaseBuffer(p, n * sizeof(T)); }
    // A container made with a size leaves its elements default-initialised: every user writes
    // all of them, and clearing 5 MB of model input first would cost as much as a fifth of
    // the stretch that then overwrites it.
    template <class U>
    void construct(U* p) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <class U>
    bool operator==(const BufferAllocator<U>&) const {
        return true;
    }
    template <class U>
    bool operator!=(const BufferAllocator<U>&) const {
        return false;
    }
};

template <class T>
using BufferVector = std::vector<T, BufferAllocator<T>>;

// A shared array of `count` bytes from allocateBuffer (contents unspecified), or null.
std::shared_ptr<std::uint8_t[]> sharedBytes(std::size_t count);

}  // namespace framescout::platform
