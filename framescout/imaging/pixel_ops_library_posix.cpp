// The pixel library found beside the module's own file and opened once for the process.

#include "imaging/pixel_ops.h"

#include <mutex>

#include "imaging/pixel_ops_entry.h"
#include "system/library_beside.h"
#include "system/own_file.h"
#include "system/system_log.h"

namespace framescout::platform {
namespace {

// Serves resampling and label drawing by passing each call through a table of C functions from a
// library opened on first use. The public calls, except the probe, share one table held by
// pixelsLibrary, while the probe opens the library in a directory of its caller's choice and
// leaves that table alone. A table is accepted only when its version matches and both function
// pointers are set, so later calls test just the table pointer. Regions and labels cross over as C
// structs that point into the caller's memory, with no pixels copied here.
Result<const FsPixelsApi*> openPixelsLibrary(const std::string& directory) {
    return openLibraryTable<FsPixelsEntry>(directory, kPixelsLibraryFile, FS_PIXELS_ENTRY,
                                           "the pixel library", [](const FsPixelsApi& api) {
                                               return api.version == FS_PIXELS_VERSION &&
                                                      api.resample != nullptr &&
                                                      api.drawLabels != nullptr;
                                           });
}

// Threads that arrive during the first open wait in call_once and then see the same result. A
// failed open still completes the once flag, so the null table stays for the life of the process,
// with one log line and no retry.
const FsPixelsApi* pixelsLibrary() {
    static std::once_flag once;
    static const FsPixelsApi* api = nullptr;
    std::call_once(once, [] {
        const auto opened = openPixelsLibrary(ownFileDirectory());
        if (opened.ok()) {
            api = opened.value();
        } else {
            systemLog("[Node] image library unavailable: %s", opened.error().description.c_str());
        }
    });
    return api;
}

FsPixels cPixels(const PixelRegion& r) {
    return FsPixels{r.data, r.width, r.height, r.channels, r.stride};
}

int methodOf(Resampling how) {
    switch (how) {
        case Resampling::Cubic:
            return FS_RESAMPLE_CUBIC;
        case Resampling::Area:
            return FS_RESAMPLE_AREA;
        case Resampling::Linear:
        default:
            return FS_RESAMPLE_LINEAR;
    }
}

}  // namespace

bool resamplePixels(const PixelRegion& from, const PixelRegion& to, Resampling how) {
    const FsPixelsApi* api = pixelsLibrary();
    if (api == nullptr) return false;
    const FsPixels source = cPixels(from), target = cPixels(to);
    return api->resample(&source, &target, methodOf(how)) == 0;
}

bool drawLabelOutlines(const PixelRegion& bgr, const std::vector<LabelOutline>& outlines,
                       int thickness, double fontScale, const std::array<std::uint8_t, 3>& colour) {
    const FsPixelsApi* api = pixelsLibrary();
    if (api == nullptr) return false;
    std::vector<FsLabel> labels;
    labels.reserve(outlines.size());
    for (const LabelOutline& o : outlines) {
        // The label borrows the string's characters, which works because outlines outlives the
        // drawLabels call below. With no outlines the data pointer may be null, which the library
        // accepts when the count is 0.
        labels.push_back(FsLabel{o.left, o.top, o.right, o.bottom, o.text.c_str()});
    }
    const FsPixels pixels = cPixels(bgr);
    return api->drawLabels(&pixels, labels.data(), labels.size(), thickness, fontScale,
                           colour.data()) == 0;
}

bool preparePixelOps() {
    return pixelsLibrary() != nullptr;
}

Result<bool> probePixelsLibrary(const std::string& directory) {
    const auto opened = openPixelsLibrary(directory);
    if (!opened.ok()) return opened.error();
    return true;
}

}  // namespace framescout::platform
