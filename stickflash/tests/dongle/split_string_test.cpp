/*
 * Fixes by example how SplitString cuts text at each match of a separator: empty pieces at the
 * start or in the middle stay, one empty piece after the last separator is dropped, and text
 * without a match comes back whole.
 */
#include <gtest/gtest.h>

#include "device/split_string.h"

using namespace kelvora::sf;

namespace {

struct SplitCase {
    std::string text;
    std::string separator;
    std::vector<std::string> pieces;
};

}  // namespace

TEST(SplitString, MatchesTheTableOfExamples) {
    const SplitCase cases[] = {
        {"a\nb", "\n", {"a", "b"}},
        {"a\nb\n", "\n", {"a", "b"}},
        {"a\n\nb", "\n", {"a", "", "b"}},
        {"\na", "\n", {"", "a"}},
        {"\n", "\n", {""}},
        {"abc", "\n", {"abc"}},
        {"", "\n", {""}},
        {"a\r\nb\r\n", "\n", {"a\r", "b\r"}},
        {"a::b", ":", {"a", "", "b"}},
        {"X:11:ab12", ":", {"X", "11", "ab12"}},
        {"x\r\ny\r\n", "\r", {"x", "\ny", "\n"}},
        {"\n\n", "\n", {"", ""}},
    };
    for (const SplitCase& c : cases) {
        EXPECT_EQ(SplitString(c.text, c.separator), c.pieces) << "text: " << c.text;
    }
}

TEST(SplitString, SeparatorIsARegularExpression) {
    EXPECT_EQ(SplitString("a1b22c", "[0-9]+"), (std::vector<std::string>{"a", "b", "c"}));
    // An unescaped dot matches all three characters, which leaves four empty pieces, less the last
    // one.
    EXPECT_EQ(SplitString("a.b", "."), (std::vector<std::string>{"", "", ""}));
    EXPECT_EQ(SplitString("a.b", "\\."), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(SplitString("a,b,", ","), (std::vector<std::string>{"a", "b"}));
}

TEST(SplitString, KeepsZeroBytes) {
    // The explicit length is needed because building from the literal alone would stop at the zero
    // byte.
    const std::string text("a\0b\nc", 5);
    EXPECT_EQ(SplitString(text, "\n"), (std::vector<std::string>{std::string("a\0b", 3), "c"}));
}
