// Finding and opening the OpenCV backend library beside the module's own file.

#include "runtime/opencv_backend.h"

#include <dlfcn.h>

#include <mutex>

#include "system/own_file.h"
#include "system/system_log.h"

namespace framescout::platform {

Result<const FsDnnApi*> openOpencvLibrary(const std::string& directory) {
    if (directory.empty()) return Error{"the module's own directory is not known"};
    const std::string path = directory + "/" + kOpencvLibraryFile;
    // Local: OpenCV's and protobuf's symbols must not bind anything else in the process.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        return Error{"the OpenCV backend " + path +
                     " cannot be opened: " + (why != nullptr ? why : "unknown error")};
    }
    auto entry = reinterpret_cast<FsDnnEntry>(dlsym(handle, FS_OPENCV_DNN_ENTRY));
    const FsDnnApi* api = entry != nullptr ? entry() : nullptr;
    if (api == nullptr || api->version != FS_OPENCV_DNN_VERSION || api->open == nullptr ||
        api->forward == nullptr || api->close == nullptr) {
        dlclose(handle);
        return Error{"the OpenCV backend " + path + " is not one this module can use"};
    }
    // Never closed: networks made by it may live until the process ends.
    return api;
}

Result<const FsDnnApi*> opencvLibrary() {
    static std::once_flag once;
    static Result<const FsDnnApi*> opened = Error{"not opened"};
    std::call_once(once, [] {
        opened = openOpencvLibrary(ownFileDirectory());
        if (!opened.ok()) {
            systemLog("[Node] OpenCV fallback unavailable: %s", opened.error().description.c_str());
        }
    });
    return opened;
}

}  // namespace framescout::platform
