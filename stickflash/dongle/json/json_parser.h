#pragma once
// Reads JSON text into a node tree.
#include <memory>
#include <string>

#include "json/json_value.h"

namespace kelvora {
namespace sf {

namespace neb {

// Objects and arrays nested deeper than this fail to parse: the dongle's replies nest two levels,
// and the limit keeps hostile input from exhausting the stack.
constexpr int kMaxJsonNesting = 512;

struct JsonParseResult {
    std::unique_ptr<JsonValue> root;  // null on failure
    std::size_t failedAt = 0;         // offset of the byte where parsing failed
};

// Parses the first JSON value of the text; whatever follows it is ignored. The text ends at its
// first zero byte, as the dongle's text lines do.
JsonParseResult ParseJson(const std::string& text);

}  // namespace neb

}  // namespace sf
}  // namespace kelvora
