// Conversion of the HID library's wide texts.
#include "hid/platform/to_utf8.h"

#include <gtest/gtest.h>

using namespace kelvora::sf;

namespace {

TEST(ToUtf8, ConvertsValidTextAndEmptiesTheRest) {
    EXPECT_EQ(ToUtf8(nullptr), "");
    EXPECT_EQ(ToUtf8(L""), "");
    EXPECT_EQ(ToUtf8(L"Kelvora"), "Kelvora");
    // These characters take two, three and four bytes in UTF-8.
    EXPECT_EQ(ToUtf8(L"\u00e9\u20ac\U0001F600"), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    // One invalid unit empties the whole result: the lone surrogate takes the valid letters around
    // it along.
    const wchar_t surrogate[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
    EXPECT_EQ(ToUtf8(surrogate), "");
    const wchar_t tooLarge[] = {static_cast<wchar_t>(0x110000), 0};
    EXPECT_EQ(ToUtf8(tooLarge), "");
}

}  // namespace
