#include "hid/platform/to_utf8.h"

#include <windows.h>

#include <cstring>

namespace kelvora {
namespace sf {

// hidapi hands out UTF-16 on Windows. A lone surrogate cannot be converted faithfully: the flag
// makes the conversion fail instead of substituting U+FFFD, and the text comes out empty.
std::string ToUtf8(const wchar_t* text) {
    if (text == nullptr) return {};
    const int size =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string utf8(static_cast<std::size_t>(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, utf8.data(), size, nullptr,
                            nullptr) <= 0) {
        return {};
    }
    utf8.resize(std::strlen(utf8.c_str()));
    return utf8;
}

}  // namespace sf
}  // namespace kelvora
