#pragma once
// Platform layer: the size an encoded image states in its header, read without decoding it, and
// the pixel budget that every image decoder keeps to.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace framescout::platform {

struct EncodedImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The largest image decoded: 2^26 pixels (8192 x 8192, 64 Mi pixels). That is eight times a 4K
// screen and twice an 8K one, and above the photos of today's phone cameras (48 to 50 Mpx);
// decoded to 8-bit BGRA it takes 256 MiB, where the 2^30 pixels the codecs would otherwise accept
// take 4 GiB per call, and several calls run at once.
constexpr std::uint64_t kMaxDecodedPixels = std::uint64_t{1} << 26;

// The width and height in the header of a PNG, JPEG, WebP, BMP or TIFF file (the first image
// of a TIFF file); none for other bytes and for a header that is cut short or damaged.
std::optional<EncodedImageSize> encodedImageSize(const std::uint8_t* bytes, std::size_t length);

// True when the bytes are of a format named above and state an image of at least one and at
// most kMaxDecodedPixels pixels. Every decoder asks this before it allocates anything, and
// refuses the image otherwise.
bool withinDecodeBudget(const std::uint8_t* bytes, std::size_t length);

}  // namespace framescout::platform
