#pragma once
// Platform layer: decoded pixels fitted into a square with their aspect ratio kept.

#include <cstdint>

#include "imaging/decoded_pixels.h"

namespace framescout::platform {

// The pixels scaled by min(side / width, side / height) and centred on a side x side canvas of
// grey `fill` (alpha 255), in the same channel order. The scaled image sits at the pads
// (side - width * gain) / 2 and (side - height * gain) / 2, rounded to whole pixels, which is
// the frame the detector's decoding maps its boxes back from. Empty pixels give empty pixels.
DecodedPixels letterboxPixels(const DecodedPixels& pixels, int side, std::uint8_t fill);

}  // namespace framescout::platform
