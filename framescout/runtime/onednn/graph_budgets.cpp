#include "runtime/onednn/graph_budgets.h"

#include <algorithm>

namespace framescout::platform::onednn {
namespace {

constexpr std::int64_t kMiB = std::int64_t{1} << 20;

std::int64_t fileBytes(std::size_t modelBytes, std::int64_t most) {
    return static_cast<std::int64_t>(std::min<std::size_t>(modelBytes, most));
}

}  // namespace

std::int64_t foldBudgetBytes(std::size_t modelBytes) {
    return std::min<std::int64_t>(4 * fileBytes(modelBytes, 64 * kMiB) + kMiB, 256 * kMiB);
}

std::int64_t winogradAllowanceBytes(std::size_t modelBytes) {
    return 2 * fileBytes(modelBytes, std::int64_t{1} << 40);
}

std::int64_t weightBudgetBytes(std::size_t modelBytes) {
    // A file beyond 2^40 bytes is not read; the cap only keeps the sum in range.
    return 2 * fileBytes(modelBytes, std::int64_t{1} << 40) + 64 * kMiB;
}

}  // namespace framescout::platform::onednn
