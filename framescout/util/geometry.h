#pragma once
// Platform layer: sizes and rectangles, and the six measures of a rectangle.

#include <algorithm>
#include <cmath>

namespace framescout::platform {

// Sizes and rectangles are in an image's own units (one unit per pixel for a wrapped capture).
struct Size {
    double width = 0;
    double height = 0;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// The six measures are taken on the rectangle in standard form: a negative width or height
// stands for the same rectangle spanned the other way.
inline double rectGetWidth(const Rect& r) {
    return std::fabs(r.width);
}
inline double rectGetHeight(const Rect& r) {
    return std::fabs(r.height);
}
inline double rectGetMinX(const Rect& r) {
    return std::min(r.x, r.x + r.width);
}
inline double rectGetMaxX(const Rect& r) {
    return std::max(r.x, r.x + r.width);
}
inline double rectGetMinY(const Rect& r) {
    return std::min(r.y, r.y + r.height);
}
inline double rectGetMaxY(const Rect& r) {
    return std::max(r.y, r.y + r.height);
}

}  // namespace framescout::platform
