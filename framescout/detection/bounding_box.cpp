#include "detection/bounding_box.h"

#include <array>

namespace framescout {

std::string BoundingBox::getClassDesc() const {
    // The detector's classes in index order; class 8 is the detector's catch-all class.
    static const std::array<const char*, 9> kLabels = {"chest", "penis", "anus", "pussy", "butt",
                                                       "hand",  "mouth", "foot", "other"};
    if (classIndex_ < 0 || classIndex_ >= static_cast<std::int64_t>(kLabels.size())) return "";
    return kLabels[static_cast<std::size_t>(classIndex_)];
}

}  // namespace framescout
