#pragma once
// Platform layer: a backend library installed beside the module's own file, which hands out a
// table of C functions from one exported entry. Opened by its full path, never searched for.

#include <string>

#include "util/result.h"

namespace framescout::platform {

struct OpenedLibrary {
    void* handle = nullptr;
    void* entry = nullptr;
    std::string path;
};

// directory/file opened and its entry found; what names the library in the errors ("the pixel
// library <path> cannot be opened: ...").
Result<OpenedLibrary> openLibraryBeside(const std::string& directory, const char* file,
                                        const char* entrySymbol, const char* what);
void closeLibrary(void* handle);

// The table the library's entry returns when usable(table) holds. The library then stays open
// until the process ends: what the table hands out may live that long.
template <class Entry, class Usable>
auto openLibraryTable(const std::string& directory, const char* file, const char* entrySymbol,
                      const char* what, Usable usable) -> Result<decltype(Entry{}())> {
    const auto opened = openLibraryBeside(directory, file, entrySymbol, what);
    if (!opened.ok()) return opened.error();
    const auto table = reinterpret_cast<Entry>(opened.value().entry)();
    if (table == nullptr || !usable(*table)) {
        closeLibrary(opened.value().handle);
        return Error{std::string(what) + " " + opened.value().path +
                     " is not one this module can use"};
    }
    return table;
}

}  // namespace framescout::platform
