/*
 * Pins down the results of box overlap and of non-maximum suppression, both within one class and
 * across several, mostly as tables run through a single loop. The suppression functions return
 * positions in the input vector, best score first, so the expected values are lists of indices and
 * their order matters. Ties, zero areas, NaN and limits at or below zero have cases of their own,
 * because there a small change in a comparison alters which boxes survive.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "detection/bounding_box.h"
#include "detection/non_max_suppression.h"

using framescout::BoundingBox;
using framescout::IOU;
using framescout::nonMaxSuppression;
using framescout::nonMaxSuppressionMultiClass;
using framescout::platform::Rect;
using Positions = std::vector<std::int64_t>;

namespace {

// Takes the class last, unlike the constructor, so that cases with a single class can leave it
// out.
BoundingBox box(float score, Rect r, std::int64_t cls = 0) {
    return BoundingBox(cls, score, r);
}

}  // namespace

TEST(BoundingBox, KeepsItsFieldsAndNamesItsClass) {
    const BoundingBox b(3, 0.75f, Rect{1, 2, 3, 4});
    EXPECT_EQ(b.classIndex(), 3);
    EXPECT_EQ(b.score(), 0.75f);
    EXPECT_EQ(b.rect().height, 4);
    const char* labels[] = {"chest", "penis", "anus", "pussy", "butt",
                            "hand",  "mouth", "foot", "other"};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(BoundingBox(i, 0, Rect{}).getClassDesc(), labels[i]);
    // Indices just outside both ends, and the smallest possible one, give an empty text and must
    // not reach into the label table.
    EXPECT_EQ(BoundingBox(9, 0, Rect{}).getClassDesc(), "");
    EXPECT_EQ(BoundingBox(-1, 0, Rect{}).getClassDesc(), "");
    EXPECT_EQ(BoundingBox(std::numeric_limits<std::int64_t>::min(), 0, Rect{}).getClassDesc(), "");
}

TEST(IOU, Table) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    // Overlap is the shared area over the joint area. In the half overlap case 5 * 10 = 50 is
    // shared and 100 + 100 - 50 = 150 is covered. A rectangle at (10, 10) with size -10 covers 0
    // to 10 on both axes, so it equals the plain one.
    struct Case {
        Rect a, b;
        float expected;
    } cases[] = {
        {{0, 0, 10, 10}, {0, 0, 10, 10}, 1.0f},            // identical
        {{0, 0, 10, 10}, {10, 0, 10, 10}, 0.0f},           // touching along an edge
        {{0, 0, 10, 10}, {5, 0, 10, 10}, 50.0f / 150.0f},  // half overlap
        {{0, 0, 10, 10}, {20, 20, 5, 5}, 0.0f},            // apart
        {{10, 10, -10, -10}, {0, 0, 10, 10}, 1.0f},        // negative sizes: standard form
        {{0, 0, 0, 10}, {0, 0, 10, 10}, 0.0f},             // zero width
        {{0, 0, 10, 10}, {0, 0, 10, 0}, 0.0f},             // zero height
        {{0, 0, 4, 4}, {1, 1, 2, 2}, 4.0f / 16.0f},        // inside
        {{nan, 0, 10, 10}, {0, 0, 10, 10}, 0.0f},          // NaN origin: no overlap
        {{0, 0, nan, 10}, {0, 0, 10, 10}, 0.0f},           // NaN area
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(IOU(c.a, c.b), c.expected) << c.a.x << "," << c.a.width;
        // Swapping the boxes must not change the result, also when only one of them has a NaN or a
        // zero side.
        EXPECT_FLOAT_EQ(IOU(c.b, c.a), c.expected);
    }
    EXPECT_TRUE(std::isnan(IOU({0, 0, inf, 10}, {0, 0, inf, 10})));  // inf / inf, no crash
}

TEST(NonMaxSuppression, EmptyInputsGiveEmptyResults) {
    EXPECT_TRUE(nonMaxSuppression({}, 0.5f).empty());
    EXPECT_TRUE(nonMaxSuppression({box(1, {0, 0, 1, 1})}, Positions{}, 0.5f).empty());
    // With no classes there is nothing to pick from, although the total limit would allow ten
    // boxes.
    EXPECT_TRUE(nonMaxSuppressionMultiClass(0, {box(1, {0, 0, 1, 1})}, 0, 0.5f, 0, 10).empty());
}

TEST(NonMaxSuppression, ThresholdTable) {
    // b overlaps a with IOU exactly 0.5 (50 / 100 after a 10x10 box shares half of a 10x5... )
    const Rect a{0, 0, 10, 10};
    const Rect half{0, 0, 10, 5};  // IOU with a = 50 / 100 = 0.5
    // Its overlap with any box counts as 0, so a threshold of 0 keeps it. A negative threshold is
    // exceeded even by 0, which leaves only the best box.
    const Rect zeroWidth{0, 0, 0, 10};
    struct Case {
        const char* name;
        std::vector<BoundingBox> boxes;
        float threshold;
        // Zero or less means no limit. Only kept boxes count: in the last case the second box is
        // dropped as a duplicate and uses up no place, so the third still fits into a limit of 2.
        std::int64_t maxBoxes;
        // Best score first, and equal scores stay in input order. In the "later first" case the
        // overlap of 0.5 is below 0.9, so all three stay: the 0.6 box leads and positions 0 and 1
        // follow.
        Positions expected;
    } cases[] = {
        {"overlap equal to threshold keeps both", {box(0.9f, a), box(0.8f, half)}, 0.5f, 0, {0, 1}},
        {"overlap above threshold drops", {box(0.9f, a), box(0.8f, half)}, 0.4999f, 0, {0}},
        {"lower score first in input", {box(0.8f, half), box(0.9f, a)}, 0.3f, 0, {1}},
        {"zero area never suppresses",
         {box(0.9f, zeroWidth), box(0.8f, zeroWidth)},
         0.0f,
         0,
         {0, 1}},
        {"zero area vs normal", {box(0.9f, a), box(0.8f, zeroWidth)}, 0.0f, 0, {0, 1}},
        {"negative threshold keeps one",
         {box(0.5f, a), box(0.9f, {50, 50, 1, 1}), box(0.7f, zeroWidth)},
         -0.1f,
         0,
         {1}},
        {"threshold 1 keeps identical", {box(0.9f, a), box(0.9f, a)}, 1.0f, 0, {0, 1}},
        {"equal scores keep input order", {box(0.5f, a), box(0.5f, a)}, 0.5f, 0, {0}},
        {"equal scores later first",
         {box(0.5f, {100, 100, 1, 1}), box(0.5f, a), box(0.6f, half)},
         0.9f,
         0,
         {2, 0, 1}},
        {"maxBoxes 1",
         {box(0.1f, a), box(0.9f, {20, 20, 1, 1}), box(0.5f, {40, 40, 1, 1})},
         0.5f,
         1,
         {1}},
        {"maxBoxes negative is no limit",
         {box(0.1f, a), box(0.9f, {20, 20, 1, 1})},
         0.5f,
         -3,
         {1, 0}},
        {"maxBoxes counts kept not seen",
         {box(0.9f, a), box(0.8f, a), box(0.7f, {30, 30, 2, 2})},
         0.5f,
         2,
         {0, 2}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nonMaxSuppression(c.boxes, c.threshold, c.maxBoxes), c.expected) << c.name;
    }
}

TEST(NonMaxSuppression, IndicesFormUsesOnlyTheGivenPositions) {
    // Boxes 0 and 1 share 81 of 119, about 0.68, and boxes 0 and 3 share 64 of 136, about 0.47.
    // Both are above 0.45, so these suppress one another, while box 2 stands apart.
    const std::vector<BoundingBox> boxes = {box(0.9f, {0, 0, 10, 10}), box(0.8f, {1, 1, 10, 10}),
                                            box(0.7f, {100, 0, 5, 5}), box(0.95f, {2, 2, 10, 10})};
    // Box 1 survives because the better boxes 0 and 3 are not in the list and so can't suppress
    // it.
    EXPECT_EQ(nonMaxSuppression(boxes, Positions{1, 2}, 0.45f), (Positions{1, 2}));
    // The order of the list doesn't carry over: the result is sorted by score.
    EXPECT_EQ(nonMaxSuppression(boxes, Positions{2, 1, 0}, 0.45f), (Positions{0, 2}));
    EXPECT_EQ(nonMaxSuppression(boxes, 0.45f), (Positions{3, 2}));
    // Out-of-range positions are left out rather than read.
    EXPECT_EQ(nonMaxSuppression(boxes, Positions{-1, 7, 2}, 0.45f), (Positions{2}));
}

TEST(NonMaxSuppression, NaNScoresSortLastAndDoNotBreakTheOrder) {
    const float nan = std::nanf("");
    std::vector<BoundingBox> boxes;
    for (int i = 0; i < 40; ++i) {
        // The boxes are 10 wide and 20 apart, so none overlap and all 40 must be kept; only the
        // order is being tested.
        boxes.push_back(box(i % 3 == 0 ? nan : float(i), Rect{double(i) * 20, 0, 10, 10}));
    }
    const Positions kept = nonMaxSuppression(boxes, 0.5f);
    ASSERT_EQ(kept.size(), boxes.size());
    // Position 39 is a multiple of 3 and has a NaN score, so 38 is the highest real one.
    EXPECT_EQ(kept.front(), 38);
    for (std::size_t i = 0; i + 1 < kept.size(); ++i) {
        const float s = boxes[kept[i]].score(), t = boxes[kept[i + 1]].score();
        // Fails if a number follows a NaN, as both halves are then false. Comparing NaN with a
        // plain "greater than" gives no valid sort order, and std::sort needs one.
        EXPECT_TRUE(std::isnan(t) || s >= t);
    }
    EXPECT_TRUE(std::isnan(boxes[kept.back()].score()));
}

TEST(NonMaxSuppressionMultiClass, Table) {
    const Rect a{0, 0, 10, 10};
    // All four boxes cover the same area, so only the class keeps them apart. Within class 0 the
    // 0.9 box removes the 0.7 one, which is why position 2 is absent from the results.
    const std::vector<BoundingBox> overlapping = {box(0.9f, a, 0), box(0.8f, a, 1), box(0.7f, a, 0),
                                                  box(0.6f, a, 2)};
    struct Case {
        const char* name;
        std::int64_t numClasses;
        std::vector<BoundingBox> boxes;
        // A score must be above this value; one equal to it is left out.
        float scoreThreshold;
        // The two limits treat zero differently: for each class it means no limit, for the total
        // it means no results. The total is applied after the classes are merged and sorted by
        // score.
        std::int64_t maxPerClass, maxTotal;
        Positions expected;
    } cases[] = {
        {"classes never suppress each other", 3, overlapping, 0.0f, 0, 10, {0, 1, 3}},
        {"classes outside the range are left out", 2, overlapping, 0.0f, 0, 10, {0, 1}},
        {"score equal to threshold is left out", 3, overlapping, 0.8f, 0, 10, {0}},
        {"maxTotal cuts the sorted union", 3, overlapping, 0.0f, 0, 2, {0, 1}},
        {"maxTotal zero gives nothing", 3, overlapping, 0.0f, 0, 0, {}},
        {"maxTotal negative gives nothing", 3, overlapping, 0.0f, 0, -1, {}},
        {"maxPerClass 1", 1, {box(0.5f, a, 0), box(0.9f, {50, 0, 1, 1}, 0)}, 0.0f, 1, 5, {1}},
        {"maxPerClass 0 is no limit",
         1,
         {box(0.5f, a, 0), box(0.9f, {50, 0, 1, 1}, 0)},
         0.0f,
         0,
         5,
         {1, 0}},
        {"equal scores: lower class first",
         3,
         {box(0.5f, a, 2), box(0.5f, a, 1)},
         0.0f,
         0,
         5,
         {1, 0}},
        {"negative class index", 3, {box(0.9f, a, -1), box(0.1f, a, 0)}, 0.0f, 0, 5, {1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nonMaxSuppressionMultiClass(c.numClasses, c.boxes, c.scoreThreshold, 0.45f,
                                              c.maxPerClass, c.maxTotal),
                  c.expected)
            << c.name;
    }
}

TEST(NonMaxSuppressionMultiClass, HugeClassCountCostsNothingExtra) {
    const std::vector<BoundingBox> boxes = {box(0.9f, {0, 0, 1, 1}, 1000000000000LL),
                                            box(0.8f, {0, 0, 1, 1}, 3)};
    // Work must depend on the boxes and not on the class count: a loop or a table over every class
    // number could not finish or fit here. The class 1000000000000 is below the count, so its box
    // is valid and comes first by score.
    EXPECT_EQ(nonMaxSuppressionMultiClass(std::numeric_limits<std::int64_t>::max(), boxes, 0.0f,
                                          0.45f, 0, 5),
              (Positions{0, 1}));
}
