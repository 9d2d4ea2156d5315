/*
 * Path helpers, and a lookup of the folder that this code was loaded from, which falls back to the
 * executable's folder and then to ".".
 */
#include "platform/files.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace framescout::platform {
namespace {

std::string parentFolder(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

bool fileExists(const std::string& path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0;
}

std::string appendingPathComponent(const std::string& dir, const std::string& component) {
    if (dir.empty()) return component;
    if (dir.back() == '/') return dir + component;
    return dir + "/" + component;
}

std::string bundleFolder() {
    Dl_info info{};
    // dladdr names the binary that holds this function, a shared library included. A relative name
    // would depend on the working directory, so it is passed over.
    if (dladdr(reinterpret_cast<const void*>(&bundleFolder), &info) != 0 &&
        info.dli_fname != nullptr && info.dli_fname[0] == '/') {
        return parentFolder(info.dli_fname);
    }
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return ".";
    // readlink writes no terminating zero, so the length comes from n.
    return parentFolder(std::string(exe, static_cast<std::size_t>(n)));
}

}  // namespace framescout::platform
