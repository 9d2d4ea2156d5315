#pragma once
// Cutting a text into pieces at a separator pattern.
#include <string>
#include <vector>

namespace kelvora {
namespace sf {

// Splits at every match of the separator (an ECMAScript regular expression); see the unit tests
// for the exact treatment of empty pieces.
std::vector<std::string> SplitString(const std::string& text, const std::string& separator);

}  // namespace sf
}  // namespace kelvora
