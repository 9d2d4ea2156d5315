#pragma once
// One node of a JSON document tree.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelvora {
namespace sf {

namespace neb {

enum class JsonKind { False, True, Null, Integer, Double, String, Array, Object };

struct JsonValue {
    JsonKind kind = JsonKind::Null;
    std::int64_t integer = 0;  // also 1 for true
    bool isSigned = false;     // integers only: print as signed, or as the unsigned value it holds
    double number = 0.0;       // doubles; integers carry their value converted as well
    std::string text;          // string nodes, without quotes or escapes
    std::string key;           // member name when the node is a member of an object
    std::vector<std::unique_ptr<JsonValue>> children;  // array items or object members, in order
};

// Keys compare byte by byte after ASCII lower-casing.
bool KeyMatches(const std::string& key, const std::string& wanted);
// The first member of an object node whose key matches, or null.
const JsonValue* FindMember(const JsonValue& object, const std::string& key);

}  // namespace neb

}  // namespace sf
}  // namespace kelvora
