/*
 * Drives ZVModelHanlder through loading, detection and classification with small fixture models,
 * and checks both its answers and what it logs to stderr. Loading is queued work: tests either
 * drain the queue before looking or hold it with a QueueGate to see the state before the load.
 * Painted colours make the expected rows and values computable by hand. Failures show as fixed
 * answers whose form depends on the cause, so the tests keep a missing model apart from an image
 * without pixels.
 */
#include <gtest/gtest.h>

#include "queue_gate.h"
#include "test_support.h"
#include "detection/zv_model_handler.h"

using framescout::ZVModelHanlder;
using framescout::platform::Image;
using framescout::platform::Rgba;

namespace {

// Has the seven fields of a real detection row, so a caller can parse it alike; the first field,
// 10000, tells it apart. The busy row differs only in carrying 10002 there.
const std::vector<std::string> kInvalid = {
    "10000.000000,0.000000,0.000000,0.000000,0.000000,0.000000,0.000000"};

// Returns once the load attempt is over, whether it succeeded or not, so callers that need the
// models must check modelAvilable themselves.
std::shared_ptr<ZVModelHanlder> loadedHandler(const std::string& detector,
                                              const std::string& classifier) {
    auto handler = std::make_shared<ZVModelHanlder>();
    handler->initModel(detector, classifier);
    // Makes a later "not ready" mean that loading failed, not that it is still waiting.
    fstest::drainQueue();
    return handler;
}

}  // namespace

TEST(ModelHandler, FixedLists) {
    const ZVModelHanlder handler;
    EXPECT_EQ(handler.invalidStrs(), kInvalid);
    EXPECT_EQ(handler.busyInvalidStrs(),
              std::vector<std::string>{
                  "10002.000000,0.000000,0.000000,0.000000,0.000000,0.000000,0.000000"});
    EXPECT_EQ(handler.invalidClassifyValues(), std::vector<float>(9, 0.0f));
}

TEST(ModelHandler, BeforeLoadingDetectionFailsAndClassificationIsEmpty) {
    const auto handler = std::make_shared<ZVModelHanlder>();
    const Image image = fstest::gridImage({{1, 1, Rgba{255, 0, 255, 255}}});
    EXPECT_FALSE(handler->modelAvilable());
    EXPECT_EQ(handler->processDetectModel(image), kInvalid);
    // Empty, not nine zeros: the zeros answer an image without pixels when a classifier is
    // present.
    EXPECT_TRUE(handler->processClassifyModel(image).empty());
}

TEST(ModelHandler, ReadyOnlyAfterBothModelsAreLoaded) {
    fstest::StderrCapture log;
    const auto handler = std::make_shared<ZVModelHanlder>();
    {
        // The inner scope ends the gate's life, which lets the queued load proceed.
        fstest::QueueGate gate;
        handler->initModel(fstest::detectorPath(), fstest::classifierPath());
        EXPECT_FALSE(handler->modelAvilable());  // the load waits behind the gate
    }
    ASSERT_TRUE(fstest::waitUntil([&] { return handler->modelAvilable(); }));
    // Readiness alone does not show that the loading task has ended, so the queue is drained
    // before the log is searched.
    fstest::drainQueue();
    EXPECT_TRUE(log.contains("[Node] model init time:="));
    EXPECT_FALSE(log.contains("[Node] model init exception!"));
}

TEST(ModelHandler, BrokenDetectorLogsAndStaysNotReady) {
    // One folder holds a model that cannot be loaded and the other does not exist; both must end
    // the same way.
    for (const char* folder : {"/BrokenDetection.mlmodelc", "/Missing.mlmodelc"}) {
        fstest::StderrCapture log;
        const auto handler =
            loadedHandler(fstest::fixturesDir() + folder, fstest::classifierPath());
        EXPECT_TRUE(log.contains("[Node] model init exception!\n")) << folder;
        EXPECT_FALSE(log.contains("model init time")) << folder;
        EXPECT_FALSE(handler->modelAvilable());
        const Image image = fstest::solidImage(224, 224, Rgba{51, 102, 255, 255});
        // The classifier loaded before the detector failed stays in use.
        EXPECT_EQ(handler->processClassifyModel(image).size(), 9u);
        // The size alone would also fit the nine-zero fallback, so this shows that the classifier
        // really ran.
        EXPECT_NE(handler->processClassifyModel(image), handler->invalidClassifyValues());
        EXPECT_EQ(handler->processDetectModel(image), kInvalid);
    }
}

TEST(ModelHandler, ABrokenClassifierAlsoFails) {
    fstest::StderrCapture log;
    const auto handler =
        loadedHandler(fstest::detectorPath(), fstest::fixturesDir() + "/BrokenDetection.mlmodelc");
    EXPECT_TRUE(log.contains("[Node] model init exception!"));
    EXPECT_FALSE(handler->modelAvilable());
    // A classifier that failed to load answers like one that was never loaded, with an empty list.
    EXPECT_TRUE(handler->processClassifyModel(fstest::solidImage(8, 8, Rgba{})).empty());
}

TEST(ModelHandler, AHandlerDestroyedBeforeItsLoadEndsTheTask) {
    fstest::StderrCapture log;
    std::weak_ptr<ZVModelHanlder> watch;
    {
        // Declared before the handler because locals are destroyed in reverse order: the handler
        // goes first, then the gate opens. Swapped, the load could start while the handler is
        // still alive.
        fstest::QueueGate gate;
        auto handler = std::make_shared<ZVModelHanlder>();
        watch = handler;
        handler->initModel(fstest::detectorPath(), fstest::classifierPath());
    }  // the handler is gone before the gate opens
    fstest::drainQueue();
    EXPECT_TRUE(watch.expired());
    // The check that matters most. A task that kept the handler alive would also have released it
    // after the drain, but it would have loaded the models and logged a "model init" line.
    EXPECT_FALSE(log.contains("model init"));
}

TEST(ModelHandler, DetectsPaintedCellsAndClassifies) {
    const auto handler = loadedHandler(fstest::detectorPath(), fstest::classifierPath());
    ASSERT_TRUE(handler->modelAvilable());
    // Cells are given as column, row and are 64 pixels wide, so column 9 starts at 576. In the
    // expected rows red over 255 is the fifth field, 128 / 255 = 0.501961, and green over 32 is
    // the class: 96 gives 3 and 160 gives 5.
    const Image image =
        fstest::gridImage({{0, 9, Rgba{128, 96, 255, 255}}, {9, 0, Rgba{255, 160, 255, 255}}});
    // The weaker cell is painted first yet expected last, so the rows are ordered by score and not
    // by place in the input.
    EXPECT_EQ(handler->processDetectModel(image),
              (std::vector<std::string>{
                  "576.000000,0.000000,64.000000,64.000000,1.000000,5.000000,1.000000",
                  "0.000000,576.000000,64.000000,64.000000,0.501961,3.000000,1.000000"}));
    const auto values =
        handler->processClassifyModel(fstest::solidImage(224, 224, Rgba{51, 102, 255, 255}));
    // The first three values are the colour's channels over 255: 51 / 255 = 0.2, 102 / 255 = 0.4
    // and 255 / 255 = 1.
    const float expected[] = {0.2f, 0.4f, 1.0f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f};
    ASSERT_EQ(values.size(), 9u);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(values[i], expected[i], 1e-5);
}

TEST(ModelHandler, RowsFollowTheFrameOfTheImageGiven) {
    const auto handler = loadedHandler(fstest::detectorPath(), fstest::classifierPath());
    // A uniform 320 x 320 image lights every cell of the stretched input; the rows come back in
    // the image's own frame, at gain 2.
    const auto rows =
        handler->processDetectModel(fstest::solidImage(320, 320, Rgba{255, 0, 255, 255}));
    // Ten by ten cells of 64 pixels, halved by the gain to 32. Row n lies at x = n % 10 * 32 and y
    // = n / 10 * 32, so row 99 is at 288, 288.
    ASSERT_EQ(rows.size(), 100u);
    EXPECT_EQ(rows[0], "0.000000,0.000000,32.000000,32.000000,1.000000,0.000000,1.000000");
    EXPECT_EQ(rows[1], "32.000000,0.000000,32.000000,32.000000,1.000000,0.000000,1.000000");
    EXPECT_EQ(rows[99], "288.000000,288.000000,32.000000,32.000000,1.000000,0.000000,1.000000");
}

TEST(ModelHandler, ImagesWithoutPixelsGetTheFixedAnswers) {
    const auto handler = loadedHandler(fstest::detectorPath(), fstest::classifierPath());
    ASSERT_TRUE(handler->modelAvilable());
    // A null image and a canvas of zero size must behave alike although only the first is null.
    for (const Image& image : {Image(), Image::blankCanvas({0, 0})}) {
        EXPECT_EQ(handler->processDetectModel(image), kInvalid);
        EXPECT_EQ(handler->processClassifyModel(image), handler->invalidClassifyValues());
    }
    // A transparent canvas has pixels but no candidate.
    EXPECT_EQ(handler->processDetectModel(Image::blankCanvas({640, 640})), kInvalid);
}

TEST(ModelHandler, ModelsThatBreakTheContractAreRefusedAtLoad) {
    struct Case {
        std::string detector, classifier;
        // Holds every refusal that must be logged for the case; each is searched for on its own,
        // so their order in the log does not matter.
        std::vector<std::pair<std::string, std::string>> refused;  // folder, part of the reason
    };
    const std::string shortRow = fstest::fixturesDir() + "/ShortRowDetection.mlmodelc";
    const std::string wrongInput = fstest::fixturesDir() + "/WrongInputDetection.mlmodelc";
    const std::string detector = fstest::detectorPath(), classifier = fstest::classifierPath();
    const Case cases[] = {
        // Four values per candidate: no objectness, no class.
        {shortRow,
         classifier,
         {{shortRow, "output \"var_904\" has shape [1, 100, 4], not [1, N, C]"}}},
        // Made for 320 x 320: it cannot take the 640 x 640 input.
        {wrongInput, classifier, {{wrongInput, "no answer to a blank 640 x 640 image"}}},
        // The two folders swapped: each cannot take the other's input (the oneDNN runtime
        // holds a model to the input size it declares).
        {classifier,
         detector,
         {{detector, "no answer to a blank 224 x 224 image"},
          {classifier, "no answer to a blank 640 x 640 image"}}},
    };
    // The swapped pair expects two refusals in one log, so a refused model must not keep the other
    // from being tried. The fixed row at the end shows that a refused detector is not used for
    // detection.
    for (const Case& c : cases) {
        fstest::StderrCapture log;
        const auto handler = loadedHandler(c.detector, c.classifier);
        EXPECT_FALSE(handler->modelAvilable()) << c.detector;
        for (const auto& [folder, reason] : c.refused) {
            EXPECT_TRUE(log.contains("[Node] model load failed:" + folder + ": " + reason))
                << log.text();
        }
        EXPECT_TRUE(log.contains("[Node] model init exception!\n")) << log.text();
        EXPECT_FALSE(log.contains("model init time")) << log.text();
        EXPECT_EQ(handler->processDetectModel(fstest::gridImage({{1, 1, Rgba{255, 0, 255, 255}}})),
                  kInvalid);
    }
}
