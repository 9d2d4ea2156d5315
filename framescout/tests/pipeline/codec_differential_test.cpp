// The module's decoders against OpenCV's image codecs, which the module no longer links: for
// every kind of file the common PNG and JPEG readers pass on, and for the other formats, both
// read the file or both refuse it, and what they read is the same in every pixel (as 8-bit
// BGRA: grey spread to colour, alpha 255 where the file has none).

#include <png.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec_files.h"
#include "imaging/image.h"
#include "imaging/image_codecs_opencv.h"
#include "test_support.h"

using namespace framescout::platform;
using namespace framescout::testing;

namespace {

// The name goes into the failure trace, because one test runs many files through the same check.
struct Case {
    std::string name;
    Bytes bytes;
};

// Decodes the file with both readers and compares outcome, size and pixels. A failed ASSERT in
// this void function leaves just this function, so the calling loop goes on and the remaining
// cases still run.
void expectSameAsCodecs(const Case& c) {
    SCOPED_TRACE(c.name);
    // Some of the writers return an empty file when they fail. Both decoders could refuse that
    // alike, so without this check a failed writer would count as agreement.
    ASSERT_FALSE(c.bytes.empty());
    const auto ours = Image::decode(c.bytes.data(), c.bytes.size());
    const auto theirs = decodeWithOpenCvCodecs(c.bytes.data(), c.bytes.size());
    ASSERT_EQ(ours.has_value(), theirs.has_value());
    // Both refused, which is agreement: for the cut and damaged files either outcome is accepted
    // as long as it is shared.
    if (!ours) return;
    const auto raster = ours->rasterImage({0, 0, ours->size().width, ours->size().height});
    ASSERT_TRUE(raster.has_value());
    // The sizes have to match before the byte loop, which uses the size of one raster to index
    // both buffers.
    ASSERT_EQ(raster->width(), theirs->width());
    ASSERT_EQ(raster->height(), theirs->height());
    const std::size_t size = std::size_t(raster->width()) * raster->height() * 4;
    // Starting first at size, an index that no byte has, marks that no difference has been met
    // yet.
    std::size_t differing = 0, first = size;
    for (std::size_t i = 0; i < size; ++i) {
        if (raster->bgraData()[i] != theirs->bgraData()[i]) {
            ++differing;
            if (first == size) first = i;
        }
    }
    // One summary takes the place of a failure per byte. Pixels count row by row: in a picture 67
    // wide, byte 270 is pixel 67, the first of the second row.
    EXPECT_EQ(differing, 0u) << "first at byte " << first << " (pixel " << first / 4 << ")";
}

// Keeps the leading share of the file, rounded down to whole bytes: 0.6 of 1001 bytes is 600. The
// share has to lie between 0 and 1, or the end iterator leaves the vector.
Bytes cut(const Bytes& file, double share) {
    return Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() * share));
}

// Works on its own copy, so the caller's file stays intact for further cases. XOR with a non-zero
// value changes the byte whatever it held; the index must be below the file size.
Bytes flipped(Bytes file, std::size_t at) {
    file[at] ^= 0x41;
    return file;
}

}  // namespace

TEST(CodecDifferential, PngVariantsTheCommonReaderPassesOn) {
    std::vector<Case> cases;
    // The two flags after the bit depth are interlaced and transparency, so "false, true" means
    // plain row order with a tRNS chunk.
    const struct {
        const char* name;
        PngSpec spec;
    } specs[] = {
        {"grey 1-bit", {PNG_COLOR_TYPE_GRAY, 1}},
        {"grey 2-bit", {PNG_COLOR_TYPE_GRAY, 2}},
        {"grey 4-bit", {PNG_COLOR_TYPE_GRAY, 4}},
        {"grey 8-bit", {PNG_COLOR_TYPE_GRAY, 8}},
        {"grey 16-bit", {PNG_COLOR_TYPE_GRAY, 16}},
        {"grey with transparency", {PNG_COLOR_TYPE_GRAY, 8, false, true}},
        {"grey and alpha", {PNG_COLOR_TYPE_GRAY_ALPHA, 8}},
        {"grey and alpha 16-bit", {PNG_COLOR_TYPE_GRAY_ALPHA, 16, true}},
        {"palette 1-bit", {PNG_COLOR_TYPE_PALETTE, 1}},
        {"palette 4-bit", {PNG_COLOR_TYPE_PALETTE, 4}},
        {"palette 8-bit", {PNG_COLOR_TYPE_PALETTE, 8}},
        {"palette with transparency", {PNG_COLOR_TYPE_PALETTE, 8, false, true}},
        {"RGB 16-bit", {PNG_COLOR_TYPE_RGB, 16}},
        {"RGBA 16-bit", {PNG_COLOR_TYPE_RGB_ALPHA, 16}},
        {"RGB with transparency", {PNG_COLOR_TYPE_RGB, 8, false, true}},
        {"RGB interlaced", {PNG_COLOR_TYPE_RGB, 8, true}},
        {"RGBA interlaced", {PNG_COLOR_TYPE_RGB_ALPHA, 8, true}},
        {"palette interlaced", {PNG_COLOR_TYPE_PALETTE, 2, true, true}},
    };
    for (const auto& s : specs) {
        // 67 pixels of 1 bit fill 8 bytes and 3 bits, so such rows end inside a byte. A picture of
        // 1x3 leaves several Adam7 passes without pixels, since those that start right of column 0
        // find nothing.
        for (const auto& [w, h] : {std::pair{67, 45}, std::pair{1, 3}}) {
            cases.push_back(
                {std::string(s.name) + " " + std::to_string(w) + "x" + std::to_string(h),
                 pngFile(w, h, s.spec)});
        }
    }
    const Bytes interlaced = pngFile(120, 80, {PNG_COLOR_TYPE_RGB, 8, true});
    const Bytes deep = pngFile(120, 80, {PNG_COLOR_TYPE_RGB_ALPHA, 16});
    cases.push_back({"interlaced, cut short", cut(interlaced, 0.6)});
    cases.push_back({"16-bit, cut short", cut(deep, 0.5)});
    cases.push_back({"interlaced, damaged data", flipped(interlaced, interlaced.size() / 2)});
    // The signature takes 8 bytes, the IHDR length and type 4 each and its data 13, so byte 29 is
    // the first byte of the header's CRC.
    cases.push_back({"16-bit, damaged header CRC", flipped(deep, 29)});
    for (const Case& c : cases) expectSameAsCodecs(c);
}

TEST(CodecDifferential, JpegVariantsTheCommonReaderPassesOn) {
    const Bytes grey = jpegFile(93, 61, 1);
    const Bytes cmyk = jpegFile(93, 61, 4);
    const Bytes colour =
        encodeJpeg(RasterImage::painted(200, 120,
                                        [](int x, int y) {
                                            return Rgba{std::uint8_t(sampleAt(x, y, 0, 255)),
                                                        std::uint8_t(x), std::uint8_t(y), 255};
                                        }),
                   90);
    Bytes noisy = colour;
    // Overwrites 40 bytes in the middle of the file. None of them is 0xFF, the byte that opens a
    // JPEG marker, so the run holds no marker of its own.
    for (std::size_t i = noisy.size() / 2; i < noisy.size() / 2 + 40; ++i) noisy[i] = 0x5A;
    const std::vector<Case> cases = {
        {"grey", grey},
        {"CMYK", cmyk},
        {"grey, cut short", cut(grey, 0.5)},
        {"colour, cut short", cut(colour, 0.5)},
        {"colour, damaged data", noisy},
        {"colour, cut in its first rows", cut(colour, 0.2)},
    };
    for (const Case& c : cases) expectSameAsCodecs(c);
}

TEST(CodecDifferential, WebpTiffAndBmp) {
    // Alpha varies from pixel to pixel here. The factors keep the gradients inside a byte: 70 * 3
    // and 42 * 5 both end at 210.
    const RasterImage clear = RasterImage::painted(71, 43, [](int x, int y) {
        return Rgba{std::uint8_t(x * 3), std::uint8_t(y * 5), std::uint8_t(sampleAt(x, y, 2, 255)),
                    std::uint8_t(sampleAt(x, y, 3, 255))};
    });
    std::vector<Case> cases = {
        {"WebP lossy", webpFile(71, 43, false, false)},
        {"WebP lossy with alpha", webpFile(71, 43, true, false)},
        {"WebP lossless", webpFile(71, 43, false, true)},
        {"WebP lossless with alpha", webpFile(71, 43, true, true)},
        {"WebP from the codecs", encodeImage(clear, ".webp")},
        {"TIFF RGB", tiffFile(71, 43, {3, 8})},
        {"TIFF RGBA", tiffFile(71, 43, {4, 8})},
        {"TIFF grey", tiffFile(71, 43, {1, 8})},
        {"TIFF grey 16-bit", tiffFile(71, 43, {1, 16})},
        {"TIFF RGB 16-bit", tiffFile(71, 43, {3, 16})},
        {"TIFF palette", tiffFile(71, 43, {1, 8, true})},
        {"TIFF tiled", tiffFile(71, 43, {3, 8, false, true})},
        {"TIFF LZW", tiffFile(71, 43, {3, 8, false, false, COMPRESSION_LZW})},
        {"TIFF from the codecs", encodeImage(clear, ".tiff")},
        {"BMP 24-bit", bmpFile(71, 43, {24})},
        {"BMP 24-bit top-down", bmpFile(71, 43, {24, false, true})},
        {"BMP 32-bit", bmpFile(71, 43, {32})},
        {"BMP 32-bit with alpha mask", bmpFile(71, 43, {32, false, false, true})},
        {"BMP 16-bit 5-5-5", bmpFile(71, 43, {16})},
        {"BMP 16-bit 5-6-5", bmpFile(71, 43, {16, false, false, true})},
        {"BMP 8-bit colour", bmpFile(71, 43, {8})},
        {"BMP 8-bit grey", bmpFile(71, 43, {8, true})},
        {"BMP 4-bit", bmpFile(71, 43, {4})},
        {"BMP 1-bit", bmpFile(71, 43, {1})},
        {"BMP OS/2 header", bmpFile(71, 43, {24, false, false, false, true})},
        {"BMP from the codecs", encodeImage(clear, ".bmp")},
    };
    const Bytes bmp = bmpFile(71, 43, {24});
    const Bytes tiff = tiffFile(71, 43, {3, 8});
    // 43 rows of 216 bytes after 54 bytes of headers make 9342 bytes. The cut leaves 6539, which
    // is 30 full rows and 5 bytes of the next; as rows run bottom-up, the top of the picture is
    // lost.
    cases.push_back({"BMP cut short", cut(bmp, 0.7)});
    // libtiff writes the directory when the file is closed, behind the pixel data, so this cut
    // takes the directory away and not just some rows.
    cases.push_back({"TIFF cut short", cut(tiff, 0.5)});
    cases.push_back({"WebP cut short", cut(webpFile(71, 43, false, false), 0.6)});
    for (const Case& c : cases) expectSameAsCodecs(c);
}
