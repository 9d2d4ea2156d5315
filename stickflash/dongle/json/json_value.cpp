/*
 * Looks up object members by name, ignoring ASCII case: FindMember walks the children in order and
 * KeyMatches decides each comparison.
 */
#include "json/json_value.h"

namespace kelvora {
namespace sf {

namespace neb {

bool KeyMatches(const std::string& key, const std::string& wanted) {
    if (key.size() != wanted.size()) return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const auto a = static_cast<unsigned char>(key[i]);
        const auto b = static_cast<unsigned char>(wanted[i]);
        const auto lowerA = (a >= 'A' && a <= 'Z') ? a + 32 : a;
        // Only A to Z are folded, so the bytes of non-ASCII letters must be equal.
        const auto lowerB = (b >= 'A' && b <= 'Z') ? b + 32 : b;
        if (lowerA != lowerB) return false;
    }
    return true;
}

const JsonValue* FindMember(const JsonValue& object, const std::string& key) {
    if (object.kind != JsonKind::Object) return nullptr;
    for (const auto& member : object.children) {
        // The tree keeps ownership: the pointer is good only while the object holds this child.
        if (KeyMatches(member->key, key)) return member.get();
    }
    return nullptr;
}

}  // namespace neb

}  // namespace sf
}  // namespace kelvora
