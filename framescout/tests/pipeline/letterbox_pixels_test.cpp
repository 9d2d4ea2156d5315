// The detector's letterbox: the image keeps its aspect ratio, sits centred at the decoding's
// pads, and the bands are the grey asked for, in every channel layout.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "imaging/letterbox_pixels.h"

namespace framescout::platform {
namespace {

// A single-colour image of the given layout; alpha (when there is one) 255.
DecodedPixels Plain(int width, int height, ChannelOrder order, std::uint8_t r, std::uint8_t g,
                    std::uint8_t b) {
    const int channels = channelCount(order);
    const std::size_t stride = static_cast<std::size_t>(width) * channels;
    std::shared_ptr<std::uint8_t[]> storage(new std::uint8_t[stride * height]);
    const bool bgr = order == ChannelOrder::BGR || order == ChannelOrder::BGRA;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = storage.get() + y * stride + static_cast<std::size_t>(x) * channels;
            p[0] = bgr ? b : r;
            p[1] = g;
            p[2] = bgr ? r : b;
            if (channels == 4) p[3] = 255;
        }
    }
    return DecodedPixels(width, height, order, stride, std::move(storage), 0);
}

struct Case {
    int width, height;
    // Where the image lands on the 640 x 640 canvas.
    int left, top, right, bottom;
};

TEST(LetterboxPixels, ImageCentredAtThePadsWithGreyBands) {
    const Case cases[] = {
        {1280, 640, 0, 160, 640, 480},  // gain 0.5, bands above and below
        {800, 500, 0, 120, 640, 520},   // gain 0.8
        {400, 1000, 192, 0, 448, 640},  // gain 0.64, bands left and right
        {640, 640, 0, 0, 640, 640},     // no band
        {100, 50, 0, 160, 640, 480},    // enlarged
    };
    for (const ChannelOrder order :
         {ChannelOrder::RGB, ChannelOrder::BGR, ChannelOrder::RGBA, ChannelOrder::BGRA}) {
        const int channels = channelCount(order);
        const bool bgr = order == ChannelOrder::BGR || order == ChannelOrder::BGRA;
        for (const Case& c : cases) {
            const DecodedPixels fitted =
                letterboxPixels(Plain(c.width, c.height, order, 200, 10, 30), 640, 114);
            ASSERT_EQ(fitted.width(), 640);
            ASSERT_EQ(fitted.height(), 640);
            ASSERT_EQ(fitted.order(), order);
            for (int y = 0; y < 640; y += 7) {
                for (int x = 0; x < 640; x += 7) {
                    const std::uint8_t* p = fitted.row(y) + static_cast<std::size_t>(x) * channels;
                    const bool inside = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
                    const int red = p[bgr ? 2 : 0];
                    const int green = p[1];
                    const int blue = p[bgr ? 0 : 2];
                    if (inside) {
                        ASSERT_EQ(red, 200)
                            << c.width << "x" << c.height << " at " << x << "," << y;
                        ASSERT_EQ(green, 10);
                        ASSERT_EQ(blue, 30);
                    } else {
                        ASSERT_EQ(red, 114)
                            << c.width << "x" << c.height << " at " << x << "," << y;
                        ASSERT_EQ(green, 114);
                        ASSERT_EQ(blue, 114);
                    }
                    if (channels == 4) {
                        ASSERT_EQ(p[3], 255);
                    }
                }
            }
        }
    }
}

TEST(LetterboxPixels, EmptyPixelsGiveEmptyPixels) {
    EXPECT_TRUE(letterboxPixels(DecodedPixels(), 640, 114).empty());
}

}  // namespace
}  // namespace framescout::platform
