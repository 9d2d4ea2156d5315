/*
 * Cuts a text at each separator match with one of two scanners: a single character without regex
 * meaning is searched for directly, and anything else is compiled as a pattern. Both keep empty
 * pieces at the front and between separators, and both drop the empty piece after a separator that
 * ends the text.
 */
#include "device/split_string.h"

#include <regex>

namespace kelvora {
namespace sf {

namespace {

bool IsPlainCharacter(const std::string& separator) {
    static const std::string kRegexSyntax = "^$\\.*+?()[]{}|";
    return separator.size() == 1 && kRegexSyntax.find(separator[0]) == std::string::npos;
}

// Every separator the system passes is one ordinary character, which this finds without
// building a regular expression for each reply.
std::vector<std::string> SplitAtCharacter(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t at = text.find(separator); at != std::string::npos;
         at = text.find(separator, start)) {
        pieces.emplace_back(text, start, at - start);
        start = at + 1;
    }
    // "a,,b," at a comma gives "a", "" and "b". An empty text still gives one empty piece, so the
    // result has at least one element.
    if (pieces.empty() || start < text.size()) pieces.emplace_back(text, start);
    return pieces;
}

std::vector<std::string> SplitAtPattern(const std::string& text, const std::string& separator) {
    // A separator that is no valid expression makes this constructor throw std::regex_error, which
    // passes on to the caller.
    const std::regex pattern(separator, std::regex::ECMAScript);
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
         it != std::sregex_iterator(); ++it) {
        const std::size_t at = static_cast<std::size_t>(it->position(0));
        pieces.emplace_back(text, start, at - start);
        start = at + static_cast<std::size_t>(it->length(0));
    }
    if (pieces.empty() || start < text.size()) pieces.emplace_back(text, start);
    return pieces;
}

}  // namespace

std::vector<std::string> SplitString(const std::string& text, const std::string& separator) {
    if (IsPlainCharacter(separator)) return SplitAtCharacter(text, separator[0]);
    return SplitAtPattern(text, separator);
}

}  // namespace sf
}  // namespace kelvora
