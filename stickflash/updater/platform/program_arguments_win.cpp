#include "platform/program_arguments.h"

#include <windows.h>
#include <shellapi.h>

namespace kelvora {
namespace sf {

namespace {

bool WideToUtf8(const wchar_t* text, std::string& utf8) {
    const int size =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return false;
    utf8.assign(static_cast<std::size_t>(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, utf8.data(), size, nullptr,
                            nullptr) <= 0) {
        return false;
    }
    utf8.resize(static_cast<std::size_t>(size) - 1);
    return true;
}

std::vector<std::string> Narrow(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
    return arguments;
}

}  // namespace

// The wide command line is split by the same rules as the C runtime splits the narrow one; when
// the two disagree on the count, or a text does not convert, the narrow arguments are kept.
std::vector<std::string> ProgramArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return Narrow(argc, argv);
    std::vector<std::string> arguments(static_cast<std::size_t>(count > 0 ? count : 0));
    bool converted = count == argc;
    for (int i = 0; converted && i < count; ++i) {
        converted = WideToUtf8(wide[i], arguments[static_cast<std::size_t>(i)]);
    }
    LocalFree(wide);
    return converted ? arguments : Narrow(argc, argv);
}

}  // namespace sf
}  // namespace kelvora
