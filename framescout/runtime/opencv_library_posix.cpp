// Finding and opening the OpenCV backend library beside the module's own file.

#include "runtime/opencv_backend.h"

#include <mutex>

#include "system/library_beside.h"
#include "system/own_file.h"
#include "system/system_log.h"

namespace framescout::platform {

Result<const FsDnnApi*> openOpencvLibrary(const std::string& directory) {
    // The check accepts a table only if its version matches and all three functions are present,
    // so openNet, NetCloser and OnnxModel can call through it without testing any pointer.
    return openLibraryTable<FsDnnEntry>(directory, kOpencvLibraryFile, FS_OPENCV_DNN_ENTRY,
                                        "the OpenCV backend", [](const FsDnnApi& api) {
                                            return api.version == FS_OPENCV_DNN_VERSION &&
                                                   api.open != nullptr && api.forward != nullptr &&
                                                   api.close != nullptr;
                                        });
}

Result<const FsDnnApi*> opencvLibrary() {
    static std::once_flag once;
    // A placeholder that no caller gets to see: call_once returns only after the lambda has
    // replaced it, and threads arriving during the first open wait there. A failed open stays
    // stored too, so a library installed later is not noticed until the process restarts.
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
