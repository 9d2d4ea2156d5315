#pragma once
// Writes a node tree as compact JSON text.
#include <string>

#include "json/json_value.h"

namespace kelvora {
namespace sf {

namespace neb {

// Compact print: no blank, tab or line break anywhere.
void PrintJson(const JsonValue& value, std::string& out);
// The quoted, escaped form of a byte string.
void PrintJsonString(const std::string& text, std::string& out);
// A member's value as plain text, the way lookups by key report it.
std::string JsonValueAsText(const JsonValue& value);

}  // namespace neb

}  // namespace sf
}  // namespace kelvora
