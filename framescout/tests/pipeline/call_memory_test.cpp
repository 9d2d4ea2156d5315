// The memory a call's large buffers live in, and model outputs read where the runtime left them.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/model_runtime.h"
#include "system/page_memory.h"
#include "test_support.h"

using framescout::platform::allocateBuffer;
using framescout::platform::allocateZeroedBuffer;
using framescout::platform::BufferVector;
using framescout::platform::DictionaryFeatureProvider;
using framescout::platform::FeatureProvider;
using framescout::platform::FeatureValue;
using framescout::platform::FloatBufferView;
using framescout::platform::kPageMemoryMinBytes;
using framescout::platform::Model;
using framescout::platform::ModelConfiguration;
using framescout::platform::MultiArray;
using framescout::platform::MultiArrayDataType;
using framescout::platform::releaseBuffer;

namespace {

bool allZero(const void* memory, std::size_t bytes) {
    const auto* p = static_cast<const std::uint8_t*>(memory);
    return std::all_of(p, p + bytes, [](std::uint8_t b) { return b == 0; });
}

std::vector<float> valuesOf(const FeatureProvider& outputs, const char* name) {
    std::vector<float> values;
    const auto feature = outputs.featureValue(name);
    const auto* array = feature ? std::get_if<MultiArray>(feature.get()) : nullptr;
    if (array) {
        array->withFloat32Buffer(
            [&](FloatBufferView view) { values.assign(view.data, view.data + view.count); });
    }
    return values;
}

}  // namespace

// A detect record relies on zero-filled memory for its text; a block that an earlier call
// wrote and gave back must never be handed out as zeroed, small or large.
TEST(CallMemory, ZeroedBuffersNeverReuseWrittenOnes) {
    for (const std::size_t bytes :
         {std::size_t{100}, kPageMemoryMinBytes - 1, kPageMemoryMinBytes, std::size_t{3} << 20}) {
        for (int round = 0; round < 3; ++round) {
            void* dirty = allocateBuffer(bytes);
            ASSERT_NE(dirty, nullptr) << bytes;
            std::memset(dirty, 0xAB, bytes);
            releaseBuffer(dirty, bytes);
            void* zeroed = allocateZeroedBuffer(bytes);
            ASSERT_NE(zeroed, nullptr) << bytes;
            EXPECT_TRUE(allZero(zeroed, bytes)) << bytes << " bytes, round " << round;
            releaseBuffer(zeroed, bytes);
        }
    }
}

// A process whose image sizes change must go on reusing blocks of the sizes it needs now:
// blocks of sizes no longer asked for give way to the latest one instead of filling the store.
TEST(CallMemory, TheLatestBlockIsKeptOnceOtherSizesFillTheStore) {
    constexpr std::size_t kOldSize = (std::size_t{1} << 20) + 4096;
    std::vector<void*> old;
    for (int i = 0; i < 40; ++i) old.push_back(allocateBuffer(kOldSize));
    for (void* block : old) releaseBuffer(block, kOldSize);

    constexpr std::size_t kSize = std::size_t{2} << 20;
    void* block = allocateBuffer(kSize);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xAB, kSize);
    releaseBuffer(block, kSize);
    void* again = allocateBuffer(kSize);
    ASSERT_NE(again, nullptr);
    // Fresh pages read as zero; only the kept block still holds what was written.
    EXPECT_EQ(static_cast<const std::uint8_t*>(again)[kSize - 1], 0xAB);
    releaseBuffer(again, kSize);
}

// Buffers given back and taken again by the next call keep what that call writes, whatever
// sizes came and went in between.
TEST(CallMemory, BuffersOfMixedSizesHoldTheirContents) {
    const std::vector<std::size_t> sizes = {std::size_t{5} << 20, 300 * 1024, std::size_t{1} << 20,
                                            std::size_t{5} << 20, 4096};
    for (int round = 0; round < 4; ++round) {
        std::vector<BufferVector<std::uint32_t>> live;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            BufferVector<std::uint32_t> values(sizes[i] / sizeof(std::uint32_t));
            for (std::size_t k = 0; k < values.size(); ++k) {
                values[k] = static_cast<std::uint32_t>(k * 2654435761u + i + round);
            }
            live.push_back(std::move(values));
        }
        for (std::size_t i = 0; i < live.size(); ++i) {
            const auto& values = live[i];
            ASSERT_EQ(values.size(), sizes[i] / sizeof(std::uint32_t));
            for (std::size_t k = 0; k < values.size(); k += 997) {
                ASSERT_EQ(values[k], static_cast<std::uint32_t>(k * 2654435761u + i + round));
            }
            EXPECT_EQ(values.back(),
                      static_cast<std::uint32_t>((values.size() - 1) * 2654435761u + i + round));
        }
    }
}

TEST(CallMemory, ViewingArrayReadsTheValuesWhereTheyLie) {
    const std::vector<float> values = {1.5f, -2.0f, 3.25f, 0.0f, 7.0f, 9.5f};
    const MultiArray view = MultiArray::viewing({1, 2, 3}, FloatBufferView{values.data(), 6});
    EXPECT_EQ(view.dataType(), MultiArrayDataType::Float32);
    EXPECT_EQ(view.count(), 6u);
    EXPECT_EQ(view.dataPointer(), values.data());
    EXPECT_EQ(view.shape(), (std::vector<std::int64_t>{1, 2, 3}));
    std::vector<float> read;
    EXPECT_TRUE(
        view.withFloat32Buffer([&](FloatBufferView v) { read.assign(v.data, v.data + v.count); }));
    EXPECT_EQ(read, values);

    const MultiArray owned({1, 6}, BufferVector<float>(values.begin(), values.end()));
    EXPECT_EQ(owned.dataType(), MultiArrayDataType::Float32);
    EXPECT_EQ(owned.count(), 6u);
    read.clear();
    EXPECT_TRUE(
        owned.withFloat32Buffer([&](FloatBufferView v) { read.assign(v.data, v.data + v.count); }));
    EXPECT_EQ(read, values);
}

// Outputs read in place are the outputs a prediction returns, on either runtime, and a model
// that cannot run reports its error without calling the reader.
TEST(CallMemory, PredictionInPlaceGivesThePredictionsOutputs) {
    for (const char* runtime : {"onednn", "opencv"}) {
        fstest::ForcedRuntime forced(runtime);
        const auto model = Model::load(fstest::detectorPath(), ModelConfiguration{});
        ASSERT_TRUE(model.ok()) << runtime;
        constexpr int kSide = 640;
        std::vector<float> planes(3 * kSide * kSide);
        for (std::size_t i = 0; i < planes.size(); ++i) {
            planes[i] = static_cast<float>((i * 7919) % 256);
        }
        const DictionaryFeatureProvider input(
            {{"image", FeatureValue(MultiArray({1, 3, kSide, kSide}, planes))}});

        const auto returned = model.value()->prediction(input, {});
        ASSERT_TRUE(returned.ok()) << runtime;
        const std::vector<float> expected = valuesOf(*returned.value(), "var_904");
        ASSERT_EQ(expected.size(), 100u * 14u) << runtime;

        int calls = 0;
        std::vector<float> inPlace;
        const auto failure =
            model.value()->predictionInPlace(input, {}, [&](const FeatureProvider& outputs) {
                ++calls;
                inPlace = valuesOf(outputs, "var_904");
            });
        EXPECT_FALSE(failure.has_value()) << runtime;
        EXPECT_EQ(calls, 1) << runtime;
        EXPECT_EQ(inPlace, expected) << runtime;

        const DictionaryFeatureProvider wrongSize(
            {{"image", FeatureValue(MultiArray({1, 3, 4, 4}, std::vector<float>(48, 1.0f)))}});
        calls = 0;
        const auto refused = model.value()->predictionInPlace(
            wrongSize, {}, [&](const FeatureProvider&) { ++calls; });
        EXPECT_TRUE(refused.has_value()) << runtime;
        EXPECT_EQ(calls, 0) << runtime;
    }
}
