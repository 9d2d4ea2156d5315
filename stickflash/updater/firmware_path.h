#pragma once
// The firmware path option of the command line: "--file=PATH" or "-f=PATH".
#include <filesystem>

namespace kelvora {
namespace sf {

// The path of the last file option with exactly one "="; empty when there is none.
std::filesystem::path TakeFirmwarePath(int argc, const char* const* argv);

// Not empty and names an existing entry of any kind; false when the file system cannot tell.
bool IsUsableFirmwarePath(const std::filesystem::path& path);

}  // namespace sf
}  // namespace kelvora
