#pragma once
// Greedy non-maximum suppression of detection boxes, over all boxes or per class.

#include <cstdint>
#include <vector>

#include "detection/bounding_box.h"
#include "util/geometry.h"

namespace framescout {

// Intersection over union of two rectangles in standard form; 0 when either has no area.
float IOU(const platform::Rect& a, const platform::Rect& b);

// Greedy suppression over every box, best score first (stable among equal scores). A candidate
// is dropped when its overlap with a kept box is strictly above iouThreshold. maxBoxes > 0
// caps the number kept. Returns positions into boundingBoxes.
std::vector<std::int64_t> nonMaxSuppression(const std::vector<BoundingBox>& boundingBoxes,
                                            float iouThreshold, std::int64_t maxBoxes = 0);

// The same over the given positions only.
std::vector<std::int64_t> nonMaxSuppression(const std::vector<BoundingBox>& boundingBoxes,
                                            const std::vector<std::int64_t>& indices,
                                            float iouThreshold, std::int64_t maxBoxes = 0);

// Suppression within each class 0..numClasses-1 for boxes scoring strictly above
// scoreThreshold, then the union ordered by score and cut to maxTotal.
std::vector<std::int64_t> nonMaxSuppressionMultiClass(std::int64_t numClasses,
                                                      const std::vector<BoundingBox>& boundingBoxes,
                                                      float scoreThreshold, float iouThreshold,
                                                      std::int64_t maxPerClass,
                                                      std::int64_t maxTotal);

}  // namespace framescout
