// BMP, read here: uncompressed files with a Windows or OS/2 header, 1, 4 or 8 bits through a
// palette (grey when every entry is grey), 16 bits as 5-5-5 or 5-6-5, 24 bits, and 32 bits (with
// alpha only when bit fields name an alpha mask). Rows bottom-up, or top-down for a negative
// height. Run-length compressed files are not read.

#include <cstring>
#include <vector>

#include "imaging/pixel_decoders.h"
#include "system/page_memory.h"

namespace framescout::platform {
namespace {

// Decoding goes in two stages: readHeader fills a Header with sizes, masks and palette, and
// supported turns away the depth and compression pairs that readRow has no branch for. decodeBmp
// then checks the pixel count and the file length before it allocates, so readRow itself checks no
// bounds. orderOf picks three or four output channels once per image, and both the stride and
// readRow follow that choice. Whatever the file's row order, the result is stored top row first.
constexpr std::uint32_t kRgb = 0, kBitFields = 3, kAlphaBitFields = 6;

std::uint32_t le16(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8;
}
std::uint32_t le32(const std::uint8_t* p) {
    return le16(p) | le16(p + 2) << 16;
}

// Takes a bit-field mask apart: shift counts the zeros below the field, bits the run of ones.
// 0x03E0 gives shift 5 and bits 5. A zero mask leaves bits at 0, which marks an absent channel.
struct Mask {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    explicit Mask(std::uint32_t m = 0) : mask(m) {
        while (m != 0 && (m & 1u) == 0) m >>= 1, ++shift;
        while (m & 1u) m >>= 1, ++bits;
    }
    // The field's value in the top bits of a byte, as a 5-bit field widens to 8.
    std::uint8_t read(std::uint32_t pixel) const {
        if (bits == 0) return 0;
        const std::uint32_t v = (pixel & mask) >> shift;
        // Narrow fields are shifted up without repeating their bits, so a full 5-bit field (31)
        // reads as 248, not 255; a 10-bit field loses its two lowest bits.
        return static_cast<std::uint8_t>(bits >= 8 ? v >> (bits - 8) : v << (8 - bits));
    }
};

struct Header {
    std::int64_t width = 0;
    std::int64_t height = 0;  // negative: top-down
    int bits = 0;
    std::uint32_t compression = kRgb;
    std::uint32_t dataOffset = 0;
    Mask red, green, blue, alpha;
    std::vector<std::uint8_t> palette;  // B, G, R per entry
    bool greyPalette = false;
    bool greyFromColour = false;  // a 24-bit OS/2 file, read as grey as the codecs read it
};

bool readPalette(const std::uint8_t* bytes, std::size_t length, std::size_t at, int entrySize,
                 std::uint32_t used, Header* h) {
    const std::uint32_t most = 1u << h->bits;
    // A count of 0 in the header stands for a full palette, and a larger count than the depth can
    // index is cut down to it.
    const std::uint32_t count = used == 0 || used > most ? most : used;
    if (at + std::size_t{count} * entrySize > length) return false;
    // Sized for every index the depth can form, not just the entries present, so a pixel that
    // points past a short palette reads black instead of running off the vector.
    h->palette.assign(std::size_t{most} * 3, 0);
    h->greyPalette = true;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* e = bytes + at + std::size_t{i} * entrySize;
        std::memcpy(&h->palette[i * 3], e, 3);
        h->greyPalette = h->greyPalette && e[0] == e[1] && e[1] == e[2];
    }
    return true;
}

bool readHeader(const std::uint8_t* bytes, std::size_t length, Header* h) {
    // 26 bytes are the 14-byte file header and the shortest, 12-byte info header, so the reads in
    // the OS/2 branch need no further check.
    if (length < 26 || bytes[0] != 'B' || bytes[1] != 'M') return false;
    h->dataOffset = le32(bytes + 10);
    const std::uint32_t infoSize = le32(bytes + 14);
    if (infoSize == 12) {
        h->width = le16(bytes + 18);
        h->height = static_cast<std::int16_t>(le16(bytes + 20));
        h->bits = static_cast<int>(le16(bytes + 24));
        h->greyFromColour = h->bits > 8;
        // The palette entries of this header have three bytes, without the padding byte of the
        // Windows form, and there is no count field, hence 0.
        return h->bits > 8 || readPalette(bytes, length, 14 + infoSize, 3, 0, h);
    }
    // From here at least 54 bytes are present, which covers each fixed field read below, up to the
    // palette count at 46.
    if (infoSize < 40 || length < 14 + std::size_t{infoSize}) return false;
    h->width = static_cast<std::int32_t>(le32(bytes + 18));
    h->height = static_cast<std::int32_t>(le32(bytes + 22));
    h->bits = static_cast<int>(le16(bytes + 28));
    h->compression = le32(bytes + 30);
    if (h->bits <= 8) return readPalette(bytes, length, 14 + infoSize, 4, le32(bytes + 46), h);
    if (h->compression == kBitFields || h->compression == kAlphaBitFields) {
        // The masks follow a 40-byte header and are part of the longer ones.
        const std::size_t at = 54;
        // Plain bit fields behind a 40-byte header bring three masks; a header of 56 bytes or more
        // has room for the fourth.
        const bool withAlpha = h->compression == kAlphaBitFields || infoSize >= 56;
        if (at + (withAlpha ? 16 : 12) > length) return false;
        h->red = Mask(le32(bytes + at));
        h->green = Mask(le32(bytes + at + 4));
        h->blue = Mask(le32(bytes + at + 8));
        if (withAlpha) h->alpha = Mask(le32(bytes + at + 12));
    } else if (h->compression == kRgb) {
        // No alpha mask is set here, so the fourth byte of an uncompressed 32-bit pixel is dropped
        // and orderOf answers BGR.
        h->red = Mask(h->bits == 16 ? 0x7C00 : 0xFF0000);
        h->green = Mask(h->bits == 16 ? 0x03E0 : 0xFF00);
        h->blue = Mask(h->bits == 16 ? 0x001F : 0xFF);
    }
    return true;
}

bool supported(const Header& h) {
    if (h.greyFromColour && h.bits != 24) return false;
    const bool paletted = h.bits == 1 || h.bits == 4 || h.bits == 8;
    const bool masked = h.bits == 16 || h.bits == 32;
    if (paletted || h.bits == 24) return h.compression == kRgb;
    return masked && (h.compression == kRgb || h.compression == kBitFields ||
                      h.compression == kAlphaBitFields);
}

ChannelOrder orderOf(const Header& h) {
    // Grey, spread with alpha 255.
    if ((h.bits <= 8 && h.greyPalette) || h.greyFromColour) return ChannelOrder::BGRA;
    return h.bits == 32 && h.compression != kRgb && h.alpha.bits > 0 ? ChannelOrder::BGRA
                                                                     : ChannelOrder::BGR;
}

// Luma with the weights 0.299, 0.587, 0.114 in 14-bit fixed point, rounded; B, G, R become
// grey, alpha 255.
void greyen(std::uint8_t* bgra) {
    // Blue takes the remainder, 1868, so the weights sum to exactly 1 << 14 and white stays 255.
    // Pure red gives (255 * 4899 + 8192) >> 14 = 76.
    constexpr int kRed = 4899, kGreen = 9617, kBlue = (1 << 14) - kRed - kGreen;
    const int grey = (bgra[0] * kBlue + bgra[1] * kGreen + bgra[2] * kRed + (1 << 13)) >> 14;
    bgra[0] = bgra[1] = bgra[2] = static_cast<std::uint8_t>(grey);
    bgra[3] = 255;
}

// Needs a Header that passed supported: a depth of 0 would divide by zero below.
void readRow(const Header& h, const std::uint8_t* in, int width, ChannelOrder order,
             std::uint8_t* out) {
    const int channels = channelCount(order);
    for (int x = 0; x < width; ++x, out += channels) {
        if (h.bits <= 8) {
            const int perByte = 8 / h.bits;
            // The leftmost pixel sits in the highest bits. With 4 bits, x = 0 shifts by 4 and x =
            // 1 by 0; with 1 bit, x = 10 takes byte 1 shifted by 5.
            const int index =
                (in[x / perByte] >> (8 - h.bits * (x % perByte + 1))) & ((1 << h.bits) - 1);
            std::memcpy(out, &h.palette[static_cast<std::size_t>(index) * 3], 3);
            if (channels == 4) out[3] = 255;
            continue;
        }
        if (h.bits == 24) {
            std::memcpy(out, in + x * 3, 3);
            // Writes a fourth byte, which fits because orderOf gives BGRA whenever greyFromColour
            // is set.
            if (h.greyFromColour) greyen(out);
            continue;
        }
        const std::uint32_t pixel =
            h.bits == 16 ? le16(in + x * 2) : le32(in + static_cast<std::size_t>(x) * 4);
        out[0] = h.blue.read(pixel);
        out[1] = h.green.read(pixel);
        out[2] = h.red.read(pixel);
        if (channels == 4) out[3] = h.alpha.read(pixel);
    }
}

}  // namespace

std::optional<DecodedPixels> decodeBmp(const std::uint8_t* bytes, std::size_t length) {
    Header h;
    if (bytes == nullptr || !readHeader(bytes, length, &h) || !supported(h)) return std::nullopt;
    // Negated in 64 bits, as the lowest 32-bit height has no positive counterpart in 32.
    const std::int64_t rows = h.height < 0 ? -h.height : h.height;
    if (h.width <= 0 || rows <= 0 ||
        std::uint64_t(h.width) * std::uint64_t(rows) > kMaxFastDecodePixels) {
        return std::nullopt;
    }
    // File rows are padded to four bytes: 5 pixels of 24 bits are 15 bytes, stored as 16.
    const std::size_t inStride = (std::size_t(h.width) * h.bits + 31) / 32 * 4;
    // The offset is tested first so that the subtraction cannot wrap, and dividing avoids a
    // product that might. The last row must be present with its padding.
    if (h.dataOffset > length || (length - h.dataOffset) / inStride < std::size_t(rows)) {
        return std::nullopt;
    }
    const ChannelOrder order = orderOf(h);
    const int width = static_cast<int>(h.width);
    const std::size_t stride = std::size_t(width) * channelCount(order);
    std::shared_ptr<std::uint8_t[]> pixels = sharedBytes(stride * std::size_t(rows));
    if (!pixels) return std::nullopt;
    for (std::int64_t y = 0; y < rows; ++y) {
        // For three bottom-up rows, output row 0 comes from file row 2.
        const std::int64_t fileRow = h.height < 0 ? y : rows - 1 - y;
        readRow(h, bytes + h.dataOffset + inStride * std::size_t(fileRow), width, order,
                pixels.get() + stride * std::size_t(y));
    }
    return DecodedPixels(width, static_cast<int>(rows), order, stride, std::move(pixels), 0);
}

}  // namespace framescout::platform
