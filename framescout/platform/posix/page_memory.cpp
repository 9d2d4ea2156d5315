/*
 * Allocates buffers by size: below kPageMemoryMinBytes from the C heap, otherwise as anonymous
 * mappings. No header records which was used, so a release must be given the byte count of the
 * allocation, from which it picks free or munmap again.
 */
#include "platform/page_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace framescout::platform {

void* allocatePages(std::size_t bytes) {
    // mmap refuses a length of zero, so an empty request maps one byte; releasePages makes the
    // same substitution.
    if (bytes == 0) bytes = 1;
    void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pages == MAP_FAILED ? nullptr : pages;
}

void releasePages(void* pages, std::size_t bytes) {
    if (pages == nullptr) return;
    munmap(pages, bytes == 0 ? 1 : bytes);
}

void* allocateBuffer(std::size_t bytes) {
    if (bytes < kPageMemoryMinBytes) return std::malloc(bytes == 0 ? 1 : bytes);
    return allocatePages(bytes);
}

void* allocateZeroedBuffer(std::size_t bytes) {
    if (bytes < kPageMemoryMinBytes) return std::calloc(1, bytes == 0 ? 1 : bytes);
    // Anonymous mappings start zero-filled, so no clearing is needed here.
    return allocatePages(bytes);
}

void releaseBuffer(void* buffer, std::size_t bytes) {
    if (bytes < kPageMemoryMinBytes) {
        std::free(buffer);
    } else {
        releasePages(buffer, bytes);
    }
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
