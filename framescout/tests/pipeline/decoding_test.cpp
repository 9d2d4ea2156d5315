/*
 * Builds detector outputs in memory and checks the text rows that decodeYolov5 makes of them:
 * which candidates pass, where their boxes land in the frame, which overlaps are suppressed, and
 * how the rows are ordered and printed. The Output helper collects 14 floats per candidate, wraps
 * them in an array and decodes them with a fixed failure row. A test that expects no detection
 * therefore compares with that row and not with an empty list. Tests of broken layouts go round
 * the helper's own array and hand the decoder shapes that do not fit the values.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "detection/yolo_decoding.h"

using framescout::decodeYolov5;
using framescout::platform::MultiArray;
using Rows = std::vector<std::string>;

namespace {

// Handed to each decode call and expected back when nothing passes or the input is refused. It is
// itself one row, so a row count of 1 alone does not tell it from a detection.
const Rows kInvalid = {"10000.000000,0.000000,0.000000,0.000000,0.000000,0.000000,0.000000"};
constexpr int kClasses = 9;

// A [1, N, 14] detector output built candidate by candidate.
struct Output {
    std::vector<float> values;
    // Takes the centre of the box, as the detector gives it. Missing class scores are filled with
    // zeros: three scores get six more, which keeps each candidate at 14 values.
    void add(float cx, float cy, float w, float h, float objectness,
             std::vector<float> classScores) {
        classScores.resize(kClasses, 0.0f);
        values.insert(values.end(), {cx, cy, w, h, objectness});
        values.insert(values.end(), classScores.begin(), classScores.end());
    }
    // One candidate of class cls with the given box, objectness and class score.
    void box(float left, float top, float w, float h, float objectness, int cls = 0,
             float score = 0.9f) {
        std::vector<float> scores(kClasses, 0.0f);
        scores[cls] = score;
        // Turns the corner into a centre: left 10 with width 20 gives 20. The decoder undoes this,
        // so expected rows show the corner again.
        add(left + w / 2, top + h / 2, w, h, objectness, scores);
    }
    MultiArray array() const {
        // The count follows from the values, so an empty output has the shape [1, 0, 14].
        return MultiArray({1, std::int64_t(values.size() / (5 + kClasses)), 5 + kClasses}, values);
    }
    // The default frame of 640x640 has gain 1 and no padding, so box numbers come through
    // unchanged.
    Rows decode(float w = 640, float h = 640) const {
        return decodeYolov5(array(), w, h, kInvalid);
    }
};

}  // namespace

TEST(Decoding, NoCandidateGivesTheFixedFailureRow) {
    Output out;
    // Fails on objectness alone, as the class score is 0.9.
    out.box(10, 10, 20, 20, 0.39f);
    out.box(100, 10, 20, 20, 0.0f);
    EXPECT_EQ(out.decode(), kInvalid);
    EXPECT_EQ(Output().decode(), kInvalid);  // N = 0
}

TEST(Decoding, TheRowText) {
    Output out;
    // The corner is 320 - 50 = 270 and 240 - 25 = 215. The fifth field is the bare objectness 0.9,
    // not its product with the class score 0.8, and the sixth is the best class, 2.
    out.add(320, 240, 100, 50, 0.9f, {0.1f, 0.2f, 0.8f});
    EXPECT_EQ(out.decode(),
              Rows{"270.000000,215.000000,100.000000,50.000000,0.900000,2.000000,1.000000"});
}

// The two limits differ at equality: an objectness of 0.4 passes, but a class score has to be
// above 0.25. nextafter gives the neighbouring float, so each limit is tested at its smallest
// step.
TEST(Decoding, ThresholdTable) {
    struct Case {
        const char* name;
        float objectness;
        std::vector<float> scores;
        bool passes;
        int cls;
    } cases[] = {
        {"objectness exactly 0.4 passes", 0.4f, {0.3f}, true, 0},
        {"objectness just under 0.4", std::nextafter(0.4f, 0.0f), {0.9f}, false, 0},
        {"class score exactly 0.25 dropped", 0.9f, {0.25f}, false, 0},
        {"class score just above 0.25", 0.9f, {0, std::nextafter(0.25f, 1.0f)}, true, 1},
        {"equal best scores: lower index", 0.9f, {0.1f, 0.7f, 0.2f, 0.7f}, true, 1},
        {"best in the last class", 0.9f, {0, 0, 0, 0, 0, 0, 0, 0, 0.6f}, true, 8},
        {"NaN objectness", std::nanf(""), {0.9f}, false, 0},
        {"NaN best class ignored", 0.9f, {std::nanf(""), 0.5f}, true, 1},
        {"all class scores NaN", 0.9f, std::vector<float>(9, std::nanf("")), false, 0},
        {"infinite objectness passes", std::numeric_limits<float>::infinity(), {0.9f}, true, 0},
    };
    for (const Case& c : cases) {
        Output out;
        out.add(50, 50, 20, 20, c.objectness, c.scores);
        const Rows rows = out.decode();
        if (!c.passes) {
            EXPECT_EQ(rows, kInvalid) << c.name;
            continue;
        }
        ASSERT_EQ(rows.size(), 1u) << c.name;
        char cls[32];
        // Looks for class and last field together, with the leading comma, so that class 1 cannot
        // match the end of a longer number.
        std::snprintf(cls, sizeof cls, ",%d.000000,1.000000", c.cls);
        EXPECT_NE(rows[0].find(cls), std::string::npos) << c.name << ": " << rows[0];
    }
}

TEST(Decoding, EdgeLimitOnBothAxes) {
    struct Case {
        float left, top;
        // The limit of -1 is itself allowed. The values used are exact in binary, so no rounding
        // decides the result.
        bool passes;
    } cases[] = {{-0.5f, 10, true}, {-1.0f, 10, true}, {-1.5f, 10, false},
                 {10, -0.5f, true}, {10, -1.0f, true}, {10, -1.5f, false}};
    for (const Case& c : cases) {
        Output out;
        out.box(c.left, c.top, 20, 20, 0.9f);
        const Rows rows = out.decode();
        EXPECT_EQ(rows != kInvalid, c.passes) << c.left << "," << c.top;
    }
    // Right and bottom edges are not tested, boxes are not clipped.
    Output past;
    // The box ends at 730 in a frame of 640 and still keeps its full size.
    past.box(630, 630, 100, 100, 0.9f);
    EXPECT_EQ(past.decode(),
              Rows{"630.000000,630.000000,100.000000,100.000000,0.900000,0.000000,1.000000"});
}

// The gain is the smaller of 640 / width and 640 / height, and the pad is half of what the scaled
// frame leaves of 640. For 1280x720 that is 0.5 and (640 - 360) / 2 = 140. Positions lose the pad
// and are divided by the gain; sizes are only divided.
TEST(Decoding, FramesAndPads) {
    Output out;
    out.box(100, 200, 40, 20, 0.8f, 3);
    struct Case {
        float w, h;
        const char* row;
    } cases[] = {
        {640, 640, "100.000000,200.000000,40.000000,20.000000,0.800000,3.000000,1.000000"},
        // gain 1, padY 80
        {640, 480, "100.000000,120.000000,40.000000,20.000000,0.800000,3.000000,1.000000"},
        // gain 0.5, padX 0, padY 140: ((200 - 140) / 0.5)
        {1280, 720, "200.000000,120.000000,80.000000,40.000000,0.800000,3.000000,1.000000"},
        // gain 1, padX 80
        {480, 640, "20.000000,200.000000,40.000000,20.000000,0.800000,3.000000,1.000000"},
    };
    for (const Case& c : cases) EXPECT_EQ(out.decode(c.w, c.h), Rows{c.row}) << c.w << "x" << c.h;
    // A box that lies in the top pad band maps above -1 and is dropped.
    Output inPad;
    // With a pad of 80 the top becomes 10 - 80 = -70.
    inPad.box(100, 10, 40, 20, 0.8f);
    EXPECT_EQ(inPad.decode(640, 480), kInvalid);
}

TEST(Decoding, SuppressionAcrossClassesAndTheOrderOfRows) {
    Output out;
    // The first two boxes share 95 x 95 = 9025 of a joint area of 10975, about 0.82. The one with
    // the higher objectness stays, although the classes differ.
    out.box(0, 0, 100, 100, 0.6f, 1);     // 0: suppressed by 1 (other class, IOU 0.81)
    out.box(5, 5, 100, 100, 0.7f, 4);     // 1
    out.box(300, 300, 10, 10, 0.5f, 0);   // 2: tie with 3, comes first
    out.box(400, 300, 10, 10, 0.5f, 0);   // 3
    out.box(500, 500, 10, 10, 0.95f, 2);  // 4
    // Rows come by falling objectness and not in input order; equal values keep their input order,
    // so the sort has to be stable.
    EXPECT_EQ(out.decode(),
              (Rows{"500.000000,500.000000,10.000000,10.000000,0.950000,2.000000,1.000000",
                    "5.000000,5.000000,100.000000,100.000000,0.700000,4.000000,1.000000",
                    "300.000000,300.000000,10.000000,10.000000,0.500000,0.000000,1.000000",
                    "400.000000,300.000000,10.000000,10.000000,0.500000,0.000000,1.000000"}));
}

TEST(Decoding, NonFiniteBoxesAreDroppedNotPrinted) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::nanf("");
    Output out;
    // Each candidate breaks one of the four box values, while objectness and class score would
    // pass.
    out.add(nan, 50, 20, 20, 0.9f, {0.9f});
    out.add(50, inf, 20, 20, 0.9f, {0.9f});
    out.add(50, 50, inf, 20, 0.9f, {0.9f});
    out.add(50, 50, 20, nan, 0.9f, {0.9f});
    EXPECT_EQ(out.decode(), kInvalid);
    EXPECT_EQ(out.decode(0, 0), kInvalid);
    // From here on there is a finite box as well, so it is the NaN frame width that brings the
    // failure row in the next check.
    out.box(10, 10, 20, 20, 0.9f);
    EXPECT_EQ(out.decode(std::nanf(""), 640), kInvalid);
    EXPECT_EQ(out.decode().size(), 1u);
}

TEST(Decoding, OutputsThatBreakTheLayoutGiveTheFailureRow) {
    Output good;
    good.box(10, 10, 20, 20, 0.9f);
    const std::vector<float>& v = good.values;
    // The values are one valid candidate of 14 floats, so each case fails by its shape or element
    // type. The largest 64-bit dimensions would overflow if multiplied by 14, so the decoder must
    // refuse them without relying on a wrapped product.
    const MultiArray cases[] = {
        MultiArray({14}, v),                                              // rank 1
        MultiArray({1, 14}, v),                                           // rank 2
        MultiArray({1, 1, 5}, std::vector<float>(5, 0.9f)),               // fewer than 6 values
        MultiArray({1, 2, 14}, v),                                        // fewer than N x C values
        MultiArray({1, 1, 14}, std::vector<double>(v.begin(), v.end())),  // not 32-bit floats
        MultiArray({1, 1, 14}, std::vector<std::int32_t>(14, 1)),
        MultiArray({1, -1, 14}, v),
        MultiArray({1, std::numeric_limits<std::int64_t>::max(), 14}, v),
        MultiArray({1, 1, std::numeric_limits<std::int64_t>::max()}, v),
        MultiArray(),
    };
    for (const MultiArray& array : cases) {
        EXPECT_EQ(decodeYolov5(array, 640, 640, kInvalid), kInvalid);
    }
    // Rank above 3 reads dimensions 1 and 2 only.
    EXPECT_EQ(decodeYolov5(MultiArray({1, 1, 14, 1}, v), 640, 640, kInvalid).size(), 1u);
    // Six values: a single class.
    EXPECT_EQ(decodeYolov5(MultiArray({1, 1, 6}, std::vector<float>{50, 50, 20, 20, 0.9f, 0.5f}),
                           640, 640, kInvalid),
              Rows{"40.000000,40.000000,20.000000,20.000000,0.900000,0.000000,1.000000"});
}

TEST(Decoding, ViewShorterThanTheShapeIsRefused) {
    Output out;
    out.box(10, 10, 20, 20, 0.9f);
    out.box(100, 10, 20, 20, 0.9f);
    const MultiArray array = out.array();
    // One float short of the 28 that two candidates need. The first candidate would still be
    // complete, but the output is refused as a whole.
    framescout::platform::FloatBufferView view{out.values.data(), out.values.size() - 1};
    EXPECT_EQ(decodeYolov5(array, 640, 640, view, kInvalid), kInvalid);
    view.count = out.values.size();
    EXPECT_EQ(decodeYolov5(array, 640, 640, view, kInvalid).size(), 2u);
}

TEST(Decoding, HugeValuesPrintInFull) {
    Output out;
    // The centre is half the huge width, as the 10 is lost in rounding. The left edge comes out as
    // 0 and passes the edge limit.
    out.box(10, 10, 3e38f, 20, 0.9f);
    const Rows rows = out.decode(1, 1);  // gain 640: a width of 3e38 / 640
    ASSERT_EQ(rows.size(), 1u);
    // The width of about 4.7e35 has 36 digits before the point. The ending checked below shows
    // that the row was not cut.
    EXPECT_GT(rows[0].size(), 40u);
    EXPECT_EQ(rows[0].substr(rows[0].size() - 9), ",1.000000");
}
