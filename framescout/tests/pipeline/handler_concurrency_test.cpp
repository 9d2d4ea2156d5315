// Eight threads run detections and classifications through one handler on the same two models
// at once; every answer must equal the one-thread answer for the same image.

#include <thread>

#include <gtest/gtest.h>

#include "queue_gate.h"
#include "test_support.h"
#include "detection/zv_model_handler.h"

using framescout::ZVModelHanlder;
using framescout::platform::Image;
using framescout::platform::Rgba;

namespace {

// Equality is exact, floats included: a concurrent run must repeat the single-thread values bit
// for bit, not merely come close.
struct Answer {
    std::vector<std::string> rows;
    std::vector<float> values;
    bool operator==(const Answer& o) const { return rows == o.rows && values == o.values; }
};

std::vector<Image> images() {
    std::vector<Image> all = fstest::paintedGridImages(6);
    all.push_back(fstest::solidImage(224, 224, Rgba{10, 200, 30, 255}));
    return all;
}

// Detection runs before classification, since braced initialisers are evaluated left to right.
// Threads therefore alternate between the two models on one const handler.
Answer run(const ZVModelHanlder& handler, const Image& image) {
    return Answer{handler.processDetectModel(image), handler.processClassifyModel(image)};
}

}  // namespace

TEST(ModelHandlerConcurrency, EightThreadsGetTheSingleThreadAnswers) {
    auto handler = std::make_shared<ZVModelHanlder>();
    handler->initModel(fstest::detectorPath(), fstest::classifierPath());
    // Loading goes on in the background, so the reference answers may be taken only once both
    // models are in.
    ASSERT_TRUE(fstest::waitUntil([&] { return handler->modelAvilable(); }));

    const std::vector<Image> inputs = images();
    std::vector<Answer> expected;
    for (const Image& image : inputs) expected.push_back(run(*handler, image));
    // Without these two checks a handler that failed every time would give equal answers
    // everywhere and the test would pass.
    ASSERT_NE(expected[0].rows, handler->invalidStrs());
    ASSERT_EQ(expected[0].values.size(), 9u);

    constexpr int kThreads = 8;
    constexpr int kRounds = 4;
    // Sized before any thread starts and never resized afterwards. Each thread appends to its own
    // inner vector only, so no lock is needed.
    std::vector<std::vector<Answer>> answers(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop changes it while threads run.
        // Everything else is by reference and outlives them through the join below.
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                for (std::size_t i = 0; i < inputs.size(); ++i) {
                    // Shifts each thread's starting point so that different images are in flight
                    // together. With seven inputs, thread 3 at i 5 takes input 8 % 7 = 1.
                    const std::size_t pick = (i + static_cast<std::size_t>(t)) % inputs.size();
                    answers[t].push_back(run(*handler, inputs[pick]));
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();

    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(answers[t].size(), inputs.size() * kRounds);
        for (std::size_t n = 0; n < answers[t].size(); ++n) {
            // Repeats the pick from the answer's position: with seven inputs, answer 12 of thread
            // 3 has i 5 and so belongs to input 1.
            const std::size_t pick =
                (n % inputs.size() + static_cast<std::size_t>(t)) % inputs.size();
            EXPECT_TRUE(answers[t][n] == expected[pick]) << "thread " << t << " answer " << n;
        }
    }
}

TEST(ModelHandlerConcurrency, ReadersRacingTheLoadSeeNoModelOrAWholeOne) {
    auto handler = std::make_shared<ZVModelHanlder>();
    const Image image = fstest::gridImage({{4, 4, Rgba{255, 64, 255, 255}}});
    std::vector<std::thread> readers;
    std::atomic<bool> stop{false};
    std::atomic<int> badAnswers{0};
    // The gate stands before initModel so that the load stays queued until the readers have been
    // started.
    fstest::QueueGate gate;
    handler->initModel(fstest::detectorPath(), fstest::classifierPath());
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const auto rows = handler->processDetectModel(image);
                // The only two answers allowed are the fixed failure row and the full detection of
                // cell 4,4, whose corner is 4 * 64 = 256.
                if (rows != handler->invalidStrs() &&
                    rows != std::vector<std::string>{"256.000000,256.000000,64.000000,64.000000,"
                                                     "1.000000,2.000000,1.000000"}) {
                    ++badAnswers;
                }
            }
        });
    }
    gate.open();
    // The outcome is kept and asserted after the join. Leaving the test here would destroy running
    // threads, which ends the process.
    const bool ready = fstest::waitUntil([&] { return handler->modelAvilable(); });
    stop = true;
    for (auto& reader : readers) reader.join();
    EXPECT_TRUE(ready);
    EXPECT_EQ(badAnswers.load(), 0);
}
