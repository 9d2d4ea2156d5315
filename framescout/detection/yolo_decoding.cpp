/*
 * Turns the detector's candidate rows into text rows in the coordinates of the original image.
 * Decoding checks the layout, works out how the image lies in the 640-sided input square, then
 * filters candidates and maps them back. Suppression thins the remaining boxes and the survivors
 * are formatted, highest objectness first. The overload without a view opens the float buffer and
 * calls the other one. If the layout does not fit or no box is left, the caller's invalidRows are
 * returned.
 */
#include "detection/yolo_decoding.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "detection/bounding_box.h"
#include "detection/non_max_suppression.h"
#include "util/vector_maximum.h"

namespace framescout {
namespace {

constexpr float kInputSide = 640.0f;
constexpr float kHalf = 0.5f;
// This limit is inclusive, while a class score must lie strictly above its own.
constexpr float kObjectnessThreshold = 0.4f;
constexpr float kClassScoreThreshold = 0.25f;
// A left or top edge may lie up to one image pixel outside: -1 is accepted, anything lower drops
// the box.
constexpr float kEdgeLimit = -1.0f;
constexpr float kIouThreshold = 0.45f;
constexpr double kLastField = 1.0;
constexpr std::size_t kBoxValues = 5;  // centre x, centre y, width, height, objectness

// An image centred in the input square: gain scales image pixels to input pixels, and the pads are
// the left and top margins in input pixels.
struct Frame {
    float gain;
    float padX;
    float padY;
};

Frame frameFor(float imgWidth, float imgHeight) {
    // The smaller ratio lets the whole image fit. For 1280 x 720 the ratios are 0.5 and about
    // 0.89, so gain is 0.5, padX 0 and padY (640 - 360) * 0.5 = 140.
    const float gain = std::min(kInputSide / imgHeight, kInputSide / imgWidth);
    return Frame{gain, (kInputSide - imgWidth * gain) * kHalf,
                 (kInputSide - imgHeight * gain) * kHalf};
}

// N and C of a [1, N, C] output whose storage holds at least N x C floats; none otherwise.
bool readLayout(const platform::MultiArray& predictions, platform::FloatBufferView view,
                std::size_t& n, std::size_t& c) {
    const auto& shape = predictions.shape();
    if (shape.size() < 3 || shape[1] < 0 || shape[2] < 6) return false;
    n = static_cast<std::size_t>(shape[1]);
    c = static_cast<std::size_t>(shape[2]);
    // A null view is acceptable only when there are no rows to read.
    if (view.data == nullptr) return n == 0;
    // Dividing avoids an overflow in n * c, and c is at least 6 here. For 10 rows of 85, 850
    // values pass and 849 do not, as 849 / 85 is 9.
    return n <= view.count / c;
}

// A box of a candidate, or none when it fails a threshold, lies past the edge limit or is not
// made of finite numbers.
std::optional<BoundingBox> candidateBox(const float* values, std::size_t c, const Frame& frame) {
    const float objectness = values[4];
    // The negated test also rejects NaN, and failing here saves the scan over the class scores.
    if (!(objectness >= kObjectnessThreshold)) return std::nullopt;
    // readLayout guarantees at least one class score. The scan starts after the box values, so
    // best.index is the class number itself.
    const platform::VectorMaximum best =
        platform::vectorMaximum(values + kBoxValues, c - kBoxValues);
    if (!(best.value > kClassScoreThreshold)) return std::nullopt;
    // Goes from centre to left edge, takes off the margin, then undoes the scale. With the 1280 x
    // 720 frame, centre x 320 and width 100 give (320 - 50 - 0) / 0.5 = 540 and a width of 200.
    const float x = (values[0] - values[2] * kHalf - frame.padX) / frame.gain;
    if (x < kEdgeLimit) return std::nullopt;
    const float y = (values[1] - values[3] * kHalf - frame.padY) / frame.gain;
    if (y < kEdgeLimit) return std::nullopt;
    const float width = values[2] / frame.gain;
    const float height = values[3] / frame.gain;
    // NaN slips through the edge tests above, because comparing it with < is false, so it has to
    // be caught here.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height)) {
        return std::nullopt;
    }
    // The score is the objectness alone, so suppression ranks by it; the class score served only
    // as a filter.
    return BoundingBox(static_cast<std::int64_t>(best.index), objectness,
                       platform::Rect{x, y, width, height});
}

std::string formatRow(const BoundingBox& box) {
    const platform::Rect& r = box.rect();
    const double fields[] = {r.x,
                             r.y,
                             r.width,
                             r.height,
                             static_cast<double>(box.score()),
                             static_cast<double>(static_cast<float>(box.classIndex())),
                             kLastField};
    const char* format = "%f,%f,%f,%f,%f,%f,%f";
    // Rows of ordinary boxes fit the buffer and are formatted once; huge values take two passes.
    char text[256];
    const int length = std::snprintf(text, sizeof text, format, fields[0], fields[1], fields[2],
                                     fields[3], fields[4], fields[5], fields[6]);
    if (length < 0) return std::string();
    // snprintf returns the length the full text needs, without the terminator, even when it cuts
    // the text. At most 255 characters fit, so a length of 256 goes to the second pass.
    if (static_cast<std::size_t>(length) < sizeof text) return std::string(text, length);
    std::string row(static_cast<std::size_t>(length), '\0');
    // The extra one is for the terminator, which lands on the string's own.
    std::snprintf(row.data(), row.size() + 1, format, fields[0], fields[1], fields[2], fields[3],
                  fields[4], fields[5], fields[6]);
    return row;
}

}  // namespace

std::vector<std::string> decodeYolov5(const platform::MultiArray& predictions, float imgWidth,
                                      float imgHeight, platform::FloatBufferView bufferPointer,
                                      const std::vector<std::string>& invalidRows) {
    std::size_t n = 0, c = 0;
    if (!readLayout(predictions, bufferPointer, n, c)) return invalidRows;
    const Frame frame = frameFor(imgWidth, imgHeight);

    // Most candidates fail at their objectness, read where the runtime left it.
    std::vector<BoundingBox> boxes;
    // Row i starts at i * c, which stays inside the view because readLayout has checked that n
    // rows fit.
    for (std::size_t i = 0; i < n; ++i) {
        if (auto box = candidateBox(bufferPointer.data + i * c, c, frame)) boxes.push_back(*box);
    }

    // Classes are not separated here, so overlapping boxes of different classes compete. The 0
    // means no cap.
    const std::vector<std::int64_t> kept = nonMaxSuppression(boxes, kIouThreshold, 0);
    if (kept.empty()) return invalidRows;
    std::vector<std::string> rows;
    rows.reserve(kept.size());
    for (std::int64_t position : kept) {
        rows.push_back(formatRow(boxes[static_cast<std::size_t>(position)]));
    }
    return rows;
}

std::vector<std::string> decodeYolov5(const platform::MultiArray& predictions, float imgWidth,
                                      float imgHeight,
                                      const std::vector<std::string>& invalidRows) {
    // Starting from invalidRows gives a valid answer even if the callback is not run.
    std::vector<std::string> rows = invalidRows;
    predictions.withFloat32Buffer([&](platform::FloatBufferView view) {
        rows = decodeYolov5(predictions, imgWidth, imgHeight, view, invalidRows);
    });
    return rows;
}

}  // namespace framescout
