/*
 * Picks the firmware path out of the arguments and, as a separate step, tells whether it names
 * something that exists. An option is trimmed, split at each "=" and used only when that gives two
 * pieces.
 */
#include "firmware_path.h"

#include <string>
#include <system_error>
#include <vector>

namespace kelvora {
namespace sf {
namespace {

const char kWhiteSpace[] = " \t\n\v\f\r";

// Applied before trimming, so an argument that begins with a space is no file option.
bool IsFileOption(const std::string& arg) {
    return (arg.size() >= 6 && arg.compare(0, 6, "--file") == 0) ||
           (arg.size() >= 2 && arg.compare(0, 2, "-f") == 0);
}

std::string Trim(const std::string& text) {
    const std::size_t begin = text.find_first_not_of(kWhiteSpace);
    if (begin == std::string::npos) return "";
    return text.substr(begin, text.find_last_not_of(kWhiteSpace) - begin + 1);
}

std::vector<std::string> SplitAtEquals(const std::string& text) {
    // Starting with one piece makes the count one more than the number of "=": "--file" gives 1,
    // "--file=a=b" gives 3, and both are passed over.
    std::vector<std::string> pieces(1);
    for (char c : text) {
        if (c == '=')
            pieces.emplace_back();
        else
            pieces.back().push_back(c);
    }
    return pieces;
}

}  // namespace

std::filesystem::path TakeFirmwarePath(int argc, const char* const* argv) {
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i] != nullptr ? argv[i] : "";
        if (!IsFileOption(arg)) continue;
        const std::vector<std::string> pieces = SplitAtEquals(Trim(arg));
        // "--file=" also has two pieces, the second empty, so it clears a path given earlier.
        if (pieces.size() == 2) path = pieces[1];
    }
    // The arguments are UTF-8 (see ProgramArguments); on Windows a plain narrow text would be
    // read in the ANSI code page.
    return std::filesystem::u8path(path);
}

bool IsUsableFirmwarePath(const std::filesystem::path& path) {
    if (path.empty()) return false;
    std::error_code error;
    const bool exists = std::filesystem::exists(path, error);
    return exists && !error;
}

}  // namespace sf
}  // namespace kelvora
