// Header readers for the formats the module decodes. Each reads only as far as the first
// image's width and height, the way the format's own decoder finds them, and answers none for
// anything it cannot follow: what cannot be sized cannot be held to the budget.

#include "imaging/encoded_image_size.h"

#include <cstring>

namespace framescout::platform {
namespace {

// Bounds-checked reads of little- and big-endian integers.
class Bytes {
 public:
    Bytes(const std::uint8_t* data, std::size_t length) : data_(data), length_(length) {}

    bool has(std::size_t at, std::size_t count) const {
        return at <= length_ && count <= length_ - at;
    }
    bool startsWith(std::size_t at, const char* text) const {
        const std::size_t n = std::strlen(text);
        return has(at, n) && std::memcmp(data_ + at, text, n) == 0;
    }
    std::uint8_t u8(std::size_t at) const { return data_[at]; }
    std::uint64_t read(std::size_t at, int count, bool littleEndian) const {
        std::uint64_t v = 0;
        for (int i = 0; i < count; ++i) {
            const std::uint8_t b = data_[at + (littleEndian ? count - 1 - i : i)];
            v = (v << 8) | b;
        }
        return v;
    }

 private:
    const std::uint8_t* data_;
    std::size_t length_;
};

std::optional<EncodedImageSize> sized(std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0 || width > UINT32_MAX || height > UINT32_MAX) {
        return std::nullopt;
    }
    return EncodedImageSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

// The header chunk comes first, right after the signature.
std::optional<EncodedImageSize> pngSize(const Bytes& b) {
    if (!b.has(0, 24) || !b.startsWith(12, "IHDR")) return std::nullopt;
    return sized(b.read(16, 4, false), b.read(20, 4, false));
}

bool isFrameMarker(std::uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Markers in order from the start of image, as the decoder reads them, up to the first frame
// header. A scan or the end of the image before any frame header means no image.
std::optional<EncodedImageSize> jpegSize(const Bytes& b) {
    std::size_t pos = 2;
    for (;;) {
        // Stray bytes before a marker are skipped, as are fill bytes.
        while (b.has(pos, 1) && b.u8(pos) != 0xFF) ++pos;
        while (b.has(pos, 1) && b.u8(pos) == 0xFF) ++pos;
        if (!b.has(pos, 1)) return std::nullopt;
        const std::uint8_t marker = b.u8(pos++);
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA) return std::nullopt;
        if (!b.has(pos, 2)) return std::nullopt;
        const std::uint64_t segment = b.read(pos, 2, false);
        if (segment < 2) return std::nullopt;
        if (isFrameMarker(marker)) {
            if (segment < 8 || !b.has(pos, 7)) return std::nullopt;
            return sized(b.read(pos + 5, 2, false), b.read(pos + 3, 2, false));
        }
        pos += segment;
    }
}

// The first chunk says which kind of WebP it is and where its size is.
std::optional<EncodedImageSize> webpSize(const Bytes& b) {
    if (b.startsWith(12, "VP8 ")) {
        if (!b.has(20, 10) || b.u8(23) != 0x9D || b.u8(24) != 0x01 || b.u8(25) != 0x2A) {
            return std::nullopt;
        }
        return sized(b.read(26, 2, true) & 0x3FFF, b.read(28, 2, true) & 0x3FFF);
    }
    if (b.startsWith(12, "VP8L")) {
        if (!b.has(20, 5) || b.u8(20) != 0x2F) return std::nullopt;
        const std::uint64_t bits = b.read(21, 4, true);
        return sized((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
    }
    if (b.startsWith(12, "VP8X")) {
        if (!b.has(20, 10)) return std::nullopt;
        return sized(b.read(24, 3, true) + 1, b.read(27, 3, true) + 1);
    }
    return std::nullopt;
}

// A negative height stands for rows stored top to bottom.
std::optional<EncodedImageSize> bmpSize(const Bytes& b) {
    if (!b.has(14, 4)) return std::nullopt;
    const std::uint64_t header = b.read(14, 4, true);
    if (header == 12) {
        if (!b.has(18, 4)) return std::nullopt;
        return sized(b.read(18, 2, true), b.read(20, 2, true));
    }
    if (header < 16 || !b.has(18, 8)) return std::nullopt;
    const auto width = static_cast<std::int32_t>(static_cast<std::uint32_t>(b.read(18, 4, true)));
    const auto height = static_cast<std::int32_t>(static_cast<std::uint32_t>(b.read(22, 4, true)));
    if (width <= 0 || height == INT32_MIN) return std::nullopt;
    return sized(static_cast<std::uint64_t>(width),
                 static_cast<std::uint64_t>(height < 0 ? -std::int64_t{height} : height));
}

// The first directory's ImageWidth (256) and ImageLength (257), in the classic layout (32-bit
// offsets, 12-byte entries) or the big one (64-bit offsets, 20-byte entries). A tag given twice
// with two values is not guessed at.
std::optional<EncodedImageSize> tiffSize(const Bytes& b, bool le, bool big) {
    const int offsetBytes = big ? 8 : 4;
    const int countBytes = big ? 8 : 2;
    const std::size_t entryBytes = big ? 20 : 12;
    if (!b.has(0, big ? 16 : 8)) return std::nullopt;
    const std::uint64_t directory = b.read(big ? 8 : 4, offsetBytes, le);
    if (directory > SIZE_MAX || !b.has(static_cast<std::size_t>(directory), countBytes)) {
        return std::nullopt;
    }
    const auto at = static_cast<std::size_t>(directory);
    const std::uint64_t count = b.read(at, countBytes, le);
    std::optional<std::uint64_t> width, height;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::size_t entry = at + countBytes + static_cast<std::size_t>(i) * entryBytes;
        if (!b.has(entry, entryBytes)) return std::nullopt;
        const std::uint64_t tag = b.read(entry, 2, le);
        if (tag != 256 && tag != 257) continue;
        const std::uint64_t type = b.read(entry + 2, 2, le);
        const std::size_t valueAt = entry + (big ? 12 : 8);
        std::uint64_t value = 0;
        if (type == 3) {
            value = b.read(valueAt, 2, le);
        } else if (type == 4) {
            value = b.read(valueAt, 4, le);
        } else if (type == 16 && big) {
            value = b.read(valueAt, 8, le);
        } else {
            return std::nullopt;
        }
        std::optional<std::uint64_t>& slot = tag == 256 ? width : height;
        if (slot && *slot != value) return std::nullopt;
        slot = value;
    }
    if (!width || !height) return std::nullopt;
    return sized(*width, *height);
}

}  // namespace

std::optional<EncodedImageSize> encodedImageSize(const std::uint8_t* bytes, std::size_t length) {
    if (bytes == nullptr) return std::nullopt;
    const Bytes b(bytes, length);
    if (b.startsWith(0, "\x89PNG\r\n\x1a\n")) return pngSize(b);
    if (b.startsWith(0, "\xFF\xD8\xFF")) return jpegSize(b);
    if (b.startsWith(0, "RIFF") && b.startsWith(8, "WEBP")) return webpSize(b);
    if (b.startsWith(0, "BM")) return bmpSize(b);
    for (const bool le : {true, false}) {
        const char* order = le ? "II" : "MM";
        if (!b.startsWith(0, order) || !b.has(0, 4)) continue;
        const std::uint64_t version = b.read(2, 2, le);
        if (version == 42) return tiffSize(b, le, false);
        if (version == 43 && b.has(4, 4) && b.read(4, 2, le) == 8 && b.read(6, 2, le) == 0) {
            return tiffSize(b, le, true);
        }
    }
    return std::nullopt;
}

bool withinDecodeBudget(const std::uint8_t* bytes, std::size_t length) {
    const auto size = encodedImageSize(bytes, length);
    return size && std::uint64_t{size->width} * size->height <= kMaxDecodedPixels;
}

}  // namespace framescout::platform
