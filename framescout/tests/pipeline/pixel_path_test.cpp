// The pixel path of a base64 detection (decoded pixels in the decoder's own layout, stretched
// and turned into the models' float planes in one step) against the image path it stands in
// for: Image::decode, the 640 letterbox or the runtime's scaling, the 224 classifier canvas,
// and the runtime's pixel buffer. Every plane value must be the same.

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "detection/image_resizing.h"
#include "imaging/decoded_pixels.h"
#include "imaging/image.h"
#include "imaging/model_input.h"
#include "runtime/pixel_buffer.h"
#include "test_support.h"

using namespace framescout;
using namespace framescout::platform;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t crc32Of(const std::uint8_t* p, std::size_t n) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put32(Bytes& out, std::uint32_t v) {
    for (int s : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(v >> s));
}

void putChunk(Bytes& out, const char* type, const Bytes& data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(out, crc32Of(&out[start], data.size() + 4));
}

// A zlib stream of stored (uncompressed) deflate blocks.
Bytes storedZlib(const Bytes& raw) {
    Bytes z = {0x78, 0x01};
    std::size_t at = 0;
    do {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        z.push_back(at + n == raw.size() ? 1 : 0);
        z.push_back(static_cast<std::uint8_t>(n));
        z.push_back(static_cast<std::uint8_t>(n >> 8));
        z.push_back(static_cast<std::uint8_t>(~n));
        z.push_back(static_cast<std::uint8_t>(~n >> 8));
        z.insert(z.end(), raw.begin() + at, raw.begin() + at + n);
        at += n;
    } while (at < raw.size());
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t v : raw) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    put32(z, b << 16 | a);
    return z;
}

int predictor(int filter, int left, int up, int upLeft) {
    switch (filter) {
        case 1:
            return left;
        case 2:
            return up;
        case 3:
            return (left + up) / 2;
        case 4: {
            const int p = left + up - upLeft;
            const int pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - upLeft);
            return pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
        }
        default:
            return 0;
    }
}

struct PngSpec {
    int channels = 3;                // 3: RGB, 4: RGBA
    std::vector<int> filters{0};     // row y uses filters[y % size]
    std::size_t idatSize = 1 << 20;  // the stream is cut into IDAT chunks of this size
    bool transparencyChunk = false;
};

// A PNG of the raster's pixels written as the spec says.
Bytes handMadePng(const RasterImage& raster, const PngSpec& spec) {
    const int w = raster.width(), h = raster.height(), cn = spec.channels;
    Bytes raw, previous(static_cast<std::size_t>(w) * cn, 0), row(previous.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Rgba p = raster.pixelAt(x, y);
            const std::uint8_t px[4] = {p.r, p.g, p.b, p.a};
            std::memcpy(&row[static_cast<std::size_t>(x) * cn], px, cn);
        }
        const int filter = spec.filters[y % spec.filters.size()];
        raw.push_back(static_cast<std::uint8_t>(filter));
        for (std::size_t i = 0; i < row.size(); ++i) {
            const int left = i >= std::size_t(cn) ? row[i - cn] : 0;
            const int upLeft = i >= std::size_t(cn) ? previous[i - cn] : 0;
            raw.push_back(
                static_cast<std::uint8_t>(row[i] - predictor(filter, left, previous[i], upLeft)));
        }
        previous = row;
    }
    Bytes png = {137, 80, 78, 71, 13, 10, 26, 10}, header;
    put32(header, static_cast<std::uint32_t>(w));
    put32(header, static_cast<std::uint32_t>(h));
    header.insert(header.end(), {8, static_cast<std::uint8_t>(cn == 3 ? 2 : 6), 0, 0, 0});
    putChunk(png, "IHDR", header);
    putChunk(png, "gAMA", {0, 0, 177, 143});
    if (spec.transparencyChunk) putChunk(png, "tRNS", {0, 10, 0, 20, 0, 30});
    const Bytes z = storedZlib(raw);
    for (std::size_t at = 0; at < z.size(); at += spec.idatSize) {
        putChunk(png, "IDAT",
                 Bytes(z.begin() + at, z.begin() + std::min(z.size(), at + spec.idatSize)));
    }
    putChunk(png, "IEND", {});
    return png;
}

RasterImage photoLike(int w, int h, bool transparent) {
    std::mt19937 rng(static_cast<unsigned>(w * 7919 + h));
    return RasterImage::painted(w, h, [&](int x, int y) {
        const auto n = [&] { return static_cast<int>(rng() % 25) - 12; };
        const auto c = [](int v) {
            return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        };
        const std::uint8_t alpha = !transparent ? 255 : (x / 7) % 3 == 0 ? 0 : c(x * 255 / w);
        return Rgba{c(x * 255 / w + n()), c(y * 255 / h + n()),
                    c((x / 9 + y / 9) % 2 * 120 + 60 + n()), alpha};
    });
}

// The float planes the image path makes from a runtime pixel buffer.
std::vector<float> planesOf(const PixelBuffer& buffer) {
    const std::size_t plane = static_cast<std::size_t>(buffer.width()) * buffer.height();
    std::vector<float> planes(plane * 3);
    for (int y = 0; y < buffer.height(); ++y) {
        for (int x = 0; x < buffer.width(); ++x) {
            const Rgba p = buffer.pixelAt(x, y);
            const std::size_t i = static_cast<std::size_t>(y) * buffer.width() + x;
            planes[i] = p.r;
            planes[plane + i] = p.g;
            planes[2 * plane + i] = p.b;
        }
    }
    return planes;
}

std::vector<float> valuesOf(const MultiArray& array) {
    std::vector<float> values;
    array.withFloat32Buffer([&](FloatBufferView v) { values.assign(v.data, v.data + v.count); });
    return values;
}

// The detector's and the classifier's planes along the image path.
std::vector<float> imagePathDetector(const Image& image) {
    const Size size = image.size();
    const bool fits = size.width == 640 || size.height == 640;
    const Image detectorImage = fits ? image : letterBoxResizeImage(image, {640, 640}, 1.0);
    const auto raster =
        detectorImage.rasterImage({0, 0, detectorImage.size().width, detectorImage.size().height});
    return planesOf(imageFeatureValue(*raster, 640, 640, kPixelFormat32ARGB).value());
}

std::vector<float> imagePathClassifier(const Image& image) {
    const Image canvas = resized(image, {224, 224}, 1.0);
    const auto raster = canvas.rasterImage({0, 0, 224, 224});
    return planesOf(imageFeatureValue(*raster, 224, 224, kPixelFormat32ARGB).value());
}

// Decoding and stretching on one thread and on two give the image path's planes.
void expectSamePath(const Bytes& encoded) {
    const auto image = Image::decode(encoded.data(), encoded.size());
    for (const WorkThreads threads : {WorkThreads::One, WorkThreads::Two}) {
        SCOPED_TRACE(threads == WorkThreads::One ? "one thread" : "two threads");
        const auto pixels = decodePixels(encoded.data(), encoded.size(), threads);
        ASSERT_EQ(image.has_value(), pixels.has_value());
        if (!image) return;
        ASSERT_EQ(pixels->width(), image->pixelWidth());
        ASSERT_EQ(pixels->height(), image->pixelHeight());
        const bool fits = pixels->width() == 640 || pixels->height() == 640;
        const MultiArray detector = modelInputTensor(
            *pixels, 640, 640, fits ? Stretch::Bilinear : Stretch::Bicubic, false, threads);
        const MultiArray classifier = modelInputTensor(*pixels, 224, 224, Stretch::Bilinear, true);
        EXPECT_EQ(detector.shape(), (std::vector<std::int64_t>{1, 3, 640, 640}));
        EXPECT_EQ(classifier.shape(), (std::vector<std::int64_t>{1, 3, 224, 224}));
        EXPECT_TRUE(valuesOf(detector) == imagePathDetector(*image)) << "detector planes differ";
        EXPECT_TRUE(valuesOf(classifier) == imagePathClassifier(*image))
            << "classifier planes differ";
    }
}

}  // namespace

// PNGs that the own decoder takes (every filter, RGB and RGBA, the data in one or many chunks)
// and PNGs it passes to the codecs (transparency chunk, damaged CRC).
TEST(PixelPath, HandMadePngs) {
    const RasterImage opaque = photoLike(301, 203, false);
    const RasterImage clear = photoLike(301, 203, true);
    for (int filter = 0; filter <= 4; ++filter) {
        SCOPED_TRACE("filter " + std::to_string(filter));
        expectSamePath(handMadePng(opaque, {3, {filter}, 1 << 20, false}));
        expectSamePath(handMadePng(clear, {4, {filter}, 999, false}));
    }
    expectSamePath(handMadePng(opaque, {3, {0, 1, 2, 3, 4, 4, 2}, 5000, false}));
    expectSamePath(handMadePng(opaque, {3, {1}, 1 << 20, true}));

    Bytes damaged = handMadePng(opaque, {3, {1}, 4096, false});
    damaged[damaged.size() / 2] ^= 0x20;
    EXPECT_FALSE(decodePixels(damaged.data(), damaged.size()).has_value());
    expectSamePath(damaged);
}

// The formats and sizes that reach detect: the three detector routes (letterbox, a side of
// 640, exactly 640 by 640), JPEG, grey and transparent images, and the other codecs' formats.
TEST(PixelPath, EncodedImagesOfEveryRoute) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const RasterImage wide = photoLike(1280, 720, false);
    const RasterImage clear = photoLike(333, 211, true);
    const RasterImage side640 = photoLike(640, 480, false);
    const RasterImage square = photoLike(640, 640, true);
    const RasterImage tiny = photoLike(3, 2, false);
    const RasterImage grey = RasterImage::painted(97, 61, [](int x, int y) {
        const auto v = static_cast<std::uint8_t>((x * 3 + y * 5) & 255);
        return Rgba{v, v, v, 255};
    });
    const std::vector<Case> cases = {
        {"PNG 1280x720", encodePng(wide)},
        {"PNG with transparency", encodePng(clear)},
        {"PNG 640x480", encodePng(side640)},
        {"PNG 640x640", encodePng(square)},
        {"PNG 3x2", encodePng(tiny)},
        {"JPEG 1280x720", encodeJpeg(wide, 90)},
        {"JPEG 640x480", encodeJpeg(side640, 75)},
        {"JPEG grey", encodeImage(grey, ".jpg")},
        {"BMP", encodeImage(clear, ".bmp")},
        {"TIFF", encodeImage(clear, ".tiff")},
        {"WebP", encodeImage(wide, ".webp")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        expectSamePath(c.bytes);
    }
}

// Cut and damaged files: the pixel path refuses exactly what Image::decode refuses, and what
// both accept gives the same planes (a cut JPEG is completed in grey by the codec).
TEST(PixelPath, CutAndDamagedFiles) {
    const RasterImage photo = photoLike(200, 120, false);
    const Bytes png = encodePng(photo), jpeg = encodeJpeg(photo, 90);
    std::vector<Bytes> files = {Bytes(png.begin(), png.begin() + png.size() / 2),
                                Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2),
                                Bytes(png.begin(), png.begin() + 8), Bytes(1000, 0x33)};
    Bytes noisy = jpeg;
    for (std::size_t i = noisy.size() / 2; i < noisy.size() / 2 + 40; ++i) noisy[i] = 0x5A;
    files.push_back(noisy);
    for (const Bytes& file : files) expectSamePath(file);
}

// The bicubic stretch where its rounding shows most: hard black and white speckle (the kernel
// overshoots past 0 and 255 and must be held there), shrinking and enlarging along each axis,
// sides too short for a whole four-pixel window, colour and colour with alpha.
TEST(PixelPath, BicubicStretchAtItsLimits) {
    const auto speckle = [](int w, int h, bool alpha) {
        std::mt19937 rng(static_cast<unsigned>(w * 31 + h));
        return RasterImage::painted(w, h, [&](int, int) {
            const auto bit = [&] { return static_cast<std::uint8_t>(rng() & 1 ? 255 : 0); };
            return Rgba{bit(), bit(), bit(), alpha ? bit() : std::uint8_t{255}};
        });
    };
    const struct {
        int width, height;
        bool alpha;
    } sizes[] = {{1921, 1079, false}, {7, 9, false},    {2000, 30, true},
                 {33, 1500, false},   {333, 777, true}, {1, 1, false}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        expectSamePath(encodePng(speckle(s.width, s.height, s.alpha)));
    }
}

// Captured pixels arrive as B, G, R and an unused byte: whatever that byte holds, every stretch
// gives the planes of the same pixels with alpha 255.
TEST(PixelPath, UnusedFourthByteReadsAsOpaque) {
    const RasterImage photo = photoLike(333, 211, false);
    const std::size_t stride = std::size_t(photo.width()) * 4;
    std::shared_ptr<std::uint8_t[]> opaque(new std::uint8_t[stride * photo.height()]);
    std::shared_ptr<std::uint8_t[]> unused(new std::uint8_t[stride * photo.height()]);
    std::memcpy(opaque.get(), photo.bgraData(), stride * photo.height());
    std::memcpy(unused.get(), photo.bgraData(), stride * photo.height());
    for (std::size_t i = 3; i < stride * photo.height(); i += 4) {
        opaque[i] = 255;
        unused[i] = static_cast<std::uint8_t>(i * 7);  // zeros among them: "transparent"
    }
    const DecodedPixels bgra(photo.width(), photo.height(), ChannelOrder::BGRA, stride, opaque, 0);
    const DecodedPixels bgrx(photo.width(), photo.height(), ChannelOrder::BGRX, stride, unused, 0);
    for (const Stretch stretch : {Stretch::Bilinear, Stretch::Bicubic}) {
        for (const bool transparentIsBlack : {false, true}) {
            for (const auto& [w, h] : {std::pair{640, 640}, std::pair{224, 224}}) {
                EXPECT_TRUE(valuesOf(modelInputTensor(bgrx, w, h, stretch, transparentIsBlack)) ==
                            valuesOf(modelInputTensor(bgra, w, h, stretch, transparentIsBlack)))
                    << w << " bicubic " << (stretch == Stretch::Bicubic) << " clear "
                    << transparentIsBlack;
            }
        }
    }
}
