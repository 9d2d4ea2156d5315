#pragma once
// Platform layer: the bicubic stretch of decoded pixels written straight into float planes.
//
// The values are those of the image library's 8-bit bicubic resize followed by a conversion to
// float, to the bit: 11-bit fixed-point taps (Keys' kernel, a = -0.75, sampled at pixel
// centres), each source row filtered horizontally in integers with its border pixel repeated,
// the four rows then combined in single precision in the library's order and rounded half to
// even into 0 to 255.

#include "imaging/decoded_pixels.h"
#include "imaging/work_threads.h"

namespace framescout::platform {

// Stretches 3- or 4-channel pixels (alpha ignored) to width x height and writes width * height
// values into each of the three planes. Nothing is written for empty pixels or a zero size.
// With two threads the lower half of the rows is made on a second one.
void cubicStretchToPlanes(const DecodedPixels& pixels, int width, int height, float* red,
                          float* green, float* blue, WorkThreads threads = WorkThreads::One);

}  // namespace framescout::platform
