// Backend libraries beside the module, opened with the dynamic loader.

#include "system/library_beside.h"

#include <dlfcn.h>

namespace framescout::platform {

Result<OpenedLibrary> openLibraryBeside(const std::string& directory, const char* file,
                                        const char* entrySymbol, const char* what) {
    if (directory.empty()) return Error{"the module's own directory is not known"};
    OpenedLibrary library;
    library.path = directory + "/" + file;
    // Local: the library's own dependencies (OpenCV, protobuf) must not bind anything else in
    // the process.
    library.handle = dlopen(library.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library.handle == nullptr) {
        const char* why = dlerror();
        return Error{std::string(what) + " " + library.path +
                     " cannot be opened: " + (why != nullptr ? why : "unknown error")};
    }
    library.entry = dlsym(library.handle, entrySymbol);
    if (library.entry == nullptr) {
        dlclose(library.handle);
        return Error{std::string(what) + " " + library.path + " is not one this module can use"};
    }
    return library;
}

void closeLibrary(void* handle) {
    if (handle != nullptr) dlclose(handle);
}

}  // namespace framescout::platform
