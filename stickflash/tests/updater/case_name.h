#pragma once
// Test names for parameter cases that have no name of their own: the case's index, then the
// letters and digits of the text it is about ("3_log_help" for "--log", "--help"; "0_none" for
// no arguments). The index keeps "--log" and "-log" apart.
#include <cctype>
#include <cstddef>
#include <string>
#include <vector>

inline std::string CaseName(std::size_t index, const std::vector<const char*>& args) {
    std::string name = std::to_string(index);
    bool gap = true;
    for (const char* arg : args) {
        for (const char* p = arg; *p != '\0'; ++p) {
            if (std::isalnum(static_cast<unsigned char>(*p)) == 0) {
                gap = true;
            } else {
                if (gap) name += '_';
                gap = false;
                name += *p;
            }
        }
        gap = true;
    }
    if (name.find('_') == std::string::npos) name += "_none";
    return name;
}

// The arguments as a user would type them, for gtest's messages.
inline std::string ArgumentText(const std::vector<const char*>& args) {
    std::string text = "[";
    for (std::size_t i = 0; i < args.size(); ++i) text += (i ? " " : "") + std::string(args[i]);
    return text + "]";
}
