#pragma once
// The image operations before the models: the letterbox canvas and the plain stretch.

#include "imaging/image.h"

namespace framescout {

// The whole source stretched over a new targetSize canvas (each axis on its own), copied with
// high-quality interpolation so that transparent areas stay transparent. scale has no effect.
platform::Image letterBoxResizeImage(const platform::Image& source, platform::Size targetSize,
                                     double scale = 1.0);

// The whole source stretched over a new `to` canvas, composited source-over with the default
// interpolation. scale has no effect.
platform::Image resized(const platform::Image& source, platform::Size to, double scale = 1.0);

}  // namespace framescout
