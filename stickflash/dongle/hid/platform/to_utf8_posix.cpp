#include "hid/platform/to_utf8.h"

namespace kelvora {
namespace sf {

namespace {

bool IsValidCodePoint(char32_t c) {
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

// hidapi hands out UTF-32 here. A text holding a value that is no Unicode scalar (a surrogate,
// or above U+10FFFF) cannot be converted faithfully and comes out empty as a whole.
std::string ToUtf8(const wchar_t* text) {
    std::string utf8;
    if (text == nullptr) return utf8;
    for (const wchar_t* p = text; *p != L'\0'; ++p) {
        auto c = static_cast<char32_t>(*p);
        if (!IsValidCodePoint(c)) return {};
        AppendUtf8(utf8, c);
    }
    return utf8;
}

}  // namespace sf
}  // namespace kelvora
