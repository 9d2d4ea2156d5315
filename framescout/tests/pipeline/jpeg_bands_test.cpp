// A JPEG decoded in two bands at once (the lower band's thread skips the rows above it) must
// give the very pixels of a decode from top to bottom, and refuse what that decode refuses.

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/decoded_pixels.h"
#include "imaging/image.h"
#include "imaging/image_codecs_opencv.h"

using namespace framescout::platform;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Noise over gradients: sharp detail in every block, so a band boundary that smears chroma or
// loses a row shows.
Bytes noisyJpeg(int w, int h, int quality) {
    std::mt19937 rng(static_cast<unsigned>(w * 13 + h));
    const RasterImage raster = RasterImage::painted(w, h, [&](int x, int y) {
        const auto n = [&] { return static_cast<int>(rng() % 80); };
        return Rgba{static_cast<std::uint8_t>((x * 255 / w + n()) & 255),
                    static_cast<std::uint8_t>((y * 255 / h + n()) & 255),
                    static_cast<std::uint8_t>(((x ^ y) & 64) * 2 + n()), 255};
    });
    return encodeJpeg(raster, quality);
}

struct Rows {
    int width = 0, height = 0;
    Bytes bytes;
    bool operator==(const Rows& o) const {
        return width == o.width && height == o.height && bytes == o.bytes;
    }
};

std::optional<Rows> decoded(const Bytes& file, WorkThreads threads) {
    const auto pixels = decodePixels(file.data(), file.size(), threads);
    if (!pixels) return std::nullopt;
    Rows rows{pixels->width(), pixels->height(), {}};
    const std::size_t rowBytes =
        static_cast<std::size_t>(pixels->width()) * channelCount(pixels->order());
    for (int y = 0; y < pixels->height(); ++y) {
        rows.bytes.insert(rows.bytes.end(), pixels->row(y), pixels->row(y) + rowBytes);
    }
    return rows;
}

}  // namespace

TEST(JpegBands, TwoBandsGiveTheTopToBottomPixels) {
    // Heights on and off the 16-row MCU grid, the smallest height that is split, wide and tall.
    const struct {
        int width, height, quality;
    } sizes[] = {{1280, 720, 90}, {301, 517, 75}, {64, 128, 95}, {2000, 131, 60}, {97, 1203, 90}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        const Bytes file = noisyJpeg(s.width, s.height, s.quality);
        const auto one = decoded(file, WorkThreads::One);
        const auto two = decoded(file, WorkThreads::Two);
        ASSERT_TRUE(one.has_value());
        ASSERT_TRUE(two.has_value());
        EXPECT_EQ(two->width, s.width);
        EXPECT_EQ(two->height, s.height);
        EXPECT_TRUE(*one == *two) << "the two-band decode differs";
    }
}

// Damage in either band (a warning the upper band never reads, or one it does) sends the file
// to the codecs on both roads alike; a file cut short is completed by them the same way.
TEST(JpegBands, DamageDecidesAlikeOnBothRoads) {
    const Bytes file = noisyJpeg(640, 480, 90);
    std::vector<Bytes> damaged;
    for (double at : {0.2, 0.9}) {
        Bytes d = file;
        const auto from = static_cast<std::size_t>(d.size() * at);
        for (std::size_t i = from; i < from + 30; ++i) d[i] = 0x5A;
        damaged.push_back(d);
    }
    damaged.push_back(Bytes(file.begin(), file.begin() + file.size() * 3 / 4));
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        SCOPED_TRACE("file " + std::to_string(i));
        EXPECT_TRUE(decoded(damaged[i], WorkThreads::One) == decoded(damaged[i], WorkThreads::Two));
    }
}
