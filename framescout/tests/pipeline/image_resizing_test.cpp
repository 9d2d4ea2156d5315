/*
 * Paints images of known colours, resizes them with letterBoxResizeImage or resized, and compares
 * single pixels or whole buffers of the result. Most cases start from the four-area picture built
 * by regions and read pixels back through at. Together they pin down that both axes stretch
 * independently to fill the target, that the scale argument changes nothing, that alpha is kept
 * and that the source stays as it was. Probe points lie away from colour edges, so the checks do
 * not depend on how an edge is blended.
 */
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "detection/image_resizing.h"
#include "test_support.h"

using framescout::letterBoxResizeImage;
using framescout::resized;
using framescout::platform::Image;
using framescout::platform::RasterImage;
using framescout::platform::Rgba;
using framescout::platform::Size;

namespace {

const Rgba kRed{255, 0, 0, 255};
const Rgba kGreen{0, 255, 0, 255};
const Rgba kBlue{0, 0, 255, 255};
const Rgba kClear{0, 0, 0, 0};

// 1280 x 720: green above y 180, then red left of x 640 and blue right of it down to y 360,
// transparent below.
Image regions() {
    return fstest::imageOf(RasterImage::painted(1280, 720, [](int x, int y) {
        if (y >= 360) return kClear;
        if (y < 180) return kGreen;
        return x < 640 ? kRed : kBlue;
    }));
}

// Fetches a raster of the whole image for one pixel and dereferences it unchecked, so the image
// must have pixels and x, y must lie inside it.
Rgba at(const Image& image, int x, int y) {
    return image.rasterImage({0, 0, image.size().width, image.size().height})->pixelAt(x, y);
}

}  // namespace

TEST(LetterBox, StretchesEachAxisOnItsOwnFromTheOrigin) {
    const Image canvas = letterBoxResizeImage(regions(), Size{640, 640});
    EXPECT_EQ(canvas.size().width, 640);
    EXPECT_EQ(canvas.pixelWidth(), 640);
    EXPECT_EQ(canvas.pixelHeight(), 640);
    // Horizontal factor 0.5: the red/blue edge at x 640 lands at 320. Vertical factor 640/720:
    // the green edge at y 180 lands at 160 and the transparent edge at y 360 at 320.
    struct Probe {
        int x, y;
        Rgba expected;
    } probes[] = {
        {0, 0, kGreen},    {639, 155, kGreen}, {0, 165, kRed},   {316, 200, kRed},
        {324, 200, kBlue}, {639, 315, kBlue},  {0, 325, kClear}, {639, 639, kClear},
        {316, 315, kRed},  {324, 165, kBlue},
    };
    // Probes stay at least four pixels from an edge, such as 155 and 165 around 160. The one at
    // 639,155 also rules out a kept aspect ratio: with factor 0.5 on both axes it would read
    // source y 310, which is blue.
    for (const Probe& p : probes) EXPECT_EQ(at(canvas, p.x, p.y), p.expected) << p.x << "," << p.y;
}

TEST(LetterBox, TheSourceIsUntouched) {
    const Image source = regions();
    const auto before = source.rasterImage({0, 0, 1280, 720});
    // A real copy of all 1280 * 720 * 4 bytes, taken before resizing, so later writes to the
    // image's storage cannot change it too.
    const std::vector<std::uint8_t> bytes(before->bgraData(), before->bgraData() + 1280 * 720 * 4);
    // The results are dropped on purpose; only the effect on the source matters here.
    letterBoxResizeImage(source, Size{640, 640});
    resized(source, Size{224, 224});
    // Compared by content: a draw that wrote through shared storage would keep the address.
    const auto after = source.rasterImage({0, 0, 1280, 720});
    EXPECT_EQ(source.size().width, 1280);
    EXPECT_EQ(source.size().height, 720);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), after->bgraData()));
    EXPECT_EQ(at(source, 0, 700), kClear);
}

TEST(LetterBox, SameSizeIsRedrawnAtFactorOne) {
    // Channels wrap modulo 256, so alpha varies along each row as well: x 300 gives 255 - 300 =
    // -45, stored as 211. Any shift or resampling would alter the values.
    const Image source = fstest::imageOf(RasterImage::painted(640, 640, [](int x, int y) {
        return Rgba{std::uint8_t(x), std::uint8_t(y), std::uint8_t(x ^ y), std::uint8_t(255 - x)};
    }));
    const Image canvas = letterBoxResizeImage(source, Size{640, 640});
    // The odd steps 37 and 41 vary the low bits of the coordinates while keeping the number of
    // full raster reads small.
    for (int y = 0; y < 640; y += 37) {
        for (int x = 0; x < 640; x += 41) EXPECT_EQ(at(canvas, x, y), at(source, x, y));
    }
}

TEST(LetterBox, ScaleHasNoEffect) {
    const Image source = regions();
    const auto reference =
        letterBoxResizeImage(source, Size{640, 640}, 1.0).rasterImage({0, 0, 640, 640});
    const auto referenceSmall = resized(source, Size{224, 224}, 1.0).rasterImage({0, 0, 224, 224});
    // Zero, a negative and a factor above one would each give a visibly different picture if the
    // scale were applied, so whole buffers are compared byte for byte with the result for 1.0.
    for (double scale : {0.0, -2.0, 3.5}) {
        const auto other =
            letterBoxResizeImage(source, Size{640, 640}, scale).rasterImage({0, 0, 640, 640});
        const auto small = resized(source, Size{224, 224}, scale).rasterImage({0, 0, 224, 224});
        EXPECT_TRUE(std::equal(reference->bgraData(), reference->bgraData() + 640 * 640 * 4,
                               other->bgraData()));
        EXPECT_TRUE(std::equal(referenceSmall->bgraData(),
                               referenceSmall->bgraData() + 224 * 224 * 4, small->bgraData()));
    }
}

TEST(Resized, StretchesAndKeepsTransparentAreasTransparent) {
    // The edges land at y 180 * 224 / 720 = 56, y 112 and x 640 * 224 / 1280 = 112. Each probe
    // below is well inside its area.
    const Image small = resized(regions(), Size{224, 224});
    EXPECT_EQ(small.pixelWidth(), 224);
    EXPECT_EQ(small.pixelHeight(), 224);
    EXPECT_EQ(at(small, 10, 20), kGreen);
    EXPECT_EQ(at(small, 50, 80), kRed);  // y 80 of 224 is source y 257
    EXPECT_EQ(at(small, 200, 80), kBlue);
    EXPECT_EQ(at(small, 100, 200), kClear);
}

TEST(Resized, HalfTransparentPixelsKeepTheirAlpha) {
    const Image source = fstest::solidImage(100, 100, Rgba{200, 100, 50, 128});
    const Rgba copied = at(letterBoxResizeImage(source, Size{50, 50}), 25, 25);
    const Rgba composited = at(resized(source, Size{50, 50}), 25, 25);
    // Colours are expected straight, not premultiplied: a premultiplied red would read about 200 *
    // 128 / 255 = 100. An opaque canvas underneath would show as alpha 255.
    EXPECT_EQ(copied, (Rgba{200, 100, 50, 128}));
    EXPECT_EQ(composited, (Rgba{200, 100, 50, 128}));  // over a transparent canvas
}

TEST(Resized, ANullOrEmptySourceGivesABlankCanvas) {
    for (const Image& canvas :
         {letterBoxResizeImage(Image(), Size{640, 640}), resized(Image(), Size{224, 224})}) {
        EXPECT_FALSE(canvas.isNull());
        EXPECT_EQ(at(canvas, 5, 5), kClear);
    }
    // A target without area gives no raster at all, so this asks for the raster itself; at would
    // dereference an empty optional.
    const Image nothing = resized(regions(), Size{0, 0});
    EXPECT_FALSE(nothing.rasterImage({0, 0, 0, 0}).has_value());
}

TEST(Resized, UpscalesASmallImage) {
    // Each source pixel covers 320 columns and all 640 rows. Columns 10 and 630 lie outside the
    // pixel centres at 160 and 480, where blending between the two colours does not reach.
    const Image canvas = letterBoxResizeImage(
        fstest::imageOf(RasterImage::painted(2, 1, [](int x, int) { return x ? kBlue : kRed; })),
        Size{640, 640});
    EXPECT_EQ(at(canvas, 10, 600), kRed);
    EXPECT_EQ(at(canvas, 630, 10), kBlue);
}
