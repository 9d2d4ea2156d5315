#pragma once
// A detection box: its class, its score, its rectangle and the label of its class.

#include <cstdint>
#include <string>

#include "util/geometry.h"

namespace framescout {

// One detection: immutable once built.
class BoundingBox {
 public:
    BoundingBox(std::int64_t classIndex, float score, const platform::Rect& rect)
        : classIndex_(classIndex), score_(score), rect_(rect) {}

    std::int64_t classIndex() const { return classIndex_; }
    float score() const { return score_; }
    const platform::Rect& rect() const { return rect_; }

    // The label of the class; empty for an index outside the label table.
    std::string getClassDesc() const;

 private:
    std::int64_t classIndex_;
    float score_;
    platform::Rect rect_;
};

}  // namespace framescout
