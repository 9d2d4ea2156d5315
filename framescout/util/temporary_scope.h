#pragma once
// Platform layer: scopes that keep temporary objects alive until they close.

#include <memory>

namespace framescout::platform {

// Temporary objects handed to keepUntilScopeEnds stay alive until the innermost open scope on
// the same thread closes. Opened around every call from a host worker thread into the adapter.
class TemporaryObjectScope {
 public:
    TemporaryObjectScope();
    ~TemporaryObjectScope();
    TemporaryObjectScope(const TemporaryObjectScope&) = delete;
    TemporaryObjectScope& operator=(const TemporaryObjectScope&) = delete;

    // Without an open scope on this thread the object is released at once.
    static void keepUntilScopeEnds(std::shared_ptr<const void> object);
    // Number of scopes open on the calling thread.
    static int depth();
};

}  // namespace framescout::platform
