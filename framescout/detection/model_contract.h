#pragma once
// What the handler requires of a loaded model before it takes it into use.

#include <optional>

#include "util/result.h"

namespace framescout {

class ImageDetection;
class ImageClassify;

// Each model is run once on a blank image at its input size and must answer with its output
// feature as 32-bit floats in the expected shape: the detector "var_904" [1, N, C] with N >= 1
// and C >= 6 (box, objectness, at least one class), the classifier "var_379" one row of values
// (every dimension but the last of size 1). None when the model keeps to that, else the reason.
// A folder holding the other model, or any model not made for this pipeline, is caught here
// rather than answering every detection with the no-detection row.
std::optional<platform::Error> detectorContractBroken(const ImageDetection& model);
std::optional<platform::Error> classifierContractBroken(const ImageClassify& model);

}  // namespace framescout
