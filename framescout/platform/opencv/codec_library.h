#pragma once
// OpenCV's image codecs, loaded on first use. The codecs library brings some forty others with
// it (GDAL, Poppler, PROJ, HDF5, ...), about 37 MB resident in every process that loads the
// module, while the common PNG and JPEG files never reach it.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace framescout::platform::codecs {

// cv::imdecode; an empty image when the codecs library cannot be loaded.
cv::Mat imdecode(cv::InputArray buffer, int flags);
// cv::imencode; false when the codecs library cannot be loaded.
bool imencode(const std::string& extension, cv::InputArray image, std::vector<uchar>& buffer,
              const std::vector<int>& params = std::vector<int>());

}  // namespace framescout::platform::codecs
