#pragma once
// Platform layer: the float input of an image model, made in one step from decoded pixels.

#include "imaging/decoded_pixels.h"
#include "runtime/multi_array.h"
#include "imaging/work_threads.h"

namespace framescout::platform {

enum class Stretch { Bilinear, Bicubic };

// The pixels stretched to width x height (each axis on its own), as float32 [1, 3, H, W] planes
// of red, green and blue, 0 to 255. With transparentIsBlack, a pixel whose stretched alpha is 0
// gives 0 in every plane (what drawing it over a transparent canvas leaves); otherwise alpha
// is dropped. `threads` is what the stretch may keep busy; the values do not depend on it.
MultiArray modelInputTensor(const DecodedPixels& pixels, int width, int height, Stretch stretch,
                            bool transparentIsBlack, WorkThreads threads = WorkThreads::One);

}  // namespace framescout::platform
