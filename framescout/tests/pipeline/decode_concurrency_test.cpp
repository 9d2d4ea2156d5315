// Decodes on several threads at once (some of them in two bands), while the storage of
// finished images is released and taken again: every image must keep its own pixels for as
// long as it is held.

#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/decoded_pixels.h"
#include "imaging/image.h"
#include "imaging/image_codecs_opencv.h"

using namespace framescout::platform;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The third channel is 40 times the seed, which stays below 256 for seeds 1 to 6. Two pictures
// therefore differ in every pixel, and swapped storage cannot go unnoticed.
RasterImage painted(int w, int h, int seed) {
    return RasterImage::painted(w, h, [&](int x, int y) {
        return Rgba{static_cast<std::uint8_t>(x * seed + y), static_cast<std::uint8_t>(y * seed),
                    static_cast<std::uint8_t>(seed * 40), 255};
    });
}

// Copies the pixels row by row without any padding, so that two results can be compared as plain
// vectors.
Bytes rowsOf(const DecodedPixels& pixels) {
    const std::size_t rowBytes =
        static_cast<std::size_t>(pixels.width()) * channelCount(pixels.order());
    Bytes all;
    for (int y = 0; y < pixels.height(); ++y) {
        all.insert(all.end(), pixels.row(y), pixels.row(y) + rowBytes);
    }
    return all;
}

}  // namespace

TEST(DecodeConcurrency, EveryHeldImageKeepsItsOwnPixels) {
    // Equal sizes compete for the same kept blocks; other sizes pass them by.
    const std::vector<Bytes> files = {
        encodePng(painted(320, 200, 1)),    encodePng(painted(320, 200, 2)),
        encodePng(painted(500, 90, 3)),     encodeJpeg(painted(320, 200, 4), 90),
        encodeJpeg(painted(64, 48, 5), 80), encodePng(painted(1000, 700, 6)),
    };
    // The reference is decoded before any thread starts; afterwards the threads only read it.
    std::vector<Bytes> expected;
    for (const Bytes& file : files) {
        const auto pixels = decodePixels(file.data(), file.size());
        ASSERT_TRUE(pixels.has_value());
        expected.push_back(rowsOf(*pixels));
    }
    constexpr int kThreads = 6, kRounds = 30, kHeld = 3;
    // Each thread counts in its own element, so no lock is needed, and the counts are read after
    // the join.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<std::pair<std::size_t, DecodedPixels>> held;
            for (int round = 0; round < kRounds; ++round) {
                // Thread t starts at file t, as 7t leaves remainder t by 6. A thread meets a given
                // file with the same band count each time; threads of the other parity use the
                // other count.
                const std::size_t which = static_cast<std::size_t>(t * 7 + round) % files.size();
                const auto bands = round % 2 == 0 ? WorkThreads::One : WorkThreads::Two;
                auto pixels = decodePixels(files[which].data(), files[which].size(), bands);
                if (!pixels) {
                    ++mismatches[t];
                    continue;
                }
                held.emplace_back(which, *pixels);
                // Dropping the oldest image releases storage while other threads are decoding.
                if (held.size() > kHeld) held.erase(held.begin());
                // Checks older images again as well, since later decodes could have overwritten
                // them.
                for (const auto& [index, image] : held) {
                    if (rowsOf(image) != expected[index]) ++mismatches[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}
