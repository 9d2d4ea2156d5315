// The model adapter's result JSON and its answers before any model is loaded. The adapter is
// process-wide, so nothing here starts a load.

#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "addon_test_support.h"
#include "addon/model_adapter.h"

using framescout::ModelAdapter;
using framescout::platform::Size;
using nlohmann::json;

namespace {

// json::parse throws on malformed text, so a test using this also fails when the adapter emits
// invalid JSON.
json formatted(const std::vector<std::string>* rows, const std::vector<float>* values, Size size,
               uint64_t time) {
    return json::parse(
        ModelAdapter::sharedInstance().jsonFormatWithResult(rows, values, size, time));
}

// An inner list becomes an object only when all its elements are pairs led by a string, so {0, 0}
// and the single row stay arrays.
json failureForm() {
    return json{{"code", 200},
                {"size", 1},
                {"data", {fsaddontest::failureRow()}},
                {"cls", {0, 0, 0, 0, 0, 0, 0, 0, 0}},
                {"time", "0"},
                {"image_size", {0, 0}}};
}

}  // namespace

TEST(ResultJson, FailureFormHasEveryMemberWithItsType) {
    const std::string text =
        ModelAdapter::sharedInstance().jsonFormatWithResult(nullptr, nullptr, Size{0, 0}, 0);
    EXPECT_EQ(text.find_first_of(" \n\t"), std::string::npos) << text;
    const json parsed = json::parse(text);
    EXPECT_EQ(parsed, failureForm());
    // Parsed numbers compare by value, so 200.0 would equal 200 above; the member types need
    // checks of their own.
    EXPECT_TRUE(parsed["code"].is_number_integer());
    EXPECT_TRUE(parsed["size"].is_number_integer());
    EXPECT_TRUE(parsed["time"].is_string());
}

// An empty values vector differs from a null one: it gives an empty cls array, not nine zeros. The
// row "x" shows that rows are passed on without being parsed.
TEST(ResultJson, GivenRowsAndValuesAreUsedAsTheyAre) {
    const std::vector<std::string> rows{"1.000000,2.000000,3.000000,4.000000,0.5,1,1", "x"};
    const std::vector<float> none;
    const json parsed = formatted(&rows, &none, Size{1280, 720}, 42);
    EXPECT_EQ(parsed["data"], json(rows));
    EXPECT_EQ(parsed["size"], 2);
    EXPECT_EQ(parsed["cls"], json::array());
    EXPECT_EQ(parsed["time"], "42");
    EXPECT_EQ(parsed["image_size"], json({1280, 720}));
}

// NaN becomes 0, and values beyond the range stop at its ends: 1e12 gives 2147483647. The fraction
// is dropped, so -5.7 gives -5 where rounding down would give -6.
TEST(ResultJson, ImageSidesTruncateTowardZeroWithinThe32BitRange) {
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    const struct {
        double side;
        int64_t expected;
    } cases[] = {{99.9, 99},        {0.99, 0},    {-5.7, -5},    {640, 640},
                 {std::nan(""), 0}, {1e12, kMax}, {-1e12, kMin}, {2147483647.5, kMax}};
    for (const auto& c : cases) {
        const json parsed = formatted(nullptr, nullptr, Size{c.side, c.side}, 0);
        EXPECT_EQ(parsed["image_size"], json({c.expected, c.expected})) << c.side;
    }
}

// The largest value, 18446744073709551615, is beyond the integers a double holds exactly, so a
// reader using doubles would round it if it were a JSON number.
TEST(ResultJson, TimeIsTheUnsignedDecimalText) {
    for (uint64_t time : {uint64_t{0}, uint64_t{7}, std::numeric_limits<uint64_t>::max()}) {
        EXPECT_EQ(formatted(nullptr, nullptr, Size{}, time)["time"], std::to_string(time));
    }
}

TEST(ResultJson, ClassifierValuesReadBackAsTheSame32BitFloats) {
    const std::vector<float> values{0.1f,   1.0f / 3.0f, 0.3f,
                                    1e-30f, 3.4e38f,     -2.5e-7f,
                                    0.0f,   1.0f,        std::numeric_limits<float>::min()};
    const json parsed = formatted(nullptr, &values, Size{}, 0);
    ASSERT_EQ(parsed["cls"].size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        const float back = static_cast<float>(parsed["cls"][i].get<double>());
        // Compares bits rather than values, so no tolerance hides a lost digit and -0 would not
        // pass for 0.
        EXPECT_EQ(std::memcmp(&back, &values[i], sizeof back), 0) << i << ": " << values[i];
    }
}

// Depends on the shared adapter having no model loaded in this process; the assertion ends the
// test otherwise. A real PNG is among the inputs, so well-formed input is covered as well as null.
TEST(ModelAdapter, WithoutLoadedModelsEveryAnswerIsTheFailureForm) {
    ModelAdapter& adapter = ModelAdapter::sharedInstance();
    ASSERT_FALSE(adapter.modelLoaded());
    const std::string image = fsaddontest::paintedPngBase64(640, 640, {{1, 1, 255, 2}});
    EXPECT_EQ(json::parse(adapter.processModel(nullptr)), failureForm());
    EXPECT_EQ(json::parse(adapter.detectBase64Image(image.c_str())), failureForm());
    EXPECT_EQ(json::parse(adapter.detectBase64Image(nullptr)), failureForm());
    EXPECT_EQ(json::parse(adapter.recordAndDetect({0, 0, 0, 100})), failureForm());
}

TEST(ModelAdapter, ImageScaleMakesThe640Canvas) {
    const auto image = framescout::platform::Image::fromRaster(
        framescout::platform::RasterImage::painted(
            1280, 720,
            [](int, int) {
                return framescout::platform::Rgba{1, 2, 3, 255};
            }),
        Size{1280, 720});
    ASSERT_TRUE(image);
    const Size size = ModelAdapter::sharedInstance().imageScale(*image).size();
    EXPECT_EQ(size.width, 640);
    EXPECT_EQ(size.height, 640);
}

// The bounds catch a wrong unit: present-day seconds, near 1.7e9, fall below the first and
// microseconds, near 1.7e15, above the second.
TEST(ModelAdapter, TheCurrentTimeIsInMilliseconds) {
    const int64_t now = ModelAdapter::getCurrentTimeMiliseconds();
    // Later than 2020-01-01 and earlier than 2200-01-01, in milliseconds.
    EXPECT_GT(now, 1577836800000LL);
    EXPECT_LT(now, 7258118400000LL);
}

TEST(ModelAdapter, WinIdIsReadAndWritten) {
    ModelAdapter& adapter = ModelAdapter::sharedInstance();
    const int64_t before = adapter.winID();
    // Needs 47 bits, so an id cut to 32 bits would read back differently.
    adapter.setWinID(0x7fffffffffffLL);
    EXPECT_EQ(adapter.winID(), 0x7fffffffffffLL);
    adapter.setWinID(before);
}
