#include "runtime/onednn/graph_budgets.h"

#include <algorithm>

namespace framescout::platform::onednn {

std::int64_t foldBudgetBytes(std::size_t modelBytes) {
    constexpr std::int64_t kMiB = std::int64_t{1} << 20;
    const auto file = static_cast<std::int64_t>(std::min<std::size_t>(modelBytes, 64 * kMiB));
    return std::min<std::int64_t>(4 * file + kMiB, 256 * kMiB);
}

}  // namespace framescout::platform::onednn
