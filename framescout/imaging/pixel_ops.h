#pragma once
// Platform layer: resampling and label drawing, done by the pixel library installed beside the
// module (imaging/pixel_ops_entry.h). The library is opened at the first call, or ahead of it by
// preparePixelOps; without it every call fails and the failure is logged once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "util/result.h"

namespace framescout::platform {

constexpr const char* kPixelsLibraryFile = "libframescout_pixels.so";

// 8-bit interleaved pixels (3 or 4 channels), rows stride bytes apart; not owned.
struct PixelRegion {
    std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int channels = 0;
    std::size_t stride = 0;
};

enum class Resampling { Linear, Cubic, Area };

// from resampled into the whole of to (the same channels); false when the library is missing
// or refuses the sizes.
bool resamplePixels(const PixelRegion& from, const PixelRegion& to, Resampling how);

// A box outlined, corners in pixels, with its text.
struct LabelOutline {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    std::string text;
};

// Each outline drawn on 3-channel B, G, R pixels in colour (B, G, R), its text above the box
// when there is room, else inside its top edge; false when the library is missing or refuses.
bool drawLabelOutlines(const PixelRegion& bgr, const std::vector<LabelOutline>& outlines,
                       int thickness, double fontScale, const std::array<std::uint8_t, 3>& colour);

// Opens the library now (model loading does, so that the first image does not wait for it);
// false, logged once, when it cannot be used.
bool preparePixelOps();

// The library in directory, opened anew (RTLD_NOW | RTLD_LOCAL); the error names the file and
// the reason. For tests of a missing or foreign library.
Result<bool> probePixelsLibrary(const std::string& directory);

}  // namespace framescout::platform
