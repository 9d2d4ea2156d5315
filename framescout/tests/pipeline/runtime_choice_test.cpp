// The two model runtimes side by side: the loader's choice, the fallback, and the same answers
// from the pipeline whichever runtime ran the models.

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/model_runtime.h"
#include "test_support.h"
#include "detection/zv_model_handler.h"

using framescout::ZVModelHanlder;
using framescout::platform::FeatureValue;
using framescout::platform::Model;
using framescout::platform::ModelConfiguration;
using framescout::platform::MultiArray;
using framescout::platform::PixelBuffer;
using framescout::platform::Rgba;

namespace {

// The wait has to finish in here: the forced choice ends when this function returns, and a load
// that ran later would no longer be bound to it. EXPECT is used because ASSERT can't leave a
// function that returns a value.
std::shared_ptr<ZVModelHanlder> loadedHandler(const char* runtime, const std::string& detector) {
    fstest::ForcedRuntime forced(runtime);
    auto handler = std::make_shared<ZVModelHanlder>();
    handler->initModel(detector, fstest::classifierPath());
    EXPECT_TRUE(fstest::waitUntil([&] { return handler->modelAvilable(); }));
    return handler;
}

std::vector<framescout::platform::Image> paintedImages() {
    std::vector<framescout::platform::Image> all = fstest::paintedGridImages(5);
    // Noise: every pixel differs, so no layout or padding mistake averages out.
    all.push_back(
        fstest::imageOf(framescout::platform::RasterImage::painted(640, 640, [](int x, int y) {
            // The casts keep the low eight bits: at (100, 50) red is 1350 - 1280 = 70, green is
            // 5000 - 4864 = 136 and blue is 100 ^ 50 = 86.
            return Rgba{std::uint8_t(x * 7 + y * 13), std::uint8_t(x * y), std::uint8_t(x ^ y),
                        255};
        })));
    return all;
}

// The tolerance is absolute up to a magnitude of 1 and relative above it: 0.2 may differ by
// 0.0001, 500 by 0.05. A size mismatch leaves only this helper, before it could index past an end;
// the calling test goes on.
template <class T>
void expectClose(const std::vector<T>& actual, const std::vector<T>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i], expected[i], 1e-4 * std::max<T>(1, std::fabs(expected[i])))
            << "value " << i;
    }
}

// The numbers of the detection rows ("x,y,w,h,score,class,..."), row after row.
std::vector<double> rowNumbers(const std::vector<std::string>& rows) {
    std::vector<double> numbers;
    for (const std::string& row : rows) {
        std::size_t at = 0;
        while (at <= row.size()) {
            // With no comma left, find returns npos and the minimum turns it into the row's end.
            // For "1.5,2" the cuts are at 3 and 5, and the position 6 then ends the loop. Each
            // field must hold a number, as std::stod throws on empty text.
            const std::size_t comma = std::min(row.find(',', at), row.size());
            numbers.push_back(std::stod(row.substr(at, comma - at)));
            at = comma + 1;
        }
    }
    return numbers;
}

}  // namespace

TEST(ModelRuntimes, ShippedModelsLoadOnOnednnByDefault) {
    for (const std::string& folder : {fstest::detectorPath(), fstest::classifierPath()}) {
        fstest::StderrCapture log;
        // A null name forces nothing, so the loader makes its own choice.
        fstest::ForcedRuntime none(nullptr);
        ASSERT_TRUE(Model::load(folder, ModelConfiguration{}).ok()) << folder;
        // The log line names only the last part of the path.
        const std::string name = folder.substr(folder.rfind('/') + 1);
        EXPECT_TRUE(log.contains("[Node] model runtime: oneDNN for " + name + "\n")) << log.text();
    }
}

// The same boxes, scores and classes after decoding and suppression: the rows print their
// numbers with six decimals, so they are compared as numbers, not as texts.
TEST(ModelRuntimes, PipelineAnswersAreTheSameOnBothRuntimes) {
    for (const std::string& detector :
         {fstest::detectorPath(),
          std::string(FS_GENERATED_MODELS_DIR) + "/BenchDetection.mlmodelc"}) {
        // Both handlers stay alive together, so each must keep the runtime it was loaded with.
        const auto onednn = loadedHandler("onednn", detector);
        const auto opencv = loadedHandler("opencv", detector);
        for (const auto& image : paintedImages()) {
            const auto rows = onednn->processDetectModel(image);
            const auto expected = opencv->processDetectModel(image);
            EXPECT_EQ(rows.size(), expected.size()) << detector;
            expectClose(rowNumbers(rows), rowNumbers(expected));
            // Two runtimes that failed alike would also agree, so the rows must differ from the
            // handler's invalid result.
            EXPECT_NE(rows, onednn->invalidStrs());
            expectClose(onednn->processClassifyModel(image), opencv->processClassifyModel(image));
        }
    }
}

TEST(ModelRuntimes, UnsupportedOperatorFallsBackToOpencvAndSaysWhich) {
    const std::string folder = std::string(FS_GENERATED_MODELS_DIR) + "/ErfFallback.mlmodelc";
    {
        // A forced runtime gets no fallback: the load fails and the error names the operator. The
        // block ends the forcing before the second load.
        fstest::ForcedRuntime forced("onednn");
        const auto refused = Model::load(folder, ModelConfiguration{});
        ASSERT_FALSE(refused.ok());
        EXPECT_NE(refused.error().description.find("Erf"), std::string::npos);
    }
    fstest::StderrCapture log;
    fstest::ForcedRuntime none(nullptr);
    const auto model = Model::load(folder, ModelConfiguration{});
    ASSERT_TRUE(model.ok());
    EXPECT_TRUE(log.contains(
        "[Node] model runtime: OpenCV for ErfFallback.mlmodelc (oneDNN: unsupported operator "
        "Erf)\n"))
        << log.text();
    // Four bytes for each of the 32 x 32 pixels. Running the model shows that the fallback can
    // predict, not just load.
    std::vector<std::uint8_t> argb(32 * 32 * 4, 200);
    framescout::platform::DictionaryFeatureProvider input(
        {{"image", FeatureValue(PixelBuffer(32, 32, argb))}});
    const auto out = model.value()->prediction(input, {});
    ASSERT_TRUE(out.ok());
    EXPECT_NE(out.value()->featureValue("out"), nullptr);
}

TEST(ModelRuntimes, BrokenModelFailsOnBothRuntimes) {
    fstest::StderrCapture log;
    fstest::ForcedRuntime none(nullptr);
    EXPECT_FALSE(
        Model::load(fstest::fixturesDir() + "/BrokenDetection.mlmodelc", ModelConfiguration{})
            .ok());
    // No runtime may be announced for a model that neither one could load.
    EXPECT_FALSE(log.contains("model runtime")) << log.text();
}

// The addon hands the models float planes it made itself; a pixel buffer is the other input.
TEST(ModelRuntimes, OnednnReadsFloatPlanesAndPixelBuffersAlike) {
    fstest::ForcedRuntime forced("onednn");
    const auto model = Model::load(fstest::detectorPath(), ModelConfiguration{});
    ASSERT_TRUE(model.ok());
    constexpr int kSide = 640;
    std::vector<std::uint8_t> argb(kSide * kSide * 4);
    std::vector<float> planes(3 * kSide * kSide);
    for (int i = 0; i < kSide * kSide; ++i) {
        for (int c = 0; c < 3; ++c) {
            // The same value goes into both layouts: interleaved after the pixel's first byte, and
            // one plane per colour. Pixel 1290 is row 2, column 10, so its colours are 2 + 30 =
            // 32, 4 + 20 = 24 and 6 + 10 = 16.
            argb[i * 4 + 1 + c] = std::uint8_t((i / kSide) * (c + 1) + (i % kSide) * (3 - c));
            planes[c * kSide * kSide + i] = argb[i * 4 + 1 + c];
        }
    }
    // A failed prediction, a missing output and an output of another type all give an empty
    // vector.
    auto run = [&](FeatureValue value) {
        framescout::platform::DictionaryFeatureProvider input({{"image", std::move(value)}});
        auto out = model.value()->prediction(input, {});
        std::vector<float> values;
        if (!out.ok()) return values;
        const auto feature = out.value()->featureValue("var_904");
        const auto* array = feature ? std::get_if<MultiArray>(feature.get()) : nullptr;
        if (array)
            array->withFloat32Buffer(
                [&](auto view) { values.assign(view.data, view.data + view.count); });
        return values;
    };
    const std::vector<float> fromPixels = run(PixelBuffer(kSide, kSide, argb));
    // Guards the next comparison, which two empty results would pass.
    ASSERT_EQ(fromPixels.size(), 100u * 14u);
    EXPECT_EQ(run(MultiArray({1, 3, kSide, kSide}, planes)), fromPixels);
    // Planes of another size are refused, not read past their end.
    EXPECT_TRUE(run(MultiArray({1, 3, 320, 320}, std::vector<float>(3 * 320 * 320))).empty());
}
