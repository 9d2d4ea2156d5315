#pragma once
// Platform layer: the maximum of a vector with its index.

#include <cstddef>

namespace framescout::platform {

struct VectorMaximum {
    float value = 0;
    std::size_t index = 0;
};

// The largest of count values (stride 1) and the lowest index where it occurs. NaN never wins
// over a number; count 0 gives value 0 at index 0.
VectorMaximum vectorMaximum(const float* values, std::size_t count);

}  // namespace framescout::platform
