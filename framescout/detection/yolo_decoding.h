#pragma once
// Decoding of the detector's raw output into detection rows.

#include <string>
#include <vector>

#include "runtime/multi_array.h"

namespace framescout {

// Turns the detector's raw [1, N, C] output into detection rows
// "%f,%f,%f,%f,%f,%f,%f" (left, top, width, height, objectness, class, 1.0) in the frame of an
// image of imgWidth x imgHeight, or into invalidRows when no box survives or the output does
// not have the detector's layout.
std::vector<std::string> decodeYolov5(const platform::MultiArray& predictions, float imgWidth,
                                      float imgHeight, const std::vector<std::string>& invalidRows);

// The same over an already opened view of the array's values.
std::vector<std::string> decodeYolov5(const platform::MultiArray& predictions, float imgWidth,
                                      float imgHeight, platform::FloatBufferView bufferPointer,
                                      const std::vector<std::string>& invalidRows);

}  // namespace framescout
