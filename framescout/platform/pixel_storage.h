#pragma once
// Platform layer: storage for decoded pixels and for a decoder's scratch data. A released block
// goes back on a small process-wide shelf, and the next image of about the same size is written
// into pages that are already mapped: a fresh block of a few megabytes costs a page fault per
// 4 KiB, about as long as decoding into it.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace framescout::platform {

// At least `size` bytes, contents unspecified; null when the memory cannot be had.
std::shared_ptr<std::uint8_t[]> pixelStorage(std::size_t size);

}  // namespace framescout::platform
