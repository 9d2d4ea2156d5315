/*
 * Maps type and func pairs to handlers, with one fallback, in a table shared by the whole process.
 * Registration and lookup lock the same mutex; lookup returns a copy, so a handler runs without
 * that lock.
 */
#include "app_handlers_registry.h"

#include <map>
#include <mutex>
#include <utility>

namespace kelvora::sf::vdongle {
namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, AppHandler> handlers;
    AppHandler unknown;
};

// Built on first use, so registering from a static initializer works too.
Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

}  // namespace

// An empty handler removes the pair, which then gets the fallback again.
void RegisterAppHandler(const std::string& type, const std::string& func, AppHandler handler) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (handler)
        r.handlers[{type, func}] = std::move(handler);
    else
        r.handlers.erase({type, func});
}

void SetUnknownCommandHandler(AppHandler handler) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.unknown = std::move(handler);
}

AppHandler FindAppHandler(const std::string& type, const std::string& func) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.handlers.find({type, func});
    return it != r.handlers.end() ? it->second : r.unknown;
}

}  // namespace kelvora::sf::vdongle
