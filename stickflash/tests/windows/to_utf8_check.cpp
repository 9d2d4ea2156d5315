// ToUtf8 as built for Windows, where hidapi's wide texts are UTF-16. Run under Wine by the
// Windows stage; the exit status is the number of failed rows.
#include <cstdio>
#include <string>

#include "hid/platform/to_utf8.h"

using namespace kelvora::sf;

namespace {

struct Row {
    const char* what;
    const wchar_t* wide;
    std::string utf8;
};

const Row kRows[] = {
    {"no text", nullptr, ""},
    {"empty text", L"", ""},
    {"ASCII manufacturer", L"Kelvora", "Kelvora"},
    {"Latin-1 letter", L"K\u00e9lvora", "K\xc3\xa9lvora"},
    {"three-byte sequence", L"\u20ac 5", "\xe2\x82\xac 5"},
    {"surrogate pair", L"\xD83D\xDE00!", "\xf0\x9f\x98\x80!"},
    {"lone high surrogate", L"ab\xD800", ""},
    {"lone low surrogate", L"\xDC00x", ""},
};

std::string Hex(const std::string& bytes) {
    std::string out;
    char cell[4];
    for (unsigned char byte : bytes) {
        std::snprintf(cell, sizeof cell, "%02x ", byte);
        out += cell;
    }
    return out;
}

}  // namespace

int main() {
    int failed = 0;
    for (const Row& row : kRows) {
        const std::string got = ToUtf8(row.wide);
        if (got != row.utf8) {
            std::printf("ToUtf8 %s: expected [%s] got [%s]\n", row.what, Hex(row.utf8).c_str(),
                        Hex(got).c_str());
            ++failed;
        }
    }
    std::printf("ToUtf8: %d of %d rows failed\n", failed,
                static_cast<int>(sizeof kRows / sizeof *kRows));
    return failed;
}
