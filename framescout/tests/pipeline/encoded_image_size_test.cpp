// The sizes read from image headers without decoding, and the pixel budget kept from them.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/encoded_image_size.h"
#include "imaging/image.h"
#include "imaging/image_codecs_opencv.h"

using namespace framescout::platform;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Appends the low count bytes of v, lowest first when le is set, highest first otherwise. For v
// 13, count 4 and le false the shifts are 24, 16, 8, 0, giving 00 00 00 0D.
void put(Bytes& b, std::uint64_t v, int count, bool le) {
    for (int i = 0; i < count; ++i) {
        const int shift = 8 * (le ? i : count - 1 - i);
        // Callers also use this to write runs of 12 or 16 zero bytes. There the shift passes 63,
        // which is undefined for a 64-bit value, so those positions are written as 0 without
        // shifting.
        b.push_back(shift < 64 ? static_cast<std::uint8_t>(v >> shift) : 0);
    }
}
// Copies the string's own length, so embedded zero bytes survive only when the caller builds the
// string with an explicit length. A plain literal is cut at its first zero.
void put(Bytes& b, const std::string& text) {
    b.insert(b.end(), text.begin(), text.end());
}

// Stops after the 13 bytes of IHDR data, with no checksum and no pixel data: 29 bytes in all.
// Width sits at offset 16 and height at 20, so cutting the result to 20 bytes keeps the whole
// width and loses the height.
Bytes png(std::uint32_t w, std::uint32_t h) {
    Bytes b;
    put(b, std::string("\x89PNG\r\n\x1a\n", 8));
    put(b, 13, 4, false);
    put(b, "IHDR");
    put(b, w, 4, false);
    put(b, h, 4, false);
    put(b, std::string("\x08\x06\x00\x00\x00", 5));
    return b;
}

// Start of image, an APP0 segment, a table segment, fill bytes, then the frame header.
Bytes jpeg(std::uint16_t w, std::uint16_t h, std::uint8_t frame = 0xC0) {
    Bytes b = {0xFF, 0xD8, 0xFF, 0xE0};
    // A JPEG segment length counts its own two bytes, so 14 bytes of payload give 16.
    put(b, 16, 2, false);
    put(b, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
    b.insert(b.end(), {0xFF, 0xC4});  // a Huffman table, not a frame
    put(b, 4, 2, false);
    // The two zeros end the table segment, whose length is 4. Of the three 0xFF bytes that follow,
    // two are fill and the last belongs to the frame marker, so a reader has to skip repeated 0xFF
    // before it takes the marker code.
    b.insert(b.end(), {0x00, 0x00, 0xFF, 0xFF, 0xFF, frame});
    put(b, 17, 2, false);
    b.push_back(8);
    // The frame header stores height before width, the reverse of the parameter order here.
    put(b, h, 2, false);
    put(b, w, 2, false);
    return b;
}

Bytes webp(const std::string& chunk, const Bytes& data) {
    Bytes b;
    put(b, "RIFF");
    // The RIFF size counts what follows it: 4 bytes for WEBP, 8 for the chunk's name and length,
    // then the data.
    put(b, 4 + 8 + data.size(), 4, true);
    put(b, "WEBP");
    put(b, chunk);
    put(b, data.size(), 4, true);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes bmp(std::uint32_t header, std::int64_t w, std::int64_t h) {
    Bytes b = {'B', 'M'};
    // With the two letters this fills the 14-byte file header, so the info header's size field
    // starts at offset 14.
    put(b, 0, 12, true);
    put(b, header, 4, true);
    // The 12-byte core header holds 16-bit sides, the longer ones 32-bit sides.
    const int side = header == 12 ? 2 : 4;
    put(b, static_cast<std::uint64_t>(w), side, true);
    // The cast keeps the two's complement bits, so the low four bytes of -8193 still read as -8193
    // in a signed 32-bit field. A negative height marks rows stored from the top down.
    put(b, static_cast<std::uint64_t>(h), side, true);
    put(b, 0, 16, true);
    return b;
}

// One directory right after the header holding a few tags before and between width and height.
Bytes tiff(bool le, bool big, std::uint64_t w, std::uint16_t wType, std::uint64_t h,
           std::uint16_t hType) {
    // Classic TIFF has an 8-byte header and the big form a 16-byte one, which adds its offset
    // size, 8, and a zero. The directory starts right behind, and counts, values and offsets widen
    // from 4 to 8 bytes with the big form.
    Bytes b;
    put(b, le ? "II" : "MM");
    put(b, big ? 43 : 42, 2, le);
    const int offset = big ? 8 : 4;
    if (big) {
        put(b, 8, 2, le);
        put(b, 0, 2, le);
    }
    put(b, big ? 16 : 8, offset, le);
    put(b, 4, big ? 8 : 2, le);
    auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint64_t value) {
        put(b, tag, 2, le);
        put(b, type, 2, le);
        put(b, 1, offset, le);
        // Type 3 takes 2 bytes, type 4 takes 4, and the rest are written as 8. An 8-byte type fits
        // only the big form, since the value field of a classic entry is 4 bytes.
        const int width = type == 3 ? 2 : type == 4 ? 4 : 8;
        put(b, value, width, le);
        // The value stands at the start of its field with the padding behind it, in both byte
        // orders. A big-endian short 9000 is 23 28 00 00, so reading the field as one 32-bit
        // number would give a wrong size.
        put(b, 0, offset - width, le);
    };
    entry(254, 4, 0);
    entry(256, wType, w);
    entry(258, 3, 8);
    entry(257, hType, h);
    put(b, 0, offset, le);
    return b;
}

Bytes cut(Bytes bytes, std::size_t length) {
    bytes.resize(length);
    return bytes;
}

// Turns the result into an optional pair that the assertions can compare directly. An empty
// optional never equals a Pair, so an unread size fails the comparison.
std::optional<std::pair<std::uint32_t, std::uint32_t>> sizeOf(const Bytes& b) {
    const auto size = encodedImageSize(b.data(), b.size());
    if (!size) return std::nullopt;
    return std::make_pair(size->width, size->height);
}

using Pair = std::pair<std::uint32_t, std::uint32_t>;

}  // namespace

TEST(EncodedImageSize, FilesOfTheImageEncodersAreSized) {
    // The factors keep each channel within a byte: at most 36 * 7 = 252, 22 * 11 = 242 and 200 +
    // 36 = 236. Unequal sides make swapped width and height show.
    const RasterImage raster = RasterImage::painted(37, 23, [](int x, int y) {
        return Rgba{std::uint8_t(x * 7), std::uint8_t(y * 11), 90, std::uint8_t(200 + x)};
    });
    for (const Bytes& file :
         {encodePng(raster), encodeJpeg(raster, 90), encodeImage(raster, ".webp"),
          encodeImage(raster, ".bmp"), encodeImage(raster, ".tiff")}) {
        // Has to stop the test here, because the message below reads the first four bytes.
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(sizeOf(file), Pair(37, 23)) << std::string(file.begin(), file.begin() + 4);
        EXPECT_TRUE(withinDecodeBudget(file.data(), file.size()));
    }
}

TEST(EncodedImageSize, HeadersOfEveryKindAreRead) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::optional<Pair> size;
    };
    // WebP sizes are packed. Lossy: 10 67 is 0x6710, whose low 14 bits are 0x2710 = 10000; the
    // 0x40 sets a scale bit that must be masked off. Lossless: two 14-bit fields each hold the
    // side minus one, so 16383 means 16384. Extended: 24-bit fields also hold the side minus one,
    // so 3F 9C 00 is 39999 and means 40000.
    const Case cases[] = {
        {"png", png(20000, 20000), Pair(20000, 20000)},
        {"jpeg baseline", jpeg(65535, 8193), Pair(65535, 8193)},
        {"jpeg progressive", jpeg(300, 200, 0xC2), Pair(300, 200)},
        {"webp lossy", webp("VP8 ", {0, 0, 0, 0x9D, 0x01, 0x2A, 0x10, 0x27 | 0x40, 0x20, 0x03}),
         Pair(10000, 800)},
        {"webp lossless", webp("VP8L", {0x2F, 0xFF, 0xFF, 0xFF, 0x0F}), Pair(16384, 16384)},
        {"webp extended", webp("VP8X", {0x10, 0, 0, 0, 0x3F, 0x9C, 0, 0x1F, 0x4E, 0}),
         Pair(40000, 20000)},
        {"bmp top-down", bmp(40, 8192, -8193), Pair(8192, 8193)},
        {"bmp v5", bmp(124, 3840, 2160), Pair(3840, 2160)},
        {"bmp core", bmp(12, 640, 480), Pair(640, 480)},
        {"tiff II", tiff(true, false, 9000, 4, 9000, 3), Pair(9000, 9000)},
        {"tiff MM", tiff(false, false, 70000, 4, 1024, 4), Pair(70000, 1024)},
        {"bigtiff", tiff(true, true, 1u << 20, 16, 1u << 20, 4), Pair(1u << 20, 1u << 20)},
        // No size to be had: the image is not held to the budget and is not decoded.
        {"jpeg scan before frame",
         {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x08, 0, 0, 0, 0, 0, 0},
         std::nullopt},
        {"jpeg height 0", jpeg(640, 0), std::nullopt},
        {"png cut short", cut(png(64, 64), 20), std::nullopt},
        {"png zero width", png(0, 64), std::nullopt},
        {"bmp zero width", bmp(40, 0, 10), std::nullopt},
        // Cut after the third of its four entries, before the height.
        {"tiff cut short", cut(tiff(true, false, 5, 3, 5, 3), 8 + 2 + 36), std::nullopt},
        {"gif", {'G', 'I', 'F', '8', '9', 'a', 10, 0, 10, 0, 0, 0, 0}, std::nullopt},
        {"text", {'h', 'e', 'l', 'l', 'o'}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(sizeOf(c.bytes), c.size) << c.what;
}

TEST(DecodeBudget, AtMost8192By8192Pixels) {
    EXPECT_EQ(kMaxDecodedPixels, 8192u * 8192u);
    struct Case {
        Bytes bytes;
        bool within;
    };
    // The limit is 67,108,864 pixels and is itself allowed. 65536 x 1024 meets it exactly, so the
    // product counts and not either side. The one-pixel-wide bitmap is a single pixel over, with a
    // negative height that must be taken by magnitude. Bytes without a readable size are outside
    // the budget.
    const Case cases[] = {
        {png(8192, 8192), true},
        {png(8192, 8193), false},
        {png(65536, 1024), true},
        {png(65536, 1025), false},
        {png(1, 1), true},
        {png(20000, 20000), false},
        {jpeg(7680, 4320), true},
        {jpeg(9000, 9000), false},
        {bmp(40, 1, -67108865), false},
        {tiff(false, false, 3840, 3, 2160, 3), true},
        {Bytes{'x'}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(withinDecodeBudget(c.bytes.data(), c.bytes.size()), c.within)
            << std::string(c.bytes.begin(), c.bytes.begin() + 2);
    }
}
