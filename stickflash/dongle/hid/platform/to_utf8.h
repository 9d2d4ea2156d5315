#pragma once
// The HID library's wide texts as UTF-8. One function per platform: wchar_t is UTF-32 on POSIX
// systems and UTF-16 on Windows.
#include <string>

namespace kelvora {
namespace sf {

// Absent or unconvertible text gives an empty text; the result ends at its first zero byte.
std::string ToUtf8(const wchar_t* text);

}  // namespace sf
}  // namespace kelvora
