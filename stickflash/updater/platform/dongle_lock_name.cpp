#include <cstdio>

#include "platform/dongle_lock.h"

namespace kelvora {
namespace sf {

std::string DongleLockName(const std::string& path, const std::string& serial) {
    // FNV-1a, 64 bits: stable across builds and platforms, unlike std::hash.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    const std::string key = path + '\n' + serial;
    for (const char c : key) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    char text[40];
    std::snprintf(text, sizeof text, "stickflash-%016llx", static_cast<unsigned long long>(hash));
    return text;
}

}  // namespace sf
}  // namespace kelvora
