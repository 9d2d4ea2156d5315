/*
 * Finds the largest float and its position in one linear pass.
 */
#include "util/vector_maximum.h"

#include <cmath>

namespace framescout::platform {

VectorMaximum vectorMaximum(const float* values, std::size_t count) {
    VectorMaximum best;
    if (values == nullptr || count == 0) return best;
    best.value = values[0];
    for (std::size_t i = 1; i < count; ++i) {
        const float v = values[i];
        // The strict comparison keeps the first index on ties; the NaN test lets 2 replace a
        // leading NaN, which no comparison would.
        if (v > best.value || (std::isnan(best.value) && !std::isnan(v))) {
            best.value = v;
            best.index = i;
        }
    }
    return best;
}

}  // namespace framescout::platform
