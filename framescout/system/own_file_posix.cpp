// The module's own file, found by the dynamic loader from an address of its code.

#include "system/own_file.h"

#include <dlfcn.h>

namespace framescout::platform {

std::string ownFileDirectory() {
    Dl_info info{};
    // Any symbol of this file locates the object it was linked into.
    if (dladdr(reinterpret_cast<const void*>(&ownFileDirectory), &info) == 0 ||
        info.dli_fname == nullptr) {
        return "";
    }
    const std::string file = info.dli_fname;
    const auto slash = file.rfind('/');
    // A bare name is what the dynamic loader reports for the main program found on PATH; its
    // directory is not known from here.
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : file.substr(0, slash);
}

}  // namespace framescout::platform
