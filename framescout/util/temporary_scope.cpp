#include "util/temporary_scope.h"

#include <vector>

namespace framescout::platform {
namespace {

thread_local std::vector<std::vector<std::shared_ptr<const void>>> openScopes;

}  // namespace

TemporaryObjectScope::TemporaryObjectScope() {
    openScopes.emplace_back();
}

TemporaryObjectScope::~TemporaryObjectScope() {
    // Release after the scope is gone, so a destructor that opens a scope of its own is safe.
    std::vector<std::shared_ptr<const void>> released = std::move(openScopes.back());
    openScopes.pop_back();
    released.clear();
}

void TemporaryObjectScope::keepUntilScopeEnds(std::shared_ptr<const void> object) {
    if (openScopes.empty()) return;
    openScopes.back().push_back(std::move(object));
}

int TemporaryObjectScope::depth() {
    return static_cast<int>(openScopes.size());
}

}  // namespace framescout::platform
