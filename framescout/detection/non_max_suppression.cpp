/*
 * Picks from scored boxes those that do not overlap a better one too much. All the work is done on
 * positions into the caller's list, so the boxes themselves are never moved. The overload with
 * indices does the selection: it sorts by score and measures each candidate with IOU against the
 * boxes already kept. The overload without indices passes it every position, and the multi-class
 * function calls it once per class before merging, sorting and cutting the union.
 */
#include "detection/non_max_suppression.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace framescout {
namespace {

// Descending score, NaN after every number, so the order stays a strict weak ordering.
bool scoresHigher(float a, float b) {
    // Testing a first makes two NaN scores equal, since the answer is false both ways round.
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a > b;
}

// Indexes boxes without a check, so callers must pass valid positions only.
void sortByScore(const std::vector<BoundingBox>& boxes, std::vector<std::int64_t>& positions) {
    std::stable_sort(positions.begin(), positions.end(), [&](std::int64_t p, std::int64_t q) {
        return scoresHigher(boxes[static_cast<std::size_t>(p)].score(),
                            boxes[static_cast<std::size_t>(q)].score());
    });
}

bool validPosition(std::int64_t p, const std::vector<BoundingBox>& boxes) {
    return p >= 0 && static_cast<std::uint64_t>(p) < boxes.size();
}

bool hasNaN(const platform::Rect& r) {
    return std::isnan(r.x) || std::isnan(r.y) || std::isnan(r.width) || std::isnan(r.height);
}

}  // namespace

float IOU(const platform::Rect& a, const platform::Rect& b) {
    using namespace platform;
    // min and max would quietly drop a NaN coordinate, in an order-dependent way: such a box
    // overlaps nothing.
    if (hasNaN(a) || hasNaN(b)) return 0;
    const double areaA = rectGetWidth(a) * rectGetHeight(a);
    // Written as !(x > 0) so that a NaN area, such as infinity times zero, is refused along with
    // zero.
    if (!(areaA > 0)) return 0;
    const double areaB = rectGetWidth(b) * rectGetHeight(b);
    if (!(areaB > 0)) return 0;
    double overlapW =
        std::min(rectGetMaxX(a), rectGetMaxX(b)) - std::max(rectGetMinX(a), rectGetMinX(b));
    double overlapH =
        std::min(rectGetMaxY(a), rectGetMaxY(b)) - std::max(rectGetMinY(a), rectGetMinY(b));
    // Boxes that lie apart give a negative overlap. Unclamped, two negative sides would multiply
    // into a positive intersection.
    if (!(overlapW > 0)) overlapW = 0;
    if (!(overlapH > 0)) overlapH = 0;
    const double intersection = overlapW * overlapH;
    // Both areas include the intersection, so it is taken off once. Two 10 x 10 boxes shifted by 5
    // along one axis give 50 / (100 + 100 - 50), about 0.33.
    return static_cast<float>(intersection / (areaA + areaB - intersection));
}

std::vector<std::int64_t> nonMaxSuppression(const std::vector<BoundingBox>& boundingBoxes,
                                            float iouThreshold, std::int64_t maxBoxes) {
    std::vector<std::int64_t> all(boundingBoxes.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::int64_t>(i);
    return nonMaxSuppression(boundingBoxes, all, iouThreshold, maxBoxes);
}

std::vector<std::int64_t> nonMaxSuppression(const std::vector<BoundingBox>& boundingBoxes,
                                            const std::vector<std::int64_t>& indices,
                                            float iouThreshold, std::int64_t maxBoxes) {
    // Positions outside the list are a caller's mistake; they are left out, not read.
    std::vector<std::int64_t> sorted;
    sorted.reserve(indices.size());
    for (std::int64_t p : indices) {
        if (validPosition(p, boundingBoxes)) sorted.push_back(p);
    }
    sortByScore(boundingBoxes, sorted);

    std::vector<std::int64_t> kept;
    for (std::int64_t candidate : sorted) {
        // A maxBoxes of zero or less means no cap.
        if (maxBoxes > 0 && static_cast<std::int64_t>(kept.size()) >= maxBoxes) break;
        const platform::Rect& rect = boundingBoxes[static_cast<std::size_t>(candidate)].rect();
        // Only kept boxes suppress others. If A removes B, and C overlaps B but not A, C stays.
        const bool suppressed = std::any_of(kept.begin(), kept.end(), [&](std::int64_t k) {
            return IOU(rect, boundingBoxes[static_cast<std::size_t>(k)].rect()) > iouThreshold;
        });
        if (!suppressed) kept.push_back(candidate);
    }
    return kept;
}

std::vector<std::int64_t> nonMaxSuppressionMultiClass(std::int64_t numClasses,
                                                      const std::vector<BoundingBox>& boundingBoxes,
                                                      float scoreThreshold, float iouThreshold,
                                                      std::int64_t maxPerClass,
                                                      std::int64_t maxTotal) {
    // Grouping by class visits only the classes that occur, in ascending order, so a huge
    // numClasses costs nothing.
    std::map<std::int64_t, std::vector<std::int64_t>> byClass;
    for (std::size_t i = 0; i < boundingBoxes.size(); ++i) {
        const BoundingBox& box = boundingBoxes[i];
        if (box.classIndex() < 0 || box.classIndex() >= numClasses) continue;
        // A NaN score fails this test too, so it never reaches a group.
        if (!(box.score() > scoreThreshold)) continue;
        byClass[box.classIndex()].push_back(static_cast<std::int64_t>(i));
    }
    std::vector<std::int64_t> result;
    for (const auto& entry : byClass) {
        const auto kept = nonMaxSuppression(boundingBoxes, entry.second, iouThreshold, maxPerClass);
        result.insert(result.end(), kept.begin(), kept.end());
    }
    // The union arrives class by class, so it must be sorted before the cut, or low class numbers
    // would crowd out better scores. Ties stay in class order.
    sortByScore(boundingBoxes, result);
    // Here zero or less gives an empty result, unlike maxPerClass, where it lifts the cap.
    const std::size_t limit = maxTotal > 0 ? static_cast<std::size_t>(maxTotal) : 0;
    if (result.size() > limit) result.resize(limit);
    return result;
}

}  // namespace framescout
