/*
 * Checks the detector and classifier wrappers from picture to decoded rows: making model-sized
 * input buffers, reading outputs by feature name, loading models and running small fixture models.
 * In the detector tests a painted image goes through detectorInput into prediction, and the output
 * array is either compared with hand-worked numbers or passed on to decodeYolov5. The two load
 * helpers return null on failure, so a test has to assert the pointer before it calls through it.
 * Tests share no state and load what they need themselves.
 */
#include <gtest/gtest.h>

#include "detection/image_classify.h"
#include "detection/image_detection.h"
#include "test_support.h"
#include "detection/yolo_decoding.h"

using namespace framescout;
using platform::MultiArray;
using platform::Rgba;

namespace {

// A failed load is recorded here with its description, but EXPECT does not stop the test. The null
// result lets the caller's ASSERT_NE do that, since ASSERT macros cannot be used in a function
// that returns a value.
std::shared_ptr<ImageDetection> loadDetector() {
    auto loaded = ImageDetection::init(fstest::detectorPath());
    EXPECT_TRUE(loaded.ok()) << (loaded.ok() ? "" : loaded.error().description);
    return loaded.ok() ? loaded.value() : nullptr;
}

std::shared_ptr<ImageClassify> loadClassifier() {
    auto loaded = ImageClassify::init(fstest::classifierPath());
    EXPECT_TRUE(loaded.ok()) << (loaded.ok() ? "" : loaded.error().description);
    return loaded.ok() ? loaded.value() : nullptr;
}

// Neither the raster nor the conversion result is checked before use, so pass only images that can
// be rendered over the full 640 by 640 area.
ImageDetectionInput detectorInput(const platform::Image& image) {
    return ImageDetectionInput::imageWith(*image.rasterImage({0, 0, 640, 640})).value();
}

}  // namespace

TEST(ModelInput, AnyRasterBecomesAPixelBufferOfTheModelSize) {
    // One pixel, wide, exact detector size and tall: enlarging, shrinking, copying and changing
    // the aspect ratio must all end at the fixed model sizes.
    for (auto [w, h] : {std::pair{1, 1}, {1280, 720}, {640, 640}, {300, 900}}) {
        const auto raster = platform::RasterImage::painted(w, h, [](int, int) {
            return Rgba{10, 20, 30, 255};
        });
        const auto det = ImageDetectionInput::imageWith(raster);
        const auto cls = ImageClassifyInput::imageWith(raster);
        ASSERT_TRUE(det.ok() && cls.ok());
        EXPECT_EQ(det.value().image.width(), 640);
        EXPECT_EQ(det.value().image.height(), 640);
        EXPECT_EQ(cls.value().image.width(), 224);
        EXPECT_EQ(cls.value().image.height(), 224);
        EXPECT_EQ(det.value().image.pixelFormat(), 32u);
        // The raster has one colour throughout, so scaling cannot change it and any position would
        // serve for this check.
        EXPECT_EQ(cls.value().image.pixelAt(100, 100), (Rgba{10, 20, 30, 255}));
    }
}

TEST(ModelInput, PixelBufferBytesAreInArgbOrder) {
    // Each channel gets a different value, so any swap in the byte order shows up. Alpha 4 must
    // come first, then red 1, green 2, blue 3.
    const auto raster = platform::RasterImage::painted(224, 224, [](int, int) {
        return Rgba{1, 2, 3, 4};
    });
    const auto input = ImageClassifyInput::imageWith(raster).value();
    const std::uint8_t* p = input.image.argbData();
    EXPECT_EQ(p[0], 4);
    EXPECT_EQ(p[1], 1);
    EXPECT_EQ(p[2], 2);
    EXPECT_EQ(p[3], 3);
}

TEST(ModelInput, AnEmptyRasterIsAConversionError) {
    EXPECT_FALSE(ImageDetectionInput::imageWith(platform::RasterImage()).ok());
    EXPECT_FALSE(ImageClassifyInput::imageAt("/nonexistent/picture.png").ok());
}

TEST(ModelInput, FeatureValueAnswersOnlyToImage) {
    const auto input =
        ImageClassifyInput::imageWith(platform::RasterImage::painted(4, 4, [](int, int) {
            return Rgba{};
        })).value();
    EXPECT_EQ(input.featureNames(), std::set<std::string>{"image"});
    const auto value = input.featureValue("image");
    ASSERT_NE(value, nullptr);
    const auto* buffer = std::get_if<platform::PixelBuffer>(value.get());
    ASSERT_NE(buffer, nullptr);
    // Equal addresses show that the feature value shares the input's pixels and does not hold a
    // copy.
    EXPECT_EQ(buffer->argbData(), input.image.argbData());
    // The feature name is matched by case, and an unknown name gives null instead of an error.
    EXPECT_EQ(input.featureValue("Image"), nullptr);
}

TEST(ModelInput, SetImageReplacesOrKeepsTheBuffer) {
    auto input = ImageDetectionInput::imageWith(platform::RasterImage::painted(8, 8, [](int, int) {
                     return Rgba{9, 9, 9, 255};
                 })).value();
    // setImage returns an optional error, so a value here means failure. The next check shows that
    // a failed call leaves the earlier picture in place.
    EXPECT_TRUE(input.setImage(std::string("/nonexistent.png")).has_value());
    EXPECT_EQ(input.image.pixelAt(0, 0), (Rgba{9, 9, 9, 255}));
    EXPECT_FALSE(input
                     .setImage(platform::RasterImage::painted(3, 3,
                                                              [](int, int) {
                                                                  return Rgba{1, 1, 1, 255};
                                                              }))
                     .has_value());
    // The 3 by 3 raster must have been stretched over the whole buffer, because even the far
    // corner holds its colour.
    EXPECT_EQ(input.image.pixelAt(639, 639), (Rgba{1, 1, 1, 255}));
}

TEST(ModelOutput, BuiltFromAMultiArray) {
    // The value count has to match the shape: 1 * 2 * 6 = 12.
    const MultiArray array({1, 2, 6}, std::vector<float>(12, 0.5f));
    const ImageDetectionOutput out(array);
    EXPECT_EQ(out.featureNames(), std::set<std::string>{"var_904"});
    // The output hands back the same storage it was built from, while the shaped array below is
    // compared by value.
    EXPECT_EQ(out.var_904().dataPointer(), array.dataPointer());
    EXPECT_EQ(out.var_904ShapedArray().shape, array.shape());
    EXPECT_EQ(out.var_904ShapedArray().scalars, std::vector<float>(12, 0.5f));
    const ImageClassifyOutput cls(MultiArray({1, 9}, std::vector<float>(9, 1.0f)));
    EXPECT_EQ(cls.featureNames(), std::set<std::string>{"var_379"});
    EXPECT_EQ(cls.var_379().count(), 9u);
}

TEST(ModelLoad, MissingAndBrokenFoldersAreErrors) {
    EXPECT_FALSE(ImageDetection::init(fstest::fixturesDir() + "/Missing.mlmodelc").ok());
    EXPECT_FALSE(ImageDetection::init(fstest::fixturesDir() + "/BrokenDetection.mlmodelc").ok());
    // The form without a path returns a plain pointer, so failure shows as null and carries no
    // description.
    EXPECT_EQ(ImageDetection::init(), nullptr);  // the test program's folder holds no model
}

TEST(ModelLoad, FutureAndCompletionFormsDeliverTheModel) {
    auto future = ImageClassify::load(fstest::classifierPath());
    auto loaded = future.get();
    ASSERT_TRUE(loaded.ok());
    EXPECT_NE(loaded.value()->model(), nullptr);

    // The handler captures this promise by reference. Waiting on its future below keeps the
    // promise alive until the handler has reported, and a handler that never ran would leave the
    // test waiting.
    std::promise<bool> done;
    ImageDetection::load(fstest::fixturesDir() + "/BrokenDetection.mlmodelc",
                         platform::ModelConfiguration(),
                         [&](ImageDetection::LoadResult r) { done.set_value(r.ok()); });
    EXPECT_FALSE(done.get_future().get());
}

TEST(TinyDetector, EveryPaintedCellGivesItsPredictedRow) {
    const auto detector = loadDetector();
    ASSERT_NE(detector, nullptr);
    // Cell (col 2, row 3): R 230 -> objectness 230/255, G 64 -> class 2, B 255 -> score 1.
    // Cell (col 7, row 0): R 153 -> 0.6, G 255 -> class 8 (score 0.97).
    // Cell (col 5, row 5): R 80 -> 0.31, below the objectness threshold.
    const auto image = fstest::gridImage({{2, 3, Rgba{230, 64, 255, 255}},
                                          {7, 0, Rgba{153, 255, 255, 255}},
                                          {5, 5, Rgba{80, 0, 255, 255}}});
    const auto out = detector->prediction(detectorInput(image));
    ASSERT_TRUE(out.ok()) << out.error().description;
    const MultiArray raw = out.value().var_904();
    // 100 rows are the 10 by 10 grid cells. The 14 columns are four box values, the objectness and
    // nine class scores.
    ASSERT_EQ(raw.shape(), (std::vector<std::int64_t>{1, 100, 14}));
    const auto shaped = out.value().var_904ShapedArray().scalars;
    // Cells are stored row by row, so column 2 of row 3 is cell 32 and starts at value 32 * 14 =
    // 448. Its box is given by centre and size: x = 2 * 64 + 32 = 160, y = 3 * 64 + 32 = 224.
    const float* cell = &shaped[(3 * 10 + 2) * 14];
    EXPECT_FLOAT_EQ(cell[0], 160.0f);
    EXPECT_FLOAT_EQ(cell[1], 224.0f);
    EXPECT_FLOAT_EQ(cell[2], 64.0f);
    EXPECT_FLOAT_EQ(cell[3], 64.0f);
    EXPECT_NEAR(cell[4], 230.0f / 255.0f, 1e-5);
    EXPECT_NEAR(cell[5 + 2], 1.0f, 1e-5);
    EXPECT_NEAR(cell[5 + 1], 0.0f, 1e-5);

    const std::vector<std::string> invalid{"invalid"};
    // Decoding turns centres into top left corners: 160 - 32 = 128 and 224 - 32 = 192. Cell 7
    // precedes cell 32 in the array, yet the row with the higher objectness, 230/255 = 0.901961,
    // is expected first. The fallback list must not appear, as two cells pass.
    EXPECT_EQ(decodeYolov5(raw, 640, 640, invalid),
              (std::vector<std::string>{
                  "128.000000,192.000000,64.000000,64.000000,0.901961,2.000000,1.000000",
                  "448.000000,0.000000,64.000000,64.000000,0.600000,8.000000,1.000000"}));
}

TEST(TinyDetector, BlueBelowTheClassThresholdHidesACell) {
    const auto detector = loadDetector();
    ASSERT_NE(detector, nullptr);
    // B 63 -> best class score 63/255 = 0.247, not above 0.25.
    const auto out =
        detector->prediction(detectorInput(fstest::gridImage({{0, 0, Rgba{255, 0, 63, 255}}})));
    ASSERT_TRUE(out.ok());
    // With no row left, the decoder returns the fallback list it was given, not an empty one.
    EXPECT_EQ(decodeYolov5(out.value().var_904(), 640, 640, {"invalid"}),
              std::vector<std::string>{"invalid"});
}

TEST(TinyDetector, BatchGivesOneOutputPerInputInOrder) {
    const auto detector = loadDetector();
    ASSERT_NE(detector, nullptr);
    std::vector<ImageDetectionInput> inputs;
    // The columns are deliberately unsorted, so outputs returned in sorted or reversed order would
    // fail.
    for (int col : {4, 0, 9}) {
        inputs.push_back(detectorInput(fstest::gridImage({{col, 1, Rgba{255, 0, 255, 255}}})));
    }
    const auto outs = detector->predictions(inputs, platform::PredictionOptions());
    ASSERT_TRUE(outs.ok());
    ASSERT_EQ(outs.value().size(), 3u);
    const int cols[] = {4, 0, 9};
    for (int i = 0; i < 3; ++i) {
        const auto rows = decodeYolov5(outs.value()[i].var_904(), 640, 640, {"invalid"});
        ASSERT_EQ(rows.size(), 1u);
        // The text before the first comma is the box's left edge, which identifies the input:
        // column 4 gives 4 * 64, so "256.000000".
        EXPECT_EQ(rows[0].substr(0, rows[0].find(',')), std::to_string(cols[i] * 64) + ".000000");
    }
}

TEST(TinyDetector, FutureFormAndPixelBufferFormAgree) {
    const auto detector = loadDetector();
    ASSERT_NE(detector, nullptr);
    const auto input = detectorInput(fstest::gridImage({{3, 3, Rgba{200, 96, 255, 255}}}));
    auto future = detector->prediction(input, platform::PredictionOptions(), useFuture);
    // The direct call is made before the future is collected, so the two predictions may overlap
    // on one detector. Their values are then compared without any tolerance.
    const auto direct = detector->prediction(input.image);
    const auto later = future.get();
    ASSERT_TRUE(direct.ok() && later.ok());
    EXPECT_EQ(direct.value().var_904ShapedArray().scalars,
              later.value().var_904ShapedArray().scalars);
}

TEST(TinyDetector, AnInputOfAnotherSizeIsAPredictionError) {
    const auto loaded =
        ImageDetection::init(fstest::fixturesDir() + "/WrongInputDetection.mlmodelc");
    // This model has to load without complaint; the size mismatch may only surface once a
    // prediction is asked for.
    ASSERT_TRUE(loaded.ok());
    const auto out =
        loaded.value()->prediction(detectorInput(fstest::solidImage(640, 640, Rgba{1, 2, 3, 255})));
    EXPECT_FALSE(out.ok());
}

TEST(TinyClassifier, GivesChannelMeansAndFixedValues) {
    const auto classifier = loadClassifier();
    ASSERT_NE(classifier, nullptr);
    const auto raster =
        fstest::solidImage(224, 224, Rgba{51, 102, 255, 255}).rasterImage({0, 0, 224, 224});
    const auto out = classifier->prediction(ImageClassifyInput::imageWith(*raster).value());
    ASSERT_TRUE(out.ok());
    const auto values = out.value().var_379ShapedArray();
    EXPECT_EQ(values.shape, (std::vector<std::int64_t>{1, 9}));
    // The first three values are the channel means over 255: 51/255 = 0.2, 102/255 = 0.4, 255/255
    // = 1. The other six do not depend on the picture.
    const float expected[] = {0.2f, 0.4f, 1.0f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f};
    ASSERT_EQ(values.scalars.size(), 9u);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(values.scalars[i], expected[i], 1e-5) << i;
}
