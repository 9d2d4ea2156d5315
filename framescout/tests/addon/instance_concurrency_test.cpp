// Worker threads call the detector instance at once, as the host's pool does: the same two
// models, the same shared adapter, no lock. Every answer must equal the one-thread answer.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "addon_test_support.h"
#include "addon/kvr_coreml_instance.h"
#include "addon/model_adapter.h"

using framescout::KvrCoremlInstance;
using framescout::ModelAdapter;

namespace {

// Polls the shared adapter every 5 ms and gives up after 120 seconds with false, so a model that
// never loads fails the caller's assertion instead of hanging the run. The steady clock keeps the
// deadline unaffected by changes to the system time.
bool waitForModels() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!ModelAdapter::sharedInstance().modelLoaded()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The pictures differ in size and in what is painted, the last having nothing painted, so an
// answer that strays from one call into another can show up as a mismatch.
std::vector<std::string> images() {
    using fsaddontest::paintedPngBase64;
    return {
        paintedPngBase64(640, 640, {{1, 2, 255, 0}, {7, 3, 230, 3}}),
        paintedPngBase64(1280, 720, {{4, 8, 204, 7}}),
        paintedPngBase64(640, 480, {{5, 5, 240, 2}}),
        paintedPngBase64(300, 200, {}),
    };
}

}  // namespace

TEST(DetectorInstanceConcurrency, EightWorkersGetTheOneWorkerAnswers) {
    KvrCoremlInstance& instance = KvrCoremlInstance::GetInstance();
    instance.SetModelDirectory(FS_MODELS_DIR);
    instance.StartLoadModel();
    ASSERT_TRUE(waitForModels());

    const std::vector<std::string> inputs = images();
    std::vector<nlohmann::json> expected;
    for (const std::string& image : inputs) {
        std::string out;
        instance.DetectBase64Image(0, image.c_str(), 0, 0, out);
        ASSERT_FALSE(out.empty());
        expected.push_back(fsaddontest::withoutTime(out));
    }
    // Without this check, a detector that fails on the first picture both here and in the threads
    // would still compare equal.
    ASSERT_NE(expected[0]["data"][0], fsaddontest::failureRow());
    std::string zeroWidth;
    ASSERT_TRUE(instance.ScreenRecordAndDetectImage(10, 10, 0, 80, zeroWidth));
    const nlohmann::json failure = fsaddontest::withoutTime(zeroWidth);
    ASSERT_EQ(failure["data"][0], fsaddontest::failureRow());

    constexpr int kThreads = 8;
    constexpr int kRounds = 3;
    // One inner vector per thread, all created before the first thread starts. Each thread appends
    // to its own, so the collection needs no lock.
    std::vector<std::vector<nlohmann::json>> answers(kThreads);
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing it. The
        // references stay valid because the threads are joined before these locals go away.
        workers.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                for (size_t i = 0; i < inputs.size(); ++i) {
                    std::string out;
                    // The thread number and round vary here while the expected answers were taken
                    // with 0 for both, so equality also requires that neither changes the answer.
                    KvrCoremlInstance::GetInstance().DetectBase64Image(t, inputs[i].c_str(), round,
                                                                       0, out);
                    answers[t].push_back(fsaddontest::withoutTime(out));
                }
                std::string out;
                KvrCoremlInstance::GetInstance().ScreenRecordAndDetectImage(t, t, 0, 10, out);
                answers[t].push_back(fsaddontest::withoutTime(out));
            }
        });
    }
    for (std::thread& worker : workers) worker.join();

    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(answers[t].size(), kRounds * (inputs.size() + 1));
        for (int round = 0; round < kRounds; ++round) {
            // Each round adds one answer per image and then the zero-width one: with 4 images that
            // is 5 per round and 15 per thread. Round 2 starts at 2 * 5 = 10, with images at 10 to
            // 13 and the failure at 14.
            const size_t base = round * (inputs.size() + 1);
            for (size_t i = 0; i < inputs.size(); ++i) {
                EXPECT_EQ(answers[t][base + i], expected[i]) << "thread " << t << " image " << i;
            }
            EXPECT_EQ(answers[t][base + inputs.size()], failure) << "thread " << t;
        }
    }
}
